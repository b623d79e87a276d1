/*
 * Draws rectangles and CP932-converted text into an in-memory 32-bit frame of width times height
 * pixels, and copies that frame to an SDL window's surface only when Present is called. Create
 * starts SDL video and events, makes the window and hands both to the private constructor. Fill,
 * Frame and Text touch only frame_, which Snapshot also reads. Fonts are made on first use for
 * each cell height and cached in the Sdl part for the panel's life. Poll turns SDL events into the
 * panel's own short event list.
 */
#include "platform/panel/panel.h"

#include <SDL.h>

#include <algorithm>
#include <map>

#include "platform/font/font.h"
#include "platform/text/text.h"

namespace platform::panel {

// Holds the SDL window and the font cache; its destructor destroys the window, both when Create
// fails after making it and when the panel goes away.
struct Panel::Sdl {
    SDL_Window* window = nullptr;
    std::map<int, std::unique_ptr<font::Font>> fonts;  // by cell height

    ~Sdl() {
        if (window != nullptr) SDL_DestroyWindow(window);
        // The video subsystem stays up for the process, as for the main window: quitting it unloads
        // the video driver's libraries under the feet of leak checkers and later panels.
    }

    // Returns the cached font for this cell height, asking the font service only on first request;
    // a null result is stored too, so later calls return null again without retrying, and Text and
    // TextWidth then give 0.
    font::Font* FontOf(int cellHeight) {
        auto it = fonts.find(cellHeight);
        if (it == fonts.end()) {
            it = fonts
                     .emplace(cellHeight,
                              font::FontService::Instance().CreateFont({"", cellHeight, 400, true}))
                     .first;
        }
        return it->second.get();
    }
};

namespace {

// The CP932 characters of a UTF-8 text, one by one; characters CP932 lacks become '?'.
std::vector<std::string> Characters(std::string_view utf8) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // Sequence length from the lead byte: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
        // 11110xxx four, and a stray continuation byte one. For "aあ" the steps are 1, then 3 (lead
        // 0xE3).
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        const std::optional<std::string> cp932 = text::Utf8ToCp932(utf8.substr(i, n));
        // Each character is converted alone, so one that cannot be converted becomes a single '?'
        // without disturbing its neighbours.
        out.push_back(cp932 && !cp932->empty() ? *cp932 : std::string("?"));
        i += n;
    }
    return out;
}

}  // namespace

std::unique_ptr<Panel> Panel::Create(std::string_view titleUtf8, int width, int height, std::string* error) {
    // error is written without a null check, so callers must pass a valid string.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        *error = SDL_GetError();
        return nullptr;
    }
    // The window's own framebuffer, never one made through a GPU renderer: a dialog needs none, and
    // the GPU path would load a GL driver for a few rectangles.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    auto sdl = std::make_unique<Sdl>();
    const std::string title(titleUtf8);
    sdl->window =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, 0);
    // The surface is fetched here too, so a window without one fails now instead of at Present.
    if (sdl->window == nullptr || SDL_GetWindowSurface(sdl->window) == nullptr) {
        *error = SDL_GetError();
        return nullptr;
    }
    return std::unique_ptr<Panel>(new Panel(std::move(sdl), width, height));
}

// Pixels start as 0, top byte included; Fill and Text set the top byte to 0xFF on every pixel they
// write.
Panel::Panel(std::unique_ptr<Sdl> sdl, int width, int height)
    : sdl_(std::move(sdl)),
      width_(width),
      height_(height),
      frame_(static_cast<std::size_t>(width * height), 0) {}

Panel::~Panel() = default;

void Panel::Fill(const Rect& r, std::uint32_t rgb) {
    // The rectangle is clamped to the frame. Example: Rect{-5, 2, 10, 3} on an 8-pixel-wide frame
    // fills columns 0 to 4 of rows 2 to 4.
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.w, width_), y1 = std::min(r.y + r.h, height_);
    for (int y = y0; y < y1; ++y)
        std::fill(&frame_[y * width_ + x0], &frame_[y * width_ + x1], rgb | 0xFF000000u);
}

void Panel::Frame(const Rect& r, std::uint32_t rgb) {
    // Four one-pixel edges, each clipped by Fill; corners are painted twice with the same colour.
    Fill({r.x, r.y, r.w, 1}, rgb);
    Fill({r.x, r.y + r.h - 1, r.w, 1}, rgb);
    Fill({r.x, r.y, 1, r.h}, rgb);
    Fill({r.x + r.w - 1, r.y, 1, r.h}, rgb);
}

