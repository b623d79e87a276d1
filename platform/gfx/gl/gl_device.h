// The OpenGL 3.3 core (+ ARB_clip_control) back end in an SDL2 window. The window is passed as an
// opaque pointer (an SDL_Window* made with SDL_WINDOW_OPENGL); nothing above platform/ sees SDL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gfx/device.h"

namespace gfx::gl {

// Sets the SDL GL attributes the device needs (3.3 core, double buffer, no window depth
// buffer). Call after SDL_Init(SDL_INIT_VIDEO) and before creating the window.
void PrepareWindowAttributes();

// The desktop mode of display 0 (format X8R8G8B8). False when SDL video is not initialised.
bool QueryAdapterDisplayMode(D3DDISPLAYMODE* mode);

// Creates the context for the window and the device; the calling thread becomes the GL thread.
// Back buffer width or height 0 means the window's drawable size. Null with a reason on failure.
std::shared_ptr<Device> CreateDevice(void* sdlWindow, const D3DPRESENT_PARAMETERS& params,
                                     DeviceOptions options = {}, std::string* error = nullptr);

}  // namespace gfx::gl

namespace gfx::gl {

// GL errors seen since the last call (tests fail on any).
std::uint32_t TakeErrorCount(Device& device);
// Reads the window's framebuffer as GL has it (row 0 at the bottom), RGBA bytes (tests).
bool ReadWindowPixels(Device& device, int x, int y, int w, int h, std::uint8_t* rgba);

}  // namespace gfx::gl
