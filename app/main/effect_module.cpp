// The program's effect module: the effects library of effects/bridge.
#include "app/main/services.h"
#include "effects/bridge/effect_bridge.h"

namespace qavrin {

void EffectModule::Init(Sqrat::Table& effectTable) {
    Varnok::EffectModuleOptions options;
    options.processors = processors;
    Varnok::InitEffectModule(effectTable, options);
}

void EffectModule::Shutdown() {
    Varnok::ShutdownEffectModule();
}

}  // namespace qavrin
