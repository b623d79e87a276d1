// --input-events files: any bytes parse or fail cleanly, and what parses holds only valid events.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/input/input_events.h"

// Fuzz entry point: a failed check calls __builtin_trap, which the fuzzer records as a crash,
// while returning 0 accepts the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::InputEventScript script;
    std::string error;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!platform::ParseInputEvents(text, &script, &error)) {
        // Rejecting the input is allowed, but the error text must start with "line ".
        if (error.rfind("line ", 0) != 0) __builtin_trap();
        return 0;
    }
    int last = 0;
    for (const platform::InputEvent& e : script.events) {
        // Events must be in step order starting at step 1, pad events must name an existing pad,
        // and At() must return something for each event's step.
        if (e.step < 1 || e.step < last) __builtin_trap();
        last = e.step;
        const bool padEvent = e.kind == platform::InputEvent::Kind::PadButton ||
                              e.kind == platform::InputEvent::Kind::PadAxis ||
                              e.kind == platform::InputEvent::Kind::PadHat;
        if (padEvent && (e.pad < 0 || e.pad >= static_cast<int>(script.pads.size()))) __builtin_trap();
        if (script.At(e.step).empty()) __builtin_trap();
    }
    return 0;
}
