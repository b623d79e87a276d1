/*
 * Runs a staged, scriptable copy of an act and draws it. BeginStage clones the source act,
 * publishes its resources into the script environment and runs the init callbacks. After that,
 * each tick goes Update, then PrepareRender (which rebuilds drawList_), then Draw (which walks
 * that list into render-target layers or the player's own target). While staging_ is set, scripts
 * add and remove layers, resources and pixel shaders through stageController_. lock_ guards
 * drawList_, pendingRelease_ and controller edits, and drawListState_ decides when deleted layers
 * may finally be released. Suspend and Resume empty every queue and forward device loss and reset
 * to the acts.
 */
#include "act/content/player.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <typeinfo>

#include "act/content/act_host.h"
#include "act/content/image_resource.h"
#include "act/content/render_target.h"
#include "act/content/sprite_layout.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"

namespace Act {

namespace {

// Process-wide hooks shared by every Player; the static setters replace them and the code below
// reads them without taking lock_.
std::shared_ptr<PlayerPhysicsHooks> g_physicsHooks;
std::shared_ptr<PlayerStringHooks> g_stringHooks;
// Gate for Suspend and Resume: when false, both return at once and change nothing.
std::atomic<bool> g_suspendEnabled{true};

// Callers keep the returned handle for the scope that touches graphics state; it is empty when
// g_ActGraphics is null, and they then go on without it.
std::shared_ptr<void> GraphicsLock() {
    return g_ActGraphics != nullptr ? g_ActGraphics->Lock() : std::shared_ptr<void>();
}

// The resource of a layer that renders its children into a target: no key frames of its own and
// a render target (or a subclass) as current resource.
RenderTarget* TargetOfLayer(const Layer& layer) {
    // A layer with any key frame never counts as a target layer, even when its resource is a
    // render target.
    if (!layer.keyFrames.empty() || !layer.resource) return nullptr;
    void* out = nullptr;
    if (!layer.resource->QueryType(typeid(RenderTarget), &out)) return nullptr;
    return static_cast<RenderTarget*>(out);
}

// The nearest ancestor of layer that is a render-target layer, or null.
Layer* NearestTargetAncestor(const Layer& layer) {
    // Follows weak parent links; an expired parent ends the walk, so the layer then has no target
    // ancestor.
    for (std::shared_ptr<Layer> p = layer.parent.lock(); p; p = p->parent.lock()) {
        if (TargetOfLayer(*p) != nullptr) return p.get();
    }
    return nullptr;
}

// Each channel is clamped to 0..255 before packing; for example Argb(0, 300, 128, -5) gives
// 0x00FF8000.
gfx::D3DCOLOR Argb(int a, int r, int g, int b) {
    auto c = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
    return (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

// Built from the object's address in decimal, so no two live resources get the same name.
std::string UniqueResourceName(const void* object) {
    return "res" + std::to_string(reinterpret_cast<std::uintptr_t>(object));
}

}  // namespace

// alive_ points at this with a deleter that does nothing, so it never frees the player. Of the two
// device callbacks, the first empties the player's draw queue and the second does nothing.
Player::Player(ActController* source) : source_(source), alive_(this, [](Player*) {}) {
    if (g_ActGraphics != nullptr) {
        deviceCallbacks_ = g_ActGraphics->RegisterDeviceCallbacks([this] { drawQueue_.Clear(); }, [] {});
    }
}

Player::~Player() {
    // Teardown ends the stage and clears the script before the members they use are released;
    // deviceCallbacks_ goes last because the registered callback captures this.
    alive_.reset();
    if (staging_) EndStage();
    if (vm_ != nullptr) ClearScript();
    drawQueue_.Clear();
    env_ = Sqrat::Object();
    shaders_.clear();
    focus_.reset();
    pendingRelease_.clear();
    drawList_.clear();
    stageController_.reset();
    stageAct_.reset();
    retiredControllers_.clear();
    retiredActs_.clear();
    deviceCallbacks_.reset();
}

void Player::SetPhysicsHooks(std::shared_ptr<PlayerPhysicsHooks> hooks) { g_physicsHooks = std::move(hooks); }
PlayerPhysicsHooks* Player::GetPhysicsHooks() { return g_physicsHooks.get(); }
void Player::SetStringHooks(std::shared_ptr<PlayerStringHooks> hooks) { g_stringHooks = std::move(hooks); }
PlayerStringHooks* Player::GetStringHooks() { return g_stringHooks.get(); }
void Player::SetSuspendEnabled(bool enabled) { g_suspendEnabled = enabled; }
bool Player::IsSuspendEnabled() { return g_suspendEnabled; }

// While staging, callers see the cloned stage act; otherwise they see the source controller's act.
ActData* Player::GetAct() const { return staging_ ? stageAct_.get() : GetSourceAct(); }

ActController* Player::CurrentController() const { return staging_ ? stageController_.get() : source_; }

// ---- time ----

int Player::GetCurrentFrame() const {
    // Frames always use the source act's resolution, even while staging; example: time_ 250 with
    // resolution 100 gives frame 2. A resolution of 0 or no source act gives frame 0.
    const ActData* act = GetSourceAct();
    const int resolution = act != nullptr ? act->resolutionMs : 0;
    return resolution > 0 ? time_ / resolution : 0;
}

HRESULT Player::SetCurrentTime(int ms) {
    const ActData* act = GetSourceAct();
    const int resolution = act != nullptr ? act->resolutionMs : 0;
    // Whole frames only: with resolution 100, SetCurrentTime(250) seeks frame 2, and time_ ends at
    // 200.
    return SetCurrentFrame(resolution > 0 ? ms / resolution : 0);
}

HRESULT Player::IncrementFrame() {
    const ActData* act = GetSourceAct();
    // Moves one resolution step forward through the time path; since time_ is always a frame
    // multiple, this lands on the next frame.
    return SetCurrentTime(time_ + (act != nullptr ? act->resolutionMs : 0));
}

HRESULT Player::SetCurrentFrame(int frame) {
    // Negative frames clamp to 0 before any layer is sought.
    frame = std::max(frame, 0);
    ActController* controller = CurrentController();
    // With no controller or act, this succeeds without touching time_.
    if (controller == nullptr || controller->GetAct() == nullptr) return S_OK;
    ActData* act = controller->GetAct();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    int ended = 0;
    int other = 0;
    for (const auto& layer : act->layers) {
        if (!layer) continue;
        // Results are tallied per layer: 1 counts as ended, 0 as neither, and any other value
        // counts as other.
        const int r = layer->SeekKeyFrame(frame, act->resources);
        if (r == 1)
            ++ended;
        else if (r != 0)
            ++other;
    }
    const ActData* source = GetSourceAct();
    // time_ is set from the seek even when the act has no layers.
    time_ = frame * (source != nullptr ? source->resolutionMs : 0);
    const int count = static_cast<int>(act->layers.size());
    // If every layer returned a value other than 0 or 1, the seek succeeds. An empty act lands
    // here too, since 0 equals 0.
    if (other == count) return S_OK;
    // If no layer returned 0, a non-looping act fails. A looping act restarts at frame 0; if it is
    // already at 0, it returns 1 instead of recursing. Example: 3 layers, 2 ended and 1 other,
    // loop set, gives SetCurrentFrame(0).
    if (ended + other == count) {
        if (!act->loop) return E_FAIL;
        return frame == 0 ? 1 : SetCurrentFrame(0);
    }
    return S_OK;
}

// ---- stage ----

HRESULT Player::BeginStage(int startTime) {
    drawQueue_.Clear();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ActData* source = GetSourceAct();
    // The source act is reset for the device before any check, so this happens even when staging
    // is then refused.
    if (source != nullptr) source->OnDeviceReset();
    // Staging needs all of these: not already staging, a source act, a VM, an environment table,
    // and its global and resource tables.
    if (staging_ || source == nullptr || vm_ == nullptr || env_.GetType() != OT_TABLE) return E_FAIL;
    const Sqrat::Object global = env_.GetSlot("global");
    const Sqrat::Object resourceTable = env_.GetSlot("resource");
    if (global.GetType() != OT_TABLE || resourceTable.GetType() != OT_TABLE) return E_FAIL;
    // A negative startTime keeps the current time.
    if (startTime >= 0) SetCurrentTime(startTime);

    // The stage runs on a clone, so the source act's layers and resources stay as loaded; a failed
    // clone refuses the stage.
    std::unique_ptr<ActData> copy(source->Clone());
    if (!copy) return E_FAIL;
    // A script may restage the act from inside its own callbacks: the old stage act lives on
    // until the next update starts.
    if (stageController_) retiredControllers_.push_back(std::move(stageController_));
    if (stageAct_) retiredActs_.push_back(std::move(stageAct_));
    stageAct_ = std::move(copy);
    stageController_ = std::make_unique<ActController>(stageAct_.get());
    // propertyAct_ points at the clone only while staging; every failure path and EndStage set it
    // back to null.
    propertyAct_ = stageAct_.get();

    Sqrat::Table resources(resourceTable);
    // Every stage resource is placed in the script's resource table and told the start time before
    // any script code runs.
    for (const auto& r : stageAct_->resources) {
        if (!r) continue;
        r->SetInTable(&resources, nullptr);
        r->BeginStage(startTime);
    }
    for (const auto& layer : stageAct_->layers) {
        // Only top-level layers (parentID below 0) get the environment and their first layout's
        // script binding here.
        if (!layer || layer->parentID >= 0) continue;
        layer->BindScriptEnv(env_);
        if (LayerLayout* layout = layer->FirstLayout()) layout->BindScript();
    }
    // staging_ is set before the script is built, so code run during the build sees a live stage.
    // The next two failures clear only staging_ and propertyAct_. A failed layer init instead goes
    // through EndStage, which also ends resources and resets scripts.
    staging_ = true;
    if (!stageAct_->script.BuildReportingRaise(global, stageAct_->GetScriptOrigin())) {
        staging_ = false;
        propertyAct_ = nullptr;
        return E_FAIL;
    }
    // The act-level init is called on the source act's script object; the per-layer inits below
    // run on the clone's layers.
    if (source->script.CallInit() < 0) {
        staging_ = false;
        propertyAct_ = nullptr;
        return E_FAIL;
    }
    for (const auto& layer : stageAct_->layers) {
        if (layer && layer->script.CallInit() < 0) {
            EndStage();
            return E_FAIL;
        }
    }
    return S_OK;
}

HRESULT Player::EndStage() {
    // E_FAIL when not staging. stageAct_ and stageController_ are kept and only replaced by the
    // next BeginStage.
    if (!staging_) return E_FAIL;
    staging_ = false;
    if (stageAct_) {
        for (const auto& r : stageAct_->resources) {
            if (r) r->EndStage();
        }
    }
    propertyAct_ = nullptr;
    drawQueue_.Clear();
    if (stageAct_) {
        for (const auto& layer : stageAct_->layers) {
            if (layer) layer->ClearScriptEnv();
        }
        stageAct_->script.Reset();
    }
    return S_OK;
}

HRESULT Player::Update() {
    // Acts and controllers retired by a restage during the previous tick are freed here, once no
    // callback of that tick is still running.
    retiredControllers_.clear();
    retiredActs_.clear();
    // While suspended, queues are emptied on every tick, nothing runs and the result is still
    // S_OK.
    if (suspended_) {
        drawQueue_.Clear();
        if (stageAct_) {
            for (const auto& layer : stageAct_->layers) {
                if (layer) layer->drawQueue.Clear();
            }
        }
        return S_OK;
    }
    if (!staging_ || !stageController_) return E_FAIL;
    for (const auto& layer : stageAct_->layers) {
        if (!layer) continue;
        // Both committed and pending commands from the last frame are dropped before the scripts
        // issue new ones.
        layer->drawQueue.ClearCommitted();
        layer->drawQueue.ClearPending();
    }
    drawQueue_.ClearCommitted();
    drawQueue_.ClearPending();
    // State 1 means PrepareRender has rebuilt the list since the last DeleteLayer. Only then are
    // layers held in pendingRelease_ dropped, under both locks. The state then moves to 2, so
    // later ticks skip this. Order: DeleteLayer sets 0, PrepareRender sets 1, the next Update
    // releases and sets 2.
    if (drawListState_ == 1) {
        std::shared_ptr<void> graphics = GraphicsLock();
        std::lock_guard<std::recursive_mutex> guard(lock_);
        pendingRelease_.clear();
        drawListState_ = 2;
    }
    if (sleeping_) {
        // After SleepTo, script and layer updates are skipped until the clock reaches sleepUntil_,
        // and the flag is then cleared.
        if (!ClockReached(platform::Clock().NowMs(), sleepUntil_)) return S_OK;
        sleeping_ = false;
    }
    stageAct_->script.CallUpdate();

    HRESULT result = S_OK;
    bool completed = true;
    std::vector<Layer*> worlds;
    PlayerPhysicsHooks* physics = g_physicsHooks.get();
    // Scripts may change the list while a layer updates: walk it by index.
    for (std::size_t i = 0; i < stageAct_->layers.size(); ++i) {
        // The local shared_ptr keeps the layer alive even if its own Update removes it from the
        // list.
        std::shared_ptr<Layer> layer = stageAct_->layers[i];
        // A null slot or a failing layer stops the walk, and resources and physics are skipped for
        // this tick; only a failing layer turns the result into E_FAIL.
        if (!layer) {
            completed = false;
            break;
        }
        if (layer->Update() < 0) {
            result = E_FAIL;
            completed = false;
            break;
        }
        if (physics != nullptr && physics->IsWorldLayer(*layer)) worlds.push_back(layer.get());
    }
    if (completed) {
        // worlds is only filled when physics is set. Bodies are read from each world layer before
        // resources update, and written back after.
        for (Layer* w : worlds) physics->ReadBodies(*w);
        for (std::size_t i = 0; i < stageAct_->resources.size(); ++i) {
            // Resources get time_ as an unsigned 32-bit value.
            if (std::shared_ptr<Resource> r = stageAct_->resources[i]) r->Update(static_cast<std::uint32_t>(time_));
        }
        for (Layer* w : worlds) physics->WriteBodies(*w);
    }
    return result;
}

// ---- drawing ----

bool Player::IsVisibleForDraw(const Layer& layer, const ActData& act) const {
    if (!layer.visible) return false;
    // The template layer skips the ancestor check; any other layer is hidden by any invisible
    // ancestor.
    if (layer.layerID == act.templateLayerID) return true;
    for (std::shared_ptr<Layer> p = layer.parent.lock(); p; p = p->parent.lock()) {
        if (!p->visible) return false;
    }
    return true;
}

HRESULT Player::PrepareRender() {
    // Not staging or suspended counts as nothing to draw and returns S_OK, not an error.
    if (suspended_ || !staging_) return S_OK;
    ActData* act = stageAct_.get();
    if (act == nullptr) return E_FAIL;
    if (!act->visible) return S_OK;
    // The act's draw callback runs first, then each layer's. Each Commit makes the commands issued
    // so far the ones that get drawn.
    act->script.CallDraw();
    drawQueue_.Commit();
    for (std::size_t i = 0; i < act->layers.size(); ++i) {
        if (std::shared_ptr<Layer> layer = act->layers[i]) {
            layer->script.CallDraw();
            layer->drawQueue.Commit();
        }
    }
    HRESULT result = S_OK;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Only 0 moves to 1 here; state 2 stays 2 until a DeleteLayer resets it.
        if (drawListState_ == 0) drawListState_ = 1;
        drawList_.clear();
        // Layers are walked from last to first, so drawList_ holds the last layer first and
        // DrawList draws in that order. PrepareQueue runs for every visible layer, but only layers
        // whose active key frame has a layout enter the list.
        for (int i = static_cast<int>(act->layers.size()) - 1; i >= 0; --i) {
            const std::shared_ptr<Layer>& layer = act->layers[static_cast<std::size_t>(i)];
            if (!layer || !IsVisibleForDraw(*layer, *act)) continue;
            if (layer->PrepareQueue() < 0) result = E_FAIL;
            if (LayerLayout* layout = GetActiveKeyData(i)) {
                drawList_.push_back({layer, layout});
                if (layout->Update() < 0) result = E_FAIL;
            }
        }
    }
    // The player-level sprites are built after the layer list, outside lock_.
    drawQueue_.BuildSprites();
    return result;
}

void Player::UseTarget(RenderTarget* target) {
    // A null target selects the default target through an empty texture.
    if (target != nullptr)
        g_ActGraphics->SetRenderTarget(target->handle, 0);
    else
        g_ActGraphics->SetRenderTarget(TexturePtr(), 0);
}

HRESULT Player::DrawList(float x, float y, const ActData& act) {
    IGraphics* g = g_ActGraphics;
    HRESULT result = S_OK;
    // First pass: clear every render-target layer above an entry (once each).
    std::vector<const Layer*> cleared;
    // Each target-layer ancestor of any entry is cleared once, to the canvas color with alpha 0,
    // before anything is drawn. This way a target shared by several entries is not wiped between
    // them.
    for (const DrawEntry& entry : drawList_) {
        for (std::shared_ptr<Layer> p = entry.layer->parent.lock(); p; p = p->parent.lock()) {
            RenderTarget* target = TargetOfLayer(*p);
            if (target == nullptr || std::find(cleared.begin(), cleared.end(), p.get()) != cleared.end()) continue;
            cleared.push_back(p.get());
            g->SetRenderTarget(target->handle, 0);
            g->Clear(0, nullptr, gfx::D3DCLEAR_TARGET | gfx::D3DCLEAR_ZBUFFER,
                     Argb(0, act.canvasR, act.canvasG, act.canvasB), 1.0f, 0);
        }
    }
    // Clearing leaves the last target layer current, so the player's own target, or the default,
    // is selected again.
    if (!cleared.empty()) UseTarget(renderTarget_);
    // Drawing into the player's own target starts at its origin.
    float ox = renderTarget_ != nullptr ? 0.0f : x;
    float oy = renderTarget_ != nullptr ? 0.0f : y;
    // Second pass: each entry into its nearest render-target layer, else the act's own target.
    const Layer* inUse = nullptr;
    for (const DrawEntry& entry : drawList_) {
        Layer* targetLayer = NearestTargetAncestor(*entry.layer);
        // The target changes only when the nearest target ancestor changes, so neighbouring
        // entries under one ancestor share a single switch. Inside a target layer, offsets drop to
        // 0 so content lands relative to that buffer.
        if (targetLayer != nullptr && targetLayer != inUse) {
            g->SetRenderTarget(TargetOfLayer(*targetLayer)->handle, 0);
            ox = oy = 0.0f;
            inUse = targetLayer;
        } else if (targetLayer == nullptr && inUse != nullptr) {
            UseTarget(renderTarget_);
            ox = renderTarget_ != nullptr ? 0.0f : x;
            oy = renderTarget_ != nullptr ? 0.0f : y;
            inUse = nullptr;
        }
        // The act offset is added in every target, including target layers.
        const float X = act.offsetX + ox;
        const float Y = act.offsetY + oy;
        // The layout draws before the layer's own queue. A failure is recorded but does not stop
        // later entries.
        if (entry.layout->Draw(X, Y) < 0) result = E_FAIL;
        if (entry.layer->DrawQueue(X, Y) < 0) result = E_FAIL;
    }
    // DrawList always returns with the player's target, or the default, current.
    if (inUse != nullptr) UseTarget(renderTarget_);
    return result;
}

HRESULT Player::Draw(float x, float y) {
    if (suspended_ || !staging_) return S_OK;
    ActData* act = stageAct_.get();
    IGraphics* g = g_ActGraphics;
    if (act == nullptr || g == nullptr) return E_FAIL;
    // Sampler address modes are set to border; the previous values returned here are put back at
    // the end.
    g->BeginStateCache();
    const std::uint32_t addressU = g->SetSamplerState(0, gfx::D3DSAMP_ADDRESSU, gfx::D3DTADDRESS_BORDER);
    const std::uint32_t addressV = g->SetSamplerState(0, gfx::D3DSAMP_ADDRESSV, gfx::D3DTADDRESS_BORDER);
    // These render states are read before drawing and written back after, so layouts may change
    // them freely; culling is turned off meanwhile.
    static constexpr std::uint32_t kKept[] = {gfx::D3DRS_SRCBLEND,      gfx::D3DRS_DESTBLEND,
                                              gfx::D3DRS_ALPHABLENDENABLE, gfx::D3DRS_BLENDOP,
                                              gfx::D3DRS_CULLMODE,      gfx::D3DRS_SEPARATEALPHABLENDENABLE,
                                              gfx::D3DRS_SRCBLENDALPHA, gfx::D3DRS_DESTBLENDALPHA};
    std::uint32_t kept[std::size(kKept)];
    for (std::size_t i = 0; i < std::size(kKept); ++i) kept[i] = g->GetRenderState(kKept[i]);
    g->SetRenderState(gfx::D3DRS_CULLMODE, gfx::D3DCULL_NONE);
    g->SetAlphaState(true, false);

    auto* shaderApi = dynamic_cast<IGraphicsShader*>(g);
    bool shaderSet = false;
    if (shaderApi != nullptr) {
        // An index that is out of range or points at a released slot selects a null shader.
        if (currentShader_ >= 0 && currentShader_ < static_cast<int>(shaders_.size()) &&
            shaders_[static_cast<std::size_t>(currentShader_)]) {
            shaderApi->SetPixelShader(shaders_[static_cast<std::size_t>(currentShader_)]);
            shaderSet = true;
        } else {
            shaderApi->SetPixelShader(UnknownPtr());
        }
    }
    // The player's own target is cleared with the act's full canvas color, alpha included. Target
    // layers in DrawList clear with alpha 0.
    if (renderTarget_ != nullptr) {
        g->SetRenderTarget(renderTarget_->handle, 0);
        g->Clear(0, nullptr, gfx::D3DCLEAR_TARGET | gfx::D3DCLEAR_ZBUFFER,
                 Argb(act->canvasA, act->canvasR, act->canvasG, act->canvasB), 1.0f, 0);
    }
    const Size size = g->GetRenderTargetSize();
    if (auto* g3 = dynamic_cast<IGraphics3D*>(g)) {
        g3->SetWorld(gfx::D3DMATRIX{});
        const float sw = static_cast<float>(act->screenWidth);
        const float sh = static_cast<float>(act->screenHeight);
        // The screen size cancels out: the offset is minus half the target size. Example: a
        // 1024x768 target gives (-512, -384) for any screen size.
        g3->SetProjectionOffset((sw - static_cast<float>(size.width)) * 0.5f - sw * 0.5f,
                                (sh - static_cast<float>(size.height)) * 0.5f - sh * 0.5f);
    }
    HRESULT result = S_OK;
    // An invisible act draws nothing, but the state changes around it are still made and undone.
    if (act->visible) {
        for (std::size_t i = 0; i < act->resources.size(); ++i) {
            if (std::shared_ptr<Resource> r = act->resources[i]) r->BeginDraw();
        }
        // A nested act drawing into its buffer leaves the default target current.
        if (renderTarget_ != nullptr) g->SetRenderTarget(renderTarget_->handle, 0);
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            result = DrawList(x, y, *act);
        }
        // The player-level queue is drawn last, on top of all layers, with only the act offset,
        // into the target DrawList left current.
        drawQueue_.Draw(act->offsetX, act->offsetY);
        for (std::size_t i = 0; i < act->resources.size(); ++i) {
            if (std::shared_ptr<Resource> r = act->resources[i]) r->EndDraw();
        }
    }
    // The shader is reset only if this call set one.
    if (shaderSet) shaderApi->SetPixelShader(UnknownPtr());
    for (std::size_t i = 0; i < std::size(kKept); ++i) g->SetRenderState(kKept[i], kept[i]);
    g->SetSamplerState(0, gfx::D3DSAMP_ADDRESSU, addressU);
    g->SetSamplerState(0, gfx::D3DSAMP_ADDRESSV, addressV);
    // When the player had its own target, the default target is selected again before the state
    // cache ends.
    if (renderTarget_ != nullptr) g->SetRenderTarget(TexturePtr(), 0);
    g->EndStateCache();
    return result;
}

void Player::DrawLine(float, float, float, float, std::uint32_t) {}

std::size_t Player::DrawListSize() const {
    // Read under lock_, like every writer of drawList_.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return drawList_.size();
}

std::size_t Player::PendingReleaseCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return pendingRelease_.size();
}

