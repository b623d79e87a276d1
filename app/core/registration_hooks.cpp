// Installed registration steps, run in their fixed order.
#include "app/core/registration_hooks.h"

#include <array>
#include <mutex>

#include "app/core/renderer_hook.h"

namespace Varnok {

namespace {

// One lock guards both step arrays and both factories; the getters return copies, so callers run
// them without holding it.
std::mutex g_mutex;
std::array<RegistrationFunction, static_cast<std::size_t>(ClassStep::kCount)> g_classSteps;
std::array<RegistrationFunction, static_cast<std::size_t>(FunctionStep::kCount)> g_functionSteps;
RendererFactory g_rendererFactory;
IMEFactory g_imeFactory;

template <class Steps>
void Run(const Steps& steps, Sqrat::Table& table) {
    // The steps run from a copy taken under the lock. A step may then call a setter without
    // deadlocking on the non-recursive mutex, and a concurrent setter cannot replace a function
    // while it runs.
    Steps copy;
    {
        std::lock_guard lock(g_mutex);
        copy = steps;
    }
    for (const auto& f : copy) {
        if (f) f(table);
    }
}

}  // namespace

void SetClassRegistration(ClassStep step, RegistrationFunction f) {
    std::lock_guard lock(g_mutex);
    // at throws std::out_of_range for a step outside the array, such as kCount itself.
    g_classSteps.at(static_cast<std::size_t>(step)) = std::move(f);
}

void SetFunctionRegistration(FunctionStep step, RegistrationFunction f) {
    std::lock_guard lock(g_mutex);
    g_functionSteps.at(static_cast<std::size_t>(step)) = std::move(f);
}

void RunClassRegistrations(Sqrat::Table& engineTable) {
    Run(g_classSteps, engineTable);
}

void RunFunctionRegistrations(Sqrat::Table& engineTable) {
    Run(g_functionSteps, engineTable);
}

void SetRendererFactory(RendererFactory factory) {
    std::lock_guard lock(g_mutex);
    g_rendererFactory = std::move(factory);
}

RendererFactory GetRendererFactory() {
    std::lock_guard lock(g_mutex);
    return g_rendererFactory;
}

void SetIMEFactory(IMEFactory factory) {
    std::lock_guard lock(g_mutex);
    g_imeFactory = std::move(factory);
}

IMEFactory GetIMEFactory() {
    std::lock_guard lock(g_mutex);
    return g_imeFactory;
}

void NullRendererManager::Render() {
    for (auto& f : preRender_) f();
}

void NullRendererManager::ConnectPreRender(std::function<void()> callable) {
    // An empty callable is dropped, so Render never calls an empty std::function, which would
    // throw std::bad_function_call.
    if (callable) preRender_.push_back(std::move(callable));
}

}  // namespace Varnok
