/*
 * Carries out desktop requests from any thread. A process-wide State under one mutex holds the
 * opener program, the main window and the input devices; readers copy what they need out under the
 * lock and then work unlocked. Minimise and cursor changes are posted as tasks to the main window,
 * and only those tasks touch SDL cursors. Trashing goes through GIO, loaded with dlopen on first
 * use. Opening spawns the opener without a shell and leaves a detached thread to reap it.
 */
#include "platform/desktop/desktop.h"

#include <SDL.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/input/input_devices.h"
#include "platform/window/window.h"

// environ is passed to posix_spawnp so the opener inherits the program's environment.
extern char** environ;

namespace platform::desktop {

namespace {

// cursorHidden is atomic and read without the mutex, so CursorHeldHidden never waits on the other
// fields.
struct State {
    std::mutex mutex;
    std::string opener;
    Window* window = nullptr;
    std::shared_ptr<const InputDevices> devices;
    std::atomic<bool> cursorHidden{false};
};

State& GetState() {
    static State state;
    return state;
}

Window* MainWindow() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    return s.window;
}

// Returns a shared_ptr copy, so the devices stay alive while being read even if SetInputDevices
// replaces them meanwhile.
std::shared_ptr<const InputDevices> Devices() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    return s.devices;
}

// Window thread: SDL's cursor of a shape, made once and kept for the life of the process.
SDL_Cursor* CursorOf(SystemCursor cursor) {
    static constexpr std::array<SDL_SystemCursor, 12> kShapes = {
        SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_WAIT,
        SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_SIZENWSE,
        SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENS,
        SDL_SYSTEM_CURSOR_SIZEALL,  SDL_SYSTEM_CURSOR_NO,       SDL_SYSTEM_CURSOR_HAND,
    };
    static std::array<SDL_Cursor*, 12> made{};
    // Hidden comes before Arrow in SystemCursor, so it maps to -1 and yields nullptr, which the
    // posted task takes as hide; Arrow maps to 0 and Hand to 11.
    const int index = static_cast<int>(cursor) - static_cast<int>(SystemCursor::Arrow);
    if (index < 0 || index >= static_cast<int>(kShapes.size())) return nullptr;
    // Cursors are made on first use and cached in a static array without a lock; the only caller
    // is the task posted by SetSystemCursor. A failed creation leaves null, so the cursor is
    // hidden and the next call tries again.
    if (made[static_cast<std::size_t>(index)] == nullptr)
        made[static_cast<std::size_t>(index)] = SDL_CreateSystemCursor(kShapes[static_cast<std::size_t>(index)]);
    return made[static_cast<std::size_t>(index)];
}

}  // namespace

namespace {

// GIO and the GLib libraries under it (eight shared libraries) are loaded by the first call that
// trashes something, not at every start of the program.
struct Gio {
    void* (*fileForPath)(const char*) = nullptr;
    int (*trash)(void* file, void* cancellable, void** error) = nullptr;
    void (*freeError)(void*) = nullptr;
    void (*unref)(void*) = nullptr;
};

const Gio* LoadGio() {
    // The lambda runs once, as a static initialiser. A failed dlopen or a missing symbol leaves
    // loaded null for the rest of the process, with no retry. The library is never closed, so the
    // function pointers stay valid.
    static const Gio* loaded = [] () -> const Gio* {
        void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        // Static, so the returned pointer outlives the lambda.
        static Gio gio;
        gio.fileForPath = reinterpret_cast<void* (*)(const char*)>(dlsym(library, "g_file_new_for_path"));
        gio.trash = reinterpret_cast<int (*)(void*, void*, void**)>(dlsym(library, "g_file_trash"));
        gio.freeError = reinterpret_cast<void (*)(void*)>(dlsym(library, "g_error_free"));
        gio.unref = reinterpret_cast<void (*)(void*)>(dlsym(library, "g_object_unref"));
        if (!gio.fileForPath || !gio.trash || !gio.freeError || !gio.unref) return nullptr;
        return &gio;
    }();
    return loaded;
}

}  // namespace

