// Shows the main window for a few seconds, clearing it through a GL context in changing colours,
// and prints what the window system gave. Manual check: xvfb-run build/dev/tests/qv_window_demo
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "platform/window/window.h"

int main(int argc, char** argv) {
    // A non-numeric argument gives 0 seconds, so the loop draws no frame.
    int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    std::string error;
    auto window = platform::CreateMainWindow(platform::WindowOptions{}, &error);
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", error.c_str());
        return 1;
    }
    // NativeHandle is the SDL window here, which the GL context attaches to.
    auto* sdl = static_cast<SDL_Window*>(window->NativeHandle());
    SDL_GLContext gl = SDL_GL_CreateContext(sdl);
    if (gl == nullptr) {
        std::fprintf(stderr, "no GL context: %s\n", SDL_GetError());
        return 1;
    }
    using ClearColor = void (*)(float, float, float, float);
    using Clear = void (*)(unsigned);
    using GetString = const unsigned char* (*)(unsigned);
    using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
    // GL entry points are looked up through SDL once a context is current.
    auto clearColor = reinterpret_cast<ClearColor>(SDL_GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<Clear>(SDL_GL_GetProcAddress("glClear"));
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    auto readPixels = reinterpret_cast<ReadPixels>(SDL_GL_GetProcAddress("glReadPixels"));

    int w = 0, h = 0;
    window->GetClientSize(&w, &h);
    platform::DisplayMode desktop = window->GetDesktopMode();
    std::printf("driver %s, window %dx%d, display %dx%d@%d, %zu modes, display present: %s\n",
                SDL_GetCurrentVideoDriver(), w, h, desktop.width, desktop.height, desktop.refreshHz,
                window->GetDisplayModes().size(), platform::HasDisplay() ? "yes" : "no");
    // 0x1F02 is GL_VERSION, as the window test labels it; both strings come from the current
    // context.
    std::printf("GL %s / %s\n", getString(0x1F02), getString(0x1F01));

    int frames = 0;
    // Close requests quit, which makes the next PumpEvents return false and ends the loop.
    window->SetHandler([&](const platform::WindowEvent& e) {
        if (e.type == platform::WindowEventType::Close) window->RequestQuit();
        if (e.type == platform::WindowEventType::KeyDown) std::printf("key dik 0x%02X\n", e.dik);
    });
    Uint32 end = SDL_GetTicks() + static_cast<Uint32>(seconds) * 1000;
    unsigned char pixel[4] = {};
    // PumpEvents(0) does not wait, so the frame pace comes from the delay below; either a quit or
    // the deadline stops drawing.
    while (window->PumpEvents(0) && SDL_GetTicks() < end) {
        // t climbs from 0 to just under 1 every 120 frames: frame 60 gives t 0.5 and the colour
        // 0.5, 0.25, 0.5.
        float t = static_cast<float>(frames % 120) / 120.0f;
        clearColor(t, 0.25f, 1.0f - t, 1.0f);
        clear(0x4000 /* GL_COLOR_BUFFER_BIT */);
        // Read before the swap, the centre pixel is the colour just cleared.
        readPixels(w / 2, h / 2, 1, 1, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, pixel);
        SDL_GL_SwapWindow(sdl);
        ++frames;
        SDL_Delay(16);
    }
    std::printf("%d frames, last centre pixel %d %d %d\n", frames, pixel[0], pixel[1], pixel[2]);
    // The context is deleted while the window still exists; the window goes at return.
    SDL_GL_DeleteContext(gl);
    return 0;
}
