// ZQ4::TextEntryIME: the engine's IME over the window's text input. Attach hooks the window's
// events; while an entry runs (Begin to End) the hook edits the committed text and the
// composition, both in CP932:
//
//   Backspace, Delete, Left, Right   edit or move at the cursor (swallowed)
//   Return, keypad Enter, Escape     set the finished flag (the key still reaches the game)
//   text without a composition       each byte through the allowed characters, at the cursor
//   text ending a composition        the committed result, inserted whole at the cursor
//   editing                          the composition; its selected part has attribute 1 (target
//                                    converted), the rest 0 (input)
//
// Characters CP932 lacks are dropped. Character boundaries are found by scanning from the start
// of the text (a trail byte may look like a lead byte), so the cursor never splits a character and
// never passes the end; a lone lead byte at the end counts as one byte. The input devices still see
// every key.
//
// Threads: the hook runs on the window thread; Begin, End, GetState, SetText and SetCursor on the
// game thread. One mutex guards the texts, attributes and cursor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/services.h"
#include "platform/input/text_entry.h"

namespace ZQ4 {

class TextEntryIME : public IME, public std::enable_shared_from_this<TextEntryIME> {
public:
    ~TextEntryIME() override;

    // The window's client area becomes the area the candidate list keeps clear of.
    int Attach(void* window) override;
    void Detach() override;
    void Begin(bool allowed, const std::string* characters) override;
    void End() override;
    void GetState(std::string& text, std::string& composition, std::vector<std::uint8_t>& attributes,
                  int& cursor) override;
    void SetText(const std::string& text) override;
    // Clamped to 0 .. length, then back to the start of the character it falls in.
    void SetCursor(int index) override;
    bool IsFinished() const override { return finished_; }
    bool IsRunning() const override { return running_; }

    // Window thread: one event while an entry runs; true when it is swallowed.
    bool HandleEvent(const platform::TextEntryEvent& event);

private:
    // Under the mutex.
    void MoveCursor(int direction);
    void DeleteAtCursor();
    void InsertChar(char c);
    void Insert(const std::string& bytes);

    void* window_ = nullptr;
    int areaWidth_ = 0, areaHeight_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> allowed_{true};
    bool refusedComposition_ = false;  // window thread: a composition shown while not allowed

    std::mutex mutex_;
    std::string text_;
    std::string composition_;
    std::vector<std::uint8_t> attributes_;
    std::string characters_;  // accepted bytes; empty: all
    int cursor_ = 0;
};

// Installs the factory System::CreateIME uses.
void InstallIMEFactory();

}  // namespace ZQ4
