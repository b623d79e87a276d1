// The act content tests' set-up: the act back end on a recording device published as
// g_ActGraphics, the act binders with the content classes, and a script VM.
#pragma once

#include <gtest/gtest.h>
#include <squirrel.h>

#include <memory>
#include <string>

#include "act/content/act_dx_zq_common.h"
#include "act/content/act_host.h"
#include "act/content/content_binders.h"
#include "act/core/binder_registrations.h"
#include "platform/gfx/format.h"
#include "platform/gfx/recording/recording_device.h"
#include "script/sqrat/sqrat.h"

namespace acttest {

inline gfx::D3DPRESENT_PARAMETERS ContentParams(std::uint32_t width = 64, std::uint32_t height = 32) {
    gfx::D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    return pp;
}

// Binders of the content classes for the object's lifetime.
class ContentBinders {
public:
    ContentBinders() {
        Act::InstallContentBinderSteps();
        Act::RegisterActBinders();
    }
    ~ContentBinders() {
        Act::UnregisterActBinders();
        Act::ResetBinderSteps();
    }
};

class ContentTest : public ::testing::Test {
protected:
    ContentTest() : rec_(gfx::recording::CreateDevice(ContentParams())), act_(rec_.device) {
        previous_ = Act::g_ActGraphics;
        Act::g_ActGraphics = &act_;
        vm_ = sq_open(1024);
    }
    ~ContentTest() override {
        CloseVm();
        Act::g_ActGraphics = previous_;
    }
    void CloseVm() {
        if (vm_ != nullptr) sq_close(vm_);
        vm_ = nullptr;
    }
    // Runs statements with the root table as this; "" or the error text.
    std::string Exec(const std::string& source) {
        Sqrat::Script s(vm_);
        std::string error;
        if (!s.CompileString(source, error, "test") || !s.Run(error)) return error;
        return {};
    }
    // The string form of an expression, or "error: <text>".
    std::string Eval(const std::string& expr) {
        const std::string error = Exec("try { local r = (" + expr +
                                       "); ::__result <- (r == null ? \"null\" : r.tostring()); } "
                                       "catch (e) { ::__result <- \"error: \" + e; }");
        if (!error.empty()) return "run failed: " + error;
        std::string out;
        Sqrat::RootTable(vm_).GetValue("__result", out);
        return out;
    }
    // A managed texture filled with bytes (A8R8G8B8 unless told).
    Act::TexturePtr Texture(std::uint32_t w, std::uint32_t h, gfx::D3DFORMAT format = gfx::D3DFMT_A8R8G8B8,
                            std::uint8_t seed = 1) {
        Act::TexturePtr t = act_.CreateTexture(w, h, format, gfx::D3DPOOL_MANAGED, 0, 1);
        int pitch = 0;
        auto bits = act_.LockTexture(t, 0, nullptr, 0, &pitch);
        if (bits) {
            auto* p = static_cast<std::uint8_t*>(bits.get());
            gfx::D3DSURFACE_DESC desc{};
            gfx::AsTexture(t.Get())->GetLevelDesc(0, &desc);
            const std::size_t size = std::size_t{gfx::RowCount(format, h)} * static_cast<std::size_t>(pitch);
            for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(seed + i * 7);
        }
        return t;
    }

    ContentBinders binders_;
    gfx::recording::RecordingDevice rec_;
    Act::CActDX_ZQCommon act_;
    Act::IGraphics* previous_ = nullptr;
    HSQUIRRELVM vm_ = nullptr;
};

}  // namespace acttest
