// The effects library started for tests as the effect module starts it (Bramix, the core, the
// managers, the effect manager, a current camera), on whatever device the test has started (the
// recording device or GL). Draw calls are recorded through the harness's own hook and run by
// Render, as the engine's render slots run them. Also: effect resources made by the writer, and
// two test kinds on the task bases (a non-emitting one and an emitter) for the bases' tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effects/core/effect_core.h"
#include "effects/core/effect_manager.h"
#include "effects/core/task.h"
#include "effects/graphics/bramix.h"
#include "effects/graphics/camera.h"
#include "effects/graphics/graphics.h"
#include "effects/kinds/emitter.h"
#include "framework/d3d9_device_context.h"
#include "effects/graphics/tests/effects_gfx_fixture.h"
#include "tools/writers/effect_writer.h"

namespace qvtest {

struct RecordedDraw {
    std::uint8_t pass;
    std::uint16_t layer;
    std::uint32_t cameraMask;
    Kv::DrawFunction function;
    void* object;
};

inline std::vector<RecordedDraw>& RecordedDraws() {
    static std::vector<RecordedDraw> draws;
    return draws;
}

inline void RecordDraw(std::uint8_t pass, std::uint16_t layer, std::uint32_t mask, Kv::DrawFunction function,
                       void* object) {
    RecordedDraws().push_back({pass, layer, mask, function, object});
}

class EffectLibrary {
public:
    // Start-up order of the effect module; processors 0: the machine's. withBramix false: the
    // caller has started the Bramix layer (and stops it after Stop).
    void Start(int processors = 1, bool withBramix = true) {
        bramix_ = withBramix;
        if (bramix_) Bramix::StartBramix();
        Kv::EffectLibrarySettings settings;
        settings.processors = processors;
        Kv::CreateEffectCore(settings);
        Kv::CreateEffectManagers();
        Kv::CreateEffectManager();
        Kv::sGraphics::Instance()->drawHook = &RecordDraw;
        RecordedDraws().clear();
        camera_ = std::make_unique<Kv::tCamera>();
        Kv::sCamera::Instance()->SetCurrent(camera_.get());
    }
    // Shutdown order: groups killed, camera deleted, effect manager, managers, core, Bramix.
    void Stop() {
        if (Kv::sEffect* effects = Kv::sEffect::Instance())
            for (Kv::cEftGroup* group : effects->Groups()) group->Kill();
        camera_.reset();
        Kv::DestroyEffectManager();
        Kv::DestroyEffectManagers();
        Kv::DestroyEffectCore();
        if (bramix_) Bramix::ShutdownBramix();
        RecordedDraws().clear();
    }

    // One "Update" of the effect table: groups, the four passes, the draw list refilled.
    void Frame() {
        Kv::sEffect::Instance()->Update();
        Kv::sTask* tasks = Kv::sTask::Instance();
        tasks->SweepPass();
        tasks->SerialPass();
        tasks->LatePass();
        RecordedDraws().clear();
        tasks->DrawPass();
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }
    // Runs the recorded draw calls in recording order.
    void Render() {
        for (const RecordedDraw& d : RecordedDraws()) d.function(d.object);
    }

    Kv::tCamera* Camera() const { return camera_.get(); }

private:
    std::unique_ptr<Kv::tCamera> camera_;
    bool bramix_ = true;
};

// A loaded resource from a writer file that build fills; fails the test when it does not load.
inline std::shared_ptr<const Kv::cEftResChain> MakeEffect(const std::function<void(qvtools::EffectFile&)>& build) {
    qvtools::EffectFile file;
    build(file);
    auto resource = std::make_shared<Kv::cEftResChain>();
    const bool loaded = resource->Load(qvtools::WriteEffectFile(file));
    EXPECT_TRUE(loaded) << resource->Error();
    return resource;
}
// The effect manager's texture hook hands out one empty texture for every id but 0 (and but
// missing, a texture that is not loaded), so the texture paths are taken without texture files.
inline void HandOutPlaceholderTextures(std::uint32_t missing = 0) {
    static const auto placeholder = Bramix::CreateFileTexture(Bramix::CreateEmptyFileTextureData());
    static std::uint32_t notLoaded = 0;
    notLoaded = missing;
    Kv::sEffect::Instance()->textureHook = [](std::uint32_t id) -> const Bramix::CFileTexture* {
        return id != 0 && id != notLoaded ? placeholder.get() : nullptr;
    };
}
// Sets a numeric field; fails the test for an unknown field.
inline void SetField(Kv::EffectParams& record, const char* field, double value) {
    EXPECT_EQ(qvtools::SetEffectField(record, field, {value}), "");
}

// The library on a 64 x 64 recording device.
class EffectLibraryFixture : public EffectsGfxFixture {
protected:
    void SetUp() override {
        EffectsGfxFixture::SetUp();
        library_.Start(Processors(), false);
    }
    void TearDown() override {
        library_.Stop();
        EffectsGfxFixture::TearDown();
    }
    virtual int Processors() const { return 1; }

