// Rigs for the kinds' tests. SoloTask: a task of one drawn kind over its default record (changed
// by the test) in a group of its own, with the decoding of recorded vertices that start with a
// position and R, G, B, A colour bytes. KindRig: the same built on a record of the kind's defaults
// changed by fields; Frame runs its update at a step, MoveTo moves the group's attachment.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "effects/core/effect_group.h"
#include "effects/core/effect_params.h"
#include "effects/core/effect_resource.h"
#include "effects/tests/effect_harness.h"
#include "platform/gfx/recording/recording_device.h"

namespace qvtest {

template <class T, int Kind>
struct SoloTask {
    explicit SoloTask(const std::function<void(Kv::EffectParams&)>& more = nullptr,
                      const std::function<void(std::array<std::uint8_t, Kv::kEffectHeaderSize>&)>& head = nullptr)
        : record(Kv::CreateEffectParams(Kind)), header(Kv::DefaultEffectHeader()) {
        if (more) more(record);
        if (head) head(header);
        group = std::make_unique<Kv::cEftGroup>(1, &header);
        task = std::make_unique<T>(&record, group.get());
        task->Init();
    }
    void Updates(int n) {
        for (int i = 0; i < n; ++i) {
            task->SetStep(1.0f);
            task->Update();
        }
    }
    // Emitting kinds: the update and the serial pass (primitive jobs) at step 1.
    void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            task->SetStep(1.0f);
            task->Update();
            task->UpdateSerial();
        }
    }

    Kv::EffectParams record;
    std::array<std::uint8_t, Kv::kEffectHeaderSize> header;
    std::unique_ptr<Kv::cEftGroup> group;
    std::unique_ptr<T> task;
};

// A vertex of position (x, y, z), colour bytes R, G, B, A and up to ten floats after them.
struct PlainVertex {
    float x, y, z;
    std::uint8_t rgba[4];
    float more[10];
};

inline std::vector<PlainVertex> DecodePlain(const gfx::recording::DrawRecord& d) {
    const std::size_t count = d.stride >= 16 ? d.vertices.size() / d.stride : 0;
    std::vector<PlainVertex> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = d.vertices.data() + i * d.stride;
        std::memcpy(&out[i].x, p, 12);
        std::memcpy(out[i].rgba, p + 12, 4);
        std::memcpy(out[i].more, p + 16, std::min<std::size_t>(d.stride - 16, sizeof out[i].more));
    }
    return out;
}


template <class TaskType, int Kind>
struct KindRig {
    explicit KindRig(const std::function<void(Kv::EffectParams&)>& fields = nullptr)
        : record(Kv::CreateEffectParams(Kind)) {
        header = Kv::DefaultEffectHeader();
        group = std::make_unique<Kv::cEftGroup>(1, &header);
        if (fields) fields(record);
        task = std::make_unique<TaskType>(&record, group.get());
        task->Init();
    }
    void Frame(float step = 1.0f) {
        task->SetStep(step);
        task->Update();
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }
    void MoveTo(const Kv::Vec3& p) { group->attachment.offset = p; }

    Kv::EffectHeader header;
    std::unique_ptr<Kv::cEftGroup> group;
    Kv::EffectParams record;
    std::unique_ptr<TaskType> task;
};

}  // namespace qvtest
