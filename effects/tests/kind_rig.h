// A task of one effect kind built directly on a record of the kind's defaults (changed by fields)
// in a group of its own, for the kinds' tests. Frame runs its update at a step; MoveTo moves the
// group's attachment.
#pragma once

#include <functional>
#include <memory>

#include "effects/core/effect_resource.h"
#include "effects/tests/effect_harness.h"

namespace qvtest {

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
