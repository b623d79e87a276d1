// The effect module: start-up, the frame, shutdown, the script table "effect", the texture and
// effect tables, the recorded draw list and the group links.
#include "effects/bridge/effect_bridge.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/core/system.h"
#include "app/core/value_classes.h"
#include "effects/bridge/bridge_state.h"
#include "effects/bridge/effect_actor.h"
#include "effects/core/effect_core.h"
#include "effects/core/effect_manager.h"
#include "effects/core/effect_params.h"
#include "effects/core/effect_resource.h"
#include "effects/core/effect_texture_file.h"
#include "effects/core/task.h"
#include "effects/graphics/bramix.h"
#include "effects/graphics/camera.h"
#include "effects/graphics/graphics.h"
#include "effects/kinds/effect_task.h"
#include "engine/scene/camera.h"
#include "engine/scene/command_slot.h"
#include "framework/byte_source.h"
#include "framework/d3d9_resource.h"
#include "framework/file_enumerator.h"
#include "framework/package_reader.h"
#include "framework/package_set.h"
#include "platform/log/log.h"
#include "platform/text/text.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

// Degrees per radian of "Create"'s rotation.
constexpr float kDegreesPerRadian = 57.29579f;
// The draw list starts with this many entries and doubles when a frame records more: the 513th
// entry resizes it from 512 to 1024.
constexpr std::size_t kInitialDrawEntries = 512;
// Draw ranges are 16-bit: entries past this in one frame are not recorded.
constexpr std::size_t kMaxDrawEntries = 0xFFFF;
// Links are allocated this many at a time. Blocks are kept in linkBlocks until the module is
// deleted, so link pointers held by groups and slot lambdas stay valid when more blocks are added.
constexpr std::size_t kLinkBlock = 32;

// One recorded draw: the library's draw function and the object it is called with, replayed later
// by RunDrawRange.
struct DrawEntry {
    Kv::DrawFunction function = nullptr;
    void* object = nullptr;
};

// Everything the module owns. It exists from InitEffectModule until ShutdownEffectModule, and a
// null g_module is how each hook and script function tells that the module is not running.
struct ModuleState {
    EffectModuleOptions options;
    std::unordered_map<std::uint32_t, std::shared_ptr<Bramix::CFileTexture>> textures;
    std::unordered_map<std::int32_t, std::shared_ptr<const Kv::cEftResChain>> resources;
    // The vector's size is its capacity; drawCount is how many of its entries the current frame
    // has recorded.
    std::vector<DrawEntry> drawList = std::vector<DrawEntry>(kInitialDrawEntries);
    std::size_t drawCount = 0;
    // The group of the last recorded entry. A change of group starts a new range in
    // RecordEffectDrawCall.
    const Kv::cEftGroup* currentGroup = nullptr;
    // Set on the first dropped entry, so the overflow is logged only once per frame.
    bool drawListFull = false;
    std::vector<std::unique_ptr<EffectLink[]>> linkBlocks;
    // A singly linked list through nextFree that spans all blocks.
    EffectLink* freeLinks = nullptr;
    std::unique_ptr<KvCamera> camera;
    std::string texturePrefix;
    // LoadTexture sets this field and texturePrefix; LoadEffectTexture uses both to turn a listed
    // path into a texture name.
    std::size_t folderLengthPlusOne = 0;
};

ModuleState* g_module = nullptr;

void Trace(const char* step) {
    if (g_module && g_module->options.trace) g_module->options.trace(step);
}

// --- links ------------------------------------------------------------------------------------

EffectLink* TakeLink() {
    // To refill, each link of a new block is pushed onto the front of the list, so the block's
    // last element is handed out first.
    if (g_module->freeLinks == nullptr) {
        auto block = std::make_unique<EffectLink[]>(kLinkBlock);
        for (std::size_t i = 0; i < kLinkBlock; ++i) {
            block[i].nextFree = g_module->freeLinks;
            g_module->freeLinks = &block[i];
        }
        g_module->linkBlocks.push_back(std::move(block));
    }
    EffectLink* link = g_module->freeLinks;
    g_module->freeLinks = link->nextFree;
    *link = EffectLink{};
    return link;
}

