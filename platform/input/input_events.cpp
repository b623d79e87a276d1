// The --input-events file and its player.
#include "platform/input/input_events.h"

#include <SDL.h>

#include <algorithm>
#include <charconv>
#include <fstream>

namespace platform {

namespace {

// The cap is 4 << 20 = 4194304 bytes. LoadInputEvents reads one byte past it, so a longer file is
// refused rather than cut short.
constexpr std::size_t kMaxFileBytes = 4u << 20;
// ParseLine refuses a further "pad" line once this many are declared; the number matches its error
// text.
constexpr int kMaxPads = 16;
// Upper bound for a step number, checked by Number together with the lower bound of 1.
constexpr int kMaxStep = 1000000000;

// Splits on spaces, tabs and carriage returns, so files with CRLF line ends parse the same. The
// views point into line and live only as long as the text behind it. A blank line gives no words.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

// from_chars must consume the whole word, so "12x", "" and "+5" fail. A value too large for int
// comes back as an error code and fails too. *out is written only on success. For example,
// Number("44", 1, 255) gives 44, while Number("0", 1, 255) fails.
bool Number(std::string_view word, int low, int high, int* out) {
    int v = 0;
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, v);
    if (ec != std::errc() || ptr != end || v < low || v > high) return false;
    *out = v;
    return true;
}

// Only the exact lowercase words "down" and "up" are accepted; *down is left alone otherwise.
bool UpDown(std::string_view word, bool* down) {
    if (word != "down" && word != "up") return false;
    *down = word == "down";
    return true;
}

// Returns -1 for an unknown word, so a caller can tell it apart from centred, which SDL gives as
// 0. Both spellings of centred are accepted.
int HatBits(std::string_view word) {
    struct Name {
        const char* name;
        int bits;
    };
    static constexpr Name kNames[] = {
        {"centred", SDL_HAT_CENTERED}, {"centered", SDL_HAT_CENTERED}, {"up", SDL_HAT_UP},
        {"right", SDL_HAT_RIGHT},      {"down", SDL_HAT_DOWN},         {"left", SDL_HAT_LEFT},
        {"rightup", SDL_HAT_RIGHTUP},  {"rightdown", SDL_HAT_RIGHTDOWN}, {"leftup", SDL_HAT_LEFTUP},
        {"leftdown", SDL_HAT_LEFTDOWN},
    };
    for (const Name& n : kNames) {
        if (word == n.name) return n.bits;
    }
    return -1;
}

// A key: a DirectInput code or an SDL key name ("_" for its spaces), as an SDL scancode (0 when
// neither).
int KeyScancode(std::string_view word) {
    int dik = 0;
    // A number from 1 to 255 is taken as a DirectInput code before any name lookup, so "44" never
    // reaches SDL's names. A word like "0" or "300" falls through to the name lookup.
    if (Number(word, 1, 255, &dik)) return DikToScancode(dik);
    std::string name(word);
    // "Left_Alt" becomes "Left Alt", because SDL's key names contain spaces that Words would have
    // split apart.
    std::replace(name.begin(), name.end(), '_', ' ');
    return SDL_GetScancodeFromName(name.c_str());
}

// A pad's button or axis: a number below count, or for a controller an SDL name; -1 when neither.
int PadPart(std::string_view word, const InputPadSpec& pad, bool axis) {
    const int count = axis ? pad.axes : pad.buttons;
    int n = -1;
    // A number is tried first. With count 0 the range is 0..-1, so no number is accepted.
    if (Number(word, 0, count - 1, &n)) return n;
    if (pad.kind != PadKind::Controller) return -1;
    const std::string name(word);
    n = axis ? static_cast<int>(SDL_GameControllerGetAxisFromString(name.c_str()))
             : static_cast<int>(SDL_GameControllerGetButtonFromString(name.c_str()));
    return n >= 0 && n < count ? n : -1;
}

// Sets the reason and returns false, so each check in ParseLine fits in one return statement.
bool Fail(std::string* why, std::string text) {
    *why = std::move(text);
    return false;
}

// One line; false with the reason in *why.
bool ParseLine(const std::vector<std::string_view>& w, InputEventScript* script, std::string* why) {
    // A pad's index is its position among the "pad" lines. Event lines can only name pads declared
    // above them, because the range check at the pad event uses the current count.
    if (w[0] == "pad") {
        if (script->pads.size() >= static_cast<std::size_t>(kMaxPads)) return Fail(why, "at most 16 pads");
        InputPadSpec pad;
        if (w.size() == 2 && w[1] == "controller") {
            pad.kind = PadKind::Controller;
            // A controller gets every SDL controller axis and the buttons up to the d-pad's right.
            // It has no hats, so every hat event on it is refused.
            pad.axes = SDL_CONTROLLER_AXIS_MAX;
            pad.buttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
        } else if (w.size() == 5 && w[1] == "joystick") {
            pad.kind = PadKind::Joystick;
            if (!Number(w[2], 0, 16, &pad.axes) || !Number(w[3], 0, 128, &pad.buttons) ||
                !Number(w[4], 0, 4, &pad.hats))
                return Fail(why, "a joystick has 0-16 axes, 0-128 buttons and 0-4 hats");
        } else {
            return Fail(why, "expected \"pad controller\" or \"pad joystick AXES BUTTONS HATS\"");
        }
        script->pads.push_back(pad);
        return true;
    }
    InputEvent e;
    // Only a line that does not start with "pad" reaches this point, and its first word must be a
    // step from 1 to kMaxStep.
    if (!Number(w[0], 1, kMaxStep, &e.step)) return Fail(why, "a line starts with \"pad\" or a step from 1");
    if (w.size() < 2) return Fail(why, "expected key, pad or mouse after the step");
    const std::string_view device = w[1];
    if (device == "key") {
        e.kind = InputEvent::Kind::Key;
        if (w.size() != 4) return Fail(why, "expected STEP key KEY down|up");
        e.index = KeyScancode(w[2]);
        // KeyScancode gives 0 for a word it cannot map, so 0 counts as unknown.
        if (e.index <= 0) return Fail(why, "unknown key " + std::string(w[2]));
        if (!UpDown(w[3], &e.down)) return Fail(why, "expected down or up");
    } else if (device == "pad") {
        if (w.size() < 5) return Fail(why, "expected STEP pad N button|axis|hat ...");
        // The range is 0..size-1. Before any "pad" line it is 0..-1, so every pad number fails
        // with the "not attached" reason.
        if (!Number(w[2], 0, static_cast<int>(script->pads.size()) - 1, &e.pad))
            return Fail(why, "pad " + std::string(w[2]) + " is not attached on an earlier line");
        const InputPadSpec& pad = script->pads[static_cast<std::size_t>(e.pad)];
        const std::string_view part = w[3];
        // The size is checked only after w[3] is known to exist (size >= 5), so the error can name
        // the part the line gave.
        if (w.size() != 6) return Fail(why, "expected STEP pad N " + std::string(part) + " WHICH VALUE");
        if (part == "button") {
            e.kind = InputEvent::Kind::PadButton;
            e.index = PadPart(w[4], pad, false);
            if (e.index < 0) return Fail(why, "pad " + std::string(w[2]) + " has no button " + std::string(w[4]));
            if (!UpDown(w[5], &e.down)) return Fail(why, "expected down or up");
        } else if (part == "axis") {
            e.kind = InputEvent::Kind::PadAxis;
            e.index = PadPart(w[4], pad, true);
            if (e.index < 0) return Fail(why, "pad " + std::string(w[2]) + " has no axis " + std::string(w[4]));
            if (!Number(w[5], -32768, 32767, &e.value)) return Fail(why, "an axis value is -32768..32767");
        } else if (part == "hat") {
            e.kind = InputEvent::Kind::PadHat;
            // The range is 0..hats-1, so a pad with no hats refuses every hat number.
            if (!Number(w[4], 0, pad.hats - 1, &e.index))
                return Fail(why, "pad " + std::string(w[2]) + " has no hat " + std::string(w[4]));
            // -1 marks an unknown word, while 0 is a valid centred hat.
            e.value = HatBits(w[5]);
            if (e.value < 0) return Fail(why, "unknown hat direction " + std::string(w[5]));
        } else {
            return Fail(why, "expected button, axis or hat");
        }
    } else if (device == "mouse") {
        if (w.size() < 3) return Fail(why, "expected STEP mouse move|wheel|button ...");
        if (w[2] == "move") {
            e.kind = InputEvent::Kind::MouseMove;
            // Coordinates are bounded to ±100000; the player later takes their differences for
            // relative motion.
            if (w.size() != 5 || !Number(w[3], -100000, 100000, &e.x) || !Number(w[4], -100000, 100000, &e.y))
                return Fail(why, "expected STEP mouse move X Y");
        } else if (w[2] == "wheel") {
            e.kind = InputEvent::Kind::MouseWheel;
            if (w.size() != 4 || !Number(w[3], -1000, 1000, &e.value))
                return Fail(why, "expected STEP mouse wheel NOTCHES (-1000..1000)");
        } else if (w[2] == "button") {
            e.kind = InputEvent::Kind::MouseButton;
            // Buttons use SDL's numbering, 1 to 5; the player passes this number straight to the
            // SDL event.
            if (w.size() != 5 || !Number(w[3], 1, 5, &e.index) || !UpDown(w[4], &e.down))
                return Fail(why, "expected STEP mouse button 1-5 down|up");
        } else {
            return Fail(why, "expected move, wheel or button");
        }
    } else {
        return Fail(why, "expected key, pad or mouse");
    }
    // Events are appended in file order; ParseInputEvents sorts them by step once every line is
    // read.
    script->events.push_back(e);
    return true;
}

}  // namespace

