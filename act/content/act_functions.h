// The act functions of the "libact" table: load acts, let them go, move an act to another
// environment, choose the act that receives navigation input, forward navigation events, and allow
// or forbid suspending players. Each loaded act is an Act::LoadedAct in the root API's lists; its
// script table (what "LoadAct" returns) holds its player in "pl".
//
// Threads: the thread of the VM.
#pragma once

#include <squirrel.h>

#include "act/content/act_controller.h"
#include "act/content/act_data.h"
#include "act/content/player.h"
#include "act/content/script_api.h"

namespace Act {

// One act loaded by "LoadAct": its document, the controller over it, the act's script table and the
// player the controller made. Destroyed player first, then table, controller and document.
//
// The act keeps one reference to its table from before the player counted its baseline, so the
// player's count of references beyond its own answers 0 exactly when no script holds the table.
class LoadedAct final : public ActHolder {
public:
    LoadedAct() : controller(&data) {}

    HRESULT Update() override { return player ? player->Update() : E_FAIL; }
    HRESULT PrepareRender() override { return player ? player->PrepareRender() : E_FAIL; }
    HRESULT Draw(float x, float y) override { return player ? player->Draw(x, y) : E_FAIL; }
    int GetEnvReferenceCount() override { return player ? player->GetEnvReferenceCount() : 0; }
    const void* GetPlayer() const override { return player.get(); }

    ActData data;
    ActController controller;
    Sqrat::Object table;
    std::unique_ptr<Player> player;
};

SQInteger LoadAct(HSQUIRRELVM v);
SQInteger ClearAct(HSQUIRRELVM v);
SQInteger CaptureAct(HSQUIRRELVM v);
SQInteger SetFocus(HSQUIRRELVM v);
SQInteger OnNextItem(HSQUIRRELVM v);
SQInteger OnPrevItem(HSQUIRRELVM v);
SQInteger OnOK(HSQUIRRELVM v);
SQInteger OnCancel(HSQUIRRELVM v);
SQInteger OnNextPage(HSQUIRRELVM v);
SQInteger OnPrevPage(HSQUIRRELVM v);
SQInteger EnableSuspend(HSQUIRRELVM v);

}  // namespace Act