void OnEffectGroupFrame(void* context, Kv::cEftGroup*) {
    auto* link = static_cast<EffectLink*>(context);
    // The end is cleared at the start of each group frame, before drawing is recorded. A group
    // that records nothing this frame, such as a hidden one, then replays an empty range rather
    // than last frame's entries.
    link->end = 0;
    // The group's attachment follows the actor's world matrix, so the matrix is refreshed here, in
    // the group's own frame step.
    if (link->actor) link->actor->UpdateTransform();
}

void OnEffectGroupEnd(void* context, Kv::cEftGroup* group) {
    auto* link = static_cast<EffectLink*>(context);
    // The actor's group is cleared only when the actor still points at this group.
    if (link->actor && link->actor->group == group) link->actor->group = nullptr;
    // The slot is disconnected before the link returns to the pool, so the slot cannot replay the
    // range of a link that a later group reuses.
    link->slot.disconnect();
    group->user = nullptr;
    // The actor may go with this reference; nothing of the link is read after it.
    std::shared_ptr<KvActor> actor = std::move(link->actor);
    *link = EffectLink{};
    if (g_module) {
        link->nextFree = g_module->freeLinks;
        g_module->freeLinks = link;
    }
}

// Runs the link's entries of the draw list; the end is read again after each entry.
void RunDrawRange(const EffectLink* link) {
    if (!g_module) return;
    // The check against drawCount keeps a range from an earlier frame inside this frame's entries:
    // with start 3, end 5 and drawCount 2, nothing runs.
    for (std::size_t i = link->start; i < link->end && i < g_module->drawCount; ++i) {
        const DrawEntry entry = g_module->drawList[i];
        entry.function(entry.object);
    }
}

// --- hooks ------------------------------------------------------------------------------------

const Bramix::CFileTexture* EffectTextureHook(std::uint32_t id) {
    if (id <= 2 || !g_module) return nullptr;  // none, and the two screen textures
    auto it = g_module->textures.find(id);
    return it == g_module->textures.end() ? nullptr : it->second.get();
}

void RecordEffectDrawCall(std::uint8_t, std::uint16_t, std::uint32_t, Kv::DrawFunction function,
                          void* object) {
    if (!g_module || function == nullptr || object == nullptr) return;
    // The draw object is treated as a tEftBase so that its group, and through the group its link,
    // can be found.
    const Kv::cEftGroup* group = static_cast<Kv::tEftBase*>(object)->Group();
    EffectLink* link = LinkOf(group);
    if (link == nullptr) return;  // not an effect of the bridge: no range to draw it in
    ModuleState& m = *g_module;
    // At most 65535 entries are kept, so end = drawCount + 1 never exceeds 65535 and always fits
    // the 16-bit field.
    if (m.drawCount >= kMaxDrawEntries) {
        if (!m.drawListFull)
            platform::log::Write("effect: more than %zu draws in one frame, the rest are not drawn",
                                 kMaxDrawEntries);
        m.drawListFull = true;
        return;
    }
    // Ranges depend on a group's entries being consecutive: group A records entries 0 and 1, then
    // group B records entry 2, which gives A [0, 2) and B [2, 3).
    if (group != m.currentGroup) {
        link->start = static_cast<std::uint16_t>(m.drawCount);
        m.currentGroup = group;
    }
    // drawCount is at least 512 when this is reached, so the doubled size is never zero.
    if (m.drawCount >= m.drawList.size()) m.drawList.resize(m.drawCount * 2);
    m.drawList[m.drawCount] = {function, object};
    // The end moves after each entry, so the range covers every entry the group has recorded so
    // far this frame.
    link->end = static_cast<std::uint16_t>(m.drawCount + 1);
    ++m.drawCount;
}

void ResetEffectArenasHook() {
    // The connection outlives the module (it is never removed): only a running module resets.
    if (g_module) Bramix::ResetTemporaryArenas();
}

// --- script functions -------------------------------------------------------------------------

// A script's path (CP932) as the lines about the game's data name it.
std::string Utf8(const std::string& path) {
    return platform::text::Cp932ToUtf8OrAsIs(path);
}

