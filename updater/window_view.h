// The updater's window front end: dialog 101 laid out from its dialog units on a panel, the mouse,
// Tab, Space, Enter and Esc.
#pragma once

#include <memory>
#include <string>

#include "platform/panel/panel.h"
#include "updater/updater_app.h"

namespace updater {

class WindowView final : public DialogView {
public:
    // Null (with a reason) when no window can be shown.
    static std::unique_ptr<WindowView> Create(std::string* error);

    std::vector<int> Present(const DialogState& state, int waitMs) override;

    // Where a control lies in the window (tests).
    static platform::panel::Rect ControlRect(int id);
    const std::vector<std::uint32_t>& Snapshot() const { return panel_->Snapshot(); }
    int Width() const { return panel_->Width(); }
    int Focus() const { return focus_; }

private:
    explicit WindowView(std::unique_ptr<platform::panel::Panel> panel) : panel_(std::move(panel)) {}
    void Draw(const DialogState& state);
    bool Enabled(const DialogState& state, int id) const;
    void MoveFocus(const DialogState& state, int step);

    std::unique_ptr<platform::panel::Panel> panel_;
    int focus_ = kIdAutoUpdate;
    // What the window shows now: drawing again only when the state or the focus changed.
    DialogState shown_;
    int shownFocus_ = 0;
    bool drawn_ = false;
};

}  // namespace updater
