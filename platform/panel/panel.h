// A small window for tool dialogs (the updater): rectangles and text drawn into a CPU frame,
// shown through the window's own surface (no GPU), with key, click and close events and a snapshot for tests.
// Text goes through the font service in the default (Japanese) face. One thread uses a panel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::panel {

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool Contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

enum class PanelKey { Tab, Space, Enter, Escape, Other };

struct PanelEvent {
    enum class Type { Key, Click, Close, Exposed } type = Type::Close;  // Exposed: draw again
    PanelKey key = PanelKey::Other;
    bool shift = false;
    int x = 0;
    int y = 0;
};

class Panel {
public:
    // Null (with a reason in error) when no window can be made.
    static std::unique_ptr<Panel> Create(std::string_view titleUtf8, int width, int height,
                                         std::string* error);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }

    // Drawing into the frame; colours are 0xRRGGBB.
    void Fill(const Rect& r, std::uint32_t rgb);
    void Frame(const Rect& r, std::uint32_t rgb);
    // UTF-8 text with its first cell's top left at (x, y), cut at `clip`; the width drawn.
    int Text(int x, int y, std::string_view utf8, std::uint32_t rgb, int cellHeight, const Rect& clip);
    int TextWidth(std::string_view utf8, int cellHeight);
    // Shows the frame.
    void Present();
    // Events, waiting at most waitMs for the first.
    std::vector<PanelEvent> Poll(int waitMs);
    // The frame as 0xXXRRGGBB pixels, row by row.
    const std::vector<std::uint32_t>& Snapshot() const { return frame_; }

private:
    struct Sdl;
    Panel(std::unique_ptr<Sdl> sdl, int width, int height);
    std::unique_ptr<Sdl> sdl_;
    int width_;
    int height_;
    std::vector<std::uint32_t> frame_;
};

}  // namespace platform::panel
