// The IME driven by synthetic SDL events through the window's text-entry hook, and the script IME
// functions once System::CreateIME made one.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "app/core/registration_hooks.h"
#include "app/core/system.h"
#include "app/core/system_api.h"
#include "app/core/tests/system_fixture.h"
#include "engine/input_sound/input_classes.h"
#include "engine/input_sound/input_ime.h"
#include "platform/input/sdl_input.h"

namespace ZQ4 {
namespace {

SDL_Event Key(SDL_Scancode code) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = code;
    return e;
}

SDL_Event Text(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
    return e;
}

SDL_Event Editing(const char* utf8, int start, int length) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    std::strncpy(e.edit.text, utf8, sizeof e.edit.text - 1);
    e.edit.start = start;
    e.edit.length = length;
    return e;
}

class ImeTest : public ::testing::Test {
protected:
    void SetUp() override { ime_->Attach(window_); }
    void TearDown() override { ime_->Detach(); }

    bool Send(const SDL_Event& e) { return platform::DispatchTextEntryEvent(window_, e); }
    std::string TextOf() {
        std::string text, composition;
        std::vector<std::uint8_t> attr;
        int cursor = 0;
        ime_->GetState(text, composition, attr, cursor);
        return text;
    }
    int Cursor() {
        std::string text, composition;
        std::vector<std::uint8_t> attr;
        int cursor = 0;
        ime_->GetState(text, composition, attr, cursor);
        return cursor;
    }
    void Start(const std::string& text, int cursor) {
        ime_->Begin(true, nullptr);
        ime_->SetText(text);
        ime_->SetCursor(cursor);
    }

    int anchor_ = 0;
    void* window_ = &anchor_;
    std::shared_ptr<TextEntryIME> ime_ = std::make_shared<TextEntryIME>();
};

// The text a, a double-byte kana, b.
const std::string kMixed = "\x61\x82\xA0\x62";

