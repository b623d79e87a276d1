#include "app/main/game.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <future>
#include <thread>

#include "app/core/script_errors.h"
#include "app/core/script_guard.h"
#include "app/main/act_map2d_source.h"
#include "app/core/system_api.h"
#include "engine/scene/actor2d_classes.h"
#include "engine/scene/actor_classes.h"
#include "engine/scene/animation_controller_classes.h"
#include "engine/scene/camera.h"
#include "engine/scene/composite_sprite.h"
#include "engine/scene/map2d.h"
#include "engine/scene/renderer_manager.h"
#include "engine/scene/world2d.h"
#include "engine/input_sound/input_classes.h"
#include "engine/input_sound/input_service.h"
#include "engine/input_sound/sound_classes.h"
#include "engine/input_sound/sound_service.h"
#include "app/core/script_host.h"
#include "framework/d3d9_device.h"
#include "framework/d3d9_device_context.h"
#include "framework/package_set.h"
#include "net/session/network_node.h"
#include "net/session/network_table.h"
#include "net/session/node_sync.h"
#include "platform/gfx/gl/gl_device.h"
#include "platform/desktop/desktop.h"
#include "platform/lock/instance_lock.h"
#include "platform/log/log.h"
#include "platform/sound/sound.h"
#include "updater/file_install.h"
#include "app/main/main_loop.h"
#include "act/content/act_host.h"
#include "app/main/act_script_api.h"
#include "app/main/screenshot.h"
#include "script/sqrat/table.h"

