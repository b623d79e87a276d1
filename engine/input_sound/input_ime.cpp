// The engine's IME.
#include "engine/input_sound/input_ime.h"

#include <algorithm>
#include <string_view>

#include "app/core/registration_hooks.h"
#include "app/core/system.h"
#include "platform/text/text.h"

namespace ZQ4 {

namespace {

// One attribute byte is written per byte of the composition, so a two-byte character gets two
// identical attributes.
constexpr std::uint8_t kAttrInput = 0;
constexpr std::uint8_t kAttrTargetConverted = 1;

// Bytes of the character at i (a lone lead byte at the end is one).
int CharLength(const std::string& s, int i) {
    // A character is two bytes only when its first byte is a lead byte and a second byte exists.
    return platform::text::IsLeadByte(static_cast<unsigned char>(s[static_cast<std::size_t>(i)])) &&
                   i + 1 < static_cast<int>(s.size())
               ? 2
               : 1;
}

// The start of the character that holds byte i (i = length gives length), scanning from the start.
int CharStart(const std::string& s, int i) {
    // The walk starts at 0 because a trail byte can look like a lead byte. Take "a" followed by a
    // two-byte character, with i = 2: the walk steps 0 to 1, the next start is 3 > 2, so it
    // returns 1.
    int at = 0;
    while (at < i) {
        const int next = at + CharLength(s, at);
        if (next > i) break;
        at = next;
    }
    return at;
}

// Each UTF-8 character's CP932 bytes, empty for a character CP932 lacks.
std::vector<std::string> Cp932Characters(std::string_view utf8) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < utf8.size();) {
        // A character ends at the next byte that is not a continuation byte (10xxxxxx). Each
        // character is converted on its own, so out keeps one entry per UTF-8 character. That lets
        // the editing event's start and length index it.
        std::size_t j = i + 1;
        while (j < utf8.size() && (static_cast<unsigned char>(utf8[j]) & 0xC0) == 0x80) ++j;
        auto c = platform::text::Utf8ToCp932(utf8.substr(i, j - i));
        // An unconvertible character still takes a slot, so later indices stay aligned, but it
        // adds no bytes.
        out.push_back(c ? std::move(*c) : std::string());
        i = j;
    }
    return out;
}

}  // namespace

TextEntryIME::~TextEntryIME() {
    if (window_ != nullptr) {
        // Text input is switched off only if an entry is still running, and the hook is always
        // removed.
        if (running_) platform::RequestTextInput(window_, false, 0, 0, 0, 0);
        platform::SetTextEntryHook(window_, nullptr);
    }
}

int TextEntryIME::Attach(void* window) {
    // Re-attaching first detaches, which also ends a running entry.
    if (window_ != nullptr) Detach();
    window_ = window;
    if (auto system = Varnok::GetSystem()) {
        if (auto input = system->GetInput()) {
            const INPUTWINDOWSTATE state = input->GetWindowState();
            // The area stays as it was (0 at first) when there is no system or input service.
            areaWidth_ = state.width;
            areaHeight_ = state.height;
        }
    }
    // The hook holds only a weak reference. Once the IME is gone, the hook returns false instead
    // of calling it. weak_from_this is empty unless the object is owned by a shared_ptr, as the
    // factory's objects are.
    std::weak_ptr<TextEntryIME> self = weak_from_this();
    platform::SetTextEntryHook(window, [self](const platform::TextEntryEvent& e) {
        auto ime = self.lock();
        return ime && ime->HandleEvent(e);
    });
    return 0;
}

void TextEntryIME::Detach() {
    if (window_ == nullptr) return;
    End();
    platform::SetTextEntryHook(window_, nullptr);
    window_ = nullptr;
}

void TextEntryIME::Begin(bool allowed, const std::string* characters) {
    // A second Begin while running is ignored. text_ and cursor_ are never reset here, so a new
    // entry continues the previous text unless SetText runs.
    if (running_) return;
    allowed_ = allowed;
    {
        std::lock_guard lock(mutex_);
        // A null list becomes empty, which InsertChar treats as accepting every byte.
        characters_ = characters != nullptr ? *characters : std::string();
        composition_.clear();
        attributes_.clear();
    }
    finished_ = false;
    running_ = true;
    if (window_ != nullptr) platform::RequestTextInput(window_, true, 0, 0, areaWidth_, areaHeight_);
}

void TextEntryIME::End() {
    // finished_ and the text are left as they are, so the game can still read them after End.
    if (!running_) return;
    running_ = false;
    if (window_ != nullptr) platform::RequestTextInput(window_, false, 0, 0, 0, 0);
}

void TextEntryIME::GetState(std::string& text, std::string& composition,
                            std::vector<std::uint8_t>& attributes, int& cursor) {
    // All four values are copied under one lock, so they describe the same moment.
    std::lock_guard lock(mutex_);
    text = text_;
    composition = composition_;
    attributes = attributes_;
    cursor = cursor_;
}

