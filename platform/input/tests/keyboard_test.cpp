/*
 * Tests the scancode-to-DirectInput table and KeyboardState. The table is checked against sampled
 * pairs, out-of-range inputs, a round trip through DikToScancode and a scan of every scancode for
 * codes shared by two keys. KeyboardState is checked with single events, focus-loss release and a
 * writer thread racing Snapshot.
 */
#include "platform/input/keyboard.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace platform {
namespace {

TEST(Keyboard, ScancodeTable) {
    struct Case {
        SDL_Scancode scancode;
        int dik;
    } cases[] = {
        {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_0, 0x0B},
        {SDL_SCANCODE_BACKSPACE, 0x0E}, {SDL_SCANCODE_TAB, 0x0F}, {SDL_SCANCODE_Q, 0x10},
        {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_LCTRL, 0x1D},
        {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_L, 0x26}, {SDL_SCANCODE_GRAVE, 0x29},
        {SDL_SCANCODE_LSHIFT, 0x2A}, {SDL_SCANCODE_BACKSLASH, 0x2B}, {SDL_SCANCODE_Z, 0x2C},
        {SDL_SCANCODE_M, 0x32}, {SDL_SCANCODE_SLASH, 0x35}, {SDL_SCANCODE_RSHIFT, 0x36},
        {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_LALT, 0x38}, {SDL_SCANCODE_SPACE, 0x39},
        {SDL_SCANCODE_CAPSLOCK, 0x3A}, {SDL_SCANCODE_F1, 0x3B}, {SDL_SCANCODE_F10, 0x44},
        {SDL_SCANCODE_NUMLOCKCLEAR, 0x45}, {SDL_SCANCODE_KP_7, 0x47}, {SDL_SCANCODE_KP_MINUS, 0x4A},
        {SDL_SCANCODE_KP_PLUS, 0x4E}, {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53},
        {SDL_SCANCODE_NONUSBACKSLASH, 0x56}, {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58},
        {SDL_SCANCODE_INTERNATIONAL2, 0x70}, {SDL_SCANCODE_INTERNATIONAL1, 0x73},
        {SDL_SCANCODE_INTERNATIONAL4, 0x79}, {SDL_SCANCODE_INTERNATIONAL5, 0x7B},
        {SDL_SCANCODE_INTERNATIONAL3, 0x7D}, {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_RCTRL, 0x9D},
        {SDL_SCANCODE_KP_DIVIDE, 0xB5}, {SDL_SCANCODE_PRINTSCREEN, 0xB7}, {SDL_SCANCODE_RALT, 0xB8},
        {SDL_SCANCODE_PAUSE, 0xC5}, {SDL_SCANCODE_HOME, 0xC7}, {SDL_SCANCODE_UP, 0xC8},
        {SDL_SCANCODE_PAGEUP, 0xC9}, {SDL_SCANCODE_LEFT, 0xCB}, {SDL_SCANCODE_RIGHT, 0xCD},
        {SDL_SCANCODE_END, 0xCF}, {SDL_SCANCODE_DOWN, 0xD0}, {SDL_SCANCODE_PAGEDOWN, 0xD1},
        {SDL_SCANCODE_INSERT, 0xD2}, {SDL_SCANCODE_DELETE, 0xD3}, {SDL_SCANCODE_LGUI, 0xDB},
        {SDL_SCANCODE_RGUI, 0xDC}, {SDL_SCANCODE_APPLICATION, 0xDD},
        // Keys DirectInput has no code for, and numbers outside SDL's range.
        {SDL_SCANCODE_UNKNOWN, 0}, {SDL_SCANCODE_F24, 0}, {SDL_SCANCODE_KP_HEXADECIMAL, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScancodeToDik(c.scancode), c.dik) << SDL_GetScancodeName(c.scancode);
    }
    // Back from codes: a key of that code, or none.
    EXPECT_EQ(DikToScancode(0x2C), SDL_SCANCODE_Z);
    EXPECT_EQ(DikToScancode(kDikSysRq), SDL_SCANCODE_PRINTSCREEN);
    // Every code that DikToScancode answers converts back to itself; for a shared code one
    // scancode is chosen, PrintScreen for 0xB7.
    for (int dik = 1; dik < 256; ++dik) {
        if (int scancode = DikToScancode(dik)) {
            EXPECT_EQ(ScancodeToDik(scancode), dik) << dik;
        }
    }
    // Zero, unused codes and anything outside 0..255 or SDL's scancode range give 0.
    EXPECT_EQ(DikToScancode(0), 0);
    EXPECT_EQ(DikToScancode(0xFF), 0);
    EXPECT_EQ(DikToScancode(256), 0);
    EXPECT_EQ(ScancodeToDik(-1), 0);
    EXPECT_EQ(ScancodeToDik(SDL_NUM_SCANCODES), 0);
    EXPECT_EQ(ScancodeToDik(100000), 0);
}

// Two physical keys on one code is a table mistake unless the keys really share one.
TEST(Keyboard, NoTwoKeysShareACodeExceptTrueAliases) {
    std::map<int, std::vector<int>> byDik;
    // Scancodes are pushed in ascending order, so each shared code's list comes out sorted.
    for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
        if (int dik = ScancodeToDik(s)) byDik[dik].push_back(s);
    }
    // Each list must match the scan exactly and in ascending scancode order, so a new scancode on
    // one of these codes fails the test too.
    const std::map<int, std::vector<int>> aliases = {
        {0x2B, {SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_NONUSHASH}},
        {0x70, {SDL_SCANCODE_INTERNATIONAL2, SDL_SCANCODE_LANG3, SDL_SCANCODE_LANG4}},
        {0xB7, {SDL_SCANCODE_PRINTSCREEN, SDL_SCANCODE_SYSREQ}},
    };
    for (const auto& [dik, scancodes] : byDik) {
        if (scancodes.size() == 1) continue;
        auto it = aliases.find(dik);
        ASSERT_NE(it, aliases.end()) << "code " << dik << " is shared";
        EXPECT_EQ(scancodes, it->second);
    }
    // Every letter, digit and function key 1-12 has a code.
    for (int s = SDL_SCANCODE_A; s <= SDL_SCANCODE_0; ++s) EXPECT_NE(ScancodeToDik(s), 0) << s;
    for (int s = SDL_SCANCODE_F1; s <= SDL_SCANCODE_F12; ++s) EXPECT_NE(ScancodeToDik(s), 0) << s;
}

