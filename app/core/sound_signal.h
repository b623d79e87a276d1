// The sound signal: the sound thread fires it every 32 ms, and volume fades and streaming refills
// run as its slots. Every slot is connected in the extended form, so it receives its own
// connection and can disconnect itself. A slot that throws is logged and disconnected; the other
// slots and the later ticks go on.
//
// Threads: connect and disconnect from any thread; Fire on the sound thread (or, in tests, on the
// one thread that stands in for it).
#pragma once

#include <boost/signals2/signal.hpp>

#include <cstddef>
#include <functional>

namespace ZQ4 {

class SoundSignal {
public:
    using Connection = boost::signals2::connection;
    using Slot = std::function<void(const Connection& self)>;

    Connection Connect(Slot slot);
    Connection Connect(std::function<void()> slot);
    void Fire();
    void DisconnectAll();
    std::size_t SlotCount() const;

private:
    boost::signals2::signal<void()> signal_;
};

}  // namespace ZQ4
