// The act host the content fuzz targets read through: content binders registered and the graphics
// back end on a recording device. One per process.
#pragma once

#include "act/content/act_dx_zq_common.h"
#include "act/content/act_host.h"
#include "act/content/content_binders.h"
#include "act/core/binder_registrations.h"
#include "platform/gfx/recording/recording_device.h"

namespace actfuzz {

struct Host {
    Host() : rec(gfx::recording::CreateDevice()), act(rec.device) {
        Act::InstallContentBinderSteps();
        Act::RegisterActBinders();
        Act::g_ActGraphics = &act;
    }
    gfx::recording::RecordingDevice rec;
    Act::CActDX_ZQCommon act;
};

}  // namespace actfuzz