std::span<const InputEvent> InputEventScript::At(int step) const {
    // The binary search depends on events being sorted by step, which ParseInputEvents guarantees.
    // A step with no events gives an empty span.
    auto first = std::lower_bound(events.begin(), events.end(), step,
                                  [](const InputEvent& e, int s) { return e.step < s; });
    auto last = std::upper_bound(first, events.end(), step, [](int s, const InputEvent& e) { return s < e.step; });
    return {first, last};
}

bool ParseInputEvents(std::string_view text, InputEventScript* out, std::string* error) {
    // The script is built locally, so *out keeps its old contents when any line fails.
    InputEventScript script;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Every line is counted, including blank and comment-only lines, so the line number in an
        // error matches the file. A last line without a newline is still parsed.
        ++lineNumber;
        // Everything from "#" onward is dropped before splitting, so a comment may follow an item
        // on the same line.
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const std::vector<std::string_view> words = Words(line);
        if (words.empty()) continue;
        std::string why;
        if (!ParseLine(words, &script, &why)) {
            if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        }
    }
    // A stable sort keeps file order within a step. Lines "5 key Z down", "3 mouse wheel 1", "5
    // key Z up" play as the wheel at step 3, then Z down and Z up at step 5.
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const InputEvent& a, const InputEvent& b) { return a.step < b.step; });
    *out = std::move(script);
    return true;
}

