// Creation order of the core services.
#include "effects/core/effect_core.h"

#include <memory>

#include "effects/core/logger.h"
#include "effects/core/random.h"
#include "effects/core/task.h"
#include "effects/core/timer.h"

namespace Kv {

namespace {
EffectLibrarySettings g_settings;
std::unique_ptr<cRandomPool> g_pool;
}  // namespace

// Settings are stored first; the created services are not kept here and are reached later through
// their Instance().
void CreateEffectCore(const EffectLibrarySettings& settings) {
    g_settings = settings;
    new sLogger(settings.logName);
    new sTimer;
    new sTask(settings.processors);
    g_pool = CreateRandomPool();
    SetRandomPool(g_pool.get());
}

void DestroyEffectCore() {
    // The pool is unregistered before the reset so no reader sees a freed pool; the remaining
    // services go in reverse creation order.
    SetRandomPool(nullptr);
    g_pool.reset();
    delete sTask::Instance();
    delete sTimer::Instance();
    delete sLogger::Instance();
}

const EffectLibrarySettings& EffectSettings() {
    return g_settings;
}

}  // namespace Kv
