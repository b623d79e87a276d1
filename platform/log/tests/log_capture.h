// Collects the diagnostic log's lines while the object lives (the log is on meanwhile, unless
// asked otherwise). Data mistake lines seen before are forgotten, so each capture sees their first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.h"

namespace qvtest {

class LogCapture {
public:
    explicit LogCapture(bool logOn = true) {
        platform::log::ForgetDataMistakes();
        platform::log::SetEnabled(logOn);
        platform::log::SetSink([this](std::string_view line) { lines_.emplace_back(line); });
    }
    ~LogCapture() {
        platform::log::SetSink(nullptr);
        platform::log::SetEnabled(wasOn_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool Has(std::string_view part) const {
        for (const auto& line : lines_)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    bool wasOn_ = platform::log::Enabled();
    std::vector<std::string> lines_;
};

}  // namespace qvtest
