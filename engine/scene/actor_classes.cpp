// The fixed order of the actor and animation script classes.
#include "engine/scene/actor_classes.h"

#include <array>
#include <mutex>

#include "engine/scene/animation2d_property.h"
#include "engine/scene/animation_set2d.h"
#include "engine/scene/animation_set3d.h"

namespace Varnok {

namespace {

constexpr std::size_t kStepCount = static_cast<std::size_t>(ActorClassStep::kCount);

// Only these two entries are filled; every other step is an empty function, which
// RegisterActorClasses skips.
std::array<RegistrationFunction, kStepCount> Defaults() {
    std::array<RegistrationFunction, kStepCount> steps;
    steps[static_cast<std::size_t>(ActorClassStep::Animation2D)] = [](Sqrat::Table& table) {
        RegisterAnimation2DProperty(table);
        RegisterAnimationSet2D(table);
    };
    steps[static_cast<std::size_t>(ActorClassStep::AnimationSet3D)] = RegisterAnimationSet3D;
    return steps;
}

std::mutex g_mutex;
std::array<RegistrationFunction, kStepCount> g_steps = Defaults();

}  // namespace

void SetActorClassRegistration(ActorClassStep step, RegistrationFunction f) {
    const auto i = static_cast<std::size_t>(step);
    // An out-of-range value such as kCount is ignored.
    if (i >= kStepCount) return;
    std::lock_guard lock(g_mutex);
    g_steps[i] = std::move(f);
}

void ResetActorClassRegistrations() {
    std::lock_guard lock(g_mutex);
    g_steps = Defaults();
}

void RegisterActorClasses(Sqrat::Table& table) {
    std::array<RegistrationFunction, kStepCount> steps;
    {
        std::lock_guard lock(g_mutex);
        // The steps are copied under the lock and run after it is released. Registration then sees
        // one consistent set, and a step may call SetActorClassRegistration without a deadlock.
        steps = g_steps;
    }
    // Array order is the enum's order, so classes register in the declared sequence.
    for (const RegistrationFunction& step : steps)
        if (step) step(table);
}

void InstallActorClasses() {
    SetClassRegistration(ClassStep::Actor, RegisterActorClasses);
}

}  // namespace Varnok