bool LoadInputEvents(const std::string& path, InputEventScript* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    // The buffer is one byte larger than the cap. A file of exactly 4194304 bytes fits, and
    // anything larger shows up as gcount above the cap.
    std::string text(kMaxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read sets eof and fail but not bad, so only bad is treated as a read error.
    if (in.bad()) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
        if (error) *error = path + " is larger than 4 MB";
        return false;
    }
    std::string why;
    if (!ParseInputEvents(text, out, &why)) {
        // The parse reason already starts with "line N: ", giving a full message of "PATH, line N:
        // why".
        if (error) *error = path + ", " + why;
        return false;
    }
    return true;
}

bool InputEventPlayer::AttachPads(std::string* error) {
    // Pads are attached in script order, so a script pad index matches its index in pads_.
    // Attaching stops at the first failure, and the pads attached before it stay in pads_.
    for (const InputPadSpec& spec : script_.pads) {
        auto pad = VirtualPad::Attach(spec.kind, spec.axes, spec.buttons, spec.hats, error);
        if (!pad) return false;
        pads_.push_back(std::move(pad));
    }
    return true;
}

void InputEventPlayer::Push(int step) {
    // Each key and mouse event becomes one SDL event pushed to the queue. Pad events instead
    // change the virtual pad, and SDL sees them through that device.
    for (const InputEvent& in : script_.At(step)) {
        SDL_Event e{};
        switch (in.kind) {
            case InputEvent::Kind::Key: {
                const auto scancode = static_cast<SDL_Scancode>(in.index);
                std::uint16_t mod = 0;
                switch (scancode) {
                    case SDL_SCANCODE_LSHIFT: mod = KMOD_LSHIFT; break;
                    case SDL_SCANCODE_RSHIFT: mod = KMOD_RSHIFT; break;
                    case SDL_SCANCODE_LCTRL: mod = KMOD_LCTRL; break;
                    case SDL_SCANCODE_RCTRL: mod = KMOD_RCTRL; break;
                    case SDL_SCANCODE_LALT: mod = KMOD_LALT; break;
                    case SDL_SCANCODE_RALT: mod = KMOD_RALT; break;
                    default: break;
                }
                // Modifier bits build up across steps. After "LShift down", a later "Z down"
                // carries KMOD_LSHIFT, and "LShift up" clears the bit again. Keys that are not
                // shift, ctrl or alt leave the bits alone.
                modifiers_ = static_cast<std::uint16_t>(in.down ? (modifiers_ | mod) : (modifiers_ & ~mod));
                e.type = in.down ? SDL_KEYDOWN : SDL_KEYUP;
                e.key.state = in.down ? SDL_PRESSED : SDL_RELEASED;
                e.key.keysym.scancode = scancode;
                e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
                e.key.keysym.mod = modifiers_;
                break;
            }
            case InputEvent::Kind::MouseMove:
                e.type = SDL_MOUSEMOTION;
                e.motion.x = in.x;
                e.motion.y = in.y;
                // Relative motion is measured from the last position played, which starts at (0,
                // 0). A first move to (100, 50) reports xrel 100 and yrel 50.
                e.motion.xrel = in.x - mouseX_;
                e.motion.yrel = in.y - mouseY_;
                mouseX_ = in.x;
                mouseY_ = in.y;
                break;
            case InputEvent::Kind::MouseWheel:
                e.type = SDL_MOUSEWHEEL;
                e.wheel.y = in.value;
                e.wheel.preciseY = static_cast<float>(in.value);
                e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
                break;
            case InputEvent::Kind::MouseButton:
                e.type = in.down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
                e.button.button = static_cast<Uint8>(in.index);
                e.button.state = in.down ? SDL_PRESSED : SDL_RELEASED;
                e.button.clicks = 1;
                // A button event takes its position from the last mouse move played, because
                // button lines carry no coordinates.
                e.button.x = mouseX_;
                e.button.y = mouseY_;
                break;
            case InputEvent::Kind::PadButton:
            case InputEvent::Kind::PadAxis:
            case InputEvent::Kind::PadHat: {
                // A pad index beyond pads_ is skipped without an event, for example when
                // AttachPads was never called or stopped partway.
                if (in.pad < 0 || in.pad >= static_cast<int>(pads_.size())) break;
                VirtualPad& pad = *pads_[static_cast<std::size_t>(in.pad)];
                if (in.kind == InputEvent::Kind::PadButton) pad.SetButton(in.index, in.down);
                if (in.kind == InputEvent::Kind::PadAxis) pad.SetAxis(in.index, in.value);
                if (in.kind == InputEvent::Kind::PadHat) pad.SetHat(in.index, in.value);
                // continue skips SDL_PushEvent, since the change reaches SDL through the virtual
                // pad's own device.
                continue;
            }
        }
        SDL_PushEvent(&e);
    }
}

}  // namespace platform