// ---- layers ----

Layer* Player::CreateLayer2D(const std::string& name, bool first) {
    if (!staging_) return nullptr;
    auto* sprite = new SpriteLayout();
    // The new sprite layout goes through ShareLayout and then the common path in CreateLayerWith.
    return CreateLayerWith(name, first, ShareLayout(sprite));
}

Layer* Player::CreateLayerString(const std::string& name, bool first) {
    // String layers need the string hooks to supply their layout; without hooks, this returns
    // null.
    if (!staging_ || g_stringHooks == nullptr) return nullptr;
    std::shared_ptr<LayerLayout> layout = g_stringHooks->CreateStringLayout();
    if (!layout) return nullptr;
    return CreateLayerWith(name, first, std::move(layout));
}

// Adds a layer with one key frame holding layout; first is passed on to AddLayer. If any step
// fails, or the environment is not a table, the layer is removed again and null is returned. The
// returned pointer stays valid while the stage act's list holds the layer.
Layer* Player::CreateLayerWith(const std::string& name, bool first, std::shared_ptr<LayerLayout> layout) {
    if (!staging_ || !stageController_ || !layout) return nullptr;
    std::shared_ptr<void> graphics = GraphicsLock();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::shared_ptr<Layer> layer = Layer::Create();
    if (!layer || stageController_->AddLayer(layer, first) < 0) return nullptr;
    layer->stName = name;
    auto* key = new KeyFrame();
    bool ok = layer->AddKeyFrame(key) >= 0 && key->SetLayout(layout) >= 0 && layout->Attach(layer) == S_OK;
    if (ok && env_.GetType() == OT_TABLE) {
        layer->BindScriptEnv(env_);
        layout->BindScript();
    } else {
        ok = false;
    }
    if (!ok) {
        RemoveStageLayer(layer.get());
        return nullptr;
    }
    return layer.get();
}

