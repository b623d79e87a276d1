// The act class registrations: one binder per serialisable act class, made by one call first
// thing at program start-up, in this fixed order, and unmade in reverse order at exit. Tests make
// them through the same call.
//
// Each class is one step with its binder name and legacy name (the names act files hash, so their
// bytes are fixed). A step makes its binder with the maker installed for it; act/core installs
// the act script's, and the libraries that build the other classes install theirs (SetBinderStep)
// before the program registers. A step without a maker makes nothing.
//
//   int main(int argc, char** argv) {
//       Act::ActBinderRegistration binders;   // first statement
//       ...
//   }
//
// Threads: start-up and exit (and tests), while no act is read.
#pragma once

#include <functional>
#include <memory>

#include "act/core/binder.h"

namespace Act {

enum class BinderStep {
    VarnokRenderLayout,      // "VarnokRenderLayout", second name "Varnok::Render1"
    Layer,                   // "Layer", ".?AVCActLayer@@"
    IFSResourceInfo,         // "IFSResourceInfo", ".?AVIFSResourceInfo@@"
    Script,                  // "Script", ".?AVCActScript@@"
    ActData,                 // "ActData", ".?AVCAct@@"
    TextureResourceInfo,     // "TextureResourceInfo", ".?AVTextureResourceInfo@@"
    ActFileResourceInfo,     // "ActFileResourceInfo", ".?AVActFileResourceInfo@@"
    StringLayout,            // "StringLayout", ".?AVCStringLayout@@"
    BitmapFontResource,      // "BitmapFontResource", no legacy name
    IFSMeshResource,         // "IFSMeshResource", no legacy name
    IFSMeshLayout,           // "IFSMeshLayout", no legacy name
    TimeLine,                // "TimeLine", ".?AVCActTimeLine@@"
    KeyFrame,                // "KeyFrame", ".?AVCActKey@@"
    Map2DLayout,             // "Map2DLayout", ".?AVC2DMapLayout@@"
    ActLayout,               // "ActLayout", ".?AVCActLayout@@"
    ReservedLayout,          // "ReservedLayout", ".?AVCReservedLayout@@"
    ImageResource,           // "ImageResource", ".?AVCActResource2D@@"
    TileResource,            // "ChipResource", ".?AVCActResourceChip@@"
    ActFileResource,         // "ActFileResource", ".?AVCActFileResource@@"
    RenderTarget,            // "RenderTarget", ".?AVCActRenderTarget@@"
    SpriteLayout,            // "SpriteLayout", ".?AVC2DLayout@@"
    Physics2DWorldResource,  // "Physics2DWorldResource", ".?AVCPhysics2DWorldResource@@"
    kCount
};

struct BinderNames {
    const char* name;
    const char* legacyName;  // null: none
};
BinderNames GetBinderNames(BinderStep step);

using BinderMaker = std::function<std::unique_ptr<IPropertyBinder>(const char* name, const char* legacyName)>;

template <class C>
BinderMaker MakeBinderOf() {
    return [](const char* name, const char* legacyName) -> std::unique_ptr<IPropertyBinder> {
        return std::make_unique<Binder<C>>(name, legacyName);
    };
}

// Installs the maker of a step (takes effect at the next RegisterActBinders). An empty maker
// leaves the step empty; ResetBinderSteps puts act/core's defaults back.
void SetBinderStep(BinderStep step, BinderMaker maker);
template <class C>
void SetBinderStep(BinderStep step) {
    SetBinderStep(step, MakeBinderOf<C>());
}
void ResetBinderSteps();

// Makes the binder of every step that has a maker, in step order. Does nothing while they exist.
void RegisterActBinders();
// Destroys them in the reverse order.
void UnregisterActBinders();
bool ActBindersRegistered();

// RegisterActBinders for the lifetime of the object.
class ActBinderRegistration {
public:
    ActBinderRegistration() { RegisterActBinders(); }
    ~ActBinderRegistration() { UnregisterActBinders(); }
    ActBinderRegistration(const ActBinderRegistration&) = delete;
    ActBinderRegistration& operator=(const ActBinderRegistration&) = delete;
};

}  // namespace Act
