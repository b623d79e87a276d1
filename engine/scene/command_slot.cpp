/*
 * A grouped boost signal: Connect puts each draw at the back of its order group, and Execute fires
 * them all in group order while the slot is shown.
 */
#include "engine/scene/command_slot.h"

#include "script/sqrat/sqrat.h"

namespace Varnok::Renderer {

void CommandSlot::Execute() {
    // Hiding skips the entries without disconnecting them.
    if (shown_) signal_();
}

void CommandSlot::Clear() {
    signal_.disconnect_all_slots();
}

boost::signals2::connection CommandSlot::Connect(int order, std::function<void()> draw) {
    return signal_.connect(order, std::move(draw), boost::signals2::at_back);
}

void RegisterCommandSlotClass(HSQUIRRELVM v) {
    Sqrat::Class<CommandSlot, Sqrat::NoConstructor<CommandSlot>> slot(v);
    slot.Func("Execute", &CommandSlot::Execute)
        .Func("Clear", &CommandSlot::Clear)
        .Func("Show", &CommandSlot::Show);
}

}  // namespace Varnok::Renderer
