/*
 * Implements the "libact" script functions. Each one checks its arguments and that the calling VM
 * belongs to a registered ScriptAPI, and raises a Squirrel error when a check fails. LoadAct
 * builds a LoadedAct, queues it on the root API and returns the act's table, which holds its
 * player in "pl". CaptureAct and SetFocus read that slot back through PlayerOf. SetFocus stores an
 * act table in the API table's "focus" slot, and each navigation function reads that slot through
 * FocusedPlayer to forward one input event to the focused player. EnableSuspend changes one switch
 * shared by every Player.
 */
#include "act/content/act_functions.h"

#include <memory>
#include <string>

#include "act/content/native_args.h"

namespace Act {

namespace {

using native::ArgumentCount;
using native::StringAt;

// Returns what sq_throwerror returns, so callers write "return Raise(...)" to make the native call
// fail with text as the error message.
SQInteger Raise(HSQUIRRELVM v, const std::string& text) {
    return sq_throwerror(v, text.c_str());
}

// The player whose instance the table at idx holds in "pl"; null when "pl" holds no live player.
// isInstance tells whether "pl" holds a class instance at all.
Player* PlayerOf(HSQUIRRELVM v, SQInteger idx, bool* isInstance = nullptr) {
    Sqrat::detail::StackGuard guard(v);
    // A copy is pushed first so that a relative idx such as the -1 FocusedPlayer passes still
    // names the same table; after the key is pushed, that copy sits at -2 for sq_get.
    sq_push(v, idx);
    sq_pushstring(v, "pl", -1);
    // A table with no "pl" slot fails the lookup; it counts as holding no instance.
    if (SQ_FAILED(sq_get(v, -2))) {
        if (isInstance) *isInstance = false;
        return nullptr;
    }
    const bool instance = sq_gettype(v, -1) == OT_INSTANCE;
    if (isInstance) *isInstance = instance;
    // A "pl" of any other type (null, a number) gives null with isInstance false. An instance
    // gives whatever Sqrat::GetInstance finds, which can still be null, so callers that must tell
    // "no instance" from "no live player" ask for isInstance.
    return instance ? Sqrat::GetInstance<Player>(v, -1) : nullptr;
}

// The player of the API table's "focus" act; null when none.
Player* FocusedPlayer(HSQUIRRELVM v, const Sqrat::Object& table) {
    Sqrat::Object focus = table.GetSlot("focus");
    // A "focus" that was never set, or that holds something other than a table, means no player.
    if (focus.IsNull() || focus.GetType() != OT_TABLE) return nullptr;
    Sqrat::detail::StackGuard guard(v);
    // PlayerOf works on stack positions, so the focus table is pushed and passed as -1; the guard
    // removes it again.
    sq_pushobject(v, focus.GetObject());
    return PlayerOf(v, -1);
}

// One body serves all six navigation functions: Event is the Player member to call, and name is
// used only in the error text.
template <HRESULT (Player::*Event)()>
SQInteger Navigate(HSQUIRRELVM v, const char* name) {
    ScriptAPI* api = ScriptAPI::FindByEnvironment(v);
    if (api == nullptr || !api->IsRegisteredIn(v))
        return Raise(v, std::string("Faild to libact::") + name + ". Invalid VM.");
    // The VM was compared above (by root, so a script thread of it passes); here only the table.
    Sqrat::Object table = api->GetTable();
    if (table.GetType() != OT_TABLE)
        return Raise(v, std::string("Faild to libact::") + name + ". Invalid env.");
    // With no focused player the call does nothing and still succeeds; the event's HRESULT is not
    // passed back to the script.
    if (Player* player = FocusedPlayer(v, table)) (player->*Event)();
    return 0;
}

}  // namespace

// Takes a path and an optional second argument; only a bool there sets deferred, and any other
// type leaves it false. The flag ends up as ResolveResources's second argument.
SQInteger LoadAct(HSQUIRRELVM v) {
    const SQInteger n = ArgumentCount(v);
    if (n < 1 || n > 2) return Raise(v, "Faild to load act. Invalid arguments.");
    const std::string path = StringAt(v, 2);
    SQBool deferred = SQFalse;
    if (n == 2 && sq_gettype(v, 3) == OT_BOOL) sq_getbool(v, 3, &deferred);
    ScriptAPI* root = ScriptAPI::FindByRoot(v);
    // This check comes before anything is allocated, so a call from an unregistered VM builds
    // nothing.
    if (root == nullptr || !root->IsRegisteredIn(v)) return Raise(v, "Faild to load act. [" + path + "]");

    auto act = std::make_shared<LoadedAct>();
    // A failed load returns before the act is queued, so dropping the shared_ptr frees it.
    if (!act->data.LoadActFile(path.c_str(), false)) return Raise(v, "Faild to load act. [" + path + "]");
    ScriptAPI* owner = ScriptAPI::FindByEnvironment(v);
    // The act belongs to the calling environment's API when there is one and to the root API
    // otherwise; either way it is queued on the root.
    act->owner = owner != nullptr ? owner : root;
    // Queued while player is still null; until CreatePlayer runs, LoadedAct's overrides answer
    // E_FAIL or 0.
    root->QueueAct(act);

    act->data.ResolveResources(nullptr, deferred != SQFalse);
    // The act's environment is the table returned below, so the player is made without a VM
    // (which would give it a root-table environment first) and started here when the act says so.
    act->player = act->controller.CreatePlayer(nullptr);
    HSQUIRRELVM vm = root->vm;
    // The table is made in the root's VM, not in v, so it belongs to the root VM even when the
    // call comes from a script thread.
    act->table = Sqrat::Table(vm);
    act->player->Initialize(vm, &act->table, false);
    if (act->data.autostart) act->player->BeginStage(0);
    act->player->PrepareRender();
    // The table stays owned by act->table; the pushed copy plus "return 1" makes it the function's
    // result.
    sq_pushobject(v, act->table.GetObject());
    return 1;
}

// Only records a request on the API; nothing is cleared during this call. Any arguments are
// ignored.
SQInteger ClearAct(HSQUIRRELVM v) {
    ScriptAPI* api = ScriptAPI::FindByEnvironment(v);
    if (api == nullptr || !api->IsRegisteredIn(v)) return Raise(v, "Faild to libact::ClearAct. Invalid VM.");
    api->RequestClearActs();
    return 0;
}

SQInteger CaptureAct(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1 || sq_gettype(v, 2) != OT_TABLE)
        return Raise(v, "Faild to capture act. Invalid arguments.");
    bool isInstance = false;
    Player* player = PlayerOf(v, 2, &isInstance);
    if (!isInstance) return Raise(v, "Faild to capture act. Invalid arguments.");
    ScriptAPI* root = ScriptAPI::FindByRoot(v);
    ScriptAPI* env = ScriptAPI::FindByEnvironment(v);
    if (root == nullptr || env == nullptr || !root->IsRegisteredIn(v) || !env->IsRegisteredIn(v))
        return Raise(v, "Faild to capture act.");
    // A table whose "pl" is an instance with no live player passes every check and changes
    // nothing.
    if (player == nullptr) return 0;
    // The root records env, the caller's environment API, as the new owner of this player.
    root->SetOwnerOf(player, env);
    return 0;
}

