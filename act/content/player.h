// Act::Player: plays one act document. While stopped it only describes its source act (the act of
// the controller that made it). BeginStage makes a deep copy (the stage act) with a controller of
// its own and runs it: scripts, key frames, layers and resources are updated each frame, the
// layers are drawn through their layouts and draw queues (the layer at index 0 ends on top), and
// scripts create and delete layers and resources, take snapshots and install pixel shaders.
// EndStage stops it; the stage act stays until the next BeginStage or the player's end.
//
// Time is whole frames: time = frame x resolutionMs of the source act. Nothing advances it by
// itself; scripts (or a nested act's resource) move it.
//
// Script side: the player lives in one VM through its environment table E (E.global, E.resource,
// E.thisAct, E.pl, E.player). Script instances of "Act::Player" only watch the player: once it is
// gone a call through one raises a script error.
//
// Seams for other libraries: PlayerPhysicsHooks (physics worlds driven by Update and CreateLayer)
// and PlayerStringHooks (string layouts for CreateLayerString, snapshots and suspension).
//
// Threads: the game thread. The player lock (recursive) guards the layer list, the draw list and
// the pending-release list; the graphics lock is always taken before it. The device-loss callback
// clears the own draw queue from the resetting thread (the queue's locks make that safe).
#pragma once

#include <squirrel.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "act/content/act_controller.h"
#include "act/content/graphics.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/shape_queue.h"
#include "script/sqrat/sqrat.h"

namespace Act {

class ImageResource;
class RenderTarget;

// What the physics library does at the player's steps. Installed once with
// Player::SetPhysicsHooks; without hooks nothing happens at these steps.
class PlayerPhysicsHooks {
public:
    virtual ~PlayerPhysicsHooks() = default;
    // Update: true when the layer's current resource is a physics world (the layer is remembered).
    virtual bool IsWorldLayer(Layer& layer) = 0;
    // Update, before the resources update: the world of worldLayer takes its bodies from the
    // layer's children.
    virtual void ReadBodies(Layer& worldLayer) = 0;
    // Update, after the resources update: the world writes the body positions back to the layers.
    virtual void WriteBodies(Layer& worldLayer) = 0;
    // "CreateLayer": a new layer below parent; the world takes it as a body when parent shows one.
    virtual void AddBody(Layer& parent, Layer& layer) = 0;
};

// What the text library does for the player. Installed once with Player::SetStringHooks.
class PlayerStringHooks {
public:
    virtual ~PlayerStringHooks() = default;
    // A new string layout (CreateLayerString); empty when it cannot be made.
    virtual std::shared_ptr<LayerLayout> CreateStringLayout() = 0;
    // The laid-out text size of a string layout; false for layouts of other kinds.
    virtual bool TextSize(LayerLayout& layout, int* width, int* height) = 0;
    // Suspend: a string layout drops its glyph caches; other layouts are left alone.
    virtual void DropGlyphCaches(LayerLayout& layout) = 0;
};

class Player {
public:
    static constexpr HRESULT kFail = E_FAIL;

    // source: the controller that made the player (not owned); its act is the source act.
    explicit Player(ActController* source);
    virtual ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // startTime < 0 keeps the current time. E_FAIL when staging, without an environment or when
    // the act's scripts fail to start.
    virtual HRESULT BeginStage(int startTime);
    virtual HRESULT EndStage();
    virtual HRESULT Update();
    virtual bool IsStaging() const { return staging_; }
    virtual HRESULT SetCurrentTime(int ms);
    // 0 playing on, 1 at frame 0 of a looping act that has ended, E_FAIL when a non-looping act
    // has ended; an ended looping act restarts at frame 0.
    virtual HRESULT SetCurrentFrame(int frame);
    virtual HRESULT IncrementFrame();
    virtual int GetCurrentTime() const { return time_; }
    virtual int GetCurrentFrame() const;

    virtual Layer* CreateLayer2D(const std::string& name, bool first);
    virtual Layer* CreateLayerString(const std::string& name, bool first);
    virtual int GetLayerOrder(const Layer* layer) const;
    virtual bool SwapLayer(int index, int other);
    virtual void DeleteLayer(Layer* layer);
    virtual bool SetRenderTarget(RenderTarget* target);
    virtual RenderTarget* GetRenderTarget() const { return renderTarget_; }
    virtual ImageResource* CreateResource2D(const std::string& path);
    virtual RenderTarget* CreateBackbufferSnap();
    virtual RenderTarget* CreateLayerSnap(Layer* layer);
    virtual void DeleteResource(Resource* resource);
    virtual LayerLayout* GetActiveKeyData(int index) const;
    virtual KeyFrame* GetActiveKeyFrame(int index) const;
    virtual Layer* GetLayer(int index) const;

    virtual int CreatePixelShader(const char* text);
    virtual HRESULT ReleasePixelShader(int index);
    virtual int SetCurrentPixelShader(int index);

    virtual HRESULT PrepareRender();
    virtual HRESULT Draw(float x, float y);
    // Accepted and ignored.
    virtual void DrawLine(float x1, float y1, float x2, float y2, std::uint32_t color);
    // Runs no script until the millisecond clock has passed now + ms; the new sleep-until value.
    virtual std::uint32_t SleepTo(std::uint32_t ms);
    virtual void Suspend();
    virtual void Resume();
    virtual bool IsActive() const { return staging_ && !suspended_; }

