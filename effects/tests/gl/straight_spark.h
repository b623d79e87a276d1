// One spark of 8 points, 3 units wide each side, launched and laid along X from its head at x = 12
// back to x = -9, a point every 3 units, with its tail and head colours; the record changed by the
// test before the task is made. For the GL tests of the spark's drawing.
#pragma once

#include <functional>
#include <memory>

#include "effects/core/effect_group.h"
#include "effects/core/effect_params.h"
#include "effects/kinds/spark.h"
#include "effects/tests/effect_harness.h"

namespace qvtest {

struct StraightSpark {
    StraightSpark(Kv::Color tail, Kv::Color head,
                  const std::function<void(Kv::EffectParams&)>& more = nullptr)
        : record(Kv::CreateEffectParams(6)), group(1, nullptr) {
        for (const char* f : {"headWidthMin", "headWidthMax", "tailWidthMin", "tailWidthMax"})
            SetField(record, f, 3);
        SetField(record, "pointsMin", 8);
        SetField(record, "pointsMax", 8);
        SetField(record, "blendMode", 0);
        if (more) more(record);
        task = std::make_unique<Kv::tEftSpark>(&record, &group);
        task->Init();
        task->instances[0]->UpdateMatrix();
        launched = task->LaunchPrimitive(&task->pool[0], *task->instances[0]);
        if (!launched) return;
        Kv::cEftSparkPrim& s = task->pool[0];
        for (int j = 0; j < 8; ++j) s.points[j] = {12.0f - 3.0f * j, 0, 0};
        s.colours.a = tail;
        s.colours.b = head;
        task->updateCount = 1;
    }

    Kv::EffectParams record;
    Kv::cEftGroup group;
    std::unique_ptr<Kv::tEftSpark> task;
    bool launched = false;
};

}  // namespace qvtest