TEST(Keyboard, StateFollowsEventsAndFocusLoss) {
    KeyboardState keys;
    keys.OnKey(SDL_SCANCODE_SPACE, true);
    keys.OnKey(SDL_SCANCODE_UP, true);
    // F24 has no code, so the event changes no key.
    keys.OnKey(SDL_SCANCODE_F24, true);  // no code: ignored
    EXPECT_TRUE(keys.IsKeyDown(kDikSpace));
    EXPECT_TRUE(keys.IsKeyDown(kDikUp));
    EXPECT_TRUE(keys.IsKeyDown(kDikUp + 256));  // callers' codes are taken modulo 256

    KeyBuffer snap{};
    keys.Snapshot(&snap);
    for (int i = 0; i < 256; ++i) {
        // Exactly the two mapped keys read 0x80 and every other byte reads 0.
        EXPECT_EQ(snap[i], (i == kDikSpace || i == kDikUp) ? 0x80 : 0) << i;
    }

    keys.OnKey(SDL_SCANCODE_SPACE, false);
    EXPECT_FALSE(keys.IsKeyDown(kDikSpace));
    // ReleaseAll clears Up, which had no up event.
    keys.ReleaseAll();
    EXPECT_FALSE(keys.IsKeyDown(kDikUp));
}

// Each byte of a snapshot is 0 or 0x80 even while keys change, and the pressed-since-take mark
// never appears in one; after the writer's final ReleaseAll every byte is 0.
TEST(Keyboard, ReadersSeeWholeBytesWhileTheWindowThreadWrites) {
    KeyboardState keys;
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) keys.OnKey(SDL_SCANCODE_A + (i % 26), (i & 1) == 0);
        keys.ReleaseAll();
    });
    KeyBuffer snap{};
    for (int i = 0; i < 2000; ++i) {
        keys.Snapshot(&snap);
        for (std::uint8_t b : snap) ASSERT_TRUE(b == 0 || b == 0x80);
    }
    writer.join();
    keys.Snapshot(&snap);
    for (std::uint8_t b : snap) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace platform
