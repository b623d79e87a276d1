// Sparks, the point trail and the blur wash on the GL back end (llvmpipe through SDL's offscreen
// driver), with the library started as at start-up and a camera looking along Z at one world unit
// a pixel: a spark ribbon from its head colour to its tail colour, a point trail behind a moving
// attachment (white centre, clear edges), and the blur's wash reaching the target's corners.
// Without a GL context the tests skip, unless GFX_REQUIRE_GL=1.
#include <gtest/gtest.h>

#include <memory>

#include "effects/kinds/blur.h"
#include "effects/kinds/spark.h"
#include "effects/kinds/trail.h"
#include "effects/tests/effect_harness.h"
#include "effects/tests/gl/straight_spark.h"
#include "framework/tests/gl/gl_device_fixture.h"

namespace qvtest {
namespace {

constexpr int kSize = 32;
constexpr std::uint32_t kClear = 0xFF336699u;

int Alpha(std::uint32_t argb) {
    return static_cast<int>(argb >> 24);
}
int Green(std::uint32_t argb) {
    return static_cast<int>((argb >> 8) & 0xFF);
}
int Red(std::uint32_t argb) {
    return static_cast<int>((argb >> 16) & 0xFF);
}

class SparkTrailGlTest : public ZQ4::testing::GlDeviceFixture {
protected:
    void SetUp() override {
        StartDevice(kSize, "effects test");
        if (!device_ || HasFatalFailure()) return;
        ZQ4::g_DeviceContext->ResetStateCache();
        ZQ4::g_DeviceContext->SetZEnable(false);
        library_.Start();
        // World X to the right, Y up, looking along Z; pixel (16 + x, 16 - y).
        ZQ4::MATRIX ortho = ZQ4::MATRIX::Identity();
        ortho.m[0][0] = ortho.m[1][1] = 2.0f / kSize;
        ortho.m[2][2] = 0.0f;
        ortho.m[3][2] = 0.5f;
        library_.Camera()->SetViewProjection(ZQ4::MATRIX::Identity(), ortho);
        library_.Camera()->eye = {0, 0, -100};
        library_.Camera()->target = {0, 0, 0};
        target_ = ZQ4::CreateRenderTargetTexture(kSize, kSize);
        ASSERT_TRUE(target_);
        ASSERT_EQ(device_->SetRenderTarget(0, target_->GetSurface()), gfx::D3D_OK);
    }
    void TearDown() override {
        if (device_) {
            library_.Stop();
            target_.reset();
        }
        StopDeviceCheckingErrors();
    }
    ZQ4::testing::Pixels DrawOnce(Kv::tEftBase& task) {
        EXPECT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, kClear, 1.0f, 0), gfx::D3D_OK);
        task.OnDraw();
        return Read(target_->GetSurface());
    }

    EffectLibrary library_;
    std::shared_ptr<ZQ4::D3D9RenderTarget> target_;
};

TEST_F(SparkTrailGlTest, SparkRunsFromHeadToTailColour) {
    if (!device_) return;
    // A spark at birth flying along +X: head at x = 12, a point every 3 units behind it.
    StraightSpark spark(Kv::Color(0x00FF9600u), Kv::Color(0xFFFFFA70u));
    ASSERT_TRUE(spark.launched);
    const ZQ4::testing::Pixels p = DrawOnce(*spark.task);
    const std::uint32_t head = p.At(26, 16), tail = p.At(9, 16);
    EXPECT_GE(Alpha(head), 0xD0) << std::hex << head;  // nearly the opaque pale yellow head
    EXPECT_GE(Green(head), 0xE0) << std::hex << head;
    EXPECT_LE(Alpha(tail), 0x60) << std::hex << tail;  // towards the clear orange tail
    EXPECT_LE(Green(tail), 0xB8) << std::hex << tail;
    EXPECT_GE(Red(tail), 0xF0) << std::hex << tail;
    EXPECT_EQ(p.At(26, 22), kClear);  // beyond the half-width of 3
    EXPECT_EQ(p.At(31, 16), kClear);  // ahead of the head
}

TEST_F(SparkTrailGlTest, PointTrailFollowsAMovingAttachment) {
    if (!device_) return;
    Kv::EffectParams record = Kv::CreateEffectParams(9);
    SetField(record, "headWidth", 6);
    SetField(record, "tailWidth", 6);
    SetField(record, "blendMode", 0);
    SetField(record, "hold", -1);
    SetField(record, "fadeIn", 0);
    Kv::cEftGroup group(1, nullptr);
    Kv::tEftZanbbd task(&record, &group);
    task.Init();
    for (int f = 0; f <= 12; ++f) {
        group.attachment.offset = {-14.0f + 2.0f * f, 0, 0};
        task.SetStep(1.0f);
        task.Update();
    }
    const ZQ4::testing::Pixels p = DrawOnce(task);
    for (int x : {2, 12, 22}) {
        SCOPED_TRACE(x);
        EXPECT_GE(Alpha(p.At(x, 16)), 0xE0);  // white centre line behind the head
        EXPECT_EQ(p.At(x, 16) & 0xFFFFFFu, 0xFFFFFFu);
        EXPECT_LE(Alpha(p.At(x, 11)), 0x50);  // fading out towards the edges
    }
    EXPECT_EQ(p.At(29, 16), kClear);  // ahead of the head (x = 10)
    EXPECT_EQ(p.At(12, 4), kClear);   // beyond the edges
}

TEST_F(SparkTrailGlTest, BlurWashReachesTheCorners) {
    if (!device_) return;
    Kv::EffectParams record = Kv::CreateEffectParams(8);
    SetField(record, "layer1.texture", 0);
    SetField(record, "quadColour", 0xFF20C040u);
    SetField(record, "blendMode", 0);
    SetField(record, "hold", -1);
    SetField(record, "fadeIn", 0);
    Kv::cEftGroup group(1, nullptr);
    Kv::tEftBlur task(&record, &group);
    task.SetStep(1.0f);
    task.Update();
    const ZQ4::testing::Pixels p = DrawOnce(task);
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {16, 16}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_TRUE(ZQ4::testing::Near(p.At(x, y), 0xFF20C040u, 2)) << std::hex << p.At(x, y);
    }
}

}  // namespace
}  // namespace qvtest
