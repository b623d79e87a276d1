/*
 * Draws the updater dialog on a platform panel and turns the panel's clicks and keys into the
 * dialog's command ids. The layout is given as rectangles in dialog units converted to pixels.
 * Draw repaints the whole panel from a DialogState, and Present redraws only when the state, the
 * focus or an expose event calls for it, then polls for input. Focus moves through the five
 * tab-order controls, skipping disabled ones. Only the start and update buttons are ever disabled.
 */
#include "updater/window_view.h"

#include <array>

namespace updater {
namespace {

using platform::panel::PanelEvent;
using platform::panel::PanelKey;
using platform::panel::Rect;

// Dialog units of an 8-point dialog font: 4 horizontal units are 6 pixels, 8 vertical ones 13.
constexpr int X(int du) {
    // Integer division truncates. Example: X(5) = 30 / 4 = 7, and Y(79) = 1027 / 8 = 128.
    return du * 6 / 4;
}
constexpr int Y(int du) {
    return du * 13 / 8;
}
constexpr Rect Du(int x, int y, int w, int h) {
    return {X(x), Y(y), X(w), Y(h)};
}

// These become a panel of X(226) = 339 by Y(129) = 209 pixels.
constexpr int kDialogWidth = 226;
constexpr int kDialogHeight = 129;
constexpr int kTextHeight = 11;

constexpr std::uint32_t kFace = 0xF0F0F0, kWhite = 0xFFFFFF, kBorder = 0x7A7A7A, kText = 0x000000,
                        kGreyText = 0x838383, kBar = 0x06B025, kButton = 0xE1E1E1, kButtonBorder = 0xADADAD,
                        kFocus = 0x0078D7;

// The controls that Tab visits, in tab order.
constexpr std::array<int, 5> kTabOrder = {kIdAutoUpdate, kIdStartGame, kIdUpdate, kIdExit, kIdAutoBoot};

const char* Label(int id) {
    switch (id) {
        case kIdAutoUpdate:
            return "自動でアップデートを開始する";
        case kIdAutoBoot:
            return "自動でゲームを開始する";
        case kIdStartGame:
            return "ゲーム起動";
        case kIdUpdate:
            return "アップデート";
        case kIdExit:
            return "終了";
        default:
            // Unknown ids draw no label.
            return "";
    }
}

bool IsCheckBox(int id) {
    return id == kIdAutoUpdate || id == kIdAutoBoot;
}

}  // namespace

// Any id without a case gets an empty Rect.
Rect WindowView::ControlRect(int id) {
    switch (id) {
        case kIdAutoUpdate:
            return Du(5, 79, 104, 14);
        case kIdLog:
            return Du(5, 4, 215, 53);
        case kIdProgress:
            return Du(5, 58, 187, 15);
        case kIdPercent:
            return Du(193, 58, 27, 16);
        case kIdStartGame:
            return Du(70, 111, 50, 14);
        case kIdUpdate:
            return Du(120, 111, 50, 14);
        case kIdExit:
            return Du(170, 111, 50, 14);
        case kIdAutoBoot:
            return Du(5, 95, 88, 14);
        default:
            return {};
    }
}

std::unique_ptr<WindowView> WindowView::Create(std::string* error) {
    auto panel = platform::panel::Panel::Create("Updater", X(kDialogWidth), Y(kDialogHeight), error);
    if (panel == nullptr) return nullptr;
    return std::unique_ptr<WindowView>(new WindowView(std::move(panel)));
}

bool WindowView::Enabled(const DialogState& state, int id) const {
    if (id == kIdStartGame) return state.startEnabled;
    if (id == kIdUpdate) return state.updateEnabled;
    return true;
}

void WindowView::MoveFocus(const DialogState& state, int step) {
    // If focus_ is not in the tab order, the search starts from index 0.
    int at = 0;
    for (std::size_t i = 0; i < kTabOrder.size(); ++i) {
        if (kTabOrder[i] == focus_) at = static_cast<int>(i);
    }
    const int n = static_cast<int>(kTabOrder.size());
    for (int tries = 0; tries < n; ++tries) {
        // The double modulo keeps a backward step in range. Example: at 0 with step -1 gives ((-1
        // % 5) + 5) % 5 = 4, which is kIdAutoBoot.
        at = ((at + step) % n + n) % n;
        if (Enabled(state, kTabOrder[static_cast<std::size_t>(at)])) {
            focus_ = kTabOrder[static_cast<std::size_t>(at)];
            return;
        }
    }
}

void WindowView::Draw(const DialogState& state) {
    platform::panel::Panel& p = *panel_;
    const Rect all{0, 0, p.Width(), p.Height()};
    p.Fill(all, kFace);

    // The log: the last lines that fit, as an auto-scrolling edit shows them.
    const Rect log = ControlRect(kIdLog);
    p.Fill(log, kWhite);
    p.Frame(log, kBorder);
    std::vector<std::string> lines;
    // A trailing "\r\n" adds no empty line, because the loop ends when start reaches the size. An
    // unfinished last line is shown as a line of its own.
    for (std::size_t start = 0; start < state.log.size();) {
        std::size_t end = state.log.find("\r\n", start);
        if (end == std::string::npos) end = state.log.size();
        lines.push_back(state.log.substr(start, end - start));
        start = end + 2;
    }
    const int lineHeight = kTextHeight + 1;
    // Example: the log is Y(53) = 86 pixels high, so (86 - 4) / 12 = 6 lines fit.
    const int fit = (log.h - 4) / lineHeight;
    const Rect inner{log.x + 2, log.y + 2, log.w - 4, log.h - 4};
    const std::size_t first = lines.size() > static_cast<std::size_t>(fit) ? lines.size() - fit : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        p.Text(inner.x + 1, inner.y + static_cast<int>(i - first) * lineHeight, lines[i], kText, kTextHeight,
               inner);
    }

