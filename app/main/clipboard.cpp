#include "app/main/clipboard.h"

namespace qavrin {

void ClipboardCache::Refresh(const platform::Window& window) {
    // The read itself may ask another program for the text: done before taking the lock.
    std::optional<std::string> text = window.GetClipboardText();
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(text);
}

std::optional<std::string> ClipboardCache::Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

}  // namespace qavrin
