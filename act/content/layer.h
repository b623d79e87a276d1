// Act::Layer: one node of an act's layer tree. A layer has a position relative to its parent, a
// current resource, key frames (each may carry the layout that draws the layer), extra stored
// objects, a script of its own and a draw queue its script fills. Once its act is staged it has a
// script instance "Act::Layer" through which scripts move it, reach its children and its layout,
// draw into it and receive navigation events.
//
// Ownership: a layer made by new owns a shared reference to itself (the self reference); every
// holder (the document's list, the player, a clone's caller) keeps a copy, ReleaseSelfRef drops
// it, and the layer goes with the last copy. Children and the parent are weak links. Script
// instances of a layer only watch it: once it is gone they answer null.
//
// Stored form (act files): the property block, u32 key-frame count and the key frames as child
// objects, u32 count and the extra objects as child objects, then the layer's script object.
//
// Threads: the game thread, except the device-loss callback, which clears the draw queue (the
// queue's locks make that safe).
#pragma once

#include <squirrel.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "act/content/key_frame.h"
#include "act/content/layer_layout.h"
#include "act/content/resource.h"
#include "act/content/shape_queue.h"
#include "act/core/script.h"
#include "act/core/sqrat_ex.h"

namespace Act {

class ActData;
class Layer;

// The layer's layout-property table: a layout points these at its own fields when it binds its
// script object; the layer's script variables of the same names read and write through them.
struct AliasPtr {
    static constexpr int kFloatCount = 13;
    static constexpr int kIntCount = 4;
    // roll_x, roll_y, roll_z, cor_x, cor_y, cor_z, scale_x, scale_y, scale_z, cos_x, cos_y, cos_z,
    // alpha
    float* floats[kFloatCount] = {};
    // blend, colorR, colorG, colorB
    std::int32_t* ints[kIntCount] = {};
    static const char* const kFloatNames[kFloatCount];
    static const char* const kIntNames[kIntCount];
    void ClearAliases();
};

struct LayerData {
    std::vector<std::weak_ptr<Layer>> children;
    std::weak_ptr<Layer> parent;
    ActData* ownerAct = nullptr;
    bool expand = true;
    std::int32_t resourceID = -1;
    std::shared_ptr<Resource> resource;
    std::int32_t layerID = -1;
    std::int32_t parentID = -1;
    std::string stName = "Layer_";
    bool visible = true;
    bool debugOnly = false;
    bool useKeyTimeline = true;
    float dst_x = 0.0f, dst_y = 0.0f, dst_z = 0.0f;
    float ox = 0.0f, oy = 0.0f, oz = 0.0f;
    float prev_x = 0.0f, prev_y = 0.0f, prev_z = 0.0f;
    std::vector<KeyFramePtr> keyFrames;
    std::vector<SerializablePtr> extraObjects;
    Script script;
    SqratEx::Instance scriptInstance;
    std::int32_t sampling_filter = 1;
    float worldX = 0.0f, worldY = 0.0f;
};

class Layer : public BaseSerializable, public AliasPtr, public LayerData {
public:
    Layer();
    ~Layer() override;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Objects made by new own their self reference; other objects (array elements) have none.
    static void* operator new(std::size_t size);
    static void operator delete(void* p) noexcept;

    // A new layer's self reference (empty when allocation fails).
    static std::shared_ptr<Layer> Create();

    static void RegisterProperties(TMemBinder<Layer>& table);
    // Every write failure fails (a key frame, an extra object, the script).
    bool Serialize(IFileIO* writer) override;
    // A block without "useKeyTimeline" puts every key frame at frame 0 for one frame, at the
    // layer's position.
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    // Drops the self reference.
    void Release() override { ReleaseSelfRef(); }
    IPropertyBinder* GetBinder() override;

    void ReleaseSelfRef();
    std::shared_ptr<Layer> SelfReference() const { return self_; }
    // A new count from any live copy; empty when none keeps the layer.
    std::shared_ptr<Layer> SharedReference() const { return weak_.lock(); }
    std::weak_ptr<Layer> WeakReference() const { return weak_; }