// One texture file: skipped when it cannot be opened or its header does not fit the file; a
// header that does not fit is the game's data mistake.
void LoadEffectTexture(const std::string& path) {
    ModuleState& m = *g_module;
    // Example: folder "data/efx" with prefix "fx" gives texturePrefix "fx/" and
    // folderLengthPlusOne 9, so "data/efx/glow.tex" becomes "fx/glow.tex". std::min keeps substr
    // in range when a path is shorter than the folder.
    const std::string name = m.texturePrefix + path.substr(std::min(m.folderLengthPlusOne, path.size()));
    const std::uint32_t id = Kv::TextureIdFromName(name);
    ZQ4::PackageReader reader;
    // A file that cannot be opened is skipped without a log line; a bad header, by contrast, is
    // logged.
    if (!reader.Open(path.c_str())) return;
    const char* why = nullptr;
    if (!Kv::SeekEffectTextureImage(reader, &why)) {
        platform::log::WriteDataMistake("effect texture \"%s\" did not load: %s", Utf8(path).c_str(), why);
        return;
    }
    auto texture = Bramix::CreateFileTexture(Bramix::CreateEmptyFileTextureData());
    texture->texture = ZQ4::CreateTextureFromReader(reader, reader.GetPathHash());
    // A later texture whose name gives the same id replaces the earlier one.
    m.textures[id] = std::move(texture);
}

bool LoadTexture(const std::string& folder, const std::string& prefix) {
    if (!g_module) return false;
    g_module->texturePrefix = prefix + "/";
    g_module->folderLengthPlusOne = folder.size() + 1;
    // Shipped textures live in the packages: the listing is the packages' only.
    ZQ4::FileEnumerator finder;
    // FindFirst is given the package set, so only folders inside mounted packages are listed. With
    // no package set mounted, nothing is loaded.
    if (ZQ4::g_PackageSet != nullptr && finder.FindFirst(folder.c_str(), nullptr, ZQ4::g_PackageSet)) {
        do {
            LoadEffectTexture(finder.GetPath());
        } while (finder.FindNext());
    }
    // The result is false whether or not any texture was loaded.
    return false;
}

bool LoadEffect(const std::string& path, std::int32_t id) {
    if (!g_module) return false;
    ZQ4::PackageReader reader;
    if (!reader.Open(path.c_str())) return false;
    // The whole file is read at once. A failed read, or a position that does not match the size
    // afterwards, refuses the file and leaves the table untouched.
    std::vector<std::uint8_t> bytes(reader.GetSize());
    if (!bytes.empty() &&
        (!reader.Read(bytes.data(), static_cast<unsigned>(bytes.size())) || reader.Tell() != bytes.size()))
        return false;
    auto resource = std::make_shared<Kv::cEftResChain>();
    if (!resource->Load(bytes)) {
        platform::log::WriteDataMistake("effect file \"%s\" did not load: %s", Utf8(path).c_str(),
                                        resource->Error().c_str());
        return false;
    }
    // The entry under id is replaced only after a successful parse, so a file that fails to load
    // leaves the earlier resource in place.
    g_module->resources[id] = std::move(resource);
    return true;
}

std::shared_ptr<const Kv::cEftResChain> FindEffectResource(std::int32_t id) {
    auto it = g_module->resources.find(id);
    return it == g_module->resources.end() ? nullptr : it->second;
}

void Create(std::int32_t id, const SqVector3& position, const SqVector3* rotation,
            Renderer::CommandSlot* slot, std::int32_t order) {
    if (!g_module) return;
    auto resource = FindEffectResource(id);
    if (!resource) return;
    Kv::Vec3 degrees;
    // Rotation arrives in radians and the attachment takes degrees: x = 3.14159265 becomes about
    // 180. A null rotation leaves degrees default-constructed.
    if (rotation != nullptr)
        degrees = {rotation->x * kDegreesPerRadian, rotation->y * kDegreesPerRadian,
                   rotation->z * kDegreesPerRadian};
    const Kv::cAttachmentRot attachment({position.x, position.y, position.z}, degrees);
    // With no actor, the group's link only carries its draw range.
    Kv::cEftGroup* group = StartLinkedGroup(resource, attachment, nullptr);
    // Only a group that actually started gets a connection; a null slot leaves it with none.
    if (group != nullptr) ConnectDrawRange(LinkOf(group), slot, order);
}

