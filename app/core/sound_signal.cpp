// The sound signal's slots: each runs shielded, a throwing one is dropped.
#include "app/core/sound_signal.h"

#include <exception>
#include <utility>

#include "platform/log/log.h"

namespace ZQ4 {

SoundSignal::Connection SoundSignal::Connect(Slot slot) {
    return signal_.connect_extended([slot = std::move(slot)](const Connection& self) {
        try {
            slot(self);
        } catch (const std::exception& e) {
            platform::log::Write("error in a sound slot (the slot is disconnected): %s", e.what());
            self.disconnect();
        } catch (...) {
            platform::log::Write("error in a sound slot (the slot is disconnected): unknown exception");
            self.disconnect();
        }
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
