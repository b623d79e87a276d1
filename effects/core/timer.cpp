// The frame timer's instance pointer.
#include "effects/core/timer.h"

namespace Kv {

sTimer::sTimer() {
    instance_ = this;
}

sTimer::~sTimer() {
    if (instance_ == this) instance_ = nullptr;
}

}  // namespace Kv
