#include "engine/scene/command_slot.h"

namespace Varnok::Renderer {

void CommandSlot::Execute() {
    if (shown_) signal_();
}

void CommandSlot::Clear() {
    signal_.disconnect_all_slots();
}

boost::signals2::connection CommandSlot::Connect(int order, std::function<void()> draw) {
    return signal_.connect(order, std::move(draw), boost::signals2::at_back);
}

}  // namespace Varnok::Renderer
