/*
 * Reads, writes, copies and drives an act document. LoadActFile checks the header and per-thread
 * stacks of files being loaded or resolved, and refuses a load that would recurse. It then passes
 * the stream to Deserialize, which reads properties, the global script, layers and resources,
 * drops debug-only layers with their descendants, links parents and resources by ID, and can
 * replace scripts with external files. Serialize writes the same layout back. ResourceAt sends one
 * resource to the registered handlers and then to the built-in kinds. ResolveResources,
 * OnDeviceLost and OnDeviceReset run it over all resources, with the deviceLost and resolvePending
 * flags pairing a loss with its reset and deferring resolution to the next reset.
 */
#include "act/content/act_data.h"

#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "act/content/act_file_resource.h"
#include "act/content/render_target.h"
#include "act/content/reserved_layout.h"
#include "act/content/sprite_layout.h"
#include "act/content/tile_resource.h"
#include "act/core/exact_io.h"
#include "act/core/memory_file_io.h"
#include "platform/text/text.h"

namespace Act {

namespace {

constexpr std::uint32_t kActMagic = 0x31544341;  // "ACT1"
// External script files bigger than this are not taken.
constexpr std::int64_t kMaxExternalScript = 64 * 1024 * 1024;

// A function-local static, so the list exists before the first registration whatever the static
// initialisation order. It is shared by every document and thread, with no locking.
std::vector<ActData::ResourceKindHandler>& KindHandlers() {
    static std::vector<ActData::ResourceKindHandler> handlers;
    return handlers;
}

// The act files being read on this thread, outermost first.
thread_local std::vector<std::string> t_loading;
// The documents (by base path) whose resources are being resolved on this thread: a nested act
// loaded meanwhile must not be one of them.
thread_local std::vector<std::string> t_resolving;

// An exact string match wins at once. Otherwise both paths are normalised with weakly_canonical,
// and an error on either side makes them count as different files.
bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ea;
    std::error_code eb;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && pa == pb;
}

// A stored count with the top bit set is read as zero, so no objects are read: 0xFFFFFFFF gives 0,
// and 3 stays 3.
std::uint32_t EffectiveCount(std::uint32_t stored) { return stored >= 0x80000000u ? 0 : stored; }

// A script counts as compiled if it says so or its data begins with the two-byte mark tested here.
// WriteExternalScript never writes such a script as text.
bool IsCompiledScript(const Script& s) {
    const auto data = s.GetData();
    return s.IsCompiled() || (data.size() >= 2 && data[0] == 0xFA && data[1] == 0xFA);
}

}  // namespace

// Layers are released before resources. Layers and resources held elsewhere outlive the clears.
ActData::~ActData() {
    for (const auto& l : layers) {
        if (l) l->ReleaseSelfRef();
    }
    layers.clear();
    for (const auto& r : resources) {
        if (r) r->Release();
    }
    resources.clear();
}

void ActData::RegisterProperties(TMemBinder<ActData>& table) {
    // The property block that Serialize writes and Deserialize reads comes from this table, so
    // renaming or removing an entry changes which saved values come back. Fields not listed, such
    // as filePath, basePath and keepAll, are not stored in the file.
    table.AddProperty("resolutionMs", &ActData::resolutionMs);
    table.AddProperty("screenWidth", &ActData::screenWidth);
    table.AddProperty("screenHeight", &ActData::screenHeight);
    table.AddProperty("stName", &ActData::stName);
    table.AddProperty("offsetX", &ActData::offsetX);
    table.AddProperty("offsetY", &ActData::offsetY);
    table.AddProperty("marginLeft", &ActData::marginLeft);
    table.AddProperty("marginTop", &ActData::marginTop);
    table.AddProperty("marginRight", &ActData::marginRight);
    table.AddProperty("marginBottom", &ActData::marginBottom);
    table.AddProperty("visible", &ActData::visible);
    table.AddProperty("templateLayerID", &ActData::templateLayerID);
    table.AddProperty("loop", &ActData::loop);
    table.AddProperty("canvasR", &ActData::canvasR);
    table.AddProperty("canvasG", &ActData::canvasG);
    table.AddProperty("canvasB", &ActData::canvasB);
    table.AddProperty("canvasA", &ActData::canvasA);
    table.AddProperty("autostart", &ActData::autostart);
    table.AddProperty("use_external_script", &ActData::use_external_script);
}

