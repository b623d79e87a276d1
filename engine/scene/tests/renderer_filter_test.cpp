// The bloom filter: what "InitBloom" makes of its arguments, and the pass it draws on the recording
// back end, with what it restores afterwards.
#include "engine/scene/renderer_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/scene/render_target.h"
#include "engine/scene/tests/recording_scene_fixture.h"

namespace Varnok::Renderer {
namespace {

// Adds nothing to the recording fixture; it only names the filter tests.
class FilterTest : public testing::RecordingSceneFixture {};

// The plan's height follows the source's aspect ratio: 320 x 720 / 1280 = 180 and 100 x 480 / 640
// = 75. A request for 5 levels yields 3, and -1 or 0 yields 0 levels with a plan. Last arguments
// of 0.5 and 0.75 give k 2 and 4; 0.99, 0.995 and 0.0 give 1.
TEST_F(FilterTest, InitBloomLevelsSizesAndFactors) {
    struct Case {
        const char* source;  // how `src` is made
        const char* init;    // arguments after src
        int levels;          // -1: ignored, no plan
        int w0, h0;
        float k;
    } cases[] = {
        {"src.Create(1280, 720)", "320, 3, 1.0, 0.5, 1.0, 0.5", 3, 320, 180, 2.0f},
        {"src.Create(1280, 720)", "320, 5, 1.0, 0.5, 1.0, 0.99", 3, 320, 180, 1.0f},
        {"src.Create(1280, 720)", "320, 0, 1.0, 0.5, 1.0, 0.995", 0, 320, 180, 1.0f},
        {"src.Create(1280, 720)", "320, -1, 1.0, 0.5, 1.0, 0.0", 0, 320, 180, 1.0f},
        {"src.Create(640, 480)", "100, 2, 1.0, 0.5, 1.0, 0.75", 2, 100, 75, 4.0f},
        // Level 1 would be 1 x 0: the levels end where no texture can be made.
        {"src.Create(1280, 720)", "2, 3, 1.0, 0.5, 1.0, 0.5", 1, 2, 1, 2.0f},
        // No source size to take the aspect ratio from: no levels, and no division by zero.
        {"", "320, 3, 1.0, 0.5, 1.0, 0.5", -1, 0, 0, 0},
        {"src.Create(0, 0)", "320, 3, 1.0, 0.5, 1.0, 0.5", -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case reassigns the root slots `src` and `f`, so each runs on a new source and
        // filter.
        Run(std::string("src <- varnok.RenderTarget(); ") + c.source +
            "; f <- varnok.Filter(); f.InitBloom(src, " + c.init + ");");
        const Filter* filter = Get<Filter>("f");
        ASSERT_TRUE(filter);
        const BloomPlan* plan = filter->Plan();
        if (c.levels < 0) {
            EXPECT_EQ(plan, nullptr) << c.source << " / " << c.init;
            continue;
        }
        ASSERT_TRUE(plan) << c.init;
        EXPECT_EQ(plan->levels, c.levels) << c.init;
        EXPECT_EQ(plan->width, c.w0) << c.init;
        EXPECT_EQ(plan->height, c.h0) << c.init;
        EXPECT_FLOAT_EQ(plan->k, c.k) << c.init;
        // Every level has two targets, a and b, both sized w0 >> i by h0 >> i, e.g. 320 x 180, 160
        // x 90 and 80 x 45 for the first case.
        for (int i = 0; i < c.levels; ++i) {
            for (const auto& target : {filter->GetLevel(i).a, filter->GetLevel(i).b}) {
                ASSERT_TRUE(target) << c.init << " level " << i;
                EXPECT_EQ(target->GetImageWidth(), c.w0 >> i) << c.init << " level " << i;
                EXPECT_EQ(target->GetImageHeight(), c.h0 >> i) << c.init << " level " << i;
            }
        }
    }
    // Anything but a render target is ignored without an error.
    Run("f <- varnok.Filter(); f.InitBloom({}, 320, 3, 1.0, 0.5, 1.0, 0.5);");
    EXPECT_EQ(Get<Filter>("f")->Plan(), nullptr);
    EXPECT_NE(RunError("varnok.Filter().InitBloom(null, 320)"), "");
}

TEST_F(FilterTest, GaussianWeightsFollowTheVarianceAndSumToHalf) {
    for (float variance : {1.0f, 4.0f, 20.0f}) {
        // Only the variance changes between runs; the source, width and level count are fixed at
        // 1280 x 720, 320 and 3.
        const std::optional<BloomPlan> plan = PlanBloom(1280, 720, 320, 3, variance, 0, 0, 0);
        ASSERT_TRUE(plan);
        float sum = 0.0f;
        for (int i = 0; i < 8; ++i) {
            sum += plan->weights[static_cast<std::size_t>(i)];
            // Each weight against the first: exp(-0.5 (2i + 1)^2 / v) / exp(-0.5 / v).
            const float ratio =
                std::exp(-0.5f * static_cast<float>((2 * i + 1) * (2 * i + 1) - 1) / variance);
            // For variance 4 and i = 1 the ratio is exp(-0.5 x 8 / 4) = exp(-1), about 0.368.
            EXPECT_NEAR(plan->weights[static_cast<std::size_t>(i)] / plan->weights[0], ratio, 1e-5f)
                << variance << " " << i;
        }
        EXPECT_NEAR(sum, 0.5f, 1e-6f) << variance;
    }
}

// The bloom pass inside a render target's bracket, with states set beforehand that it must give
// back.
class BloomPassTest : public FilterTest {
protected:
    void Prepare(int levels) {
        // `screen` is connected at 0 with true and at 10 with false around the filter at 5, so the
        // pass runs inside the screen's bracket.
        Run("s <- varnok.renderer.CreateCommandSlot(\"main\");"
            "screen <- varnok.RenderTarget(); screen.Create(640, 360);"
            "screen.ConnectRenderSlot(s, 0, true); screen.ConnectRenderSlot(s, 10, false);"
            "src <- varnok.RenderTarget(); src.Create(1280, 720);"
            "f <- varnok.Filter(); f.InitBloom(src, 320, " +
            std::to_string(levels) +
            ", 2.0, 0.75, 1.0, 0.5);"
            "f.ConnectRenderSlot(s, 5);");
        filter_ = Get<Filter>("f");
        source_ = Get<RenderTarget>("src")->Texture();
        screen_ = Get<RenderTarget>("screen")->Texture();
        ZQ4::D3D9DeviceContext& ctx = *ZQ4::g_DeviceContext;
        // These states are set before the pass so that the checks afterwards can tell whether it
        // put them back.
        ctx.ResetStateCache();
        ctx.SetBlendMode(ZQ4::kBlendAdd);
        ctx.SetTextureFilter(1);
        device_->SetSamplerState(1, gfx::D3DSAMP_ADDRESSU, gfx::D3DTADDRESS_BORDER);
        device_->SetSamplerState(2, gfx::D3DSAMP_ADDRESSU, gfx::D3DTADDRESS_MIRROR);
        recorder_->Clear();
        // Where the pass drew and what the device held when it was done.
        manager_->FindSlot("main")->Connect(6, [this] {
            afterPass_ = CurrentTarget();
            for (std::uint32_t s = 0; s < 4; ++s) {
                std::shared_ptr<gfx::BaseTexture> t;
                device_->GetTexture(s, &t);
                boundAfter_[s] = Id(t.get());
            }
        });
        manager_->FindSlot("main")->Execute();
    }

    // Device ids of the built-in shaders at a table entry; the pixel shader is taken at index 0 of
    // its entry.
    static std::uint64_t VS(int entry) { return Id(ZQ4::BuiltinVertexShaders[entry]->Get().get()); }
    static std::uint64_t PS(int entry) { return Id(ZQ4::BuiltinPixelShaders[entry][0]->Get().get()); }
    static std::uint64_t Surface(const std::shared_ptr<ZQ4::D3D9RenderTarget>& t) {
        return Id(t->GetSurface().get());
    }
    static std::uint64_t Texture(const std::shared_ptr<ZQ4::D3D9RenderTarget>& t) {
        return Id(t->GetTexture().get());
    }

    Filter* filter_ = nullptr;
    std::shared_ptr<ZQ4::D3D9RenderTarget> source_, screen_;
    std::shared_ptr<gfx::Surface> afterPass_;
    std::uint64_t boundAfter_[4] = {};
};

TEST_F(BloomPassTest, ThreeLevelsBrightBlurAndCompositeThenRestores) {
    Prepare(3);
    const std::vector<gfx::recording::DrawRecord> draws = recorder_->Draws();
    // Ten draws: three bright passes, three x blurs, three y blurs and one composite.
    ASSERT_EQ(draws.size(), 10u);
    const BloomPlan& plan = *filter_->Plan();
    auto a = [&](int i) { return filter_->GetLevel(i).a; };
    auto b = [&](int i) { return filter_->GetLevel(i).b; };

    struct Pass {
        const char* what;
        std::uint64_t target, texture, vs, ps;
        std::uint32_t address, srcBlend, destBlend;
        float texW, texH;
    };
    const float w[3] = {320, 160, 80}, h[3] = {180, 90, 45};
    std::vector<Pass> expected;
    // Bright passes cascade: level 0 reads the source, and each later level reads the a target of
    // the level above.
    for (int i = 0; i < 3; ++i)
        expected.push_back({"bright", Surface(a(i)), Texture(i == 0 ? source_ : a(i - 1)), VS(5), PS(4),
                            gfx::D3DTADDRESS_CLAMP, gfx::D3DBLEND_SRCALPHA, gfx::D3DBLEND_INVSRCALPHA, w[i],
                            h[i]});
    // The x blur reads a and writes b; the y blur reads b and writes back into a, so each level's
    // result ends in a.
    for (int i = 0; i < 3; ++i)
        expected.push_back({"blur x", Surface(b(i)), Texture(a(i)), VS(6), PS(5), gfx::D3DTADDRESS_MIRRORONCE,
                            gfx::D3DBLEND_ONE, gfx::D3DBLEND_ZERO, w[i], h[i]});
    for (int i = 0; i < 3; ++i)
        expected.push_back({"blur y", Surface(a(i)), Texture(b(i)), VS(7), PS(6), gfx::D3DTADDRESS_MIRRORONCE,
                            gfx::D3DBLEND_ONE, gfx::D3DBLEND_ZERO, w[i], h[i]});
    expected.push_back({"composite", Surface(screen_), Texture(source_), VS(5), PS(9), gfx::D3DTADDRESS_CLAMP,
                        gfx::D3DBLEND_SRCALPHA, gfx::D3DBLEND_ONE, 640, 360});

    for (std::size_t d = 0; d < draws.size(); ++d) {
        const gfx::recording::DrawRecord& r = draws[d];
        const Pass& p = expected[d];
        SCOPED_TRACE(std::string(p.what) + " draw " + std::to_string(d));
        EXPECT_EQ(r.type, gfx::D3DPT_TRIANGLEFAN);
        EXPECT_EQ(r.primitiveCount, 2u);
        EXPECT_EQ(r.stride, 20u);
        // Four vertices of five floats (20 bytes, the stride checked above): clip-space corners at
        // ±1, z 0.1, and texture coordinates 0 or 1.
        const float quad[20] = {1, -1, 0.1f, 1, 1, -1, -1, 0.1f, 0, 1, -1, 1, 0.1f, 0, 0, 1, 1, 0.1f, 1, 0};
        ASSERT_EQ(r.vertices.size(), sizeof quad);
        EXPECT_EQ(std::memcmp(r.vertices.data(), quad, sizeof quad), 0);
        EXPECT_EQ(r.renderTarget, p.target);
        EXPECT_EQ(r.textures[0], p.texture);
        EXPECT_EQ(r.vertexShader, p.vs);
        EXPECT_EQ(r.pixelShader, p.ps);
        EXPECT_EQ(r.declaration, Id(ZQ4::BuiltinInputLayouts[0]->Get().get()));
        for (auto state : {gfx::D3DSAMP_ADDRESSU, gfx::D3DSAMP_ADDRESSV, gfx::D3DSAMP_ADDRESSW})
            EXPECT_EQ(r.samplerStates[0][state], p.address);
        EXPECT_EQ(r.samplerStates[0][gfx::D3DSAMP_MAGFILTER], gfx::D3DTEXF_LINEAR);
        EXPECT_EQ(r.renderStates[gfx::D3DRS_SRCBLEND], p.srcBlend);
        EXPECT_EQ(r.renderStates[gfx::D3DRS_DESTBLEND], p.destBlend);
        // vs register 12 holds the size of the target being drawn, e.g. 320 x 180 at level 0 and
        // 640 x 360 for the composite.
        EXPECT_EQ(r.vsConst[12][0], p.texW);
        EXPECT_EQ(r.vsConst[12][1], p.texH);
        // The nine bright and blur draws carry the eight weights in ps registers 8 and 9, four to
        // a register; the composite uses register 8 for its own values.
        if (d < 9) {
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(r.psConst[8 + i / 4][i % 4], plan.weights[static_cast<std::size_t>(i)]);
        }
        if (d < 3) {
            EXPECT_EQ(r.psConst[11][0], 1.0f);  // p2: the bright pass's alpha
            EXPECT_EQ(r.psConst[12][0], 0.5f);  // threshold
            EXPECT_EQ(r.psConst[12][1], 2.0f);  // k
        } else if (d < 6) {
            // The blur steps 16 texels' worth of the level, along x only: 16 / 320 = 0.05 at level
            // 0.
            EXPECT_EQ(r.psConst[10][0], 16.0f / w[d - 3]);
            EXPECT_EQ(r.psConst[10][1], 0.0f);
        } else if (d < 9) {
            EXPECT_EQ(r.psConst[10][0], 0.0f);
            // The y blur steps along y only: 16 / 180 at level 0.
            EXPECT_EQ(r.psConst[10][1], 16.0f / h[d - 6]);
        }
    }
    const gfx::recording::DrawRecord& composite = draws.back();
    EXPECT_EQ(composite.psConst[8][0], 0.75f);  // p1
    EXPECT_EQ(composite.psConst[8][1], 1.0f);
    EXPECT_EQ(composite.psConst[8][2], 0.5f);
    // The composite reads level i's a target at stage i + 1, each sampled linearly and clamped.
    for (int i = 0; i < 3; ++i) {
        const auto stage = static_cast<std::size_t>(i + 1);
        EXPECT_EQ(composite.textures[stage], Texture(a(i))) << i;
        for (auto state : {gfx::D3DSAMP_MAGFILTER, gfx::D3DSAMP_MINFILTER, gfx::D3DSAMP_MIPFILTER})
            EXPECT_EQ(composite.samplerStates[stage][state], gfx::D3DTEXF_LINEAR) << i;
        for (auto state : {gfx::D3DSAMP_ADDRESSU, gfx::D3DSAMP_ADDRESSV, gfx::D3DSAMP_ADDRESSW})
            EXPECT_EQ(composite.samplerStates[stage][state], gfx::D3DTADDRESS_CLAMP) << i;
    }

    // Given back: the target, the blend mode, the sampler-0 filter, and each of samplers 0-2
    // addressed in U, V and W as it was addressed in U. The stages it bound are empty.
    EXPECT_EQ(afterPass_, screen_->GetSurface());
    EXPECT_EQ(ZQ4::g_DeviceContext->GetBlendMode(), ZQ4::kBlendAdd);
    EXPECT_EQ(ZQ4::g_DeviceContext->GetTextureFilter(), 1);
    EXPECT_EQ(device_->State().samplerStates[0][gfx::D3DSAMP_MAGFILTER], gfx::D3DTEXF_POINT);
    // Sampler 0 was not set in Prepare, so it is expected at wrap; samplers 1 and 2 keep the
    // border and mirror set there in U.
    const std::uint32_t address[3] = {gfx::D3DTADDRESS_WRAP, gfx::D3DTADDRESS_BORDER,
                                      gfx::D3DTADDRESS_MIRROR};
    for (std::uint32_t s = 0; s < 3; ++s)
        for (auto state : {gfx::D3DSAMP_ADDRESSU, gfx::D3DSAMP_ADDRESSV, gfx::D3DSAMP_ADDRESSW})
            EXPECT_EQ(device_->State().samplerStates[s][state], address[s]) << s;
    // Stages 0-3 were all empty when the probe ran.
    for (std::uint64_t bound : boundAfter_) EXPECT_EQ(bound, 0u);
}

TEST_F(BloomPassTest, NoLevelsCompositesTheSourceWithTheBlurShader) {
    Prepare(0);
    const std::vector<gfx::recording::DrawRecord> draws = recorder_->Draws();
    // With no levels the pass is one draw from the source onto the screen, using the pixel shader
    // that the y blur uses with levels.
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].renderTarget, Surface(screen_));
    EXPECT_EQ(draws[0].textures[0], Texture(source_));
    EXPECT_EQ(draws[0].vertexShader, VS(5));
    EXPECT_EQ(draws[0].pixelShader, PS(6));
    EXPECT_EQ(afterPass_, screen_->GetSurface());
}

TEST_F(FilterTest, UninitialisedFilterDrawsNothingAndConnectionsFollowTheFilter) {
    Run("a <- varnok.renderer.CreateCommandSlot(\"a\"); b <- varnok.renderer.CreateCommandSlot(\"b\");"
        "f <- varnok.Filter(); f.ConnectRenderSlot(a, 0);");
    auto a = manager_->FindSlot("a"), b = manager_->FindSlot("b");
    a->Execute();
    // A filter without InitBloom makes no device calls, though its connection is kept.
    EXPECT_TRUE(recorder_->CallStrings().empty());
    EXPECT_EQ(a->ConnectionCount(), 1u);
    // Connecting again moves the connection from `a` to `b`; it does not add a second one.
    Run("f.ConnectRenderSlot(b, 3);");
    EXPECT_EQ(a->ConnectionCount(), 0u);
    EXPECT_EQ(b->ConnectionCount(), 1u);
    // Destroying the filter removes its connection from the slot.
    Run("f = null;");
    EXPECT_EQ(b->ConnectionCount(), 0u);
}

}  // namespace
}  // namespace Varnok::Renderer