    // Groups coming and going while the frames run: each of `frames` frames requests `perFrame`
    // groups of the effect (placed at x = the frame, or at x = i within the frame; `added` may fit
    // each out), kills the oldest beyond `kept`, then updates and renders. `beforeEnd` runs after
    // the last frame; then the rest are killed and every group must be gone within four frames.
    struct Churn {
        int frames = 30;
        int perFrame = 1;
        std::size_t kept = 8;
        bool xByFrame = false;
    };
    void ChurnGroups(const std::shared_ptr<const Kv::cEftResChain>& effect, const Churn& churn,
                     const std::function<void(Kv::cEftGroup&)>& added = {},
                     const std::function<void()>& beforeEnd = {}) {
        std::vector<Kv::cEftGroup*> running;
        for (int frame = 0; frame < churn.frames; ++frame) {
            for (int i = 0; i < churn.perFrame; ++i) {
                const float x = static_cast<float>(churn.xByFrame ? frame : i);
                Kv::cEftGroup* g = Kv::sEffect::Instance()->req(effect, Kv::cAttachmentRot({x, 0, 0}, {}));
                ASSERT_NE(g, nullptr);
                if (added) added(*g);
                running.push_back(g);
            }
            while (running.size() > churn.kept) {
                running.front()->Kill();
                running.erase(running.begin());
            }
            library_.Frame();
            library_.Render();
        }
        if (beforeEnd) beforeEnd();
        for (Kv::cEftGroup* g : running) g->Kill();
        library_.Frames(4);
        EXPECT_TRUE(Kv::sEffect::Instance()->Groups().empty());
    }

    EffectLibrary library_;
};

// --- test kinds -----------------------------------------------------------------------------

// A non-emitting kind as the light kinds run: the base update, then the fade. Render sets up the
// material and counts.
class TestTask : public Kv::tEftBase {
public:
    using tEftBase::tEftBase;
    void Update() override {
        tEftBase::Update();
        UpdateFade();
    }
    std::uint8_t GetKind() const override { return static_cast<std::uint8_t>(GetParams()->Kind()); }
    void Render() override {
        ++renders;
        SetupMaterial(0);
    }
    int renders = 0;
};

class TestPrim : public Kv::cEftPrimBase {
public:
    // The task's own durations.
    void PickDurations() override {
        fadeIn = task->fadeIn;
        hold = task->hold;
        fadeOut = task->fadeOut;
        total = static_cast<std::int16_t>(fadeIn + hold + fadeOut);
    }
};

// An emitter with a pool of the record's size; each emission launches the record's count of
// primitives and notes the instance's age.
class TestEmitter : public Kv::tEftEmitBase {
public:
    TestEmitter(const Kv::EffectParams* record, Kv::cEftGroup* group)
        : tEftEmitBase(record, group), pool(record->U16(Kv::kEmitterPoolSize)) {
        for (TestPrim& p : pool) p.Bind(this);
    }
    std::uint8_t GetKind() const override { return static_cast<std::uint8_t>(GetParams()->Kind()); }
    std::int32_t GetLifetimeLimit() const override { return lifetimeLimit; }
    Kv::cEftPrimBase* GetPrim(std::uint16_t index) override { return index < pool.size() ? &pool[index] : nullptr; }
    bool Emit(Kv::cEftInsBase& instance) override {
        const bool go = tEftEmitBase::Emit(instance);
        emissions.push_back(instance.age);
        if (!go) return false;
        int left = GetParams()->U8(Kv::kEmitterPerEmission);
        for (TestPrim& p : pool) {
            if (left == 0) break;
            if (LaunchPrimitive(&p, instance)) --left;
        }
        return true;
    }

    std::vector<TestPrim> pool;
    std::int32_t lifetimeLimit = -1;
    std::vector<float> emissions;  // instance ages at the emissions
};

inline Kv::tEftBase* MakeTestTask(const Kv::EffectParams* record, Kv::cEftGroup* group) {
    return new TestTask(record, group);
}
inline Kv::tEftBase* MakeTestEmitter(const Kv::EffectParams* record, Kv::cEftGroup* group) {
    return new TestEmitter(record, group);
}

// While it lives, SHINE records make TestTask and PARTICLE and SPARK records TestEmitter.
class ScopedTestKinds {
public:
    ScopedTestKinds()
        : shine_(Kv::SetEffectTaskFactory(2, &MakeTestTask)),
          particle_(Kv::SetEffectTaskFactory(1, &MakeTestEmitter)),
          spark_(Kv::SetEffectTaskFactory(6, &MakeTestEmitter)) {}
    ~ScopedTestKinds() {
        Kv::SetEffectTaskFactory(2, shine_);
        Kv::SetEffectTaskFactory(1, particle_);
        Kv::SetEffectTaskFactory(6, spark_);
    }
    ScopedTestKinds(const ScopedTestKinds&) = delete;
    ScopedTestKinds& operator=(const ScopedTestKinds&) = delete;

private:
    Kv::EffectTaskFactory shine_, particle_, spark_;
};

}  // namespace qvtest