// Matches by pointer; a layer not in the list leaves the stage unchanged.
void Player::RemoveStageLayer(const Layer* layer) {
    if (!stageAct_ || !stageController_) return;
    auto& list = stageAct_->layers;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].get() == layer) {
            stageController_->RemoveLayer(static_cast<int>(i));
            return;
        }
    }
}

int Player::GetLayerOrder(const Layer* layer) const {
    // Returns 0 when not staging and -1 when the layer is not in the stage list.
    if (!staging_ || !stageAct_) return 0;
    const auto& list = stageAct_->layers;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].get() == layer) return static_cast<int>(i);
    }
    return -1;
}

bool Player::SwapLayer(int index, int other) {
    if (!staging_ || !stageController_) return false;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return stageController_->SwapLayers(index, other);
}

void Player::DeleteLayer(Layer* layer) {
    // Matches by layerID, and only the first match is removed. The layer is kept in
    // pendingRelease_ until Update sees a rebuilt list, and leaves drawList_ at once so Draw
    // cannot reach it. Setting drawListState_ to 0 makes at least one PrepareRender happen before
    // release.
    if (layer == nullptr || !staging_ || !stageController_) return;
    std::shared_ptr<void> graphics = GraphicsLock();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    drawListState_ = 0;
    const int id = layer->layerID;
    auto& list = stageAct_->layers;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i] || list[i]->layerID != id) continue;
        std::shared_ptr<Layer> found = list[i];
        pendingRelease_.push_back(found);
        auto entry = std::find_if(drawList_.begin(), drawList_.end(),
                                  [&](const DrawEntry& e) { return e.layer == found; });
        if (entry != drawList_.end()) drawList_.erase(entry);
        stageController_->RemoveLayer(static_cast<int>(i));
        return;
    }
}