bool ActData::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* ActData::GetBinder() { return Binder<ActData>::Current(); }

// Example: "data\\acts\\intro.act" gives "data/acts/intro". "dir.v2/file" stays whole because its
// last dot comes before its last slash. "a.b.c" gives "a.b".
std::string ActData::BasePathOf(const std::string& path) {
    std::string base = path;
    for (char& c : base) {
        if (c == '\\') c = '/';
    }
    const std::size_t dot = base.rfind('.');
    const std::size_t slash = base.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    return base;
}

ScriptOrigin ActData::GetScriptOrigin() const {
    ScriptOrigin origin;
    origin.source = filePath;
    // Names are converted from CP932 to UTF-8 for messages, or kept as they are when conversion
    // does not apply.
    origin.owner = "the act \"" + platform::text::Cp932ToUtf8OrAsIs(stName) + "\"";
    if (!filePath.empty()) origin.owner += " in " + platform::text::Cp932ToUtf8OrAsIs(filePath);
    return origin;
}

bool ActData::IsSafeScriptName(const std::string& name) {
    if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
    // The length-4 constructor keeps the embedded NUL in the character set. So "title" passes,
    // while "bg/sky", "c:x", "a..b" and "." fail.
    return name.find_first_of(std::string("/\\\0:", 4)) == std::string::npos;
}