bool MoveToTrash(const std::string& utf8Path) {
    const Gio* gio = LoadGio();
    if (gio == nullptr) return false;
    void* file = gio->fileForPath(utf8Path.c_str());
    if (file == nullptr) return false;
    void* error = nullptr;
    // g_file_trash returns nonzero on success. An error object, if one was set, is freed, and the
    // file object is released whatever the outcome.
    const int trashed = gio->trash(file, nullptr, &error);
    if (error != nullptr) gio->freeError(error);
    gio->unref(file);
    return trashed != 0;
}

bool OpenWithDesktop(std::string_view target) {
    if (target.empty() || target.front() == '-') return false;
    std::string program;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        // The opener name is copied under the lock so the spawn runs unlocked; an empty setting
        // means xdg-open.
        program = s.opener.empty() ? "xdg-open" : s.opener;
    }
    std::string argument(target);
    // argv needs mutable char pointers, hence the local string copies; the list ends with nullptr
    // as exec requires.
    std::vector<char*> argv = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    // The opener runs on its own; a waiting thread reaps it so that no zombie stays behind.
    std::thread([pid] {
        int status = 0;
        // Retries only when a signal interrupts waitpid; any other failure ends the thread.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

void SetOpener(const std::string& program) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    s.opener = program;
}

void SetMainWindow(Window* window) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    s.window = window;
}

void SetInputDevices(std::shared_ptr<const InputDevices> devices) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    s.devices = std::move(devices);
}

bool IsKeyDown(int dik) {
    if (dik <= 0 || dik > 0xFF) return false;
    const std::shared_ptr<const InputDevices> devices = Devices();
    if (!devices) return false;
    KeyBuffer keys{};
    devices->ReadKeys(&keys);
    // dik is limited to 1..255 above; a key counts as held when the high bit 0x80 of its entry is
    // set.
    return (keys[static_cast<std::size_t>(dik)] & 0x80) != 0;
}

bool IsMouseButtonDown(int button) {
    if (button < 0 || button > 4) return false;
    const std::shared_ptr<const InputDevices> devices = Devices();
    // Buttons 0 to 4 index MouseButtons, where the high bit marks a held button; without devices
    // every button reads as up.
    return devices && (devices->MouseButtons()[static_cast<std::size_t>(button)] & 0x80) != 0;
}

void MinimiseMainWindow() {
    Window* window = MainWindow();
    if (window == nullptr) return;
    // The window pointer is captured by the posted task, so the minimise may not have happened by
    // the time this returns.
    window->Post([window] { SDL_MinimizeWindow(static_cast<SDL_Window*>(window->NativeHandle())); });
}

void ShowMessage(const std::string& utf8Text) {
    MessageBoxRequest request;
    request.icon = MessageBoxIcon::None;
    request.text = utf8Text;
    Window* window = MainWindow();
    // Without a main window the box is shown unowned.
    request.owned = window != nullptr;
    ShowMessageBox(request, window);
}

void SetSystemCursor(SystemCursor cursor) {
    // Set before the window acts on it, so the window thread never shows a cursor hidden here.
    GetState().cursorHidden = cursor == SystemCursor::Hidden;
    Window* window = MainWindow();
    if (window == nullptr) return;
    // cursor is captured by value. A nullptr from CursorOf means Hidden, or a shape SDL could not
    // make, and in both cases the cursor is hidden.
    window->Post([cursor] {
        SDL_Cursor* shape = CursorOf(cursor);
        if (shape == nullptr) {
            SDL_ShowCursor(SDL_DISABLE);
            return;
        }
        SDL_SetCursor(shape);
        SDL_ShowCursor(SDL_ENABLE);
    });
}

bool CursorHeldHidden() { return GetState().cursorHidden; }

}  // namespace platform::desktop
