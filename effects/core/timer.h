// Kv::sTimer: the frame timer. Nothing advances it, so every frame lasts 1/60 s and the step
// factor is 1: effects move one step per call of the script's "Update".
#pragma once

#include <cstdint>

namespace Kv {

class sTimer {
public:
    sTimer();
    virtual ~sTimer();
    sTimer(const sTimer&) = delete;
    sTimer& operator=(const sTimer&) = delete;

    static sTimer* Instance() { return instance_; }

    float GetFrameSeconds() const { return 1.0f / nominalRate_; }
    float StepFactor() const { return 1.0f; }

private:
    static inline sTimer* instance_ = nullptr;
    std::int16_t nominalRate_ = 60;
};

}  // namespace Kv
