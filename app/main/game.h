// The qavrin program: the single-instance lock, the program folder, the packages, the main window,
// init in its fixed order, the game thread, the window thread's pump and shutdown in order.
#pragma once
#include <squirrel.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/system.h"
#include "app/main/app_functions.h"
#include "app/main/app_state.h"
#include "app/main/clipboard.h"
#include "app/main/services.h"
#include "app/main/window_mode.h"
#include "platform/clock/clock.h"
#include "platform/input/input_devices.h"
#include "platform/input/input_events.h"
#include "platform/input/keyboard.h"
#include "platform/window/window.h"

namespace qavrin {

struct ProgramOptions {
    bool help = false;      // --help: the usage on stdout, nothing started
    bool log = false;
    int frames = -1;        // --frames N: quit after N update steps
    // --screenshot-at N[,N...] (repeatable): as if PrintScreen went down in each of these steps
    std::vector<int> screenshotAt;
    bool screenshotAtExit = false;  // --screenshot-at-exit: the same in the step that ends the game
    std::string inputEvents;  // --input-events FILE: pads to attach, events to push at given steps
    int effectProcessors = 0;  // --effect-processors N: the effects' job processors (0: the affinity mask's)
};

// False with a reason for an unknown option or a bad number.
bool ParseOptions(int argc, const char* const* argv, ProgramOptions* options, std::string* error);

// The options, one a line, as --help prints them.
extern const char* const kUsage;

// The boot script every game starts from.
inline constexpr const char* kBootScript = "data/script/boot_product.nut";

// What init and shutdown call of the other subsystems; the program's real ones by default, tests
// put recording ones in.
struct GameServices {
    std::function<bool(platform::Window*, int width, int height, bool vsync)> initGraphics;
    std::function<void()> shutdownGraphics;
    std::function<std::shared_ptr<ZQ4::IInput>()> createInput;
    std::function<std::shared_ptr<ZQ4::ISound>()> createSound;
    std::function<void()> installActHost;
    std::shared_ptr<IActScriptAPI> act;
    std::function<void(Sqrat::Table& varnok)> registerMap2D;
    std::shared_ptr<IEffectModule> effects;
};

// The program's services: the GL device for the window, the input service on the devices the
// window keeps, the sound service, the root act script API and the effects library with
// effectProcessors job processors (0: those of the affinity mask).
GameServices DefaultServices(std::shared_ptr<platform::InputDevices> devices, int effectProcessors = 0);

class Game {
public:
    Game(platform::Window* window, GameServices services, std::shared_ptr<platform::IClock> clock,
         ProgramOptions options);
    ~Game();

    // Window thread. False when the graphics device cannot be made or the boot script fails
    // (start-up ends); StartError() then names the cause.
    bool Init();
    const std::string& StartError() const { return startError_; }
    // Window thread: hands the GL context over and starts the game thread.
    void StartGameThread();
    // Window thread, after the pump ended.
    void Shutdown();

    // Window thread: one event of the main window.
    void OnWindowEvent(const platform::WindowEvent& event);
    // Before Init: the --input-events player; each update step hands its events to the window
    // thread.
    void SetInputEvents(std::shared_ptr<platform::InputEventPlayer> player) { inputEvents_ = std::move(player); }

    // The game thread's body (tests run it directly).
    void MainLoop();
    void UpdateFrame();
    // Hands the test aid's events of the step to the devices and waits until the input tick has
    // read them, so that the step itself sees them.
    void DeliverInputEvents(int step);
    bool RenderFrame();

    AppState& State() { return state_; }
    HSQUIRRELVM VM() const { return vm_; }
    WindowModeController& Modes() { return modes_; }
    // Called when the game thread leaves its loop (ends the window thread's pump in the program).
    std::function<void()> onLoopEnd;

private:
    void StoreWindowMode();
    void OnMouseMove(int x, int y);
    void OnTimer();

    platform::Window* window_;
    GameServices services_;
    std::shared_ptr<platform::IClock> clock_;
    ProgramOptions options_;
    AppState state_;
    ProgramModeDevice modeDevice_;
    WindowModeController modes_;
    AppFunctionContext functions_;
    std::shared_ptr<ZQ4::IInput> input_;
    std::shared_ptr<platform::InputEventPlayer> inputEvents_;
    std::shared_ptr<ZQ4::ISound> sound_;
    std::shared_ptr<Varnok::System> system_;
    HSQUIRRELVM vm_ = nullptr;
    std::thread gameThread_;
    // Shared with the clipboard reader the script functions hold.
    std::shared_ptr<ClipboardCache> clipboard_ = std::make_shared<ClipboardCache>();
    std::atomic<bool> storeQueued_{false};  // a StoreWindowMode task waits for the next step
    bool graphics_ = false;
    bool shutDown_ = false;
    std::string startError_;
    // Cursor auto-hide (window thread).
    int cursorCountdown_ = 0;
    int anchorX_ = -90;
    int anchorY_ = -90;
};

// The whole program; returns the exit code. programFolder is the folder of the executable.
int RunProgram(int argc, const char* const* argv, const std::filesystem::path& programFolder);

// The folder of the running executable; empty when it cannot be had.
std::filesystem::path ProgramFolder();

}  // namespace qavrin
