// The act content tests' set-up: the act back end on a recording device published as
// g_ActGraphics, the act binders with the content classes, a script VM, and (PackageContentTest)
// a mounted fixture package.
#pragma once

#include <gtest/gtest.h>
#include <squirrel.h>

#include <memory>
#include <string>
#include <vector>

#include "act/content/act_dx_zq_common.h"
#include "act/content/act_host.h"
#include "act/content/content_binders.h"
#include "act/content/resource.h"
#include "act/core/binder_registrations.h"
#include "act/core/tests/vm_fixture.h"
#include "framework/d3d9_resource.h"
#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"
#include "platform/gfx/format.h"
#include "platform/gfx/recording/recording_device.h"
#include "script/sqrat/sqrat.h"
#include "tools/writers/image_writers.h"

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

// A new resource of class T held by the returned reference alone (its self reference dropped).
template <class T>
std::shared_ptr<T> Fresh() {
    auto* r = new T();
    std::shared_ptr<Act::Resource> keep = r->SelfReference();
    r->Release();
    return std::static_pointer_cast<T>(keep);
}

// Takes over a resource handed out with its self reference (a clone): the returned reference is
// then the only one.
template <class T>
std::shared_ptr<T> Adopt(std::shared_ptr<Act::Resource> resource) {
    resource->Release();
    return std::static_pointer_cast<T>(resource);
}

class ContentTest : public ::testing::Test {
protected:
    ContentTest() : rec_(gfx::recording::CreateDevice(ContentParams())), act_(rec_.device) {
        previous_ = Act::g_ActGraphics;
        Act::g_ActGraphics = &act_;
        vm_ = script_.v;
    }
    ~ContentTest() override {
        CloseVm();
        Act::g_ActGraphics = previous_;
    }
    void CloseVm() {
        script_.Close();
        vm_ = nullptr;
    }
    std::string Exec(const std::string& source) { return script_.Exec(source); }
    std::string Eval(const std::string& expr) { return script_.Eval(expr); }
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
    acttest::Vm script_;
    HSQUIRRELVM vm_ = nullptr;
};

// A ContentTest with a package of files mounted and the framework's texture loader on the device.
class PackageContentTest : public ContentTest {
protected:
    void Mount(const std::vector<qvtools::PackageFile>& files) {
        dir_.Pack("qavrin.pak", files);
        ASSERT_TRUE(set_.Mount("qavrin.pak", &key_));
        ZQ4::SetPackageSet(&set_);
        ASSERT_TRUE(ZQ4::InitResourceFactory(rec_.device));
    }
    void TearDown() override {
        ZQ4::ShutdownResourceFactory();
        ZQ4::SetPackageSet(nullptr);
    }
    // An RGB PNG of that size.
    static std::vector<std::uint8_t> Png(std::uint32_t width, std::uint32_t height) {
        qvtools::PngSpec png;
        png.width = width;
        png.height = height;
        png.pixels.assign(std::size_t{width} * height * 3, 0x40);
        return qvtools::WritePNG(png);
    }

    qvtest::PackageFolder dir_;
    ZQ4::PackageSet set_;
    ZQ4::PackageKey key_ = qvtest::DevPublicKey();
};

}  // namespace acttest
