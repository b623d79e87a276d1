// The debug overlay's text: Kv::sPrint lays out CP932 text into Kv::cPrintCommand records kept in a
// fixed text store and submits each to the graphics manager's own draw list, where it draws as
// glyph quads from a bitmap font (16 x 16 cells of 8 x 16 pixels, the large font 12 x 24, rows
// from byte 0x20). Kv::cPrintReport is a list of timed lines the manager owns.
//
// RunDebugDrawList draws the overlay's submissions and empties the draw list, the primitives and
// the text store: what is added is shown in the next run only.
//
// Threads: adds and locate from any thread under the manager's mutex; the run on the drawing
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effects/core/object.h"
#include "effects/graphics/graphics.h"
#include "effects/values/color.h"

namespace Kv {

// One laid-out text, placed in the text store.
struct cPrintCommand {
    std::uint32_t unused = 0;
    char text[256] = {};  // CP932, zero-terminated
    std::int16_t x = 0, y = 0;
    Color colour;

    // Glyph quads of the bytes 0x21..0x7F; nothing without a font texture (one log line).
    void render();
};
static_assert(sizeof(cPrintCommand) == 268);

class cPrintReport : public Object {
public:
    struct Entry {
        float timeLeft = 0;
        std::uint32_t word = 0;
        std::string text;
    };
    // Counts each entry down by the timer's frame time; entries at 0 or below leave.
    void update();

    std::int16_t x = 16, y = 16;
    std::vector<Entry> entries;
};

class sPrint : public Singleton {
public:
    static constexpr std::size_t kStoreSize = 0x43000;
    static constexpr std::size_t kQuadCount = 256;
    static constexpr std::size_t kIndexCount = 6 * kQuadCount;
    static constexpr std::size_t kMaxText = 255;

    // The layout values: text origin, cursor relative to it, and the x a newline returns to.
    struct Layout {
        std::int16_t originX = 0, originY = 0;
        std::int16_t cursorX = 0, cursorY = 0;
        std::int16_t lineStartX = 0;
        bool operator==(const Layout&) const = default;
    };

    sPrint();
    // Updates the report once and frees the text store.
    ~sPrint() override;

    static sPrint* Instance() { return instance_; }

    // printf into at most 255 characters, added in white.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // One text command at the layout position (at most 255 bytes of text); the cursor advances
    // over the text. A full store drops the text (one log line until the store is emptied).
    void addText(const char* text, Color colour);
    // Saves the layout values, moves the origin to (x, y) and the cursor and line start to 0.
    void locate(std::int16_t x, std::int16_t y);
    // Puts back the layout values that locate saved.
    void restoreLocate();
    Layout layout();

    // Empties the text store and the command list (after the frame that drew them).
    void clear();
    std::size_t commandCount();
    const cPrintCommand* command(std::size_t i);

    // Quad k: 4k, 4k + 1, 4k + 2, 4k, 4k + 2, 4k + 3.
    const std::uint16_t* indices() const { return indices_.data(); }
    cPrintReport& report() { return report_; }

    // Not owned; none until set (then text draws nothing).
    const Bramix::CFileTexture* fontNormal = nullptr;
    const Bramix::CFileTexture* fontLarge = nullptr;
    std::uint8_t pass = 0;
    std::uint16_t sortOverride = 0xFFFF;  // none: sort group 0
    // Where submissions go: the graphics manager's draw list. Tests record here.
    DrawCallHook submit = &AddToDrawList;

private:
    friend void RunDebugDrawList();
    void clearHeld();  // with the mutex held

    struct alignas(16) Block {
        unsigned char bytes[16];
    };

    static inline sPrint* instance_ = nullptr;
    std::array<std::uint16_t, kIndexCount> indices_;
    Layout layout_, saved_;
    std::vector<cPrintCommand*> commands_;
    std::unique_ptr<Block[]> store_;
    std::size_t writePosition_ = 0;
    bool fullReported_ = false;
    cPrintReport report_;
};

// The cursor's advance over CP932 text (at most length bytes): a newline returns x to lineStartX
// and adds 16 to y; single-byte characters and half-width katakana add 8; a double-byte character
// adds 16; any other byte adds nothing.
void AdvanceCursor(const char* text, std::size_t length, sPrint::Layout& layout);

// Draws the graphics manager's draw list, higher draw layers first (so a panel's rectangle lies
// under its text), each layer in the order of adding, with alpha blending on, and empties it, then
// deletes the primitives and empties the text store. For tests and a debug slot: the overlay's
// submissions never reach the engine bridge's recorder.
void RunDebugDrawList();

// The debug overlay's managers, for the effect module's start-up (after CreateGraphicsManagers:
// sPrint, then sPrim) and its shutdown (before DestroyGraphicsManagers).
void CreateDebugOverlay();
void DestroyDebugOverlay();

}  // namespace Kv
