// Varnok::Renderer::CommandSlot: a named point in the frame at which drawables draw. Drawables
// connect with an order (the group: lower first; equal orders in the order they connected); the
// render function executes slots in its own sequence.
//
// Threads: game thread only (connections come from script calls, execution from the render
// function under the engine object's render lock).
#pragma once

#include <boost/signals2.hpp>

#include <functional>

#include <squirrel.h>

namespace Varnok::Renderer {

class CommandSlot {
public:
    using Signal = boost::signals2::signal<void(), boost::signals2::optional_last_value<void>, int>;

    // Runs every connection once, unless hidden.
    void Execute();
    // Drops every connection; the drawables stay connected to nothing.
    void Clear();
    void Show(bool shown) { shown_ = shown; }
    bool IsShown() const { return shown_; }

    // At the back of the group `order`.
    boost::signals2::connection Connect(int order, std::function<void()> draw);
    std::size_t ConnectionCount() const { return signal_.num_slots(); }

private:
    Signal signal_;
    bool shown_ = true;
};

// Registers the CommandSlot class in v: no name, no constructor; "Execute", "Clear", "Show".
// Instances share ownership of their slot.
void RegisterCommandSlotClass(HSQUIRRELVM v);

}  // namespace Varnok::Renderer