    // Script side.
    static HRESULT RegisterScriptClass(HSQUIRRELVM vm);
    // E becomes table[stName] (named) or the table itself; builds the act's global script into
    // E.global and calls its "OnCreate".
    virtual HRESULT CreateScriptEnv(const Sqrat::Object& table, bool named);
    // A null table means the VM's root table, named.
    virtual HRESULT Initialize(HSQUIRRELVM vm, const Sqrat::Object* table, bool named);
    virtual HRESULT ClearScript();
    // References to E beyond those the player and its staged layers make.
    virtual int GetEnvReferenceCount() const;
    // Pushes a script instance that watches the player (1), or nothing (0).
    int PushInstance(HSQUIRRELVM vm);

    // Navigation events for the focused layer: 0 when it exists, 1 when none.
    virtual HRESULT OnNextItem();
    virtual HRESULT OnPrevItem();
    virtual HRESULT OnOK();
    virtual HRESULT OnCancel();
    virtual HRESULT OnNextPage();
    virtual HRESULT OnPrevPage();
    // A null layer leaves the focus as it is. 0.
    HRESULT SetFocus(Layer* layer);

    // Script natives' steps (also for tests and the libraries that build on the player).
    // "CreateLayer": the layer at min(max(position, 0), limit) + base (below parent when given),
    // with a layout of the named class (none for ""). Null (nothing left behind) on failure.
    Layer* CreateLayerAt(const std::string& layoutClass, const std::string& name, int position, Layer* parent);
    // "CreateResource": a resource of the named class bound into E.resource; null on failure.
    Resource* CreateResourceOf(const std::string& resourceClass);
    // "SetLayerOrder".
    void SetLayerOrder(Layer* layer, int position, Layer* parent);

    ActController* GetSourceController() const { return source_; }
    ActData* GetSourceAct() const { return source_ != nullptr ? source_->GetAct() : nullptr; }
    ActData* GetStageAct() const { return stageAct_.get(); }
    ActController* GetStageController() const { return stageController_.get(); }
    // The stage act while staging, else the source act.
    ActData* GetAct() const;
    HSQUIRRELVM GetVM() const { return vm_; }
    const Sqrat::Object& GetEnvironment() const { return env_; }
    ShapeQueue& GetDrawQueue() { return drawQueue_; }
    int GetCurrentPixelShader() const { return currentShader_; }
    std::uint32_t GetSleepUntil() const { return sleepUntil_; }
    bool IsSuspended() const { return suspended_; }
    // The act whose fields the act-property script variables reach: the stage act while staging.
    ActData* GetPropertyAct() const { return propertyAct_; }
    void SetStagingFlag(bool staging) { staging_ = staging; }
    // Draw-list size and pending releases, for tests.
    std::size_t DrawListSize() const;
    std::size_t PendingReleaseCount() const;
    int DrawListState() const { return drawListState_; }

    static void SetPhysicsHooks(std::shared_ptr<PlayerPhysicsHooks> hooks);
    static PlayerPhysicsHooks* GetPhysicsHooks();
    static void SetStringHooks(std::shared_ptr<PlayerStringHooks> hooks);
    static PlayerStringHooks* GetStringHooks();
    // "EnableSuspend": with false, Suspend and Resume do nothing (process-wide).
    static void SetSuspendEnabled(bool enabled);
    static bool IsSuspendEnabled();

    // True once now is past until, compared across the 32-bit wrap of the millisecond clock.
    static bool ClockReached(std::uint32_t now, std::uint32_t until) {
        return static_cast<std::int32_t>(now - until) > 0;
    }

private:
    struct DrawEntry {
        std::shared_ptr<Layer> layer;
        LayerLayout* layout = nullptr;
    };
    ActController* CurrentController() const;
    Layer* CreateLayerWith(const std::string& name, bool first, std::shared_ptr<LayerLayout> layout);
    // Removes the layer (when still listed) from the stage act.
    void RemoveStageLayer(const Layer* layer);
    // A new resource of class R in the stage act, named "res<number>"; null on failure.
    template <class R>
    R* NewStageResource();
    void BindIntoResourceTable(Resource& resource);
    void RemoveStageResource(const Resource* resource);
    HRESULT NavigationEvent(HRESULT (Layer::*event)());
    bool IsVisibleForDraw(const Layer& layer, const ActData& act) const;
    HRESULT DrawList(float x, float y, const ActData& act);
    void UseTarget(RenderTarget* target);

    std::shared_ptr<void> deviceCallbacks_;
    ActController* source_ = nullptr;
    int time_ = 0;
    bool staging_ = false;
    std::unique_ptr<ActData> stageAct_;
    std::unique_ptr<ActController> stageController_;
    std::vector<std::unique_ptr<ActData>> retiredActs_;
    std::vector<std::unique_ptr<ActController>> retiredControllers_;
    mutable std::recursive_mutex lock_;
    ShapeQueue drawQueue_;
    std::vector<DrawEntry> drawList_;
    std::vector<std::shared_ptr<Layer>> pendingRelease_;
    int drawListState_ = 0;
    RenderTarget* renderTarget_ = nullptr;
    std::uint32_t sleepUntil_ = 0;
    bool sleeping_ = false;
    bool suspended_ = false;
    std::weak_ptr<Layer> focus_;
    ActData* propertyAct_ = nullptr;
    std::vector<UnknownPtr> shaders_;
    int currentShader_ = -1;
    HSQUIRRELVM vm_ = nullptr;
    Sqrat::Object env_;
    int referenceBaseline_ = 0;
    // Watched by the player's script instances; empty once the player is being destroyed.
    std::shared_ptr<Player> alive_;
};

}  // namespace Act
