/*
 * Tests the log through a local LogCapture that gathers every line into one string. Its destructor
 * restores stderr, turns the log off and forgets remembered lines, so each test starts from a
 * clean state. The tests cover: Write staying silent until the log is on; turning it on with --log
 * or QAVRIN_LOG=1; data mistakes written once with or without the log; cutting long lines; the
 * note past the cap; and writing each line once under concurrent writers.
 */
#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LogCapture {
    std::string text;
    LogCapture() {
        platform::log::SetSink([this](std::string_view s) { text += s; });
    }
    ~LogCapture() {
        // An empty function sends output back to stderr.
        platform::log::SetSink({});
        platform::log::SetEnabled(false);
        platform::log::ForgetDataMistakes();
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
    // Write adds the missing newline; WriteText keeps the one it already has.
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
        // The flag is reset before each case, because InitFromCommandLine only turns the log on
        // and never off.
        platform::log::SetEnabled(false);
        if (c.env) setenv("QAVRIN_LOG", c.env, 1); else unsetenv("QAVRIN_LOG");
        platform::log::InitFromCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_EQ(platform::log::Enabled(), c.on) << c.argv.size() << " " << (c.env ? c.env : "-");
    }
    unsetenv("QAVRIN_LOG");
}

// A data mistake line is written the first time, with or without the log; its repeats are not.
TEST(Log, TheFirstOfEachDataMistakeIsWrittenWithOrWithoutTheLog) {
    const std::string missing = "take file \"a.tk\": image \"b.png\" is missing\n";
    const std::string refused = "texture \"c.png\" did not load\n";
    const struct {
        bool logOn;
        std::string expected;
    } cases[] = {
        {false, missing + refused},
        {true, missing + "log\n" + refused + "log\n"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh capture, whose destructor forgets the lines of the previous case.
        LogCapture cap;
        platform::log::SetEnabled(c.logOn);
        platform::log::WriteDataMistake("take file \"%s\": image \"%s\" is missing", "a.tk", "b.png");
        platform::log::Write("log");
        platform::log::WriteDataMistakeText("take file \"a.tk\": image \"b.png\" is missing");
        platform::log::WriteDataMistakeText(refused);  // a line end of its own is not a new line
        platform::log::WriteDataMistakeText(refused);
        platform::log::Write("log");
        platform::log::WriteDataMistake("take file \"%s\": image \"%s\" is missing", "a.tk", "b.png");
        EXPECT_EQ(cap.text, c.expected) << "log " << (c.logOn ? "on" : "off");
    }
}

// Lines are cut (two that differ only past the cut are one), the distinct lines remembered are
// capped, and lines from many threads at once are each written once.
TEST(Log, DataMistakesAreBoundedAndWrittenOnceAcrossThreads) {
    using platform::log::kDataMistakeLimit;
    using platform::log::kDataMistakeLineBytes;
    {
        LogCapture cap;
        // The head alone is 8 + 4096 bytes, so both lines are cut before the digit that tells them
        // apart. They become one line, and the second call writes nothing.
        const std::string head = "effect \"" + std::string(kDataMistakeLineBytes, 'x');
        platform::log::WriteDataMistakeText(head + "1\"");
        platform::log::WriteDataMistakeText(head + "2\"");
        // The cut line is 4096 bytes, plus the newline WriteAlways adds.
        ASSERT_EQ(cap.text.size(), kDataMistakeLineBytes + 1) << cap.text.substr(0, 40);
        EXPECT_EQ(cap.text.substr(cap.text.size() - 10), "... (cut)\n");
    }
    for (bool logOn : {false, true}) {
        LogCapture cap;
        platform::log::SetEnabled(logOn);
        // Trace: 1003 distinct lines, of which indices 0..999 are remembered. With the log off,
        // index 1000 writes the note, and 1001, 1002 and both repeats write nothing, giving 1001
        // lines. With the log on, all 1003 are written, the repeat of 1001 is written again
        // because it was not remembered, and 0 is skipped, giving 1004 lines.
        for (std::size_t i = 0; i < kDataMistakeLimit + 3; ++i)
            platform::log::WriteDataMistake("image \"%zu.png\" is missing", i);
        platform::log::WriteDataMistake("image \"%zu.png\" is missing", kDataMistakeLimit + 1);
        platform::log::WriteDataMistake("image \"%zu.png\" is missing", std::size_t{0});
        std::size_t lines = 0;
        for (char ch : cap.text) lines += ch == '\n';
        // Without the log one line stands for those past the cap; with it, each is written as it
        // comes (they are not remembered).
        EXPECT_EQ(lines, logOn ? kDataMistakeLimit + 4 : kDataMistakeLimit + 1) << "log " << logOn;
        EXPECT_EQ(cap.text.find("the rest are shown with --log") != std::string::npos, !logOn);
    }
    {
        LogCapture cap;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // Eight threads make fifty calls each over five distinct lines. The check and the
            // insert happen under one lock, so exactly five lines come out.
            threads.emplace_back([] {
                for (int i = 0; i < 50; ++i)
                    platform::log::WriteDataMistake("mesh \"m%d.x\" did not load", i % 5);
            });
        }
        for (std::thread& thread : threads) thread.join();
        std::size_t lines = 0;
        for (char ch : cap.text) lines += ch == '\n';
        EXPECT_EQ(lines, 5u) << cap.text;
    }
}

}  // namespace
