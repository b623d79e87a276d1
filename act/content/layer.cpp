/*
 * Implements the act layer: a node that owns its key frames and other stored objects, sits in a
 * parent/child tree and is exposed to Squirrel scripts. A layer made by its own operator new holds
 * a shared reference to itself (self_) until ReleaseSelfRef; the layouts, the child list and
 * script instances are handed that layer through self_ or weak_. Loading reads a property block,
 * the key frames, the other objects and the script; SeekKeyFrame then places the layer and picks
 * its resource, and PrepareQueue and DrawQueue draw it. On the script side, the class's _get and
 * _set are wrapped so scripts also reach children by name, the current layout's members and the
 * alias pointers; BindScriptEnv builds each layer's script table inside its parent's.
 */
#include "act/content/layer.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "act/content/act_data.h"
#include "act/content/act_host.h"
#include "act/content/image_resource.h"
#include "act/content/sprite_layout.h"
#include "act/content/string_layout.h"
#include "act/core/exact_io.h"
#include "act/core/memory_file_io.h"
#include "platform/text/text.h"
#include "script/sqrat/dropped_failure.h"

namespace Act {

// Index i of kFloatNames names floats[i], and index i of kIntNames names ints[i]; LayerGet and
// LayerSet find an alias by this position.
const char* const AliasPtr::kFloatNames[kFloatCount] = {"roll_x",  "roll_y",  "roll_z", "cor_x", "cor_y",
                                                        "cor_z",   "scale_x", "scale_y", "scale_z", "cos_x",
                                                        "cos_y",   "cos_z",   "alpha"};
const char* const AliasPtr::kIntNames[kIntCount] = {"blend", "colorR", "colorG", "colorB"};

// After this, reading any alias name from a script gives null and writing one is ignored, because
// LayerGet and LayerSet test each pointer for null.
void AliasPtr::ClearAliases() {
    for (auto& p : floats) p = nullptr;
    for (auto& p : ints) p = nullptr;
}

namespace {

// The object the last single-object new of a layer allocated on this thread: only such objects
// get a self reference.
thread_local const void* t_newLayer = nullptr;

// One handler of each kind serves every layer. While the focus handler is null, SetFocus does
// nothing; while the size handler is null, layouts that are neither sprite nor string layouts
// report a size of 0.
Layer::FocusHandler g_focusHandler = nullptr;
Layer::LayoutSizeHandler g_layoutSizeHandler = nullptr;

// A stored count: 2^31 or more reads as no elements.
std::uint32_t EffectiveCount(std::uint32_t stored) { return stored >= 0x80000000u ? 0 : stored; }

// A copy of any act object through its stored form (time lines and whatever else a layer's extra
// list holds): written as a child object and read back. Null when either step fails.
SerializablePtr CloneStoredObject(ISerializable* object) {
    // A null object gives a null copy. The copy is read back with version 1, which is the only
    // version Layer::Deserialize accepts.
    if (object == nullptr) return {};
    auto writer = MemoryFileIO::Writer();
    if (!WriteChildObject(writer.get(), object)) return {};
    auto reader = MemoryFileIO::Reader(writer->Bytes());
    return ReadChildObjectOwned(reader.get(), 1);
}

}  // namespace

// Out of line, so the compiler pairs the two as one allocation function.
[[gnu::noinline]] void* Layer::operator new(std::size_t size) {
    // The constructor compares its own address with this one to learn that it was built by this
    // operator new.
    void* p = ::operator new(size);
    t_newLayer = p;
    return p;
}

[[gnu::noinline]] void Layer::operator delete(void* p) noexcept { ::operator delete(p); }

// Only a layer placed at the address the last Layer::operator new returned gets self_ and weak_. A
// layer built any other way has both empty, so Create, Deserialize and the script pushes find no
// self reference for it. The deleter skips delete while destroying_ is set, so dropping self_
// inside the destructor does not delete the layer a second time.
Layer::Layer() {
    if (t_newLayer == static_cast<const void*>(this)) {
        self_ = std::shared_ptr<Layer>(this, [](Layer* l) {
            if (!l->destroying_) delete l;
        });
        weak_ = self_;
    }
    // Cleared at once, so a later object that happens to get the same address without going
    // through this new gets no self reference.
    t_newLayer = nullptr;
    // When the device callback fires, the draw queue is emptied; the second callback does nothing.
    if (g_ActGraphics != nullptr) {
        deviceCallbacks = g_ActGraphics->RegisterDeviceCallbacks([this] { drawQueue.Clear(); }, [] {});
    }
}

// destroying_ is set first so that the release of self_ at the end reaches the deleter, which does
// nothing. Lists, callbacks and physics go before that release.
Layer::~Layer() {
    destroying_ = true;
    drawQueue.Clear();
    keyFrames.clear();
    extraObjects.clear();
    deviceCallbacks.reset();
    physicsAttachment.reset();
    std::shared_ptr<Layer> last = std::move(self_);
    last.reset();
}

// The returned pointer shares ownership with self_, so the layer stays alive until ReleaseSelfRef
// and all returned copies are gone. Any exception from new or the constructor yields an empty
// pointer.
std::shared_ptr<Layer> Layer::Create() {
    try {
        auto* layer = new Layer();
        return layer->SelfReference();
    } catch (...) {
        return {};
    }
}

// After this, the layer lives only as long as outside shared pointers, such as those from Create,
// Clone or a pending-release list.
void Layer::ReleaseSelfRef() {
    // A layer leaving its act takes its physics body out of the world at once, even while a
    // pending-release list still keeps the layer for drawing.
    physicsAttachment.reset();
    // The last copy may be this one: let it go from outside the object.
    std::shared_ptr<Layer> last = std::move(self_);
    last.reset();
}

namespace {
// Stored members live in LayerData; the table binds them as members of Layer.
template <class T>
void AddLayerProperty(TMemBinder<Layer>& table, const char* name, T LayerData::*member) {
    // The member pointer is of LayerData, the base that Clone also writes through; the table
    // registers it under Layer.
    table.AddProperty<T>(name, member);
}
}  // namespace

// Only these LayerData fields make up the stored property block. resource, worldX and worldY are
// not stored and are rebuilt at run time.
void Layer::RegisterProperties(TMemBinder<Layer>& table) {
    AddLayerProperty(table, "resourceID", &LayerData::resourceID);
    AddLayerProperty(table, "layerID", &LayerData::layerID);
    AddLayerProperty(table, "stName", &LayerData::stName);
    AddLayerProperty(table, "visible", &LayerData::visible);
    AddLayerProperty(table, "parentID", &LayerData::parentID);
    AddLayerProperty(table, "debugOnly", &LayerData::debugOnly);
    AddLayerProperty(table, "dst_x", &LayerData::dst_x);
    AddLayerProperty(table, "dst_y", &LayerData::dst_y);
    AddLayerProperty(table, "dst_z", &LayerData::dst_z);
    AddLayerProperty(table, "prev_x", &LayerData::prev_x);
    AddLayerProperty(table, "prev_y", &LayerData::prev_y);
    AddLayerProperty(table, "prev_z", &LayerData::prev_z);
    AddLayerProperty(table, "ox", &LayerData::ox);
    AddLayerProperty(table, "oy", &LayerData::oy);
    AddLayerProperty(table, "oz", &LayerData::oz);
    AddLayerProperty(table, "expand", &LayerData::expand);
    AddLayerProperty(table, "useKeyTimeline", &LayerData::useKeyTimeline);
    AddLayerProperty(table, "sampling_filter", &LayerData::sampling_filter);
}

// Writes in the order Deserialize reads: the property block, a u32 key-frame count and the key
// frames, a u32 count and the other objects, then the script. It stops with false at the first
// failed write, or when no binder is current.
bool Layer::Serialize(IFileIO* writer) {
    Binder<Layer>* binder = Binder<Layer>::Current();
    if (writer == nullptr || binder == nullptr) return false;
    if (!binder->Table().WriteBlock(this, writer)) return false;
    if (!WriteU32(writer, static_cast<std::uint32_t>(keyFrames.size()))) return false;
    for (const auto& k : keyFrames) {
        if (!WriteChildObject(writer, k.get())) return false;
    }
    if (!WriteU32(writer, static_cast<std::uint32_t>(extraObjects.size()))) return false;
    for (const auto& o : extraObjects) {
        if (!WriteChildObject(writer, o.get())) return false;
    }
    return script.Serialize(writer);
}

bool Layer::Deserialize(IFileIO* reader, int version) {
    Binder<Layer>* binder = Binder<Layer>::Current();
    // Only stored version 1 is read.
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    std::uint8_t flag = 0;
    // A nonzero flag means a schema comes before the values and is checked against the table.
    if (!ReadU8(reader, flag)) return false;
    // Cleared before the values are read, so if the block does not set it, the normalisation at
    // the end runs.
    useKeyTimeline = false;
    if (flag != 0 && !binder->Table().ReadSchemaChecked(reader, false)) return false;
    if (!binder->Table().ReadValues(this, reader)) return false;

    std::uint32_t count = 0;
    if (!ReadU32(reader, count)) return false;
    count = EffectiveCount(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        SerializablePtr object = ReadChildObjectOwned(reader, version);
        // One unreadable object ends the whole read with false. The key frames read before it stay
        // in the list.
        if (!object) return false;
        auto* key = dynamic_cast<KeyFrame*>(object.get());
        if (key == nullptr) continue;  // another class in the key-frame list is not kept
        // Ownership passes from the generic pointer to the key-frame list.
        object.release();
        keyFrames.emplace_back(key);
        // The layout is attached only when the layer has a self reference (see the constructor).
        if (key->layout && self_) key->layout->Attach(self_);
    }
    if (!ReadU32(reader, count)) return false;
    count = EffectiveCount(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        SerializablePtr object = ReadChildObjectOwned(reader, version);
        if (!object) return false;
        extraObjects.push_back(std::move(object));
    }
    if (!script.Deserialize(reader, version)) return false;
    // When the key timeline is off, each key frame is made active at frame 0 only, with the
    // layer's stored position. With two key frames, SeekKeyFrame at frame 0 then always applies
    // the first. The flag is then set, so a later Serialize stores the layer as using the
    // timeline.
    if (!useKeyTimeline) {
        for (const auto& k : keyFrames) {
            k->beginFrame = 0;
            k->activeLength = 1;
            k->layerX = dst_x;
            k->layerY = dst_y;
            k->layerZ = dst_z;
        }
        useKeyTimeline = true;
    }
    return true;
}

bool Layer::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* Layer::GetBinder() { return Binder<Layer>::Current(); }

// Parent, children, currentKey, the script instance and aliases, the draw queue and physics are
// not copied. The resource is shared, not duplicated. Key frames whose Clone returns null are
// skipped, so the copy can hold fewer key frames than the original.
std::shared_ptr<Layer> Layer::Clone() {
    std::shared_ptr<Layer> clone = Create();
    if (!clone) return {};
    LayerData& to = *clone;
    to.expand = expand;
    to.resourceID = resourceID;
    to.resource = resource;
    to.layerID = layerID;
    to.stName = stName;
    to.visible = visible;
    to.debugOnly = debugOnly;
    to.useKeyTimeline = useKeyTimeline;
    to.dst_x = dst_x, to.dst_y = dst_y, to.dst_z = dst_z;
    to.ox = ox, to.oy = oy, to.oz = oz;
    to.prev_x = prev_x, to.prev_y = prev_y, to.prev_z = prev_z;
    to.sampling_filter = sampling_filter;
    to.worldX = worldX, to.worldY = worldY;
    // The script keeps its stored data (text or bytecode), not the file it came from.
    clone->script.Assign(script);
    clone->script.SetFilePath({});
    for (const auto& k : keyFrames) {
        KeyFrame* copy = k->Clone();
        if (copy == nullptr) continue;
        clone->keyFrames.emplace_back(copy);
        // The cloned layouts belong to the new layer, not to this one.
        if (copy->layout) copy->layout->Attach(clone);
    }
    for (const auto& o : extraObjects) {
        // An object that cannot be written and read back is left out of the copy.
        SerializablePtr copy = CloneStoredObject(o.get());
        if (copy) clone->extraObjects.push_back(std::move(copy));
    }
    return clone;
}

// A null resource clears the link and sets resourceID to -1. It always returns S_OK.
HRESULT Layer::AssociateResource(Resource* newResource) {
    resource = newResource != nullptr ? newResource->SharedReference() : nullptr;
    resourceID = newResource != nullptr ? newResource->resourceID : -1;
    return S_OK;
}

// Unlike AssociateResource, a null resource is refused. A resource already held changes nothing.
HRESULT Layer::SetResource(std::shared_ptr<Resource> newResource) {
    if (!newResource) return E_FAIL;
    if (newResource != resource) {
        resourceID = newResource->resourceID;
        resource = std::move(newResource);
    }
    return S_OK;
}

// Adds the dst of the layer and of every ancestor. For example, child 10, parent 5 and grandparent
// 2 give x = 17. If any output pointer is null, none is written.
void Layer::GetWorldPosition(float* x, float* y, float* z) {
    if (x == nullptr || y == nullptr || z == nullptr) return;
    float wx = dst_x, wy = dst_y, wz = dst_z;
    // SetParent refuses cycles, so the walk ends at a root.
    for (std::shared_ptr<Layer> p = parent.lock(); p; p = p->parent.lock()) {
        wx += p->dst_x;
        wy += p->dst_y;
        wz += p->dst_z;
    }
    *x = wx;
    *y = wy;
    *z = wz;
}

// True for this layer itself or any layer above it; null is never a match.
bool Layer::IsSelfOrAncestor(const Layer* candidate) const {
    if (candidate == nullptr) return false;
    if (candidate == this) return true;
    for (std::shared_ptr<Layer> p = parent.lock(); p; p = p->parent.lock()) {
        if (p.get() == candidate) return true;
    }
    return false;
}

// For example, making a layer's own grandchild its parent fails, because the layer is an ancestor
// of that grandchild. A null newParent only detaches the layer and leaves parentID at -1.
bool Layer::SetParent(const std::shared_ptr<Layer>& newParent) {
    // A parent below this layer (or the layer itself) would make the tree a cycle.
    if (newParent && newParent->IsSelfOrAncestor(this)) return false;
    if (std::shared_ptr<Layer> old = parent.lock()) {
        // Entries are compared by the layer they point to. An expired entry does not match and
        // stays in the list.
        std::erase_if(old->children, [this](const std::weak_ptr<Layer>& c) {
            std::shared_ptr<Layer> l = c.lock();
            return l.get() == this;
        });
    }
    parent.reset();
    parentID = -1;
    if (newParent) {
        newParent->children.push_back(weak_);
        parentID = newParent->layerID;
        parent = newParent;
    }
    return true;
}

// A child that has already been destroyed gives null even for an index in range.
std::shared_ptr<Layer> Layer::GetChild(int index) const {
    if (index < 0 || index >= GetChildCount()) return {};
    return children[static_cast<std::size_t>(index)].lock();
}

// The list takes ownership of the key frame. The return value is its index, for example 0 for the
// first one added; null gives -1 and nothing is added.
int Layer::AddKeyFrame(KeyFrame* keyFrame) {
    if (keyFrame == nullptr) return -1;
    keyFrames.emplace_back(keyFrame);
    return GetKeyFrameCount() - 1;
}

KeyFrame* Layer::GetKeyFrame(int index) const {
    if (index < 0 || index >= GetKeyFrameCount()) return nullptr;
    return keyFrames[static_cast<std::size_t>(index)].get();
}

// Only the first key frame's layout counts for sizes and for script binding, whichever key frame
// is current.
LayerLayout* Layer::FirstLayout() const {
    return keyFrames.empty() ? nullptr : keyFrames.front()->layout.get();
}

// prev_* keeps the position from before the script's update, so after the call it holds the
// position of the last tick. Without a script instance, nothing runs.
HRESULT Layer::Update() {
    if (scriptInstance.IsNull()) return E_FAIL;
    prev_x = dst_x;
    prev_y = dst_y;
    prev_z = dst_z;
    script.CallUpdate();
    return S_OK;
}

HRESULT Layer::PrepareQueue() {
    if (visible) {
        float z = 0.0f;
        // Only x and y of the world position are kept; the draw offsets them by the caller's x and
        // y.
        GetWorldPosition(&worldX, &worldY, &z);
        drawQueue.BuildSprites();
    } else {
        drawQueue.Clear();
    }
    return S_OK;
}

// Without a graphics device, it returns the result of Draw. Otherwise it sets the three stage-0
// filter states for this layer, draws, and puts back the values it saved, so other layers keep
// their own filtering.
HRESULT Layer::DrawQueue(float x, float y) {
    if (!visible) return S_OK;
    IGraphics* g = g_ActGraphics;
    if (g == nullptr) return drawQueue.Draw(worldX + x, worldY + y);
    constexpr std::uint32_t kStates[3] = {5, 6, 7};  // magnification, minification, mip filter
    std::uint32_t saved[3];
    for (int i = 0; i < 3; ++i) saved[i] = g->GetSamplerState(0, kStates[i]);
    // sampling_filter 1 selects the value 2; any other value selects 1.
    const std::uint32_t filter = sampling_filter == 1 ? 2 : 1;  // linear or point
    for (std::uint32_t s : kStates) g->SetSamplerState(0, s, filter);
    drawQueue.Draw(worldX + x, worldY + y);
    for (int i = 0; i < 3; ++i) g->SetSamplerState(0, kStates[i], saved[i]);
    return S_OK;
}

// The first key frame active at the frame is applied, and the result is 0. It returns 1 with no
// key frames, with no resource, or when the frame is at or past the end of the last key frame. For
// keys [0,10) and [10,15): frame 12 applies key 1, frame 20 gives 1, and frame -3 gives 0.
int Layer::SeekKeyFrame(int frame, const std::vector<std::shared_ptr<Resource>>& resources) {
    if (keyFrames.empty() || !resource) return 1;
    for (int i = 0; i < GetKeyFrameCount(); ++i) {
        if (keyFrames[static_cast<std::size_t>(i)]->IsActiveAt(frame)) return ApplyKeyFrame(i, resources);
    }
    return frame >= keyFrames.back()->EndFrame() ? 1 : 0;
}

// Re-applying the current key does nothing, so script moves are kept until the key changes. dst,
// origin and prev all take the key's position, so the old position does not linger in prev. The
// first resource with the key's ID is taken; if none matches, the resource stays as it was.
int Layer::ApplyKeyFrame(int index, const std::vector<std::shared_ptr<Resource>>& resources) {
    if (index < 0 || index >= GetKeyFrameCount()) return 1;
    if (index == currentKey) return 0;
    const KeyFrame& key = *keyFrames[static_cast<std::size_t>(index)];
    dst_x = ox = prev_x = key.layerX;
    dst_y = oy = prev_y = key.layerY;
    dst_z = oz = prev_z = key.layerZ;
    currentKey = index;
    for (const auto& r : resources) {
        if (r && r->resourceID == key.resourceID) {
            resourceID = r->resourceID;
            resource = r;
            break;
        }
    }
    return 0;
}

// It returns false only when there is no layout. A sprite layout reports its resource's image
// source size, or 0 if the resource is not an image. A string layout reports its text area. Any
// other layout is sized by the size handler.
bool Layer::ReadAliasSize(bool width, float& out) const {
    out = 0.0f;
    LayerLayout* layout = FirstLayout();
    if (layout == nullptr) return false;
    if (dynamic_cast<SpriteLayout*>(layout) != nullptr) {
        void* image = nullptr;
        if (resource && resource->QueryType(typeid(ImageResource), &image)) {
            const auto* i = static_cast<ImageResource*>(image);
            out = width ? i->src_width : i->src_height;
        }
        return true;
    }
    if (const auto* text = dynamic_cast<StringLayout*>(layout)) {
        out = static_cast<float>(width ? text->textAreaWidth : text->TextAreaHeight());
        return true;
    }
    float w = 0.0f, h = 0.0f;
    if (g_layoutSizeHandler != nullptr && g_layoutSizeHandler(layout, &w, &h)) out = width ? w : h;
    return true;
}

// 0 when the size cannot be found.
float Layer::ScriptWidth() const {
    float v = 0.0f;
    ReadAliasSize(true, v);
    return v;
}

float Layer::ScriptHeight() const {
    float v = 0.0f;
    ReadAliasSize(false, v);
    return v;
}

void Layer::SetFocusHandler(FocusHandler handler) { g_focusHandler = handler; }

void Layer::SetLayoutSizeHandler(LayoutSizeHandler handler) { g_layoutSizeHandler = handler; }

// ---- Script side ----

namespace {

// A class that already has this slot has been hooked; the slot keeps InstallLookup from wrapping
// the accessors twice when the class is registered again.
constexpr const char* kLookupMarker = "__layerLookup";

// Draw natives find the layer as 'this' in stack slot 1.
ShapeQueue* LayerQueueOf(HSQUIRRELVM vm) {
    Layer* layer = Sqrat::GetInstance<Layer>(vm, 1);
    return layer != nullptr ? &layer->drawQueue : nullptr;
}

// The length comes from sq_getsize, so the view does not depend on a terminating zero.
std::string_view StringAt(HSQUIRRELVM v, SQInteger idx) {
    const SQChar* s = nullptr;
    sq_getstring(v, idx, &s);
    return {s, static_cast<std::size_t>(sq_getsize(v, idx))};
}

// Pushes value[key] when it exists and is not null (a function comes bound to value); false with
// the stack as it was otherwise.
bool PushMemberOf(HSQUIRRELVM v, const HSQOBJECT& value, SQInteger keyIndex) {
    // The stack is restored before the result is pushed. The result is held by addref across
    // settop so it survives the pop. A function is bound to value, so it runs with value as
    // 'this'.
    const SQInteger top = sq_gettop(v);
    sq_pushobject(v, value);
    sq_push(v, keyIndex);
    if (SQ_FAILED(sq_get(v, -2)) || sq_gettype(v, -1) == OT_NULL) {
        sq_settop(v, top);
        return false;
    }
    const SQObjectType t = sq_gettype(v, -1);
    if (t == OT_CLOSURE || t == OT_NATIVECLOSURE) {
        sq_pushobject(v, value);
        if (SQ_FAILED(sq_bindenv(v, -2))) {
            sq_settop(v, top);
            return false;
        }
    }
    HSQOBJECT result;
    sq_getstackobj(v, -1, &result);
    sq_addref(v, &result);
    sq_settop(v, top);
    sq_pushobject(v, result);
    sq_release(v, &result);
    return true;
}

// The layout step of the member lookup: the member of the layer script table's "layout".
bool PushLayoutMember(HSQUIRRELVM v, Layer* layer, SQInteger keyIndex) {
    // This applies only while a key frame is current, that key frame has a layout, and the script
    // table has a "layout" slot.
    if (layer->currentKey < 0) return false;
    KeyFrame* key = layer->GetKeyFrame(layer->currentKey);
    if (key == nullptr || !key->layout) return false;
    Sqrat::Object table = layer->GetScriptTable();
    if (table.IsNull()) return false;
    Sqrat::Object layout = table.GetSlot("layout");
    if (layout.IsNull()) return false;
    return PushMemberOf(v, layout.GetObject(), keyIndex);
}

// Calls the class's own accessor (a free variable at freeIndex) with the arguments from 1 to
// freeIndex - 1; a missing member keeps the null error that lets the VM report it.
SQInteger CallOriginal(HSQUIRRELVM v, SQInteger freeIndex) {
    // With freeIndex 3 (the _get case), the call pushes the accessor, then this and the key, and
    // makes a two-argument call that returns a value. A failure rethrows the accessor's own error.
    sq_push(v, freeIndex);
    for (SQInteger i = 1; i < freeIndex; ++i) sq_push(v, i);
    if (SQ_SUCCEEDED(sq_call(v, freeIndex - 1, SQTrue, SQFalse))) return 1;
    sq_getlasterror(v);
    return sq_throwobject(v);
}

// _get of "Act::Layer": children by name, then the current layout's members, then the alias
// table, then the class's variables. Stack: this, key, the class's own _get.
SQInteger LayerGet(HSQUIRRELVM v) {
    // A child whose stName equals the key shadows the layout's members, the aliases and the
    // class's variables of that name. An alias whose pointer is unset reads as null rather than as
    // an error.
    Layer* layer = Sqrat::GetInstance<Layer>(v, 1);
    if (layer != nullptr && sq_gettype(v, 2) == OT_STRING) {
        const std::string_view name = StringAt(v, 2);
        for (const auto& c : layer->children) {
            std::shared_ptr<Layer> child = c.lock();
            if (child && child->stName == name && child->PushOwnInstance(v) == 1) return 1;
        }
        if (PushLayoutMember(v, layer, 2)) return 1;
        for (int i = 0; i < AliasPtr::kFloatCount; ++i) {
            if (name != AliasPtr::kFloatNames[i]) continue;
            if (layer->floats[i] != nullptr)
                sq_pushfloat(v, *layer->floats[i]);
            else
                sq_pushnull(v);
            return 1;
        }
        for (int i = 0; i < AliasPtr::kIntCount; ++i) {
            if (name != AliasPtr::kIntNames[i]) continue;
            if (layer->ints[i] != nullptr)
                sq_pushinteger(v, *layer->ints[i]);
            else
                sq_pushnull(v);
            return 1;
        }
    }
    return CallOriginal(v, 3);
}

// _set of "Act::Layer": the alias table (a write does nothing while the entry is unset), then
// the class's variables. Stack: this, key, value, the class's own _set.
SQInteger LayerSet(HSQUIRRELVM v) {
    // An alias write returns without error even when the value is not a number; the value is then
    // dropped. Other keys go to the original _set in slot 4, called with this, key and value.
    Layer* layer = Sqrat::GetInstance<Layer>(v, 1);
    if (layer != nullptr && sq_gettype(v, 2) == OT_STRING) {
        const std::string_view name = StringAt(v, 2);
        for (int i = 0; i < AliasPtr::kFloatCount; ++i) {
            if (name != AliasPtr::kFloatNames[i]) continue;
            SQFloat f = 0;
            if (layer->floats[i] != nullptr && SQ_SUCCEEDED(sq_getfloat(v, 3, &f))) *layer->floats[i] = f;
            return 0;
        }
        for (int i = 0; i < AliasPtr::kIntCount; ++i) {
            if (name != AliasPtr::kIntNames[i]) continue;
            SQInteger n = 0;
            if (layer->ints[i] != nullptr && SQ_SUCCEEDED(sq_getinteger(v, 3, &n)))
                *layer->ints[i] = static_cast<std::int32_t>(n);
            return 0;
        }
    }
    sq_push(v, 4);
    for (SQInteger i = 1; i < 4; ++i) sq_push(v, i);
    if (SQ_SUCCEEDED(sq_call(v, 3, SQFalse, SQFalse))) return 0;
    sq_getlasterror(v);
    return sq_throwobject(v);
}

// Puts the layer's _get and _set in front of the class's property accessors, which become their
// free variables.
void InstallLookup(HSQUIRRELVM v, const HSQOBJECT& cls) {
    // For _get and _set, it reads the class's accessor table, wraps it as a free variable of
    // Sqrat's property function, then wraps that closure as the free variable of the layer hook,
    // and stores the result. Native free variables follow the arguments, which puts the original
    // at 3 for _get and at 4 for _set.
    Sqrat::detail::StackGuard guard(v);
    sq_pushobject(v, cls);
    sq_pushstring(v, kLookupMarker, -1);
    if (SQ_SUCCEEDED(sq_rawget(v, -2))) return;
    struct Hook {
        const char* name;
        const char* table;
        SQFUNCTION property;
        SQFUNCTION layer;
    };
    for (const Hook& h : {Hook{"_get", "__getTable", &Sqrat::detail::PropertyGet, &LayerGet},
                          Hook{"_set", "__setTable", &Sqrat::detail::PropertySet, &LayerSet}}) {
        sq_settop(v, guard.Top() + 1);
        sq_pushstring(v, h.name, -1);
        sq_pushstring(v, h.table, -1);
        // If the class has no such table, that hook is left out.
        if (SQ_FAILED(sq_rawget(v, -3))) continue;
        sq_newclosure(v, h.property, 1);
        sq_newclosure(v, h.layer, 1);
        sq_newslot(v, -3, SQFalse);
    }
    sq_settop(v, guard.Top() + 1);
    // These slots start as null on every instance. BindScriptEnv fills in "script", PublishLayout
    // fills in "layout", and ClearScriptEnv sets them back to null.
    for (const char* member : {"script", "layout", "resource", "physics"}) {
        sq_pushstring(v, member, -1);
        sq_pushnull(v);
        sq_newslot(v, -3, SQFalse);
    }
    // Added last, so if the calls above return early, the marker is not yet set.
    sq_pushstring(v, kLookupMarker, -1);
    sq_pushbool(v, SQTrue);
    sq_newslot(v, -3, SQTrue);
}

// Exactly one argument after 'this' is allowed. A non-integer index, an index out of range, or a
// child that is gone or cannot be pushed gives null.
SQInteger ScriptGetChild(HSQUIRRELVM v) {
    Layer* layer = Sqrat::GetInstance<Layer>(v, 1);
    SQInteger index = -1;
    if (layer == nullptr || sq_gettop(v) != 2) return sq_throwerror(v, "Invalid arguments.");
    if (SQ_FAILED(sq_getinteger(v, 2, &index))) index = -1;
    std::shared_ptr<Layer> child = index >= 0 && index < layer->GetChildCount()
                                       ? layer->GetChild(static_cast<int>(index))
                                       : nullptr;
    if (child && child->PushInstance(v) == 1) return 1;
    sq_pushnull(v);
    return 1;
}

// It silently does nothing when there is no script table, the table has no "pl" slot, or no
// handler is set. The handler gets the stack index where "pl" was pushed, and the push is popped
// afterwards.
SQInteger ScriptSetFocus(HSQUIRRELVM v) {
    if (sq_gettop(v) != 1) return sq_throwerror(v, "Invalid arguments.");
    Layer* layer = Sqrat::GetInstance<Layer>(v, 1);
    if (layer == nullptr) return sq_throwerror(v, "Faild to libact::SetFocus. Invalid args.");
    Sqrat::Object table = layer->GetScriptTable();
    if (table.IsNull()) return 0;
    Sqrat::Object player = table.GetSlot("pl");
    if (player.IsNull() || g_focusHandler == nullptr) return 0;
    sq_pushobject(v, player.GetObject());
    g_focusHandler(v, sq_gettop(v), layer);
    sq_poptop(v);
    return 0;
}

// These wrappers let Sqrat bind the methods as free functions that take the layer as 'this'.
HRESULT ScriptAssociateResource(Layer* layer, Resource* r) { return layer->AssociateResource(r); }
int ScriptGetChildCount(Layer* layer) { return layer->GetChildCount(); }
float ScriptWidthOf(Layer* layer) { return layer->ScriptWidth(); }
float ScriptHeightOf(Layer* layer) { return layer->ScriptHeight(); }

}  // namespace

// Runs again before each push. The marker keeps the hooks from being installed twice. x, y and z
// and xPrev, yPrev and zPrev are second names for dst_* and prev_*. Any exception during binding
// yields E_FAIL.
HRESULT Layer::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return E_INVALIDARG;
    try {
        SqratEx::FlexibleClass<Layer> cls(vm, "Act::Layer");
        InstallLookup(vm, cls.GetObject());
        cls.Func("AssociateResource", &ScriptAssociateResource)
            .Func("GetChildCount", &ScriptGetChildCount)
            .SquirrelFunc("GetChild", &ScriptGetChild)
            .SquirrelFunc("SetFocus", &ScriptSetFocus)
            .Var("resourceID", &Layer::resourceID)
            .Var("layerID", &Layer::layerID)
            .Var("parentID", &Layer::parentID)
            .Var("sampling_filter", &Layer::sampling_filter)
            .Var("stName", &Layer::stName)
            .Var("visible", &Layer::visible)
            .Var("debugOnly", &Layer::debugOnly)
            .Var("dst_x", &Layer::dst_x)
            .Var("dst_y", &Layer::dst_y)
            .Var("dst_z", &Layer::dst_z)
            .Var("x", &Layer::dst_x)
            .Var("y", &Layer::dst_y)
            .Var("z", &Layer::dst_z)
            .Var("prev_x", &Layer::prev_x)
            .Var("prev_y", &Layer::prev_y)
            .Var("prev_z", &Layer::prev_z)
            .Var("xPrev", &Layer::prev_x)
            .Var("yPrev", &Layer::prev_y)
            .Var("zPrev", &Layer::prev_z)
            .Var("ox", &Layer::ox)
            .Var("oy", &Layer::oy)
            .Var("oz", &Layer::oz)
            .Prop("width", &ScriptWidthOf)
            .Prop("height", &ScriptHeightOf);
        for (const DrawNative& n : DrawNatives<&LayerQueueOf>()) cls.SquirrelFunc(n.name, n.function);
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

// The instance refers to the layer through weak_, not through a strong reference. It returns 1
// when an instance was pushed and 0 otherwise.
int Layer::PushInstance(HSQUIRRELVM vm) {
    if (vm == nullptr || RegisterScriptClass(vm) != S_OK) return 0;
    try {
        Sqrat::detail::PushWeakInstance(vm, &Sqrat::detail::TypeOf<Layer>(), this, weak_);
    } catch (const std::exception&) {
        return 0;
    }
    return 1;
}

// It reuses the bound instance only when both VMs share a root VM; otherwise it pushes a fresh
// one.
int Layer::PushOwnInstance(HSQUIRRELVM vm) {
    HSQUIRRELVM bound = scriptInstance.GetVM();
    // Threads of one VM share its objects; another VM gets an instance of its own.
    if (vm == nullptr || scriptInstance.IsNull() || bound == nullptr || sqx_getrootvm(vm) != sqx_getrootvm(bound))
        return PushInstance(vm);
    sq_pushobject(vm, scriptInstance.GetObject());
    return 1;
}

HSQUIRRELVM Layer::GetScriptVM() const { return scriptInstance.GetVM(); }

// Null unless the instance's "script" slot holds a table.
Sqrat::Object Layer::GetScriptTable() const {
    if (scriptInstance.IsNull()) return {};
    Sqrat::Object table = scriptInstance.GetSlot("script");
    return table.GetType() == OT_TABLE ? table : Sqrat::Object();
}

// env[stName] becomes a new instance of the layer, kept as scriptInstance. A new table that
// delegates to env becomes instance.script and gets "layer" bound to the instance. Children are
// bound with this table as their env. For example, a layer "menu" with a child "cursor" gives
// env.menu, menu.script.cursor, and cursor.script delegating to menu.script.
HRESULT Layer::BindScriptEnv(const Sqrat::Object& env) {
    HSQUIRRELVM vm = env.GetVM();
    if (env.GetType() != OT_TABLE || vm == nullptr) return E_FAIL;
    // The current position becomes the origin before any script runs.
    ox = dst_x;
    oy = dst_y;
    oz = dst_z;
    if (RegisterScriptClass(vm) != S_OK) return E_FAIL;
    Sqrat::Table table(vm);
    {
        Sqrat::detail::StackGuard guard(vm);
        sq_pushobject(vm, env.GetObject());
        sq_pushstring(vm, stName.data(), static_cast<SQInteger>(stName.size()));
        if (PushInstance(vm) != 1) return E_FAIL;
        scriptInstance = Sqrat::Object::FromStack(vm, -1);
        if (SQ_FAILED(sq_newslot(vm, -3, SQFalse))) return E_FAIL;
        table.SetDelegate(env);
        sq_pushobject(vm, scriptInstance.GetObject());
        sq_pushstring(vm, "script", -1);
        sq_pushobject(vm, table.GetObject());
        sq_set(vm, -3);
    }
    for (const auto& c : children) {
        std::shared_ptr<Layer> child = c.lock();
        if (!child) continue;
        child->BindScriptEnv(table);
        // The child's layout is bound only after the child's own environment exists.
        if (LayerLayout* layout = child->FirstLayout()) layout->BindScript();
    }
    table.Bind("layer", scriptInstance);
    script.BuildReportingRaise(table, GetScriptOrigin());
    return S_OK;
}

// Names run from the root down. For example, act file "a.act", parent "menu" and layer "cursor"
// give the source "a.act/menu/cursor". The owner text is converted from CP932 for messages.
ScriptOrigin Layer::GetScriptOrigin() const {
    std::string names = stName;
    for (std::shared_ptr<Layer> p = parent.lock(); p; p = p->parent.lock()) names = p->stName + "/" + names;
    const std::string file = ownerAct != nullptr ? ownerAct->filePath : std::string();
    ScriptOrigin origin;
    origin.source = file.empty() ? names : file + "/" + names;
    origin.owner = "the act layer \"" + platform::text::Cp932ToUtf8OrAsIs(names) + "\"";
    if (!file.empty()) origin.owner += " in " + platform::text::Cp932ToUtf8OrAsIs(file);
    return origin;
}

// It removes the table's delegate, sets the instance's "script", "layout" and "resource" to null,
// and runs clear() with the table as 'this'. Errors in that call are ignored. scriptInstance
// itself is kept; only the script is reset.
HRESULT Layer::ClearScriptEnv() {
    drawQueue.Clear();
    if (!scriptInstance.IsNull()) {
        HSQUIRRELVM vm = scriptInstance.GetVM();
        Sqrat::Object table = scriptInstance.GetSlot("script");
        Sqrat::detail::StackGuard guard(vm);
        if (table.GetType() == OT_TABLE) {
            sq_pushobject(vm, table.GetObject());
            sq_pushnull(vm);
            sq_setdelegate(vm, -2);
            sq_settop(vm, guard.Top());
        }
        for (const char* member : {"script", "layout", "resource"}) {
            sq_pushobject(vm, scriptInstance.GetObject());
            sq_pushstring(vm, member, -1);
            sq_pushnull(vm);
            sq_set(vm, -3);
            sq_settop(vm, guard.Top());
        }
        if (table.GetType() == OT_TABLE) {
            try {
                SqratEx::LocalScript clear(vm);
                clear.Run("clear();", "ClearScriptEnv", table);
            } catch (const std::exception&) {
                // a table that cannot be cleared keeps its slots
            }
        }
    }
    script.Reset();
    return S_OK;
}

// Calls table[name] with the table as 'this'. It returns E_FAIL when there is no table or no such
// member. The mark ties the report to errors raised after this point.
HRESULT Layer::CallEvent(const char* name) {
    Sqrat::Object table = GetScriptTable();
    if (table.IsNull()) return E_FAIL;
    Sqrat::Object member = table.GetSlot(name);
    if (member.IsNull()) return E_FAIL;
    HSQUIRRELVM vm = table.GetVM();
    Sqrat::detail::StackGuard guard(vm);
    sq_pushobject(vm, member.GetObject());
    sq_pushobject(vm, table.GetObject());
    const std::uint64_t mark = Sqrat::ScriptRaiseMark();
    if (SQ_FAILED(sq_call(vm, 1, SQFalse, SQTrue))) {
        // No caller passes the error on (libact's navigation functions return nothing): it ends here.
        Sqrat::ReportDroppedFailure(std::string("error in the event ") + name + " of " +
                                        GetScriptOrigin().owner + " (the program goes on)",
                                    Sqrat::detail::LastErrorText(vm), mark, vm);
        return E_FAIL;
    }
    return S_OK;
}

// Each navigation event calls the script function of the same name on the layer's table.
HRESULT Layer::OnNextItem() { return CallEvent("OnNextItem"); }
HRESULT Layer::OnPrevItem() { return CallEvent("OnPrevItem"); }
HRESULT Layer::OnOK() { return CallEvent("OnOK"); }
HRESULT Layer::OnCancel() { return CallEvent("OnCancel"); }
HRESULT Layer::OnNextPage() { return CallEvent("OnNextPage"); }
HRESULT Layer::OnPrevPage() { return CallEvent("OnPrevPage"); }

// The layer must still exist and be bound to a script. push leaves the layout instance on the
// stack. It is then stored as the instance's existing "layout" slot and created as "layout" in the
// script table, which is where PushLayoutMember looks for it.
HRESULT PublishLayout(const std::weak_ptr<Layer>& owner, const std::function<HRESULT(HSQUIRRELVM)>& registerClass,
                      const std::function<void(HSQUIRRELVM)>& push) {
    std::shared_ptr<Layer> layer = owner.lock();
    if (!layer || layer->scriptInstance.IsNull()) return E_FAIL;
    HSQUIRRELVM vm = layer->GetScriptVM();
    if (vm == nullptr) return E_INVALIDARG;
    if (registerClass(vm) != S_OK) return E_FAIL;
    Sqrat::detail::StackGuard guard(vm);
    try {
        push(vm);
    } catch (const std::exception&) {
        return E_FAIL;
    }
    const SQInteger instance = sq_gettop(vm);
    sq_pushobject(vm, layer->scriptInstance.GetObject());
    sq_pushstring(vm, "layout", -1);
    sq_push(vm, instance);
    sq_set(vm, -3);
    sq_settop(vm, instance);
    Sqrat::Object table = layer->GetScriptTable();
    if (!table.IsNull()) {
        sq_pushobject(vm, table.GetObject());
        sq_pushstring(vm, "layout", -1);
        sq_push(vm, instance);
        sq_newslot(vm, -3, SQFalse);
    }
    return S_OK;
}

}  // namespace Act