    // A copy with no parent, no children, no owner act, an empty alias table and no script
    // instance; key frames, layouts (attached to the clone) and extra objects are cloned.
    virtual std::shared_ptr<Layer> Clone();
    // The resource's own reference (empty for null) becomes current. S_OK.
    virtual HRESULT AssociateResource(Resource* resource);
    // E_FAIL for an empty reference; else it becomes current with its resourceID. S_OK.
    virtual HRESULT SetResource(std::shared_ptr<Resource> newResource);
    // The sum of dst of this layer and its ancestors; nothing is written when a pointer is null.
    virtual void GetWorldPosition(float* x, float* y, float* z);
    // Binds the layer (and, below it, its children) into the script table env. E_FAIL for a null
    // env or one without a VM.
    virtual HRESULT BindScriptEnv(const Sqrat::Object& env);
    // The layer script's names for its error reports: its text compiles under
    // "<act file>/<names>", where names are the layer's and its ancestors' stName from the top
    // ("data/act/title.act/menu/label0"); its owner is "the act layer \"<names>\" in <act file>".
    // A layer of no act read from a file: its names alone.
    ScriptOrigin GetScriptOrigin() const;
    // Calls the script table's function of the event's name with the table as this. E_FAIL when
    // unbound, without such a member, or when the call fails (reported once: "error in the event
    // OnOK of <the layer's script owner> (the program goes on)").
    virtual HRESULT OnNextItem();
    virtual HRESULT OnPrevItem();
    virtual HRESULT OnOK();
    virtual HRESULT OnCancel();
    virtual HRESULT OnNextPage();
    virtual HRESULT OnPrevPage();

    // Detaches from the parent and, when newParent is not empty, attaches below it. False (and
    // nothing changed) for a parent that is this layer or one of its descendants.
    bool SetParent(const std::shared_ptr<Layer>& newParent);
    // True when candidate is this layer or one of its ancestors.
    bool IsSelfOrAncestor(const Layer* candidate) const;
    int GetChildCount() const { return static_cast<int>(children.size()); }
    std::shared_ptr<Layer> GetChild(int index) const;

    // The layer owns keyFrame from then on; its index, or -1 for null.
    int AddKeyFrame(KeyFrame* keyFrame);
    int GetKeyFrameCount() const { return static_cast<int>(keyFrames.size()); }
    KeyFrame* GetKeyFrame(int index) const;
    // The layout of the first key frame, or null.
    LayerLayout* FirstLayout() const;

    // Per frame: E_FAIL when unbound; prev = dst, then the script's "Update". S_OK.
    HRESULT Update();
    HRESULT PrepareQueue();
    HRESULT DrawQueue(float x, float y);
    // Applies the first key frame active at frame: 1 when there is none past the end (or no key
    // frame or resource), 0 when none is active before the end, else ApplyKeyFrame's result.
    int SeekKeyFrame(int frame, const std::vector<std::shared_ptr<Resource>>& resources);
    // 1 for an index outside the list, 0 when it is current; else moves the layer to the key
    // frame's position and takes its resource (when one in resources has its ID). 0.
    int ApplyKeyFrame(int index, const std::vector<std::shared_ptr<Resource>>& resources);

    HRESULT ClearScriptEnv();
    // The layer script table, or a null object when unbound.
    Sqrat::Object GetScriptTable() const;
    // The instance's VM, or null when unbound.
    HSQUIRRELVM GetScriptVM() const;
    // E_INVALIDARG for a null VM.
    static HRESULT RegisterScriptClass(HSQUIRRELVM vm);
    // Pushes a new instance that watches this layer (1), or nothing (0) when the class cannot be
    // registered.
    int PushInstance(HSQUIRRELVM vm);
    // Pushes the layer's own instance (the one its environment holds, with "script", "layout",
    // "resource" and "physics") when it is bound in vm's VM; else a new watching instance.
    int PushOwnInstance(HSQUIRRELVM vm);

    // "width"/"height": the image's source size with a sprite layout, the text area with a string
    // layout, else 0 (only the first key frame is looked at).
    float ScriptWidth() const;
    float ScriptHeight() const;

    // How "SetFocus" reaches the layer's player: called with the VM, the stack index of the
    // player value found as "pl" and the layer. Installed by the player library; without it the
    // method does nothing.
    using FocusHandler = void (*)(HSQUIRRELVM vm, SQInteger playerIndex, Layer* layer);
    static void SetFocusHandler(FocusHandler handler);

    // Text and area sizes of layout kinds this library does not know: installed by their library.
    using LayoutSizeHandler = bool (*)(LayerLayout* layout, float* width, float* height);
    static void SetLayoutSizeHandler(LayoutSizeHandler handler);

    std::shared_ptr<void> physicsAttachment;
    std::shared_ptr<void> deviceCallbacks;
    int currentKey = -1;
    ShapeQueue drawQueue;

private:
    HRESULT CallEvent(const char* name);
    bool ReadAliasSize(bool width, float& out) const;

    std::shared_ptr<Layer> self_;
    std::weak_ptr<Layer> weak_;
    bool destroying_ = false;
};

// BindScript's publishing step for a layout: on the owner's script instance and in its script
// table, "layout" = the instance that push leaves on the stack. E_FAIL when the owner is gone, is
// unbound or the class cannot be registered; E_INVALIDARG when it has no VM.
HRESULT PublishLayout(const std::weak_ptr<Layer>& owner, const std::function<HRESULT(HSQUIRRELVM)>& registerClass,
                      const std::function<void(HSQUIRRELVM)>& push);

}  // namespace Act