std::shared_ptr<KvActor> CreateActor(std::int32_t id, const SqVector3& position) {
    if (!g_module) return nullptr;
    auto resource = FindEffectResource(id);
    if (!resource) return nullptr;
    std::shared_ptr<KvActor> actor = Sqrat::SharedPoolAllocator<KvActor>::Make();
    actor->x = position.x;
    actor->y = position.y;
    actor->z = position.z;
    actor->world = ZQ4::MatrixTranslation(position.x, position.y, position.z);
    // The actor is in mode 0 here, so this rebuilds the same translation.
    actor->UpdateTransform();
    Kv::cAttachmentRot attachment;
    // The group follows the actor's world matrix by pointer. The link holds the actor, and with it
    // that matrix, while the group runs.
    attachment.followed = &actor->world;
    // When no group starts, an actor is still returned; its methods then do nothing.
    actor->group = StartLinkedGroup(resource, attachment, actor);
    return actor;
}

void Clear() {
    if (Kv::sEffect* effects = Kv::sEffect::Instance())
        for (Kv::cEftGroup* group : effects->Groups()) group->Kill();
}

void SetCamera(Camera* camera) {
    if (!g_module) return;
    if (camera == nullptr) {
        // After unbinding, SyncEffectCamera leaves the effect camera's matrices as they are.
        g_module->camera->engineCamera.reset();
        return;
    }
    // shared_from_this requires the engine camera to be owned by a shared_ptr. Only a weak
    // reference is kept, so binding does not extend the camera's life.
    std::shared_ptr<ZQ4::ICamera> strong = camera->shared_from_this();
    g_module->camera->engineCamera = strong;
}

// Start-up step 9: the camera's perspective until an engine camera is bound.
void SetEffectCameraPerspective(KvCamera& camera) {
    camera.eye = {0.0f, 0.0f, 500.0f};
    camera.target = {0.0f, 0.0f, 0.0f};
    camera.fov = 60.0f;
    camera.aspect = 1.7777778f;
    camera.nearPlane = 10.0f;
    camera.farPlane = 10000.0f;
    camera.UpdateMatrices();
}

}  // namespace

// --- shared with the actor class ----------------------------------------------------------------

Kv::cEftGroup* StartLinkedGroup(const std::shared_ptr<const Kv::cEftResChain>& resource,
                                const Kv::cAttachmentRot& attachment, std::shared_ptr<KvActor> actor) {
    Kv::sEffect* effects = Kv::sEffect::Instance();
    if (!g_module || effects == nullptr) return nullptr;
    Kv::cEftGroup* group = effects->req(resource, attachment);
    if (group == nullptr) return nullptr;
    EffectLink* link = TakeLink();
    link->actor = std::move(actor);
    // LinkOf accepts a group only if its end callback is OnEffectGroupEnd, so a user pointer set
    // by other code is never read as a link.
    group->user = link;
    group->endCallback.context = link;
    group->endCallback.function = &OnEffectGroupEnd;
    group->endCallback.callType = 1;
    group->frameCallback.context = link;
    group->frameCallback.function = &OnEffectGroupFrame;
    group->frameCallback.callType = 1;
    return group;
}

EffectLink* LinkOf(const Kv::cEftGroup* group) {
    if (group == nullptr || group->endCallback.function != &OnEffectGroupEnd) return nullptr;
    return static_cast<EffectLink*>(group->user);
}

void ConnectDrawRange(EffectLink* link, Renderer::CommandSlot* slot, std::int32_t order) {
    if (link == nullptr) return;
    link->slot.disconnect();
    // The lambda keeps the raw link. OnEffectGroupEnd disconnects it before the link is recycled.
    if (slot != nullptr) link->slot = slot->Connect(order, [link] { RunDrawRange(link); });
}

// --- module -----------------------------------------------------------------------------------