void Player::SetLayerOrder(Layer* layer, int position, Layer* parent) {
    if (layer == nullptr || !staging_ || !stageController_) return;
    std::shared_ptr<Layer> shared = layer->SharedReference();
    if (!shared) return;
    // Position is clamped to the child count, then moved past the parent. Example: parent at index
    // 4 with 3 children, position 10, gives index 3 + 5 = 8. A parent not in the list gives base
    // 0.
    const int base = parent != nullptr ? GetLayerOrder(parent) + 1 : 0;
    const int limit = parent != nullptr ? parent->GetChildCount() : stageController_->GetLayerCount();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    stageController_->InsertLayer(std::clamp(position, 0, std::max(limit, 0)) + base, shared);
    layer->SetParent(parent != nullptr ? parent->SharedReference() : std::shared_ptr<Layer>());
}

Layer* Player::CreateLayerAt(const std::string& layoutClass, const std::string& name, int position, Layer* parent) {
    if (!staging_ || !stageController_ || env_.GetType() != OT_TABLE) return nullptr;
    // Same index rule as SetLayerOrder, worked out before any lock is taken.
    const int base = parent != nullptr ? GetLayerOrder(parent) + 1 : 0;
    const int limit = parent != nullptr ? parent->GetChildCount() : stageController_->GetLayerCount();
    const int index = std::clamp(position, 0, std::max(limit, 0)) + base;
    std::shared_ptr<void> graphics = GraphicsLock();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::shared_ptr<Layer> layer = Layer::Create();
    if (!layer || stageController_->InsertLayer(index, layer) < 0) return nullptr;
    std::shared_ptr<Layer> parentRef = parent != nullptr ? parent->SharedReference() : std::shared_ptr<Layer>();
    layer->SetParent(parentRef);
    // parentID is copied too, so the layer counts as a child wherever parentID is checked, such as
    // BeginStage's top-level filter.
    if (parentRef) layer->parentID = parentRef->layerID;
    layer->stName = name;
    auto* key = new KeyFrame();
    bool ok = layer->AddKeyFrame(key) >= 0;
    std::shared_ptr<LayerLayout> layout;
    // An empty layoutClass gives a layer with an empty key frame. Otherwise the class must be
    // registered and must produce a LayerLayout, or the layer is removed again.
    if (ok && !layoutClass.empty()) {
        ok = false;
        auto& registry = GetBinderRegistry();
        auto binder = registry.find(layoutClass);
        void* made = nullptr;
        if (binder != registry.end() && binder->second != nullptr && binder->second->CreateObject(&made) &&
            made != nullptr) {
            SerializablePtr object(static_cast<ISerializable*>(made));
            if (auto* l = dynamic_cast<LayerLayout*>(object.get())) {
                // The pointer is given up only after the cast succeeds, and ShareLayout takes it
                // over.
                object.release();
                layout = ShareLayout(l);
                ok = key->SetLayout(layout) >= 0 && layout->Attach(layer) == S_OK;
            }
        }
    }
    if (!ok) {
        RemoveStageLayer(layer.get());
        return nullptr;
    }
    layer->BindScriptEnv(env_);
    if (layout) layout->BindScript();
    // Physics bodies are only added for layers that have a parent.
    if (parentRef && g_physicsHooks) g_physicsHooks->AddBody(*parentRef, *layer);
    return layer.get();
}

