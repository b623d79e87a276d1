// The act class registrations in their fixed order.
#include "act/core/binder_registrations.h"

#include <array>
#include <vector>

#include "act/core/script.h"

namespace Act {

namespace {

// Number of steps; kNames and the makers are indexed by a step's enum value.
constexpr std::size_t kSteps = static_cast<std::size_t>(BinderStep::kCount);

// Entry i must be step i's names, since RegisterActBinders passes kNames[i] to maker i; the
// TileResource step is named "ChipResource".
constexpr std::array<BinderNames, kSteps> kNames = {{
    {"VarnokRenderLayout", "Varnok::Render1"},
    {"Layer", ".?AVCActLayer@@"},
    {"IFSResourceInfo", ".?AVIFSResourceInfo@@"},
    {"Script", ".?AVCActScript@@"},
    {"ActData", ".?AVCAct@@"},
    {"TextureResourceInfo", ".?AVTextureResourceInfo@@"},
    {"ActFileResourceInfo", ".?AVActFileResourceInfo@@"},
    {"StringLayout", ".?AVCStringLayout@@"},
    {"BitmapFontResource", nullptr},
    {"IFSMeshResource", nullptr},
    {"IFSMeshLayout", nullptr},
    {"TimeLine", ".?AVCActTimeLine@@"},
    {"KeyFrame", ".?AVCActKey@@"},
    {"Map2DLayout", ".?AVC2DMapLayout@@"},
    {"ActLayout", ".?AVCActLayout@@"},
    {"ReservedLayout", ".?AVCReservedLayout@@"},
    {"ImageResource", ".?AVCActResource2D@@"},
    {"ChipResource", ".?AVCActResourceChip@@"},
    {"ActFileResource", ".?AVCActFileResource@@"},
    {"RenderTarget", ".?AVCActRenderTarget@@"},
    {"SpriteLayout", ".?AVC2DLayout@@"},
    {"Physics2DWorldResource", ".?AVCPhysics2DWorldResource@@"},
}};

// Only the Script step gets a maker here; every other element stays an empty std::function, so its
// step makes nothing until SetBinderStep installs one.
std::array<BinderMaker, kSteps> DefaultMakers() {
    std::array<BinderMaker, kSteps> makers;
    makers[static_cast<std::size_t>(BinderStep::Script)] = MakeBinderOf<Script>();
    return makers;
}

// Built with the defaults on first use, so a SetBinderStep made before any registration keeps its
// maker.
std::array<BinderMaker, kSteps>& Makers() {
    static std::array<BinderMaker, kSteps> makers = DefaultMakers();
    return makers;
}

// The binders made, in the order made. Reached after the registry was first used, so it is
// destroyed before the registry if the program never unregisters.
std::vector<std::unique_ptr<IPropertyBinder>>& Made() {
    static std::vector<std::unique_ptr<IPropertyBinder>> made;
    return made;
}

}  // namespace

BinderNames GetBinderNames(BinderStep step) {
    const auto i = static_cast<std::size_t>(step);
    return i < kSteps ? kNames[i] : BinderNames{nullptr, nullptr};
}

void SetBinderStep(BinderStep step, BinderMaker maker) {
    const auto i = static_cast<std::size_t>(step);
    if (i < kSteps) Makers()[i] = std::move(maker);
}

void ResetBinderSteps() {
    Makers() = DefaultMakers();
}

void RegisterActBinders() {
    // Constructs the registry before Made's static, which the destruction order described above
    // depends on.
    GetBinderRegistry();
    auto& made = Made();
    // A second call while binders exist does nothing; makers installed meanwhile apply only after
    // UnregisterActBinders.
    if (!made.empty()) return;
    // Each binder's constructor enters it in the registry, so a later step using an earlier step's
    // name overwrites that entry.
    for (std::size_t i = 0; i < kSteps; ++i) {
        if (const BinderMaker& maker = Makers()[i])
            made.push_back(maker(kNames[i].name, kNames[i].legacyName));
    }
}

void UnregisterActBinders() {
    // Popping from the back destroys binders in reverse order of making; each destructor removes
    // its registry entries and clears its Current.
    auto& made = Made();
    while (!made.empty()) made.pop_back();
}

bool ActBindersRegistered() {
    return !Made().empty();
}

}  // namespace Act