bool InitEffectModule(Sqrat::Table& effectTable, const EffectModuleOptions& options) {
    // A second call keeps the running module and registers nothing again.
    if (g_module) return true;
    g_module = new ModuleState();
    g_module->options = options;

    Bramix::StartBramix();
    Trace("bramix");
    Kv::EffectLibrarySettings settings;
    settings.processors = options.processors;
    Kv::CreateEffectCore(settings);
    Trace("core");
    Kv::CreateEffectManagers();
    Trace("managers");
    Kv::CreateEffectManager();
    Trace("effect manager");
    // The hooks are installed only after the steps above, because those steps create the sEffect
    // and sGraphics instances the hooks are set on.
    Kv::sEffect::Instance()->textureHook = &EffectTextureHook;
    Kv::sGraphics::Instance()->drawHook = &RecordEffectDrawCall;
    Trace("hooks");

    effectTable.Func("LoadTexture", &LoadTexture)
        .Func("LoadEffect", &LoadEffect)
        .Func("Create", &Create)
        .Func("CreateActor", &CreateActor)
        .Func("Clear", &Clear)
        .Func("SetCamera", &SetCamera)
        .Func("Update", &EffectUpdate);
    Trace("functions");

    ISystem* system = FindSystem(effectTable.GetVM());
    // published keeps the system obtained from GetSystem alive while the hook is connected.
    std::shared_ptr<ISystem> published;
    if (system == nullptr) {
        published = GetSystem();
        system = published.get();
    }
    // If neither lookup finds a system, the pre-render hook is not connected and nothing rewinds
    // the arenas.
    if (system != nullptr) system->ConnectPreRender(&ResetEffectArenasHook);
    Trace("pre-render");

    g_module->camera = std::make_unique<KvCamera>();
    SetEffectCameraPerspective(*g_module->camera);
    Kv::sCamera::Instance()->SetCurrent(g_module->camera.get());
    Trace("camera");

    RegisterEffectActor(effectTable);
    Trace("actor class");
    return true;
}

void ShutdownEffectModule() {
    if (!g_module) return;
    // Groups are killed while their textures and resources still exist. The library is then taken
    // down in the reverse of its start-up order.
    Clear();
    Trace("groups killed");
    g_module->textures.clear();
    Trace("textures");
    g_module->resources.clear();
    Trace("effects");
    g_module->camera.reset();
    Trace("camera");
    Kv::DestroyEffectManager();
    Trace("effect manager");
    Kv::DestroyEffectManagers();
    Trace("managers");
    Kv::DestroyEffectCore();
    Trace("core");
    Bramix::ShutdownBramix();
    Trace("bramix");
    delete g_module;
    // Once this is null, end callbacks stop returning links to the pool, and the pre-render hook,
    // which stays connected, does nothing.
    g_module = nullptr;
}

void EffectUpdate() {
    if (!g_module) return;
    // The draw list is reset just before DrawPass, so it holds only this frame's draws; slots keep
    // replaying those until the next EffectUpdate.
    Kv::sEffect::Instance()->Update();
    Kv::sTask* tasks = Kv::sTask::Instance();
    tasks->SweepPass();
    tasks->SerialPass();
    tasks->LatePass();
    g_module->drawCount = 0;
    g_module->currentGroup = nullptr;
    g_module->drawListFull = false;
    tasks->DrawPass();
    SyncEffectCamera();
}

bool EffectModuleRunning() {
    return g_module != nullptr;
}

Kv::tCamera* EffectCamera() {
    return g_module ? g_module->camera.get() : nullptr;
}

void SyncEffectCamera() {
    if (!g_module || !g_module->camera) return;
    KvCamera& camera = *g_module->camera;
    std::shared_ptr<ZQ4::ICamera> engine = camera.engineCamera.lock();
    if (!engine) return;
    // The flip is applied on both sides, view·flip and flip·projection. Because flip·flip is the
    // identity, the effect camera's view-projection equals the engine camera's.
    const ZQ4::MATRIX flip = ZQ4::MatrixScaling(1.0f, -1.0f, 1.0f);
    camera.SetViewProjection(ZQ4::MatrixMultiply(*engine->ViewMatrix(), flip),
                             ZQ4::MatrixMultiply(flip, *engine->ProjectionMatrix()));
}

std::size_t EffectDrawEntryCount() {
    return g_module ? g_module->drawCount : 0;
}

}  // namespace Varnok