SQInteger SetFocus(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return Raise(v, "Invalid arguments.");
    ScriptAPI* api = ScriptAPI::FindByEnvironment(v);
    if (api == nullptr || !api->IsRegisteredIn(v)) return Raise(v, "Faild to libact::SetFocus. Invalid VM.");
    if (sq_gettype(v, 2) != OT_TABLE) return Raise(v, "Faild to libact::SetFocus. Invalid args.");
    bool isInstance = false;
    // Only isInstance is used, so a table whose player is gone can still become the focus;
    // FocusedPlayer then finds no player and navigation does nothing.
    PlayerOf(v, 2, &isInstance);
    Sqrat::Object table = api->GetTable();
    // These cases return without an error and leave the previous focus in place.
    if (!isInstance || table.GetType() != OT_TABLE) return 0;
    Sqrat::detail::StackGuard guard(v);
    sq_pushobject(v, table.GetObject());
    sq_pushstring(v, "focus", -1);
    sq_push(v, 2);
    // Creates "focus" in the API table, or replaces it, with the argument table as its value;
    // SQFalse makes it a normal, non-static slot.
    sq_newslot(v, -3, SQFalse);
    return 0;
}

// Each navigation entry point differs only in the Player member it forwards to and the name used
// in its error text.
SQInteger OnNextItem(HSQUIRRELVM v) { return Navigate<&Player::OnNextItem>(v, "OnNextItem"); }
SQInteger OnPrevItem(HSQUIRRELVM v) { return Navigate<&Player::OnPrevItem>(v, "OnPrevItem"); }
SQInteger OnOK(HSQUIRRELVM v) { return Navigate<&Player::OnOK>(v, "OnOK"); }
SQInteger OnCancel(HSQUIRRELVM v) { return Navigate<&Player::OnCancel>(v, "OnCancel"); }
SQInteger OnNextPage(HSQUIRRELVM v) { return Navigate<&Player::OnNextPage>(v, "OnNextPage"); }
SQInteger OnPrevPage(HSQUIRRELVM v) { return Navigate<&Player::OnPrevPage>(v, "OnPrevPage"); }

SQInteger EnableSuspend(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return Raise(v, "Invalid arguments.");
    if (sq_gettype(v, 2) != OT_BOOL) return Raise(v, "Faild to libact::EnableSuspend. Invalid args.");
    SQBool enabled = SQFalse;
    sq_getbool(v, 2, &enabled);
    // The setting is static on Player, so it applies to every player, not only the focused one.
    Player::SetSuspendEnabled(enabled != SQFalse);
    return 0;
}

}  // namespace Act