LayerLayout* Player::GetActiveKeyData(int index) const {
    // The layout comes from the first key frame, in order, that is active at the current frame,
    // counted with the source act's resolution.
    KeyFrame* key = GetActiveKeyFrame(index);
    return key != nullptr ? key->layout.get() : nullptr;
}

KeyFrame* Player::GetActiveKeyFrame(int index) const {
    ActController* controller = CurrentController();
    if (controller == nullptr) return nullptr;
    Layer* layer = controller->GetLayer(index);
    if (layer == nullptr) return nullptr;
    const int frame = GetCurrentFrame();
    for (int i = 0; i < layer->GetKeyFrameCount(); ++i) {
        KeyFrame* key = layer->GetKeyFrame(i);
        if (key != nullptr && key->IsActiveAt(frame)) return key;
    }
    return nullptr;
}

Layer* Player::GetLayer(int index) const {
    ActController* controller = CurrentController();
    return controller != nullptr ? controller->GetLayer(index) : nullptr;
}

// ---- resources ----

bool Player::SetRenderTarget(RenderTarget* target) {
    // Only the pointer is stored; Draw and DrawList use it each frame while it is set.
    renderTarget_ = target;
    return true;
}

void Player::BindIntoResourceTable(Resource& resource) {
    // If the environment or its resource table is missing, the resource simply stays out of
    // scripts.
    if (env_.GetType() != OT_TABLE) return;
    Sqrat::Object table = env_.GetSlot("resource");
    if (table.GetType() != OT_TABLE) return;
    Sqrat::Table resources(table);
    resource.SetInTable(&resources, nullptr);
}

