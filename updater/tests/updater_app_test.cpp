// The terminal front end's output, to a file and to a terminal, from states as the dialog makes them.
#include "updater/updater_app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace updater {
namespace {

struct Step {
    const char* log;      // appended to the log
    const char* percent;  // the percentage text from now on
    bool ended = false;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* onFile;
    const char* onTerminal;
};

const Case kCases[] = {
    {"a download's progress",
     {{"アップデートを開始\r\n", ""},
      {" download...", ""},
      {"", "1%"},
      {"", "7%"},
      {"ok\r\n verify...", "100%"},
      {"ok\r\n", "100%", true}},
     "アップデートを開始\n download...ok\n verify...ok\n",
     "アップデートを開始\n download...\r   1%\r   7%\r 100%\nok\n verify...ok\n"},
    {"a line the dialog leaves unfinished",
     {{"b.txt...\r\n extract...", "50%"}, {"", "50%", true}},
     "b.txt...\n extract...\n",
     "\r  50%\nb.txt...\n extract..."},
};

// Feeds the case's states to a view writing to out; after each, check(output so far) on a file.
template <class Check>
void Feed(const Case& c, std::FILE* out, Check check) {
    TerminalView view(out, false, false);
    DialogState state;
    for (const Step& step : c.steps) {
        state.log += step.log;
        state.percentText = step.percent;
        state.ended = step.ended;
        state.busy = !step.ended;
        view.Present(state, 0);
        check();
    }
}

std::string FileText(std::FILE* f) {
    std::string text(4096, '\0');
    const ssize_t n = ::pread(::fileno(f), text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// Whatever moment another writer of the same file picks, it finds a line start: no figure and no
// half line is ever out.
TEST(TerminalView, AFileGetsWholeLogLinesOnly) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        Feed(c, file, [&] {
            const std::string text = FileText(file);
            EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
            EXPECT_EQ(text.find('%'), std::string::npos) << text;
        });
        EXPECT_EQ(FileText(file), c.onFile);
        std::fclose(file);
    }
}

// The progress on its own line, rewritten in place and ended before the next log text.
TEST(TerminalView, ATerminalShowsTheProgressOnItsLine) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            GTEST_SKIP() << "no terminal to open";
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios raw{};
        ASSERT_EQ(::tcgetattr(slave, &raw), 0);
        ::cfmakeraw(&raw);  // "\n" as written
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
        std::FILE* terminal = ::fdopen(slave, "w");
        ASSERT_NE(terminal, nullptr);
        Feed(c, terminal, [] {});
        const std::string expected = c.onTerminal;
        std::string text;
        char buffer[256];
        pollfd readable{master, POLLIN, 0};
        while (text.size() < expected.size() && ::poll(&readable, 1, 5000) == 1) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(text, expected);
        std::fclose(terminal);
        ::close(master);
    }
}

}  // namespace
}  // namespace updater
