// A PARTICLE task built directly on a record and a group of its own (size scale chosen), for the
// tests of the particle kind and its emitter shapes. Frame runs its update and serial pass at
// step 1; Launch starts pool particle i for the first instance.
#pragma once

#include <cstring>
#include <functional>
#include <memory>

#include "effects/core/effect_resource.h"
#include "effects/kinds/particle.h"
#include "effects/tests/effect_harness.h"

namespace qvtest {

inline void ExpectNear(const Kv::Vec3& a, const Kv::Vec3& b, float tolerance = 1e-3f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

struct ParticleRig {
    explicit ParticleRig(const std::function<void(Kv::EffectParams&)>& fields, float scale = 1.0f,
                         const Kv::cAttachmentRot& at = {})
        : record(Kv::CreateEffectParams(1)) {
        header = Kv::DefaultEffectHeader();
        std::memcpy(&header[16], &scale, 4);
        group = std::make_unique<Kv::cEftGroup>(1, &header);
        group->attachment = at;
        SetField(record, "poolSize", 1);
        if (fields) fields(record);
        task = std::make_unique<Kv::tEftParticle>(&record, group.get());
        task->Init();
    }
    void Frame() {
        task->SetStep(1.0f);
        task->Update();
        task->UpdateSerial();
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }
    Kv::cEftParticlePrim& Launch(int i = 0) {
        Kv::cEftParticlePrim& p = task->pool[i];
        task->instances[0]->UpdateMatrix();
        EXPECT_TRUE(task->LaunchPrimitive(&p, *task->instances[0]));
        return p;
    }
    Kv::cEftParticleIns& Instance(std::size_t i = 0) { return static_cast<Kv::cEftParticleIns&>(*task->instances[i]); }
    Kv::cEftParticlePrim& Particle(int i = 0) { return task->pool[i]; }
    int Busy() const {
        int n = 0;
        for (int i = 0; i < task->poolSize; ++i) n += task->pool[i].IsFree() ? 0 : 1;
        return n;
    }

    Kv::EffectHeader header;
    std::unique_ptr<Kv::cEftGroup> group;
    Kv::EffectParams record;
    std::unique_ptr<Kv::tEftParticle> task;
};

}  // namespace qvtest
