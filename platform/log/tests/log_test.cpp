#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct LogCapture {
    std::string text;
    LogCapture() {
        platform::log::SetSink([this](std::string_view s) { text += s; });
    }
    ~LogCapture() {
        platform::log::SetSink({});
        platform::log::SetEnabled(false);
    }
};

TEST(Log, SilentUntilEnabledThenWritesWholeLines) {
    LogCapture cap;
    platform::log::SetEnabled(false);
    platform::log::Write("hidden %d", 1);
    EXPECT_EQ(cap.text, "");
    platform::log::SetEnabled(true);
    platform::log::Write("error at line %d", 7);
    platform::log::WriteText("already ended\n");
    EXPECT_EQ(cap.text, "error at line 7\nalready ended\n");
}

TEST(Log, EnabledByOptionOrEnvironment) {
    LogCapture cap;
    struct Case {
        std::vector<const char*> argv;
        const char* env;
        bool on;
    } cases[] = {
        {{"qavrin"}, nullptr, false},
        {{"qavrin", "--frames", "5"}, nullptr, false},
        {{"qavrin", "--log"}, nullptr, true},
        {{"qavrin"}, "1", true},
        {{"qavrin"}, "0", false},
    };
    for (const auto& c : cases) {
        platform::log::SetEnabled(false);
        if (c.env) setenv("QAVRIN_LOG", c.env, 1); else unsetenv("QAVRIN_LOG");
        platform::log::InitFromCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_EQ(platform::log::Enabled(), c.on) << c.argv.size() << " " << (c.env ? c.env : "-");
    }
    unsetenv("QAVRIN_LOG");
}

}  // namespace