void Player::RemoveStageResource(const Resource* resource) {
    // Matches by pointer and removes the first match only.
    if (!stageController_) return;
    for (int i = 0; i < stageController_->GetResourceCount(); ++i) {
        if (stageController_->GetResource(i).get() == resource) {
            stageController_->RemoveResource(i);
            return;
        }
    }
}

ImageResource* Player::CreateResource2D(const std::string& path) {
    if (!staging_ || !stageController_ || path.empty()) return nullptr;
    auto* image = NewStageResource<ImageResource>();
    if (image == nullptr) return nullptr;
    image->stTextureName = path;
    // A failed load removes the resource from the controller again, so no half-made image stays on
    // the stage.
    if (!image->LoadTexture(std::string())) {
        RemoveStageResource(image);
        return nullptr;
    }
    BindIntoResourceTable(*image);
    return image;
}

template <class R>
R* Player::NewStageResource() {
    auto* resource = new R();
    // The controller stores the resource's self-reference. If adding fails, the object is given
    // back through Release, and the name is only set once it is on the stage.
    std::shared_ptr<Resource> keep = resource->SelfReference();
    const int index = stageController_->AddResource(keep);
    if (index < 0) {
        resource->Release();
        return nullptr;
    }
    resource->stName = UniqueResourceName(resource);
    return resource;
}