TEST_F(ImeTest, CursorAndEditingKeys) {
    Start(kMixed, 3);
    EXPECT_TRUE(Send(Key(SDL_SCANCODE_LEFT)));
    EXPECT_EQ(Cursor(), 1);
    Send(Key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(Cursor(), 3);
    const struct { int set, expected; } cursors[] = {{2, 1}, {10, 4}, {-5, 0}, {0, 0}, {3, 3}, {4, 4}};
    for (const auto& c : cursors) {
        ime_->SetCursor(c.set);
        EXPECT_EQ(Cursor(), c.expected) << c.set;
    }
    ime_->SetCursor(3);
    EXPECT_TRUE(Send(Key(SDL_SCANCODE_BACKSPACE)));
    EXPECT_EQ(TextOf(), "ab");
    EXPECT_EQ(Cursor(), 1);
    Send(Key(SDL_SCANCODE_DELETE));
    EXPECT_EQ(TextOf(), "a");
    ime_->SetCursor(0);
    Send(Key(SDL_SCANCODE_BACKSPACE));  // at 0: nothing
    EXPECT_EQ(TextOf(), "a");

    // 82 82 82 82 is two characters: the byte before a boundary may look like a lead byte.
    ime_->SetText("\x82\x82\x82\x82");
    ime_->SetCursor(2);
    EXPECT_EQ(Cursor(), 2);
    ime_->SetCursor(3);
    EXPECT_EQ(Cursor(), 2);
    ime_->SetCursor(0);
    Send(Key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(Cursor(), 2);
    Send(Key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(Cursor(), 4);
    Send(Key(SDL_SCANCODE_BACKSPACE));
    EXPECT_EQ(TextOf(), "\x82\x82");

    // A lone lead byte at the end is one byte: the cursor stops at the end and typing goes on.
    ime_->SetText("\x61\x82");
    ime_->SetCursor(1);
    Send(Key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(Cursor(), 2);
    Send(Key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(Cursor(), 2);
    Send(Text("b"));
    EXPECT_EQ(TextOf(), "\x61\x82\x62");
    ime_->SetText("x");  // the cursor clamped to the new text
    EXPECT_EQ(Cursor(), 1);
}

TEST_F(ImeTest, TypingFinishingAndAllowedCharacters) {
    const std::string digits = "0123456789";
    ime_->Begin(true, &digits);
    EXPECT_TRUE(Send(Text("x")));
    EXPECT_EQ(TextOf(), "");
    Send(Text("7"));
    EXPECT_EQ(TextOf(), "7");
    EXPECT_FALSE(Send(Key(SDL_SCANCODE_A)));  // other keys reach the game

    // Return sets the finished flag and still reaches the game; so do keypad Enter and Escape.
    EXPECT_FALSE(ime_->IsFinished());
    EXPECT_FALSE(Send(Key(SDL_SCANCODE_RETURN)));
    EXPECT_TRUE(ime_->IsFinished());
    for (SDL_Scancode key : {SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_ESCAPE}) {
        ime_->End();
        ime_->Begin(true, nullptr);
        EXPECT_FALSE(ime_->IsFinished());
        EXPECT_EQ(TextOf(), "7");  // Begin keeps the text
        Send(Key(key));
        EXPECT_TRUE(ime_->IsFinished()) << key;
    }

    // Characters CP932 lacks are dropped; others convert (a kana is two bytes).
    Send(Text("a\xF0\x9F\x98\x80\xE3\x81\x8B"));
    EXPECT_EQ(TextOf(), "7a\x82\xA9");
    EXPECT_EQ(Cursor(), 4);

    // Ended, nothing is taken; a second Begin while one runs changes nothing.
    ime_->End();
    EXPECT_FALSE(Send(Text("z")));
    EXPECT_FALSE(Send(Key(SDL_SCANCODE_BACKSPACE)));
    EXPECT_EQ(TextOf(), "7a\x82\xA9");
    ime_->Begin(true, &digits);
    ime_->Begin(true, nullptr);
    Send(Text("q"));
    EXPECT_EQ(TextOf(), "7a\x82\xA9");
}

TEST_F(ImeTest, CompositionAndItsResult) {
    Start("ab", 1);
    // "かn" with the first character selected: attribute 1 for its two bytes, 0 for the input.
    EXPECT_TRUE(Send(Editing("\xE3\x81\x8B", 0, 0)));
    EXPECT_TRUE(Send(Editing("\xE3\x81\x8Bn", 0, 1)));
    std::string text, composition;
    std::vector<std::uint8_t> attr;
    int cursor = 0;
    ime_->GetState(text, composition, attr, cursor);
    EXPECT_EQ(text, "ab");  // typing during the composition inserts nothing directly
    EXPECT_EQ(composition, "\x82\xA9n");
    EXPECT_EQ(attr, (std::vector<std::uint8_t>{1, 1, 0}));
    // The text that ends the composition is its result, whole, at the cursor.
    Send(Text("\xE3\x81\x8B\xE3\x82\x93"));
    ime_->GetState(text, composition, attr, cursor);
    EXPECT_EQ(text,
              "a\x82\xA9\x82\xF1"
              "b");
    EXPECT_EQ(cursor, 5);
    EXPECT_EQ(composition, "");
    EXPECT_TRUE(attr.empty());

    // Cancelled: an empty composition.
    Send(Editing("x", 0, 0));
    Send(Editing("", 0, 0));
    ime_->GetState(text, composition, attr, cursor);
    EXPECT_EQ(composition, "");

    // Begin with compositions not allowed: none is shown and what it commits is dropped; plain
    // typing still goes in.
    ime_->End();
    ime_->Begin(false, nullptr);
    Send(Editing("\xE3\x81\x8B", 0, 0));
    Send(Text("\xE3\x81\x8B"));
    Send(Text("z"));
    ime_->GetState(text, composition, attr, cursor);
    EXPECT_EQ(composition, "");
    EXPECT_EQ(text,
              "a\x82\xA9\x82\xF1z"
              "b");
}

// The script functions work on the engine's IME once CreateIME made one; the hook goes with it.
class ImeScriptTest : public qvtest::SystemFixture {
protected:
    void SetUp() override {
        Varnok::InstallInputClasses();
        Varnok::InstallSystemAPI();
        SystemFixture::SetUp();
        Varnok::SetSystem(system_);
    }
    void TearDown() override {
        SystemFixture::TearDown();
        Varnok::SetSystem(nullptr);
        Varnok::SetClassRegistration(Varnok::ClassStep::Input, {});
        Varnok::SetFunctionRegistration(Varnok::FunctionStep::System, {});
        Varnok::SetClassRegistration(Varnok::ClassStep::ValueClasses, {});
    }
    int anchor_ = 0;
};

TEST_F(ImeScriptTest, ScriptFunctionsReachTheIme) {
    ASSERT_EQ(system_->GetIME(), nullptr);
    system_->CreateIME(&anchor_);
    ASSERT_NE(system_->GetIME(), nullptr);
    RunScript(R"(
        varnok.BeginIME(true, "0123456789");
        note("" + varnok.IsFinishedIME());
    )");
    platform::DispatchTextEntryEvent(&anchor_, Text("a12"));
    platform::DispatchTextEntryEvent(&anchor_, Editing("\xE3\x81\x8B", 0, 1));
    RunScript(R"(
        local t = {};
        varnok.GetIMEState(t);
        note(t.text + " " + t.cursor + " " + t.composition.len() + " " + t.attr.len() + " " + t.attr[0]);
        varnok.SetIMEText("9876");
        varnok.SetIMECursor(2);
        varnok.SetIMECursor("x");
        varnok.GetIMEState(t);
        note(t.text + " " + t.cursor);
        varnok.EndIME();
    )");
    EXPECT_FALSE(platform::DispatchTextEntryEvent(&anchor_, Key(SDL_SCANCODE_RETURN)));  // ended
    RunScript(R"(
        varnok.BeginIME();
        note("" + varnok.IsFinishedIME());
    )");
    platform::DispatchTextEntryEvent(&anchor_, Key(SDL_SCANCODE_RETURN));
    RunScript("note(\"\" + varnok.IsFinishedIME());");
    EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false", "12 2 2 2 1", "9876 2", "false", "true"}));
    system_->Shutdown();  // detaches: the window's hook is gone
    EXPECT_FALSE(platform::DispatchTextEntryEvent(&anchor_, Text("1")));
}

}  // namespace
}  // namespace ZQ4