void TextEntryIME::SetText(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
    const int n = static_cast<int>(text_.size());
    // The old cursor is kept where it can be. For example, cursor 5 over a new 3-byte text becomes
    // 3, then snaps to a character start.
    cursor_ = CharStart(text_, std::clamp(cursor_, 0, n));
}

void TextEntryIME::SetCursor(int index) {
    std::lock_guard lock(mutex_);
    const int n = static_cast<int>(text_.size());
    cursor_ = CharStart(text_, std::clamp(index, 0, n));
}

bool TextEntryIME::HandleEvent(const platform::TextEntryEvent& e) {
    if (!running_) return false;
    using Kind = platform::TextEntryEvent::Kind;
    using platform::TextKey;
    if (e.kind == Kind::Key) {
        std::lock_guard lock(mutex_);
        switch (e.key) {
            case TextKey::Backspace:
                // At position 0 Backspace does nothing but is still swallowed. Otherwise it steps
                // back one whole character and deletes it.
                if (cursor_ > 0) {
                    MoveCursor(-1);
                    DeleteAtCursor();
                }
                return true;
            case TextKey::Delete:
                DeleteAtCursor();
                return true;
            case TextKey::Left:
                MoveCursor(-1);
                return true;
            case TextKey::Right:
                MoveCursor(1);
                return true;
            case TextKey::Return:
            case TextKey::KeypadEnter:
            case TextKey::Escape:
                finished_ = true;
                // Returning false lets the key reach the game as well.
                return false;
            case TextKey::Other:
                return false;
        }
        return false;
    }
    // Conversion runs before the lock is taken, keeping the locked section short.
    const std::vector<std::string> chars = Cp932Characters(e.text);
    std::lock_guard lock(mutex_);
    if (e.kind == Kind::Editing) {
        // Not allowed: the composition is never shown, and what it commits is dropped.
        if (!allowed_) {
            // A non-empty refused composition is remembered so the commit that ends it is dropped
            // below. An empty editing event clears the flag.
            refusedComposition_ = !e.text.empty();
            return true;
        }
        composition_.clear();
        attributes_.clear();
        for (std::size_t i = 0; i < chars.size(); ++i) {
            // start and length count characters, not bytes. For example, start 1 and length 2 over
            // four characters marks characters 1 and 2, across all of their bytes.
            const bool selected = static_cast<int>(i) >= e.start && static_cast<int>(i) < e.start + e.length;
            composition_ += chars[i];
            attributes_.insert(attributes_.end(), chars[i].size(),
                               selected ? kAttrTargetConverted : kAttrInput);
        }
        return true;
    }
    if (refusedComposition_) {
        refusedComposition_ = false;
        return true;
    }
    // Committed text that ends a composition is inserted whole and skips the allowed-characters
    // filter.
    if (!composition_.empty()) {
        // The text that ends a composition is its result.
        std::string result;
        for (const auto& c : chars) result += c;
        Insert(result);
        composition_.clear();
        attributes_.clear();
        return true;
    }
    // Plain text goes through InsertChar one byte at a time, so each byte of a two-byte character
    // is checked against the allowed list on its own.
    for (const auto& c : chars)
        for (char b : c) InsertChar(b);
    return true;
}

void TextEntryIME::MoveCursor(int direction) {
    const int n = static_cast<int>(text_.size());
    if (direction < 0) {
        // Moving back lands on the start of the previous character, found by the scan from the
        // start of the text.
        cursor_ = cursor_ > 0 ? CharStart(text_, cursor_ - 1) : 0;
    } else {
        // Moving forward skips the current character's length and stops at the end.
        cursor_ = cursor_ < n ? std::min(n, cursor_ + CharLength(text_, cursor_)) : n;
    }
}

void TextEntryIME::DeleteAtCursor() {
    // At the end of the text nothing is deleted. Otherwise one whole character, one or two bytes,
    // is removed.
    if (cursor_ < static_cast<int>(text_.size()))
        text_.erase(static_cast<std::size_t>(cursor_), static_cast<std::size_t>(CharLength(text_, cursor_)));
}

void TextEntryIME::InsertChar(char c) {
    // While a composition is shown, plain bytes are dropped.
    if (!composition_.empty()) return;
    if (!characters_.empty() && characters_.find(c) == std::string::npos) return;
    Insert(std::string(1, c));
}

void TextEntryIME::Insert(const std::string& bytes) {
    // No filter applies here. The cursor moves past the inserted bytes.
    text_.insert(static_cast<std::size_t>(cursor_), bytes);
    cursor_ += static_cast<int>(bytes.size());
}

void InstallIMEFactory() {
    // The factory creates each IME through make_shared, which the hook's weak reference requires.
    Varnok::SetIMEFactory([] { return std::make_shared<TextEntryIME>(); });
}

}  // namespace ZQ4