RenderTarget* Player::CreateBackbufferSnap() {
    if (!staging_ || !stageController_) return nullptr;
    auto* target = NewStageResource<RenderTarget>();
    if (target == nullptr) return nullptr;
    target->stTextureName.clear();
    if (!target->MakeBackBufferSnap()) {
        RemoveStageResource(target);
        return nullptr;
    }
    BindIntoResourceTable(*target);
    return target;
}

RenderTarget* Player::CreateLayerSnap(Layer* layer) {
    // The graphics lock is held for the whole snapshot. Without string hooks, width and height
    // stay 0.
    if (!staging_ || !stageController_ || layer == nullptr || g_ActGraphics == nullptr) return nullptr;
    IGraphics* g = g_ActGraphics;
    std::shared_ptr<void> graphics = g->Lock();
    LayerLayout* layout = layer->FirstLayout();
    // Drawn alone: the layer without its parent, so that its content lands at the origin.
    auto detached = [&](auto&& body) {
        // Parent link and parentID are cut only while body runs and restored after, so the layer's
        // position is not shifted by its parent.
        std::shared_ptr<Layer> parent = layer->parent.lock();
        const std::int32_t parentID = layer->parentID;
        layer->parent.reset();
        layer->parentID = -1;
        body();
        layer->parent = parent;
        layer->parentID = parentID;
    };
    int width = 0;
    int height = 0;
    if (layout != nullptr) {
        detached([&] { layout->Update(); });
        if (g_stringHooks) g_stringHooks->TextSize(*layout, &width, &height);
    }
    auto* target = NewStageResource<RenderTarget>();
    if (target == nullptr) return nullptr;
    target->stTextureName.clear();
    if (!target->CreateBuffer(width, height, RenderTarget::kDefaultFormat)) {
        RemoveStageResource(target);
        return nullptr;
    }
    bool drawn = false;
    // BeginScene is retried up to 65535 times, with no pause between tries. After a success, the
    // blend and sampler states are saved and restored around the draw.
    for (int attempt = 0; attempt < 65535 && !drawn; ++attempt) {
        if (g->BeginScene(0, -1, -1) < 0) continue;
        drawn = true;
        const std::uint32_t addressU = g->SetSamplerState(0, gfx::D3DSAMP_ADDRESSU, gfx::D3DTADDRESS_CLAMP);
        const std::uint32_t addressV = g->SetSamplerState(0, gfx::D3DSAMP_ADDRESSV, gfx::D3DTADDRESS_CLAMP);
        const std::uint32_t src = g->GetRenderState(gfx::D3DRS_SRCBLEND);
        const std::uint32_t dst = g->GetRenderState(gfx::D3DRS_DESTBLEND);
        const std::uint32_t op = g->GetRenderState(gfx::D3DRS_BLENDOP);
        const std::uint32_t blend = g->SetRenderState(gfx::D3DRS_ALPHABLENDENABLE, 1);
        g->SetRenderTarget(target->handle, 0);
        // The buffer is cleared to 0 (transparent black) before the layer draws.
        g->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0, 1.0f, 0);
        const bool visible = layer->visible;
        layer->visible = true;
        // The layer draws at minus its destination offset, so its top-left lands at the buffer
        // origin; visibility is forced on only for this draw.
        if (layout != nullptr) detached([&] { layout->Draw(-layer->dst_x, -layer->dst_y); });
        layer->visible = visible;
        // The pixels are copied to system memory while the target is still current.
        target->SaveToSystemMemory();
        g->SetRenderTarget(TexturePtr(), 0);
        g->SetRenderState(gfx::D3DRS_SRCBLEND, src);
        g->SetRenderState(gfx::D3DRS_DESTBLEND, dst);
        g->SetRenderState(gfx::D3DRS_BLENDOP, op);
        g->SetRenderState(gfx::D3DRS_ALPHABLENDENABLE, blend);
        g->SetSamplerState(0, gfx::D3DSAMP_ADDRESSU, addressU);
        g->SetSamplerState(0, gfx::D3DSAMP_ADDRESSV, addressV);
        g->EndScene();
    }
    // Even when no scene could be begun, the target is returned and published to scripts.
    if (!drawn) platform::log::Write("Faild to create snapshot.\n");
    BindIntoResourceTable(*target);
    return target;
}

