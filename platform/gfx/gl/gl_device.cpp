#include "platform/gfx/gl/gl_device.h"

namespace gfx::gl {

void PrepareWindowAttributes() {}

bool QueryAdapterDisplayMode(D3DDISPLAYMODE*) { return false; }

std::shared_ptr<Device> CreateDevice(void*, const D3DPRESENT_PARAMETERS&, DeviceOptions, std::string* error) {
    if (error) *error = "not built yet";
    return nullptr;
}

}  // namespace gfx::gl