namespace qavrin {

namespace {

constexpr const char* kInstanceName = "qavrin";
constexpr const char* kTitle = "qavrin";
constexpr int kCursorTicks = 10;         // 100 ms each
constexpr int kCursorTimerMs = 100;
constexpr int kCursorStillPixels = 10;

bool ParseCount(const char* text, int* out);

// Whole numbers separated by commas ("3" or "3,91"); nothing else.
bool ParseCountList(const std::string& text, std::vector<int>* out) {
    out->clear();
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        int value = 0;
        if (!ParseCount(text.substr(from, comma - from).c_str(), &value)) return false;
        out->push_back(value);
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

bool ParseCount(const char* text, int* out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0 || value > 1000000000L) return false;
    *out = static_cast<int>(value);
    return true;
}

gfx::Device* GLDevice() {
    auto device = ZQ4::GetDevice();
    return device ? device->GetD3DDevice().get() : nullptr;
}

// Start-up that cannot go on: one line naming the cause on stderr, with or without --log, for
// launchers and users alike; exit code 1.
int StartFailed(std::string cause) {
    std::replace(cause.begin(), cause.end(), '\n', ' ');
    std::fprintf(stderr, "qavrin: start-up failed: %s\n", cause.c_str());
    std::fflush(stderr);
    return 1;
}

// A start refused for the player to act on: the line first, since the box waits for a click and a
// launcher or a terminal must not wait with it; then the player's box, where a display can show
// it (without one the line says it all).
int RefuseStart(std::string cause, const char* caption, const char* text) {
    const int code = StartFailed(std::move(cause));
    if (!platform::HasDisplay()) return code;
    platform::MessageBoxRequest request;
    request.icon = platform::MessageBoxIcon::Error;
    request.caption = caption;
    request.text = text;
    platform::ShowMessageBox(request);
    return code;
}

// A new empty table stored in a plain slot of parent.
Sqrat::Table NewTableSlot(HSQUIRRELVM v, Sqrat::TableBase& parent, const char* name) {
    Sqrat::Table table(v);
    parent.Bind(name, table);
    return table;
}

// Start media the program must not run from (the installed copy keeps its saves beside it).
bool OnReadOnlyDisc(const std::filesystem::path& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    constexpr long kIso9660 = 0x9660;
    constexpr long kUdf = 0x15013346;
    return fs.f_type == kIso9660 || fs.f_type == kUdf;
}

}  // namespace

const char* const kUsage =
    "usage: qavrin [--log] [--frames N] [--screenshot-at N[,N...]]... [--screenshot-at-exit]\n"
    "              [--input-events FILE] [--effect-processors N]\n"
    "Runs the game of the packages in its own folder.\n"
    "  --help                   this text\n"
    "  --log                    the diagnostic log on stderr (also QAVRIN_LOG=1): compile errors,\n"
    "                           script errors with their call stacks, repeats counted (\"... again N\n"
    "                           times\" at the 10th, 100th, ... and at exit), files missing or refused,\n"
    "                           a package that does not mount, a device the game runs without,\n"
    "                           graphics and network failures; no progress lines, so a run where\n"
    "                           nothing goes wrong prints nothing. Without it only the first\n"
    "                           of each distinct uncaught script error (10 from one place), a\n"
    "                           script file CompileFile could not run, each mistake in the game's\n"
    "                           data (a missing image, a damaged file) and a failed start's cause print\n"
    "  --frames N               end cleanly after N update steps\n"
    "  --screenshot-at N[,N...] save a screenshot in each of these update steps\n"
    "  --screenshot-at-exit     save one in the update step that ends the game\n"
    "  --input-events FILE      attach virtual pads and push input events at given steps\n"
    "  --effect-processors N    the effects' job processors (0: those the process may run on)\n"
    "Exit code 0 when the game ends (itself, by --frames or by its window), 1 when start-up\n"
    "fails (the cause on stderr), 2 for a bad command line.\n";

bool ParseOptions(int argc, const char* const* argv, ProgramOptions* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--log") {
            options->log = true;
        } else if (arg == "--screenshot-at-exit") {
            options->screenshotAtExit = true;
        } else if (arg == "--input-events") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                if (error) *error = arg + " needs a file";
                return false;
            }
            options->inputEvents = argv[++i];
        } else if (arg == "--screenshot-at") {
            // Repeatable; each a step or a comma list of steps.
            std::vector<int> steps;
            if (i + 1 >= argc || !ParseCountList(argv[i + 1], &steps)) {
                if (error) *error = arg + " needs whole numbers separated by commas";
                return false;
            }
            options->screenshotAt.insert(options->screenshotAt.end(), steps.begin(), steps.end());
            ++i;
        } else if (arg == "--frames" || arg == "--effect-processors") {
            int* target = arg == "--frames" ? &options->frames : &options->effectProcessors;
            if (i + 1 >= argc || !ParseCount(argv[i + 1], target)) {
                if (error) *error = arg + " needs a whole number";
                return false;
            }
            ++i;
        } else {
            if (error) *error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

GameServices DefaultServices(std::shared_ptr<platform::InputDevices> devices, int effectProcessors) {
    GameServices s;
    s.initGraphics = [](platform::Window* window, int width, int height, bool vsync) {
        return ZQ4::InitGraphics(window, width, height, vsync);
    };
    s.shutdownGraphics = [] { ZQ4::ShutdownGraphics(); };
    s.createInput = [devices] { return ZQ4::Input::Create(devices); };
    s.createSound = [] { return ZQ4::Sound::Create(); };
    s.installActHost = [] {
        auto device = ZQ4::GetDevice();
        Act::InstallActHost(device ? device->GetD3DDevice() : nullptr);
    };
    s.act = std::make_shared<RootActScriptAPI>(RootScriptAPI());
    s.registerMap2D = [](Sqrat::Table& varnok) {
        Varnok::RegisterMap2D(varnok);
        Varnok::InstallActMap2DSource();  // "layer" values are the act library's chip map layers
    };
    auto effects = std::make_shared<EffectModule>();
    effects->processors = effectProcessors;
    s.effects = std::move(effects);
    return s;
}

Game::Game(platform::Window* window, GameServices services, std::shared_ptr<platform::IClock> clock,
           ProgramOptions options)
    : window_(window),
      services_(std::move(services)),
      clock_(clock ? std::move(clock) : std::make_shared<platform::SystemClock>()),
      options_(options),
      modes_(state_, modeDevice_, [this] {
          // Every task stores the mode current when it runs, so toggles that come faster than
          // update steps need one task between them, not one each.
          if (!system_ || storeQueued_.exchange(true)) return;
          Varnok::ConnectGroupTask(system_->GetUpdateSignal(), [this] {
              storeQueued_ = false;
              StoreWindowMode();
          });
      }) {}

Game::~Game() {
    if (!shutDown_) Shutdown();
}

bool Game::Init() {
    // Windows-only steps left out here: the "Japanese" C locale (script text is code page 932
    // throughout and converted by platform/text; the C locale keeps number formatting fixed), the
    // x87 control word (x86-64 computes in SSE) and the 1 ms timer period (Linux sleeps are fine
    // grained already).
    int refresh = 0;
    if (window_) refresh = window_->GetDesktopMode().refreshHz;
    const bool usable = IsVSyncRefreshRate(refresh);
    state_.vsyncUsable = usable;
    state_.vsyncActive = usable && !state_.halfRate.load();
    state_.screenWidth = state_.logicalWidth;
    state_.screenHeight = state_.logicalHeight;

    // Nothing draws without a device, so start-up ends here instead of running on without one.
    graphics_ = services_.initGraphics &&
                services_.initGraphics(window_, state_.screenWidth, state_.screenHeight, state_.vsyncActive.load());
    if (!graphics_) {
        startError_ = "the graphics device could not be made";
        platform::log::Write("start-up: %s", startError_.c_str());
        return false;
    }

    // A service that cannot start is replaced by one that does nothing.
    input_ = services_.createInput ? services_.createInput() : nullptr;
    if (!input_ || !input_->Init(window_ ? window_->NativeHandle() : nullptr, nullptr)) {
        platform::log::Write("start-up: no input service");
        input_ = std::make_shared<ZQ4::NullInput>();
    }
    sound_ = services_.createSound ? services_.createSound() : nullptr;
    if (!sound_ || !sound_->Init(window_ ? window_->NativeHandle() : nullptr)) {
        platform::log::Write("start-up: no sound device, the game runs silent");
        sound_ = std::make_shared<ZQ4::NullSound>();
    }

    // A new game's script errors are all first occurrences.
    Varnok::ResetScriptErrors();
    vm_ = Varnok::CreateScriptVM();

    functions_.state = &state_;
    functions_.modes = &modes_;
    functions_.device = &modeDevice_;
    functions_.clock = clock_.get();
    if (window_) {
        platform::Window* window = window_;
        functions_.setTitle = [window](const std::string& title) {
            window->Post([window, title] { window->SetTitle(title); });
        };
        functions_.displayModes = [window] { return window->GetDisplayModes(); };
    }
    RegisterAppFunctions(vm_, &functions_);

    // "GetClipboardString" reads the window thread's copy of the clipboard.
    if (window_) {
        clipboard_->Refresh(*window_);
        Varnok::SetClipboardReader([clipboard = clipboard_] { return clipboard->Text(); });
    }

    if (services_.installActHost) services_.installActHost();
    Sqrat::RootTable root(vm_);
    Sqrat::Table libact = NewTableSlot(vm_, root, "libact");
    if (services_.act) {
        services_.act->RegisterAPI(libact);
        services_.act->SetLoadPluginsFromMemory(true);
        services_.act->AddPluginFolder("data/plugin");
    }

    // The engine object registers the system functions, value classes and the renderer through
    // these hooks (the core library never reaches up to the scene layer itself).
    Varnok::InstallSystemAPI();
    Varnok::Renderer::InstallRenderer();
    Varnok::InstallCameras();
    Varnok::InstallSoundClasses();
    Varnok::InstallInputClasses();
    Varnok::InstallActorClasses();
    Varnok::InstallAnimationControllers();
    Varnok::InstallActor2DClasses();
    Varnok::InstallWorld2D();
    Varnok::InstallNetworkClasses();
    Varnok::InstallNetworkSync();
    Varnok::InstallNetworkTables();
    Sqrat::Table varnok = NewTableSlot(vm_, root, "varnok");
    system_ = Varnok::System::Create(clock_);
    Varnok::SetSystem(system_);
    system_->Init();
    Varnok::RegisterCompositionTargets(*system_);
    system_->SetInput(input_);
    system_->SetSound(sound_);
    system_->RegisterScriptAPI(varnok);
    system_->CreateRenderer(varnok);
    system_->SetWindow(window_ ? window_->NativeHandle() : nullptr);

    if (services_.registerMap2D) services_.registerMap2D(varnok);
    Sqrat::Table effect = NewTableSlot(vm_, varnok, "effect");
    if (services_.effects) services_.effects->Init(effect);

    // A game whose boot script fails is not there to run: start-up ends and its one line says so,
    // with the place. What the boot script dropped on the way (a script file it loaded that
    // failed) was reported before that line, so the cause is there.
    HSQOBJECT rootObject = root.GetObject();
    std::string why;
    if (!Varnok::RunStartScript(vm_, kBootScript, rootObject, &why)) {
        startError_ = std::string("the boot script ") + kBootScript + " " + why;
        return false;
    }
    return true;
}

void Game::StartGameThread() {
    if (auto* device = GLDevice()) device->ReleaseContext();
    gameThread_ = std::thread([this] { MainLoop(); });
}

void Game::MainLoop() {
    gfx::Device* device = GLDevice();
    if (device) device->AcquireContext();
    LoopSteps steps;
    steps.beginPass = [] {
        if (auto d = ZQ4::GetDevice()) d->ServiceCommands();
    };
    steps.update = [this] { UpdateFrame(); };
    steps.render = [this] { return RenderFrame(); };
    RunMainLoop(state_, *clock_, steps);
    if (device) device->ReleaseContext();
    if (onLoopEnd) onLoopEnd();
}

void Game::DeliverInputEvents(int step) {
    // The events go through the window thread (into the device state) and the input tick (into
    // the snapshot the step takes). Posted and left to run, a key pressed at one step and released
    // at the next could both be dispatched in one pump on a busy machine, and no tick would see the
    // key down. Each hop is waited for, with a limit, so a stuck thread delays a step but never
    // stops the game.
    constexpr auto kLimit = std::chrono::seconds(2);
    auto dispatched = std::make_shared<std::promise<void>>();
    std::future<void> done = dispatched->get_future();
    platform::Window* window = window_;
    window_->Post([player = inputEvents_, step, window, dispatched] {
        player->Push(step);
        // Queued tasks run after the pump's dispatch: this one after the events just pushed.
        window->Post([dispatched] { dispatched->set_value(); });
    });
    if (done.wait_for(kLimit) != std::future_status::ready) {
        platform::log::Write("input events of step %d: the window thread did not take them in time", step);
        return;
    }
    if (!system_) return;
    // A tick already running may have read the devices before the dispatch: wait for the next.
    const std::uint64_t first = system_->TickCount();
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (system_->TickCount() < first + 2) {
        if (std::chrono::steady_clock::now() >= until) {
            platform::log::Write("input events of step %d: no input tick in time", step);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Game::UpdateFrame() {
    const int step = state_.updateCount + 1;
    if (inputEvents_ && window_ && inputEvents_->HasEvents(step)) DeliverInputEvents(step);
    if (system_) system_->Update();
    // The act library runs scripts too (plug-ins, environments): nothing of it may end the loop.
    if (services_.act) Varnok::RunGuarded("the act library's update", vm_, [&] { services_.act->Update(); });
    ++state_.updateCount;

    if (options_.frames >= 0 && state_.updateCount >= options_.frames) state_.quitRequested = true;
    const bool printScreen = input_ && input_->IsKeyDown(platform::kDikSysRq);
    // A game that ends itself (a script's exit, --frames) at a step no test can know beforehand.
    const bool atExit = options_.screenshotAtExit && state_.quitRequested && !state_.exitScreenshotTaken;
    if (atExit) state_.exitScreenshotTaken = true;
    const auto& steps = options_.screenshotAt;
    const bool scheduled = atExit || std::find(steps.begin(), steps.end(), state_.updateCount) != steps.end();
    if (scheduled) {
        // The headless option makes its folder; PrintScreen itself still reports a missing one.
        std::error_code ec;
        std::filesystem::create_directory("ss", ec);
    }
    // One screenshot per press of PrintScreen, however long the key is held; every scheduled step,
    // next steps included, takes its own.
    if ((scheduled || (printScreen && state_.printScreenHeld == 0)) && Act::g_ActGraphics != nullptr) {
        std::string name;
        if (TakeScreenshot(*Act::g_ActGraphics, &name) == ScreenshotResult::Saved)
            platform::log::Write("screenshot saved as %s", name.c_str());
    }
    state_.printScreenHeld = printScreen ? state_.printScreenHeld + 1 : 0;
}

bool Game::RenderFrame() {
    std::lock_guard<std::mutex> lock(state_.renderMutex);
    if (services_.act) Varnok::RunGuarded("the act library's render", vm_, [&] { services_.act->PrepareRender(); });
    auto* device = GLDevice();
    auto& context = ZQ4::g_DeviceContext;
    if (context) context->ResetStateCache();
    if (!device || gfx::Failed(device->BeginScene())) {
        if (state_.vsyncActive.load()) clock_->SleepForMs(16);
        return false;
    }
    device->Clear(0, nullptr, gfx::D3DCLEAR_TARGET | gfx::D3DCLEAR_ZBUFFER | gfx::D3DCLEAR_STENCIL, 0, 1.0f, 0);
    if (system_) system_->Render();
    if (services_.act) {
        Varnok::RunGuarded("the act library's render", vm_,
                           [&] { services_.act->Render(state_.letterboxX, state_.letterboxY); });
    }
    if (!modeDevice_.IsWindowed() && context) {
        const float w = static_cast<float>(state_.screenWidth);
        const float h = static_cast<float>(state_.screenHeight);
        context->SetBlendMode(ZQ4::kBlendAlpha);
        if (state_.logicalWidth < state_.screenWidth) {
            const float f = (w - static_cast<float>(state_.logicalWidth)) * 0.5f;
            context->FillRect(0, 0, f, h);
            context->FillRect(w - f, 0, w, h);
        }
        if (state_.logicalHeight < state_.screenHeight) {
            const float g = (h - static_cast<float>(state_.logicalHeight)) * 0.5f;
            context->FillRect(0, 0, w, g);
            context->FillRect(0, h - g, w, h);
        }
    }
    device->EndScene();
    if (gfx::Failed(device->Present())) {
        if (auto d = ZQ4::GetDevice()) d->Reset();
        if (state_.vsyncActive.load()) clock_->SleepForMs(16);
    }
    return true;
}

void Game::StoreWindowMode() {
    if (!vm_) return;
    Sqrat::RootTable root(vm_);
    Sqrat::Object config = root.GetSlot("config_data");
    if (config.GetType() != OT_TABLE || !config.HasSlot("window_mode")) return;
    if (config.GetSlot("window_mode").IsNull()) return;
    Sqrat::Table(config).SetValue("window_mode", modeDevice_.IsWindowed());
    state_.vsyncActive = modeDevice_.IsVSync();
    Sqrat::Object save = root.GetSlot("SaveSystemConfig");
    if (!save.IsNull()) Varnok::RunGuarded("SaveSystemConfig", vm_, [&] { Sqrat::Function(root, save).Execute(); });
}

void Game::OnWindowEvent(const platform::WindowEvent& event) {
    using platform::WindowEventType;
    switch (event.type) {
        case WindowEventType::Close:
            if (window_) window_->RequestQuit();
            break;
        case WindowEventType::KeyDown:
            if ((event.modifiers & platform::kModAlt) != 0 && !event.repeat) {
                if (event.dik == platform::kDikReturn) modes_.Toggle();
                // Alt+F4 closes the window as the window system would.
                if (event.dik == platform::kDikF4 && window_) window_->RequestQuit();
            }
            break;
        case WindowEventType::FocusLost:
            // Focus loss leaves full screen, so the desktop is usable.
            if (!modeDevice_.IsWindowed()) modes_.Toggle();
            break;
        case WindowEventType::FocusGained:
        case WindowEventType::ClipboardChanged:
            if (window_) clipboard_->Refresh(*window_);
            break;
        case WindowEventType::MouseMove:
            OnMouseMove(event.x, event.y);
            break;
        case WindowEventType::Timer:
            OnTimer();
            break;
        default:
            break;
    }
}

void Game::OnMouseMove(int x, int y) {
    if (!window_) return;
    // A script's hide holds until the script sets a cursor shape again.
    if (platform::desktop::CursorHeldHidden()) return;
    if (cursorCountdown_ > 0) {
        cursorCountdown_ = kCursorTicks;
    } else if (!modeDevice_.IsWindowed()) {
        window_->SetCursorVisible(false);
    } else if (std::abs(x - anchorX_) < kCursorStillPixels && std::abs(y - anchorY_) < kCursorStillPixels) {
        window_->SetCursorVisible(false);
    } else {
        window_->StartTimer(kCursorTimerMs);
        cursorCountdown_ = kCursorTicks;
        window_->SetCursorVisible(true);
    }
}

void Game::OnTimer() {
    if (!window_) return;
    if (--cursorCountdown_ <= 0) {
        if (!window_->GetCursorPosition(&anchorX_, &anchorY_)) anchorX_ = anchorY_ = -90;
        window_->StopTimer();
        window_->SetCursorVisible(false);
    }
}

void Game::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    state_.quitRequested = true;
    if (gameThread_.joinable()) {
        gameThread_.join();
        if (auto* device = GLDevice()) device->AcquireContext();
    }
    Varnok::SummariseRepeatedScriptErrors();
    Varnok::SetClipboardReader(nullptr);
    if (services_.effects) services_.effects->Shutdown();
    if (services_.act) services_.act->Clear();
    if (system_) system_->Shutdown();
    Varnok::ClearCompositionTargets();
    if (vm_) {
        if (system_)
            system_->CloseVM(vm_);
        else
            sq_close(vm_);
        vm_ = nullptr;
    }
    Varnok::SetSystem(nullptr);
    system_.reset();
    // Script players are gone with the VM; the service stops its thread and lets the device go.
    if (sound_) sound_->Release();
    sound_.reset();
    if (services_.act) {
        services_.act->ClearVM();
        services_.act->Release();
    }
    if (graphics_ && services_.shutdownGraphics) services_.shutdownGraphics();
    graphics_ = false;
}

std::filesystem::path ProgramFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    return exe.parent_path();
}

int RunProgram(int argc, const char* const* argv, const std::filesystem::path& programFolder) {
    platform::log::InitFromCommandLine(argc, argv);
    ProgramOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "qavrin: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    platform::sound::QuietLibraryLogs();
    // Read before anything starts, so a bad file is reported at once.
    std::shared_ptr<platform::InputEventPlayer> inputEvents;
    if (!options.inputEvents.empty()) {
        platform::InputEventScript script;
        if (!platform::LoadInputEvents(options.inputEvents, &script, &error)) {
            std::fprintf(stderr, "qavrin: --input-events: %s\n", error.c_str());
            return 2;
        }
        inputEvents = std::make_shared<platform::InputEventPlayer>(std::move(script));
    }

    std::unique_ptr<platform::InstanceLock> lock;
    if (!programFolder.empty()) {
        const auto result = platform::InstanceLock::TryAcquire(kInstanceName, programFolder, &lock, &error);
        if (result != platform::InstanceLock::Result::Acquired) {
            if (result == platform::InstanceLock::Result::Error) {
                platform::log::Write("start-up: no single-instance lock: %s", error.c_str());
                return StartFailed("no single-instance lock: " + error);
            }
            return RefuseStart("the game or the updater already runs from " + programFolder.string(), "Error",
                               "ゲームまたはアップデーターが既に起動しています。");
        }
    }
    if (programFolder.empty() || OnReadOnlyDisc(programFolder)) {
        return RefuseStart(programFolder.empty() ? "the program's folder cannot be found"
                                                 : "the program runs from a disc; install it first",
                           "HDDから起動して下さい",
                           "本ソフトウェアの起動にはインストール作業が必要です。\n"
                           "詳しくは製品に付属のドキュメントをお読みください。");
    }
    // An update cut short is finished or undone first: the game never runs on a half-installed folder.
    const updater::RecoveryOutcome recovery = updater::RecoverInstall(programFolder, &error);
    if (recovery == updater::RecoveryOutcome::Failed) {
        platform::log::Write("start-up: an interrupted update cannot be completed: %s", error.c_str());
        return RefuseStart("an interrupted update cannot be completed: " + error, "Error",
                           "アップデートが完了していません。アップデーターを起動して下さい。");
    }
    // A link or file in the staging folder's place holds no update: the game starts and the log names it.
    if (recovery == updater::RecoveryOutcome::Blocked) platform::log::Write("start-up: %s", error.c_str());
    // Packages, INI files, "ss" and plug-ins are all relative to the program folder.
    if (::chdir(programFolder.c_str()) != 0) {
        platform::log::Write("start-up: cannot enter %s", programFolder.c_str());
        return StartFailed("cannot enter " + programFolder.string() + ": " + std::strerror(errno));
    }

    ZQ4::PackageSet packages;
    if (!ZQ4::MountGamePackages(packages, &error)) return StartFailed(error);

    auto devices = std::make_shared<platform::InputDevices>();
    platform::WindowOptions windowOptions;
    windowOptions.title = kTitle;
    windowOptions.className = kInstanceName;
    windowOptions.width = AppState::kLogicalWidth;
    windowOptions.height = AppState::kLogicalHeight;
    windowOptions.prepareSurface = [] { gfx::gl::PrepareWindowAttributes(); };
    auto window = platform::CreateMainWindow(windowOptions, &error);
    if (!window) {
        platform::log::Write("start-up: no window: %s", error.c_str());
        ZQ4::SetPackageSet(nullptr);
        return StartFailed("no window: " + error);
    }

    window->AttachInput(devices);
    // The script utilities minimise the window, show boxes over it and read its keys.
    platform::desktop::SetMainWindow(window.get());
    platform::desktop::SetInputDevices(devices);
    // The test aid's pads are there before the input service opens the pads.
    if (inputEvents && !inputEvents->AttachPads(&error)) {
        platform::log::Write("start-up: --input-events: %s", error.c_str());
        std::fprintf(stderr, "qavrin: --input-events: %s\n", error.c_str());
    }

    std::string startError;
    {
        Game game(window.get(), DefaultServices(devices, options.effectProcessors), nullptr, options);
        platform::Window* w = window.get();
        window->SetHandler([&game](const platform::WindowEvent& event) { game.OnWindowEvent(event); });
        game.onLoopEnd = [w] { w->RequestQuit(); };
        game.SetInputEvents(inputEvents);
        if (game.Init()) {
            game.StartGameThread();
            window->Run();
        } else {
            startError = game.StartError();
        }
        game.Shutdown();
        window->SetHandler(nullptr);
    }
    devices->ClosePads();
    inputEvents.reset();
    window->AttachInput(nullptr);
    platform::desktop::SetMainWindow(nullptr);
    platform::desktop::SetInputDevices(nullptr);
    window.reset();
    ZQ4::SetPackageSet(nullptr);
    return startError.empty() ? 0 : StartFailed(startError);
}

}  // namespace qavrin
