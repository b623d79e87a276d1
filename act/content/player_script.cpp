// The player's script side: its environment table and the script class "Act::Player".
#include <algorithm>
#include <exception>
#include <limits>
#include <string>

#include "act/content/image_resource.h"
#include "act/content/player.h"
#include "act/content/render_target.h"
#include "act/core/sqrat_ex.h"
#include "platform/log/log.h"
#include "script/sqrat/weak_instance.h"

namespace Act {

namespace {

// A script value made from what push leaves on the stack (null when it pushes nothing).
template <class Push>
Sqrat::Object ObjectFrom(HSQUIRRELVM vm, Push push) {
    // A missing VM gives a null value without touching any stack; the guard puts the stack back as
    // it was when the function returns, so the pushed value is not left behind once FromStack has
    // taken it.
    if (vm == nullptr) return {};
    Sqrat::detail::StackGuard guard(vm);
    // Only a push that reports exactly one value counts; 0 or any other count gives a null script
    // value.
    if (push(vm) != 1) return {};
    return Sqrat::Object::FromStack(vm, -1);
}

// A null layer gives a null script value at once; otherwise the layer's own instance is pushed and
// taken from the player's VM.
Sqrat::Object LayerObject(Player* p, Layer* layer) {
    if (layer == nullptr) return {};
    return ObjectFrom(p->GetVM(), [layer](HSQUIRRELVM vm) { return layer->PushOwnInstance(vm); });
}

Sqrat::Object ResourceObject(Player* p, Resource* resource) {
    if (resource == nullptr) return {};
    return ObjectFrom(p->GetVM(), [resource](HSQUIRRELVM vm) { return resource->PushInstance(vm); });
}

// The act-property variables: the stage act's field while staging, null (and writes ignored)
// otherwise.
template <auto Member>
struct ActProperty;
// The partial specialization deduces V from the member pointer, so Set takes the field's own type,
// e.g. ActProperty<&ActData::stName> takes the type of stName.
template <class V, V ActData::*Member>
struct ActProperty<Member> {
    static Sqrat::Object Get(Player* p) {
        // While stopped there is no property act, so a script read gives null.
        ActData* act = p->GetPropertyAct();
        if (act == nullptr) return {};
        return ObjectFrom(p->GetVM(), [act](HSQUIRRELVM vm) {
            Sqrat::PushVar(vm, act->*Member);
            return 1;
        });
    }
    // Without a property act the written value is dropped without an error.
    static void Set(Player* p, V value) {
        if (ActData* act = p->GetPropertyAct()) act->*Member = value;
    }
};

// Draw natives find the player at `this` (stack index 1) and draw into its own queue; null when
// `this` is no player.
ShapeQueue* PlayerQueueOf(HSQUIRRELVM vm) {
    Player* p = Sqrat::GetInstance<Player>(vm, 1);
    return p != nullptr ? &p->GetDrawQueue() : nullptr;
}

// Non-string arguments read as an empty string; the length comes from sq_getsize, so embedded zero
// bytes are kept.
std::string StringAt(HSQUIRRELVM v, SQInteger idx) {
    const SQChar* s = nullptr;
    if (sq_gettype(v, idx) != OT_STRING || SQ_FAILED(sq_getstring(v, idx, &s)) || s == nullptr) return {};
    return std::string(s, static_cast<std::size_t>(sq_getsize(v, idx)));
}

// Floats and other non-integers read as 0; integers beyond int are clamped, e.g. 2^40 becomes
// INT_MAX.
int IntegerAt(HSQUIRRELVM v, SQInteger idx) {
    SQInteger value = 0;
    if (sq_gettype(v, idx) == OT_INTEGER) sq_getinteger(v, idx, &value);
    return static_cast<int>(std::clamp<SQInteger>(value, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

// The player at `this` when it belongs to the calling VM.
Player* PlayerOfCall(HSQUIRRELVM v) {
    // Compared with the root VM, so a call made from a thread of the same VM still finds the
    // player, while a player of another VM gives null and the native returns nothing instead of
    // raising.
    Player* p = Sqrat::GetInstance<Player>(v, 1);
    return p != nullptr && p->GetVM() == Sqrat::RootVM(v) ? p : nullptr;
}

SQInteger ScriptCreateLayer(HSQUIRRELVM v) {
    // Five stack slots: `this`, layout class, layer name, position and parent; a parent that is
    // not a layer reads as null.
    if (sq_gettop(v) != 5) return sq_throwerror(v, "Faild to create layer. Invalid arguments.");
    Player* p = PlayerOfCall(v);
    if (p == nullptr) return 0;
    Layer* layer = p->CreateLayerAt(StringAt(v, 2), StringAt(v, 3), IntegerAt(v, 4), Sqrat::GetInstance<Layer>(v, 5));
    // The script gets null both when creation fails and when the instance cannot be pushed; in the
    // second case the layer stays created.
    return layer != nullptr && layer->PushOwnInstance(v) == 1 ? 1 : 0;
}

SQInteger ScriptCreateResource(HSQUIRRELVM v) {
    // Two stack slots: `this` and the resource class name.
    if (sq_gettop(v) != 2) return sq_throwerror(v, "Faild to create resource. Invalid arguments.");
    Player* p = PlayerOfCall(v);
    if (p == nullptr) return 0;
    Resource* resource = p->CreateResourceOf(StringAt(v, 2));
    return resource != nullptr ? resource->PushInstance(v) : 0;
}

// Installed as the layers' focus handler; playerIndex is where the player sits on the stack, and a
// slot holding no player leaves the focus unchanged.
void FocusFromScript(HSQUIRRELVM vm, SQInteger playerIndex, Layer* layer) {
    if (Player* p = Sqrat::GetInstance<Player>(vm, playerIndex)) p->SetFocus(layer);
}

// The player arrives as the first parameter of each adapter; HRESULT results reach scripts as
// plain integers, so SetCurrentFrame's 1 at a loop restart reads as 1.
int BeginStageOf(Player* p, int start) { return p->BeginStage(start); }
int EndStageOf(Player* p) { return p->EndStage(); }
int SetCurrentTimeOf(Player* p, int ms) { return p->SetCurrentTime(ms); }
int SetCurrentFrameOf(Player* p, int frame) { return p->SetCurrentFrame(frame); }
int IncrementFrameOf(Player* p) { return p->IncrementFrame(); }
int GetCurrentTimeOf(Player* p) { return p->GetCurrentTime(); }
int GetCurrentFrameOf(Player* p) { return p->GetCurrentFrame(); }
Sqrat::Object CreateLayer2DOf(Player* p, std::string name, bool first) {
    return LayerObject(p, p->CreateLayer2D(name, first));
}
Sqrat::Object CreateLayerStringOf(Player* p, std::string name, bool first) {
    return LayerObject(p, p->CreateLayerString(name, first));
}
int GetLayerOrderOf(Player* p, Layer* layer) { return p->GetLayerOrder(layer); }
bool SwapLayerOf(Player* p, int index, int other) { return p->SwapLayer(index, other); }
void SetLayerOrderOf(Player* p, Layer* layer, int position, Layer* parent) { p->SetLayerOrder(layer, position, parent); }
void DeleteLayerOf(Player* p, Layer* layer) { p->DeleteLayer(layer); }
void DrawLineOf(Player* p, float x1, float y1, float x2, float y2, int color) {
    // The script integer keeps its bits, e.g. -1 becomes 0xFFFFFFFF.
    p->DrawLine(x1, y1, x2, y2, static_cast<std::uint32_t>(color));
}
bool SetRenderTargetOf(Player* p, Resource* resource) {
    // A resource that is not a render target becomes null before it reaches SetRenderTarget.
    return p->SetRenderTarget(dynamic_cast<RenderTarget*>(resource));
}
Sqrat::Object CreateResource2DOf(Player* p, std::string path) { return ResourceObject(p, p->CreateResource2D(path)); }
Sqrat::Object CreateBackbufferSnapOf(Player* p) { return ResourceObject(p, p->CreateBackbufferSnap()); }
Sqrat::Object CreateLayerSnapOf(Player* p, Layer* layer) { return ResourceObject(p, p->CreateLayerSnap(layer)); }
void DeleteResourceOf(Player* p, Resource* resource) { p->DeleteResource(resource); }
int CreatePixelShaderOf(Player* p, std::string text) { return p->CreatePixelShader(text.c_str()); }
int ReleasePixelShaderOf(Player* p, int index) { return p->ReleasePixelShader(index); }
int SetCurrentPixelShaderOf(Player* p, int index) { return p->SetCurrentPixelShader(index); }
// The new sleep-until value is dropped; a negative ms is cast to uint32_t, e.g. -1 becomes
// 4294967295.
void SleepToOf(Player* p, int ms) { p->SleepTo(static_cast<std::uint32_t>(ms)); }
void SuspendOf(Player* p) { p->Suspend(); }
void ResumeOf(Player* p) { p->Resume(); }
bool IsActiveOf(Player* p) { return p->IsActive(); }
bool StagingOf(Player* p) { return p->IsStaging(); }
// The setter only flips the flag; it neither begins nor ends a stage, yet IsActive and
// GetEnvReferenceCount go by it.
void SetStagingOf(Player* p, bool staging) { p->SetStagingFlag(staging); }

// Runs text once with table as `this`; false (error logged) when it fails.
bool RunLocal(HSQUIRRELVM vm, const char* text, const char* name, const Sqrat::Object& table) {
    // Only std::exception is caught and logged here.
    try {
        SqratEx::LocalScript script(vm);
        script.Run(text, name, table);
    } catch (const std::exception& e) {
        platform::log::Write("Act::Player: %s failed: %s\n", name, e.what());
        return false;
    }
    return true;
}

// table[key] <- value when the slot is missing or null.
void EnsureTable(HSQUIRRELVM vm, const Sqrat::Object& table, const char* key) {
    // Any non-table value in the slot, not only a missing or null one, is replaced by a new empty
    // table.
    if (table.GetSlot(key).GetType() == OT_TABLE) return;
    Sqrat::detail::StackGuard guard(vm);
    sq_pushobject(vm, table.GetObject());
    sq_pushstring(vm, key, -1);
    sq_newtable(vm);
    sq_newslot(vm, -3, SQFalse);
}

void NewSlot(HSQUIRRELVM vm, const Sqrat::Object& table, const char* key, const Sqrat::Object& value) {
    Sqrat::detail::StackGuard guard(vm);
    sq_pushobject(vm, table.GetObject());
    sq_pushstring(vm, key, -1);
    sq_pushobject(vm, value.GetObject());
    sq_newslot(vm, -3, SQFalse);
}

}  // namespace

HRESULT Player::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return E_INVALIDARG;
    // Runs again on every PushInstance and CreateScriptEnv call, so the focus handler is set each
    // time as well.
    Layer::SetFocusHandler(&FocusFromScript);
    try {
        SqratEx::FlexibleClass<Player> cls(vm, "Act::Player");
        // Each draw native is bound with PlayerQueueOf, so it draws into the calling player's own
        // queue.
        for (const DrawNative& n : DrawNatives<&PlayerQueueOf>()) cls.SquirrelFunc(n.name, n.function);
        cls.Func("BeginStage", &BeginStageOf)
            .Func("EndStage", &EndStageOf)
            .Func("SetCurrentTime", &SetCurrentTimeOf)
            .Func("SetCurrentFrame", &SetCurrentFrameOf)
            .Func("IncrementFrame", &IncrementFrameOf)
            .Func("GetCurrentTime", &GetCurrentTimeOf)
            .Func("GetCurrentFrame", &GetCurrentFrameOf)
            .Func("CreateLayer2D", &CreateLayer2DOf)
            .Func("CreateLayerString", &CreateLayerStringOf)
            .SquirrelFunc("CreateLayer", &ScriptCreateLayer)
            .Func("GetLayerOrder", &GetLayerOrderOf)
            .Func("SwapLayer", &SwapLayerOf)
            .Func("SetLayerOrder", &SetLayerOrderOf)
            .Func("DeleteLayer", &DeleteLayerOf)
            .Func("DrawLine", &DrawLineOf)
            .Func("SetRenderTarget", &SetRenderTargetOf)
            .SquirrelFunc("CreateResource", &ScriptCreateResource)
            .Func("CreateResource2D", &CreateResource2DOf)
            .Func("CreateBackbufferSnap", &CreateBackbufferSnapOf)
            .Func("CreateLayerSnap", &CreateLayerSnapOf)
            .Func("DeleteResource", &DeleteResourceOf)
            .Func("CreatePixelShader", &CreatePixelShaderOf)
            .Func("ReleasePixelShader", &ReleasePixelShaderOf)
            .Func("SetCurrentPixelShader", &SetCurrentPixelShaderOf)
            .Func("SleepTo", &SleepToOf)
            .Func("Suspend", &SuspendOf)
            .Func("Resume", &ResumeOf)
            .Func("IsActive", &IsActiveOf)
            .Prop("staging", &StagingOf, &SetStagingOf);
// Each act field is bound through ActProperty, so all of them read null and ignore writes while
// the player is not staging.
#define QV_ACT_PROPERTY(name) \
    cls.Prop(#name, &ActProperty<&ActData::name>::Get, &ActProperty<&ActData::name>::Set)
        QV_ACT_PROPERTY(marginLeft);
        QV_ACT_PROPERTY(marginRight);
        QV_ACT_PROPERTY(marginTop);
        QV_ACT_PROPERTY(marginBottom);
        QV_ACT_PROPERTY(offsetX);
        QV_ACT_PROPERTY(offsetY);
        QV_ACT_PROPERTY(visible);
        QV_ACT_PROPERTY(resolutionMs);
        QV_ACT_PROPERTY(screenWidth);
        QV_ACT_PROPERTY(screenHeight);
        QV_ACT_PROPERTY(stName);
        QV_ACT_PROPERTY(templateLayerID);
#undef QV_ACT_PROPERTY
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

int Player::PushInstance(HSQUIRRELVM vm) {
    // Once alive_ is empty nothing is pushed; the instance holds alive_ only weakly, so it cannot
    // keep the player alive.
    if (vm == nullptr || RegisterScriptClass(vm) != S_OK || !alive_) return 0;
    try {
        Sqrat::detail::PushWeakInstance(vm, &Sqrat::detail::TypeOf<Player>(), this, alive_);
    } catch (const std::exception&) {
        return 0;
    }
    return 1;
}

HRESULT Player::CreateScriptEnv(const Sqrat::Object& table, bool named) {
    if (table.IsNull()) return E_INVALIDARG;
    HSQUIRRELVM vm = table.GetVM();  // a root VM, as every held object's
    if (table.GetType() != OT_TABLE || vm == nullptr || RegisterScriptClass(vm) != S_OK) return E_FAIL;
    vm_ = vm;
    ActData* source = GetSourceAct();
    const std::string name = source != nullptr ? source->stName : std::string();
    Sqrat::Object env = table;
    if (named) {
        // A named environment needs a non-empty stName and a free slot, so a second player with
        // the same stName in the same table is refused.
        if (name.empty() || !table.GetSlot(name.c_str()).IsNull()) return E_FAIL;
        env = Sqrat::Table(vm);
        NewSlot(vm, table, name.c_str(), env);
    }
    env_ = std::move(env);
    env = Sqrat::Object();
    EnsureTable(vm, env_, "global");
    EnsureTable(vm, env_, "resource");
    // thisAct is a weak reference, so scripts reach E without holding it alive.
    RunLocal(vm, "thisAct <- this.weakref();", "CreateScriptEnv", env_);
    Sqrat::Table global(env_.GetSlot("global"));
    // Lookups in E.global that miss fall through to E, where thisAct, resource, pl and player
    // live.
    global.SetDelegate(env_);
    for (const char* key : {"pl", "player"}) {
        // When the push fails, ObjectFrom gives null and the slot is created holding null.
        NewSlot(vm, env_, key, ObjectFrom(vm, [this](HSQUIRRELVM v) { return PushInstance(v); }));
    }
    if (source != nullptr) {
        // The global script is built into E.global before OnCreate runs.
        source->script.BuildReportingRaise(global, source->GetScriptOrigin());
        source->script.CallOnCreate();
    }
    // The baseline is zeroed first because GetEnvReferenceCount subtracts it; the count taken now
    // becomes the new baseline, e.g. 5 at setup and 7 later reads as 2.
    referenceBaseline_ = 0;
    referenceBaseline_ = GetEnvReferenceCount();
    return S_OK;
}

HRESULT Player::Initialize(HSQUIRRELVM vm, const Sqrat::Object* table, bool named) {
    if (vm == nullptr) return E_INVALIDARG;
    // Without a table, E becomes root[stName].
    if (table == nullptr) return CreateScriptEnv(Sqrat::RootTable(vm), true);
    // A table from another VM is refused.
    if (table->GetVM() != Sqrat::RootVM(vm)) return E_INVALIDARG;
    return CreateScriptEnv(*table, named);
}

HRESULT Player::ClearScript() {
    // E_FAIL when the player was never initialized or is already cleared.
    if (vm_ == nullptr) return E_FAIL;
    // The queue is emptied and the stage ended before the source script is reset.
    drawQueue_.Clear();
    EndStage();
    if (ActData* source = GetSourceAct()) source->script.Reset();
    if (!env_.IsNull()) {
        Sqrat::Object global = env_.GetSlot("global");
        if (!global.IsNull()) {
            // The delegate is dropped first, so clearing E.global no longer reaches E.
            if (global.GetType() == OT_TABLE) Sqrat::Table(global).SetDelegate(Sqrat::Object());
            RunLocal(vm_, "clear();", "ClearScript", global);
        }
        RunLocal(vm_, "clear();", "ClearScript", env_);
    }
    // With vm_ null, CreateScriptEnv or Initialize can set up a new environment.
    env_ = Sqrat::Object();
    vm_ = nullptr;
    return S_OK;
}

int Player::GetEnvReferenceCount() const {
    if (vm_ == nullptr || env_.GetType() != OT_TABLE) return 0;
    Sqrat::detail::StackGuard guard(vm_);
    sq_pushobject(vm_, env_.GetObject());
    int count = static_cast<int>(sqx_getobjectrefcount(vm_, -1));
    // The staged layers' script tables that delegate to the environment.
    if (staging_ && stageAct_) {
        for (const auto& layer : stageAct_->layers) {
            if (!layer) continue;
            Sqrat::Object table = layer->GetScriptTable();
            if (table.IsNull()) continue;
            sq_pushobject(vm_, table.GetObject());
            sq_getdelegate(vm_, -1);
            HSQOBJECT delegate;
            sq_getstackobj(vm_, -1, &delegate);
            // Every staged layer table whose delegate is E takes one reference off, so those count
            // as the player's own.
            if (sq_gettype(vm_, -1) == OT_TABLE && delegate._unVal.pTable == env_.GetObject()._unVal.pTable) --count;
            // Pops the layer table and its delegate.
            sq_pop(vm_, 2);
        }
    }
    // E.g. a raw count of 6 with two delegating staged layers and a baseline of 3 gives 6 - 2 - 3
    // = 1.
    return count - referenceBaseline_;
}

}  // namespace Act