int Panel::TextWidth(std::string_view utf8, int cellHeight) {
    font::Font* f = sdl_->FontOf(cellHeight);
    if (f == nullptr) return 0;
    int w = 0;
    // Sums the advance widths the font measures, skipping characters it cannot measure just as
    // Text does, so the result equals what Text returns for the same string.
    for (const std::string& c : Characters(utf8)) {
        font::Extent e;
        if (f->Measure(c, &e)) w += e.cx;
    }
    return w;
}

int Panel::Text(int x, int y, std::string_view utf8, std::uint32_t rgb, int cellHeight, const Rect& clip) {
    font::Font* f = sdl_->FontOf(cellHeight);
    if (f == nullptr) return 0;
    // Characters draw into a cell-sized scratch of the frame's pixels, so clipping is ours.
    const int start = x;
    for (const std::string& c : Characters(utf8)) {
        font::Extent e;
        if (!f->Measure(c, &e)) continue;
        // A copy of the frame's current pixels under the character (0 outside the frame), so the
        // font draws over the real background.
        std::vector<std::uint32_t> cell(static_cast<std::size_t>(e.cx * e.cy));
        for (int row = 0; row < e.cy; ++row) {
            for (int col = 0; col < e.cx; ++col) {
                const int px = x + col, py = y + row;
                cell[row * e.cx + col] =
                    px >= 0 && py >= 0 && px < width_ && py < height_ ? frame_[py * width_ + px] : 0;
            }
        }
        font::Surface surface{cell.data(), e.cx, e.cy, e.cx};
        f->Draw(surface, 0, 0, c, rgb);
        for (int row = 0; row < e.cy; ++row) {
            for (int col = 0; col < e.cx; ++col) {
                const int px = x + col, py = y + row;
                // Only pixels inside both clip and the frame are written back, but x still
                // advances by the full width, so the return value ignores clipping.
                if (!clip.Contains(px, py) || px < 0 || py < 0 || px >= width_ || py >= height_) continue;
                frame_[py * width_ + px] = cell[row * e.cx + col] | 0xFF000000u;
            }
        }
        x += e.cx;
    }
    return x - start;
}

void Panel::Present() {
    SDL_Surface* target = SDL_GetWindowSurface(sdl_->window);
    if (target == nullptr) return;
    // Wraps frame_ in an ARGB8888 surface with a pitch of width*4 bytes; the blit converts to the
    // window surface's format, and freeing the wrapper does not free frame_.
    SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(frame_.data(), width_, height_, 32, width_ * 4,
                                                            SDL_PIXELFORMAT_ARGB8888);
    if (frame == nullptr) return;
    SDL_BlitSurface(frame, nullptr, target, nullptr);
    SDL_FreeSurface(frame);
    SDL_UpdateWindowSurface(sdl_->window);
}

std::vector<PanelEvent> Panel::Poll(int waitMs) {
    std::vector<PanelEvent> events;
    SDL_Event e;
    // Only the first event waits, up to waitMs, and a waitMs of zero or less never waits; the loop
    // then drains whatever is already queued.
    bool have = waitMs > 0 ? SDL_WaitEventTimeout(&e, waitMs) != 0 : SDL_PollEvent(&e) != 0;
    while (have) {
        // Both the application quit event and the window's close request become Close.
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
            events.push_back({PanelEvent::Type::Close});
        } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) {
            events.push_back({PanelEvent::Type::Exposed});
        } else if (e.type == SDL_KEYDOWN) {
            PanelEvent k{PanelEvent::Type::Key};
            switch (e.key.keysym.sym) {
                case SDLK_TAB:
                    k.key = PanelKey::Tab;
                    break;
                case SDLK_SPACE:
                    k.key = PanelKey::Space;
                    break;
                case SDLK_RETURN:
                case SDLK_KP_ENTER:
                    k.key = PanelKey::Enter;
                    break;
                case SDLK_ESCAPE:
                    k.key = PanelKey::Escape;
                    break;
                default:
                    k.key = PanelKey::Other;
                    break;
            }
            k.shift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
            events.push_back(k);
        } else if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT) {
            PanelEvent c{PanelEvent::Type::Click};
            c.x = e.button.x;
            c.y = e.button.y;
            events.push_back(c);
        }
        have = SDL_PollEvent(&e) != 0;
    }
    return events;
}

}  // namespace platform::panel
