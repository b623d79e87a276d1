// The clipboard as the game thread sees it: a copy of its text that the window thread refreshes
// when the clipboard changes and when the window gets the focus back (the usual moment a player
// has copied something elsewhere). Reading the clipboard itself is the window thread's business,
// so "GetClipboardString" on the game thread reads the copy and never waits for that thread.
//
// Threads: Refresh on the window thread; Text from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/window/window.h"

namespace qavrin {

class ClipboardCache {
public:
    // Window thread: takes the clipboard's text (UTF-8), or none when it holds no text.
    void Refresh(const platform::Window& window);
    // The text as the last refresh saw it; nullopt before the first refresh or without text.
    std::optional<std::string> Text() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

}  // namespace qavrin
