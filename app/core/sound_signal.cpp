// The sound signal's slots: each runs under the script guard, and one that fails is dropped.
#include "app/core/sound_signal.h"

#include <utility>

#include "app/core/script_guard.h"

namespace ZQ4 {

SoundSignal::Connection SoundSignal::Connect(Slot slot) {
    return signal_.connect_extended([slot = std::move(slot)](const Connection& self) {
        if (!Varnok::RunGuarded("a sound slot (it is disconnected)", nullptr, [&] { slot(self); }))
            self.disconnect();
    });
}

SoundSignal::Connection SoundSignal::Connect(std::function<void()> slot) {
    return Connect(Slot([slot = std::move(slot)](const Connection&) { slot(); }));
}

void SoundSignal::Fire() {
    signal_();
}

void SoundSignal::DisconnectAll() {
    signal_.disconnect_all_slots();
}

std::size_t SoundSignal::SlotCount() const {
    return signal_.num_slots();
}

}  // namespace ZQ4