    const Rect bar = ControlRect(kIdProgress);
    p.Fill(bar, kWhite);
    p.Frame(bar, kBorder);
    // Clamped to 0..1000. Example: the bar is X(187) = 280 pixels wide, so 500 permille fills (278
    // * 500) / 1000 = 139 pixels.
    const int position = std::min(std::max(state.barPosition, 0), 1000);
    p.Fill({bar.x + 1, bar.y + 1, (bar.w - 2) * position / 1000, bar.h - 2}, kBar);

    const Rect percent = ControlRect(kIdPercent);
    p.Fill(percent, kWhite);
    p.Frame(percent, kBorder);
    // The percentage is right-aligned 3 pixels inside the box.
    const int textWidth = p.TextWidth(state.percentText, kTextHeight);
    p.Text(percent.x + percent.w - 3 - textWidth, percent.y + (percent.h - kTextHeight) / 2,
           state.percentText, kText, kTextHeight, percent);

    for (int id : kTabOrder) {
        const Rect r = ControlRect(id);
        const bool enabled = Enabled(state, id);
        if (IsCheckBox(id)) {
            // A 13-pixel box, centred vertically in the control's rectangle.
            const Rect box{r.x, r.y + (r.h - 13) / 2, 13, 13};
            p.Fill(box, kWhite);
            p.Frame(box, kText);
            const bool checked = id == kIdAutoUpdate ? state.autoUpdateChecked : state.autoBootChecked;
            if (checked) p.Fill({box.x + 3, box.y + 3, 7, 7}, kText);
            p.Text(box.x + 16, r.y + (r.h - kTextHeight) / 2, Label(id), kText, kTextHeight, r);
        } else {
            p.Fill(r, kButton);
            p.Frame(r, kButtonBorder);
            const int w = p.TextWidth(Label(id), kTextHeight);
            p.Text(r.x + (r.w - w) / 2, r.y + (r.h - kTextHeight) / 2, Label(id), enabled ? kText : kGreyText,
                   kTextHeight, r);
        }
        // The focus frame is drawn one pixel outside the control.
        if (id == focus_) p.Frame({r.x - 1, r.y - 1, r.w + 2, r.h + 2}, kFocus);
    }
    p.Present();
}

std::vector<int> WindowView::Present(const DialogState& state, int waitMs) {
    // If the focused button has just been disabled, focus moves on before drawing, so the frame
    // never rests on a grey button.
    if (!Enabled(state, focus_)) MoveFocus(state, 1);
    // Repaints only on a change of state or focus, or after an Exposed event cleared drawn_.
    if (!drawn_ || !(state == shown_) || focus_ != shownFocus_) {
        Draw(state);
        shown_ = state;
        shownFocus_ = focus_;
        drawn_ = true;
    }
    std::vector<int> commands;
    // Once the dialog has ended, the panel is no longer polled and no commands are returned.
    if (state.ended) return commands;
    for (const PanelEvent& e : panel_->Poll(waitMs)) {
        switch (e.type) {
            case PanelEvent::Type::Close:
                commands.push_back(kIdExit);
                break;
            case PanelEvent::Type::Exposed:
                drawn_ = false;
                break;
            case PanelEvent::Type::Click:
                for (int id : kTabOrder) {
                    // A click on a disabled button is ignored and leaves the focus where it was.
                    if (ControlRect(id).Contains(e.x, e.y) && Enabled(state, id)) {
                        focus_ = id;
                        commands.push_back(id);
                    }
                }
                break;
            case PanelEvent::Type::Key:
                if (e.key == PanelKey::Tab) {
                    MoveFocus(state, e.shift ? -1 : 1);
                } else if (e.key == PanelKey::Space) {
                    if (Enabled(state, focus_)) commands.push_back(focus_);
                } else if (e.key == PanelKey::Enter) {
                    // Enter presses the focused button. On a check box or a disabled button it
                    // falls back to starting the game when that is enabled, as a default button
                    // would. Example: with the focus on the auto-update box and start enabled, it
                    // gives kIdStartGame.
                    if (!IsCheckBox(focus_) && Enabled(state, focus_)) {
                        commands.push_back(focus_);
                    } else if (state.startEnabled) {
                        commands.push_back(kIdStartGame);
                    }
                } else if (e.key == PanelKey::Escape) {
                    commands.push_back(kIdExit);
                }
                break;
        }
    }
    return commands;
}

}  // namespace updater