void ActData::ReadExternalScript(Script& target, const std::string& suffix) const {
    // Every failure is silent: no option, no base path, no file, a negative or oversize size, or a
    // short read all leave the target's stored script as it was. The size cap also keeps the size
    // within the u32 that ReadBytes takes.
    if (!use_external_script || basePath.empty()) return;
    std::unique_ptr<IFileIO> file(OpenFileReader((basePath + suffix).c_str()));
    if (!file) return;
    const std::int64_t size = file->Size();
    if (size < 0 || size > kMaxExternalScript) return;
    std::vector<std::uint8_t> bytes;
    if (!ReadBytes(file.get(), static_cast<std::uint32_t>(size), bytes)) return;
    target.SetText(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool ActData::WriteExternalScript(const Script& source, const std::string& suffix) const {
    // Skipped writes count as success: the option off, no base path, a compiled script, no or
    // empty text. Only a short write fails, and that fails Serialize.
    if (!use_external_script || basePath.empty() || IsCompiledScript(source)) return true;
    std::string text;
    if (source.GetText(text) != S_OK || text.empty()) return true;
    std::unique_ptr<IFileIO> file(OpenFileWriter((basePath + suffix).c_str()));
    if (!file) return true;  // a file that cannot be made is passed over
    const bool ok = WriteExact(file.get(), text.data(), static_cast<std::uint32_t>(text.size()));
    file->Close();
    return ok;
}

bool ActData::Serialize(IFileIO* writer) {
    Binder<ActData>* binder = Binder<ActData>::Current();
    if (writer == nullptr || binder == nullptr) return false;
    // This order of writes is the layout Deserialize reads back. For each layer the child object
    // goes to the stream before its external script goes to its own file.
    if (!binder->Table().WriteBlock(this, writer)) return false;
    if (!script.Serialize(writer)) return false;
    if (!WriteExternalScript(script, ".global.nut")) return false;
    if (!WriteU32(writer, static_cast<std::uint32_t>(layers.size()))) return false;
    for (const auto& l : layers) {
        if (!WriteChildObject(writer, l.get())) return false;
        if (IsSafeScriptName(l->stName) && !WriteExternalScript(l->script, "." + l->stName + ".nut")) return false;
    }
    if (!WriteU32(writer, static_cast<std::uint32_t>(resources.size()))) return false;
    for (const auto& r : resources) {
        if (!WriteChildObject(writer, r.get())) return false;
    }
    return true;
}

bool ActData::Deserialize(IFileIO* reader, int version) {
    Binder<ActData>* binder = Binder<ActData>::Current();
    // Only version 1 is accepted.
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    if (!binder->Table().ReadBlock(this, reader)) return false;
    if (!script.Deserialize(reader, version)) return false;
    // A readable external global script replaces the one just read from the stream.
    ReadExternalScript(script, ".global.nut");

    std::uint32_t count = 0;
    if (!ReadU32(reader, count)) return false;
    count = EffectiveCount(count);
    std::map<std::int32_t, std::shared_ptr<Layer>> byLayerID;
    std::set<std::int32_t> droppedIDs;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The child object owns what was read until it proves to be a Layer; other kinds are freed
        // at the end of the iteration.
        SerializablePtr object = ReadChildObjectOwned(reader, version);
        if (!object) return false;
        auto* raw = dynamic_cast<Layer*>(object.get());
        if (raw == nullptr) continue;  // released with object
        object.release();
        // After release() the layer is owned only through its self reference. A layer without one
        // is released and skipped.
        std::shared_ptr<Layer> layer = raw->SelfReference();
        if (!layer) {  // not made by new: nothing owns it
            raw->ReleaseSelfRef();
            continue;
        }
        // The external script is read before the layout swap and the drop decision, so dropped
        // layers read theirs too.
        if (IsSafeScriptName(layer->stName)) ReadExternalScript(layer->script, "." + layer->stName + ".nut");
        layer->ownerAct = this;
        // A reserved layout gives way to the layout class registered under the layer's name.
        if (!layer->keyFrames.empty() && dynamic_cast<ReservedLayout*>(layer->keyFrames.front()->layout.get())) {
            // Only the first key frame's layout is checked and replaced, and the lookup key is the
            // layer's stName. A created object that is not a LayerLayout is released, and the
            // reserved layout stays.
            const BinderRegistry& registry = GetBinderRegistry();
            const auto it = registry.find(layer->stName);
            void* made = nullptr;
            if (it != registry.end() && it->second->CreateObject(&made)) {
                auto* created = static_cast<ISerializable*>(made);
                if (auto* l = dynamic_cast<LayerLayout*>(created)) {
                    layer->keyFrames.front()->layout = ShareLayout(l);
                    l->Attach(layer);
                } else {
                    created->Release();
                }
            }
        }
        // Unless keepAll is set, a debug-only layer is dropped, and so is any layer whose parentID
        // names a dropped one. Each dropped ID is recorded, so grandchildren go too. Example: A(id
        // 2, debugOnly), B(id 5, parent 2), C(parent 5) are all dropped. This works for layers
        // whose parent was read earlier in the file.
        const bool drop = !keepAll && (layer->debugOnly || (layer->parentID >= 0 && droppedIDs.count(layer->parentID)));
        if (drop) {
            droppedIDs.insert(layer->layerID);
            layer->ReleaseSelfRef();
            continue;
        }
        layers.push_back(layer);
        // emplace keeps the first layer for a duplicate ID, so a later duplicate can never be
        // found as a parent.
        byLayerID.emplace(layer->layerID, layer);
    }
    // Parents are linked only after all layers are read, so a parentID may name a later layer. A
    // parentID that names no kept layer stays as it was, with no link.
    for (const auto& layer : layers) {
        if (layer->parentID < 0) continue;
        const auto it = byLayerID.find(layer->parentID);
        if (it == byLayerID.end()) continue;
        // A parentID that would close a cycle leaves the layer a root.
        if (!layer->SetParent(it->second)) layer->parentID = -1;
    }

    if (!ReadU32(reader, count)) return false;
    count = EffectiveCount(count);
    std::map<std::int32_t, std::shared_ptr<Resource>> byResourceID;
    for (std::uint32_t i = 0; i < count; ++i) {
        SerializablePtr object = ReadChildObjectOwned(reader, version);
        if (!object) return false;
        auto* raw = dynamic_cast<Resource*>(object.get());
        if (raw == nullptr) continue;
        object.release();
        std::shared_ptr<Resource> resource = raw->SelfReference();
        // A resource without a self reference is skipped.
        if (!resource) continue;
        resources.push_back(resource);
        byResourceID.emplace(resource->resourceID, resource);
    }
    // Each layer picks up its resource by resourceID; with duplicate IDs the first resource read
    // wins, and an ID with no match leaves the layer as it was.
    for (const auto& layer : layers) {
        const auto it = byResourceID.find(layer->resourceID);
        if (it != byResourceID.end()) layer->SetResource(it->second);
    }
    return true;
}

bool ActData::LoadActFile(const char* path, bool keepAllLayers) {
    if (path == nullptr) return false;
    // Both paths are recorded before the recursion checks, so a refused load still changes
    // filePath and basePath.
    filePath = path;
    basePath = BasePathOf(path);
    // The first guard compares exact path strings with files being read further up. The second
    // compares base paths, through SameFile, with documents whose resources are being resolved.
    for (const std::string& outer : t_loading) {
        if (outer == path) return false;
    }
    for (const std::string& outer : t_resolving) {
        if (SameFile(outer, basePath)) return false;
    }
    std::unique_ptr<IFileIO> file(OpenFileReader(path));
    if (!file) return false;
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    std::uint32_t skipped = 0;
    if (!ReadU32(file.get(), magic) || magic != kActMagic) return false;
    if (!ReadU32(file.get(), version) || version != 1) return false;
    // The header's third word is the length of a block that is skipped unread.
    if (!ReadU32(file.get(), skipped) || !Skip(file.get(), skipped)) return false;
    // Stored on the document so Deserialize can see it.
    keepAll = keepAllLayers;
    // A stream that knows its size is read whole first: the document's many small reads then
    // cost no system calls.
    std::unique_ptr<MemoryFileIO> memory;
    // A stream with no known size, or more than 0xFFFFFFFF bytes left, is read directly from the
    // file.
    if (const std::optional<std::uint64_t> left = Remaining(file.get()); left && *left <= 0xFFFFFFFFu) {
        std::vector<std::uint8_t> bytes;
        if (!ReadBytes(file.get(), static_cast<std::uint32_t>(*left), bytes)) return false;
        memory = std::make_unique<MemoryFileIO>(std::move(bytes), false);
    }
    // The path is on the stack only while Deserialize runs, so a nested load of the same path
    // during it fails.
    t_loading.emplace_back(path);
    const bool ok = Deserialize(memory ? static_cast<IFileIO*>(memory.get()) : file.get(), static_cast<int>(version));
    t_loading.pop_back();
    return ok;
}

ActData* ActData::Clone() {
    // Properties not copied here keep their defaults in the clone; for example templateLayerID is
    // -1 and autostart is false.
    ActData* clone = nullptr;
    try {
        clone = new ActData();
        clone->resolutionMs = resolutionMs;
        clone->screenWidth = screenWidth;
        clone->screenHeight = screenHeight;
        clone->stName = stName;
        clone->filePath = filePath;
        clone->offsetX = offsetX;
        clone->offsetY = offsetY;
        clone->marginLeft = marginLeft;
        clone->marginTop = marginTop;
        clone->marginRight = marginRight;
        clone->marginBottom = marginBottom;
        clone->visible = visible;
        clone->loop = loop;
        clone->canvasR = canvasR;
        clone->canvasG = canvasG;
        clone->canvasB = canvasB;
        clone->canvasA = canvasA;
        // The stored data (text or bytecode): a compiled script stays runnable.
        clone->script.Assign(script);
        // The clone keeps the script data but not its file path.
        clone->script.SetFilePath({});

        // Resources are cloned first so that the last pass can link the cloned layers to them by
        // ID.
        std::map<std::int32_t, std::shared_ptr<Resource>> byResourceID;
        for (const auto& r : resources) {
            if (!r) continue;
            std::shared_ptr<Resource> copy = r->Clone();
            // A resource whose Clone gives null is left out, and layers naming its ID get no
            // resource.
            if (!copy) continue;
            clone->resources.push_back(copy);
            byResourceID.emplace(copy->resourceID, copy);
        }
        std::map<std::int32_t, std::shared_ptr<Layer>> byLayerID;
        for (const auto& l : layers) {
            if (!l) continue;
            std::shared_ptr<Layer> copy = l->Clone();
            if (!copy) continue;
            // parentID is copied and the owner set to the clone, so links are made only among the
            // clone's own layers.
            copy->parentID = l->parentID;
            copy->ownerAct = clone;
            clone->layers.push_back(copy);
            byLayerID.emplace(copy->layerID, copy);
        }
        for (const auto& layer : clone->layers) {
            const auto r = byResourceID.find(layer->resourceID);
            if (r != byResourceID.end()) layer->SetResource(r->second);
            if (layer->parentID < 0) continue;
            const auto p = byLayerID.find(layer->parentID);
            if (p == byLayerID.end()) continue;
            // The parentID is saved so it can be put back if SetParent refuses the link.
            const std::int32_t parentID = layer->parentID;
            if (!layer->SetParent(p->second)) layer->parentID = parentID;
        }
    } catch (...) {
        delete clone;
        return nullptr;
    }
    return clone;
}

// ResourceAt consults handlers in the order they were added.
void ActData::AddResourceKindHandler(ResourceKindHandler handler) { KindHandlers().push_back(std::move(handler)); }

void ActData::ClearResourceKindHandlers() { KindHandlers().clear(); }

int ActData::ResourceAt(Resource& resource, ResourceStep step) {
    // The first handler to return a non-negative result decides, so a handler can take over a
    // built-in kind.
    for (const auto& handler : KindHandlers()) {
        const int result = handler(resource, step, resourceBasePath);
        if (result >= 0) return result;
    }
    void* found = nullptr;
    // Act file resources are handled only at the Resolve step.
    if (step == ResourceStep::Resolve && resource.QueryType(typeid(ActFileResource), &found)) {
        return static_cast<ActFileResource*>(found)->LoadAct(resourceBasePath) ? 1 : 0;
    }
    // RenderTarget is tested before ImageResource, so a resource that answers to both is treated
    // as a render target. Both Resolve and DeviceReset recreate its buffer at the stored image
    // size.
    if (resource.QueryType(typeid(RenderTarget), &found)) {
        auto* target = static_cast<RenderTarget*>(found);
        if (step == ResourceStep::DeviceLost) return target->ReleaseTexture() ? 1 : 0;
        return target->CreateBuffer(target->image_width, target->image_height, RenderTarget::kDefaultFormat) ? 1 : 0;
    }
    if (resource.QueryType(typeid(ImageResource), &found)) {
        auto* image = static_cast<ImageResource*>(found);
        if (step == ResourceStep::DeviceLost) return image->ReleaseTexture() ? 1 : 0;
        // Resolve and DeviceReset both reload the texture from the resource base path.
        return image->LoadTexture(resourceBasePath) ? 1 : 0;
    }
    if (resource.QueryType(typeid(TileResource), &found)) {
        // Chip sets live in memory: device loss and reset leave them alone.
        if (step != ResourceStep::Resolve) return 1;
        return static_cast<TileResource*>(found)->LoadChipFile(resourceBasePath) ? 1 : 0;
    }
    return 0;
}

bool ActData::ResolveResources(const char* newBasePath, bool deferred) {
    // With deferred, only the base path and the flag are kept, and the next OnDeviceReset does the
    // resolution instead of a reset.
    if (newBasePath != nullptr) resourceBasePath = newBasePath;
    if (deferred) {
        resolvePending = true;
        return true;
    }
    bool ok = true;
    const bool tracked = !basePath.empty();
    // The base path stays on the resolving stack while resources load, so a nested act that loads
    // this same document is refused. A document without a base path is not tracked.
    if (tracked) t_resolving.push_back(basePath);
    for (const auto& r : resources) {
        // Every resource is tried even after one fails.
        if (r && ResourceAt(*r, ResourceStep::Resolve) != 1) ok = false;
    }
    if (tracked) t_resolving.pop_back();
    for (const auto& layer : layers) {
        for (const auto& key : layer->keyFrames) {
            // Sprite layouts are updated after resources load, whether or not all succeeded.
            if (dynamic_cast<SpriteLayout*>(key->layout.get()) != nullptr) key->layout->Update();
        }
    }
    return ok;
}

bool ActData::OnDeviceLost() {
    // A second loss without a reset between returns false and touches nothing.
    if (deviceLost) return false;
    deviceLost = true;
    bool ok = true;
    for (const auto& r : resources) {
        if (r && ResourceAt(*r, ResourceStep::DeviceLost) != 1) ok = false;
    }
    return ok;
}

bool ActData::OnDeviceReset() {
    // A pending resolution takes precedence: it clears the flag, runs a full resolve and leaves
    // deviceLost as it was.
    if (resolvePending) {
        resolvePending = false;
        return ResolveResources(resourceBasePath.c_str(), false);
    }
    // A reset without a prior loss returns false. So lost, reset, reset gives true or false, then
    // false.
    if (!deviceLost) return false;
    deviceLost = false;
    bool ok = true;
    for (const auto& r : resources) {
        if (r && ResourceAt(*r, ResourceStep::DeviceReset) != 1) ok = false;
    }
    return ok;
}

}  // namespace Act