void Player::DeleteResource(Resource* resource) {
    std::shared_ptr<void> graphics = GraphicsLock();
    // Removal is by resourceID, and the graphics lock is taken even when nothing is removed.
    if (staging_ && resource != nullptr && stageController_) stageController_->RemoveResourceByID(resource->resourceID);
}

Resource* Player::CreateResourceOf(const std::string& resourceClass) {
    if (!staging_ || !stageController_ || resourceClass.empty() || env_.GetType() != OT_TABLE) return nullptr;
    auto& registry = GetBinderRegistry();
    auto binder = registry.find(resourceClass);
    void* made = nullptr;
    // The class must be registered and must produce a Resource; otherwise null is returned.
    if (binder == registry.end() || binder->second == nullptr || !binder->second->CreateObject(&made) ||
        made == nullptr) {
        return nullptr;
    }
    SerializablePtr object(static_cast<ISerializable*>(made));
    auto* resource = dynamic_cast<Resource*>(object.get());
    if (resource == nullptr) return nullptr;
    object.release();
    std::shared_ptr<Resource> keep = resource->SelfReference();
    if (stageController_->AddResource(keep) < 0) {
        resource->Release();
        return nullptr;
    }
    // Unlike NewStageResource, this path leaves the name empty.
    resource->stName.clear();
    BindIntoResourceTable(*resource);
    return resource;
}

// ---- pixel shaders ----

int Player::CreatePixelShader(const char* text) {
    // Returns the new shader's index in shaders_, or -1 for null text or a failed compile.
    if (text == nullptr) return -1;
    if (auto* api = dynamic_cast<IGraphicsShader*>(g_ActGraphics)) {
        UnknownPtr shader = api->CreatePixelShader(text);
        if (!shader) return -1;
        shaders_.push_back(shader);
    }
    return static_cast<int>(shaders_.size()) - 1;
}

HRESULT Player::ReleasePixelShader(int index) {
    if (index < 0 || index >= static_cast<int>(shaders_.size())) return E_FAIL;
    // Releasing the current shader also deselects it. The slot is emptied rather than erased, so
    // other indices stay valid; releasing the same index twice gives E_FAIL.
    if (index == currentShader_) currentShader_ = -1;
    UnknownPtr& slot = shaders_[static_cast<std::size_t>(index)];
    if (!slot) return E_FAIL;
    shaders_[static_cast<std::size_t>(index)] = UnknownPtr();
    return S_OK;
}

int Player::SetCurrentPixelShader(int index) {
    // Returns the previous index. A negative or released index is accepted, and Draw then selects
    // a null shader.
    if (index >= static_cast<int>(shaders_.size())) return E_FAIL;
    const int previous = currentShader_;
    currentShader_ = index;
    return previous;
}

// ---- navigation, sleep, suspension ----

HRESULT Player::SetFocus(Layer* layer) {
    // Focus is held weakly; a null layer leaves the current focus as it is.
    if (layer != nullptr) focus_ = layer->WeakReference();
    return S_OK;
}

HRESULT Player::NavigationEvent(HRESULT (Layer::*event)()) {
    std::shared_ptr<Layer> layer = focus_.lock();
    // Returns 1 when nothing is focused or the focused layer is gone; the event's own result is
    // dropped.
    if (!layer) return 1;
    (layer.get()->*event)();
    return S_OK;
}

HRESULT Player::OnNextItem() { return NavigationEvent(&Layer::OnNextItem); }
HRESULT Player::OnPrevItem() { return NavigationEvent(&Layer::OnPrevItem); }
HRESULT Player::OnOK() { return NavigationEvent(&Layer::OnOK); }
HRESULT Player::OnCancel() { return NavigationEvent(&Layer::OnCancel); }
HRESULT Player::OnNextPage() { return NavigationEvent(&Layer::OnNextPage); }
HRESULT Player::OnPrevPage() { return NavigationEvent(&Layer::OnPrevPage); }

std::uint32_t Player::SleepTo(std::uint32_t ms) {
    // Stores an absolute deadline from the clock's current milliseconds and returns it; Update
    // checks it with ClockReached.
    sleepUntil_ = platform::Clock().NowMs() + ms;
    sleeping_ = true;
    return sleepUntil_;
}

void Player::Suspend() {
    if (!g_suspendEnabled) return;
    std::shared_ptr<void> graphics = GraphicsLock();
    // The player queue and draw list are emptied before the acts are told the device is lost.
    drawQueue_.Clear();
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        drawList_.clear();
    }
    suspended_ = true;
    if (stageAct_) {
        stageAct_->OnDeviceLost();
        for (const auto& layer : stageAct_->layers) {
            if (!layer) continue;
            // For every key frame, the string hooks drop its layout's glyph caches.
            if (g_stringHooks) {
                for (const KeyFramePtr& key : layer->keyFrames) {
                    if (key && key->layout) g_stringHooks->DropGlyphCaches(*key->layout);
                }
            }
            layer->drawQueue.Clear();
        }
    }
    // The source act is told as well, even when no stage act exists.
    if (ActData* source = GetSourceAct()) source->OnDeviceLost();
}

void Player::Resume() {
    if (!g_suspendEnabled) return;
    std::shared_ptr<void> graphics = GraphicsLock();
    drawQueue_.Clear();
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        drawList_.clear();
    }
    // Resuming cancels any pending sleep. Only the stage act is reset here; the source act is
    // reset by the next BeginStage.
    sleepUntil_ = 0;
    sleeping_ = false;
    if (stageAct_) stageAct_->OnDeviceReset();
    suspended_ = false;
}

}  // namespace Act
