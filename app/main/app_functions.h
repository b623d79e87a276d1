// The application script functions of the game VM's root table: "ExitGame", "SetWindowMode",
// "SetWindowText", "GetFPS", "GetCount", "Sleep", "SkipRender", "GetResolution", "IsFullScreen",
// and the slot "isActiveWindow". They run on the game thread.
#pragma once
#include <squirrel.h>

#include <functional>
#include <string>
#include <vector>

#include "app/main/app_state.h"
#include "app/main/window_mode.h"
#include "platform/clock/clock.h"
#include "platform/window/window.h"

namespace qavrin {

struct AppFunctionContext {
    AppState* state = nullptr;
    WindowModeController* modes = nullptr;
    IModeDevice* device = nullptr;
    platform::IClock* clock = nullptr;
    // The caption (UTF-8); the program posts it to the window thread.
    std::function<void(const std::string&)> setTitle;
    // The display modes of the window's display, in the driver's order.
    std::function<std::vector<platform::DisplayMode>()> displayModes;
};

// ctx must outlive the VM's use of the functions.
void RegisterAppFunctions(HSQUIRRELVM v, AppFunctionContext* ctx);

}  // namespace qavrin
