/*
 * Tests the effect core's shared services: the logger, the bounded string formatter, the SFMT
 * generator, the random pool that hands generators to threads, the performance counter, and the
 * call pair that creates and destroys all services together. The logger tests send the platform
 * diagnostic sink into a string and capture stdout, so the file, stdout and diagnostic outputs can
 * be compared. The random tests rely on generator k being seeded 777 times its ordinal, and on a
 * thread-local slot that must be put back to -1 afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "effects/core/effect_core.h"
#include "effects/core/format.h"
#include "effects/core/logger.h"
#include "effects/core/performance.h"
#include "effects/core/random.h"
#include "effects/core/task.h"
#include "effects/core/timer.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"

namespace {

namespace fs = std::filesystem;

// Reads a whole file into a string. A file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each process gets its own temporary directory named after its id, so separate runs of the test
// binary do not share log files. The sink lambda captures this, so TearDown clears the sink before
// the fixture and its string go away.
class LoggerTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qv_efx_log_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        platform::log::SetEnabled(true);
        platform::log::SetSink([this](std::string_view text) { diagnostic_ += text; });
    }
    void TearDown() override {
        platform::log::SetSink({});
        platform::log::SetEnabled(false);
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::string diagnostic_;
};

// A logger with an empty name still registers itself as the instance but is disabled. It numbers
// no lines, counts no errors and writes nowhere. Its destruction sets the instance back to null.
TEST_F(LoggerTest, EmptyNameWritesNothing) {
    testing::internal::CaptureStdout();
    {
        Kv::sLogger log("");
        EXPECT_EQ(Kv::sLogger::Instance(), &log);
        EXPECT_FALSE(log.Enabled());
        log.Info("info %d", 1);
        log.Error("error");
        log.Raw("raw");
        EXPECT_EQ(log.LineNumber(), 0u);
        EXPECT_EQ(log.ErrorCount(), 0u);
    }
    EXPECT_EQ(Kv::sLogger::Instance(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(diagnostic_, "");
}

TEST_F(LoggerTest, LinesErrorsAndCuts) {
    const fs::path name = dir_ / "effects";
    testing::internal::CaptureStdout();
    {
        Kv::sLogger log(name.string());
        log.Info("jobs %d", 3);
        log.Warning("%s", "careful");
        // Five errors are sent. All five are counted, but the expected lines below hold only three
        // of them, and the long line that follows takes number 5.
        for (int i = 1; i <= 5; ++i) log.Error("error %d", i);
        log.Info("%s", std::string(600, 'x').c_str());
        EXPECT_EQ(log.ErrorCount(), 5u);
        EXPECT_EQ(log.LineNumber(), 6u);  // the fourth and fifth errors took no number
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string file = ReadFile(dir_ / "effects.log");
    // The file, stdout and the diagnostic sink all receive the same text.
    EXPECT_EQ(out, file);
    EXPECT_EQ(diagnostic_, file);

    std::istringstream lines(file);
    std::string line;
    std::getline(lines, line);
    // The banner is five lines: a rule of 57 '=' characters, a tab and the log name, the Compiled
    // and Execute lines, and a closing rule.
    EXPECT_EQ(line, std::string(57, '='));
    std::getline(lines, line);
    EXPECT_EQ(line, "\t" + name.string());
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("Compiled : ", 0), 0u);
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("Execute : ", 0), 0u);
    std::getline(lines, line);
    EXPECT_EQ(line, std::string(57, '='));

    const struct {
        std::string prefix, message;
    } expected[] = {{"[ログ #000](", "jobs 3"},       {"[警告 #001](", "careful"}, {"[エラ- #002](", "error 1"},
                    {"[エラ- #003](", "error 2"}, {"[エラ- #004](", "error 3"}, {"[ログ #005](", ""}};
    // Each line must start with the expected prefix. The message is compared only where one is
    // given, because the long line is checked by length instead.
    for (const auto& e : expected) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.rfind(e.prefix, 0), 0u) << line;
        // "(hh:mm:ss) " follows the number.
        const std::size_t time = e.prefix.size();
        EXPECT_EQ(line.substr(time + 8, 2), ") ") << line;
        if (!e.message.empty()) {
            EXPECT_EQ(line.substr(time + 10), e.message);
        }
    }
    // The 600-character message was cut: the whole line with its line end is 511 bytes.
    EXPECT_EQ(line.size() + 1, Kv::sLogger::kMaxLine);
    EXPECT_FALSE(std::getline(lines, line));
}

TEST_F(LoggerTest, UncreatableFileIsReportedOnTheDiagnosticLog) {
    testing::internal::CaptureStdout();
    {
        // The directory does not exist, so the file cannot be created. The logger stays enabled
        // and reports the problem through the diagnostic sink.
        Kv::sLogger log((dir_ / "missing" / "effects").string());
        EXPECT_TRUE(log.Enabled());
        log.Info("x");
    }
    testing::internal::GetCapturedStdout();
    // Both diagnostic messages must appear.
    EXPECT_NE(diagnostic_.find("ログファイルが作成できませんでした"), std::string::npos);
    EXPECT_NE(diagnostic_.find("ログファイルが開けません"), std::string::npos);
}

TEST(FormatString, CutsAt1023BytesOnACharacterBoundary) {
    EXPECT_EQ(Kv::FormatString("%d-%s", 7, "a"), "7-a");
    // Output is capped at 1023 bytes.
    EXPECT_EQ(Kv::FormatString("%s", std::string(2000, 'y').c_str()).size(), 1023u);
    std::string text = "a\xE3\x81\x82";  // "a" and one three-byte character
    // "a" plus a three-byte character is 4 bytes. A 3-byte limit would split the character, so the
    // cut goes back to the boundary after "a".
    Kv::CutUtf8(text, 3);
    EXPECT_EQ(text, "a");
}

// Published output of SFMT-19937 seeded with 1234, as 64-bit words (two 32-bit outputs each).
TEST(Random, Sfmt19937MatchesThePublishedOutput) {
    Kv::cSFMT19937 generator;
    generator.Seed(1234);
    // Each 64-bit word holds the first 32-bit output in its low half and the second in its high
    // half.
    EXPECT_EQ(generator.Next64(), 3440181298ull | 1564997079ull << 32);
    EXPECT_EQ(generator.Next64(), 1510669302ull | 2930277156ull << 32);
    EXPECT_EQ(generator.Next64() & 0xFFFFFFFFu, 1452439940ull);
    // Past the end of the state the whole state is regenerated and the output goes on.
    for (int i = 3; i < 1000; ++i) generator.Next64();
    // A second generator with the same seed, run for the same 1000 words, must give the same next
    // word after the state has been regenerated.
    Kv::cSFMT19937 again;
    again.Seed(1234);
    for (int i = 0; i < 1000; ++i) again.Next64();
    EXPECT_EQ(generator.Next64(), again.Next64());
}

TEST(Random, DrawsFromThePool) {
    // With no pool set, RandomInt gives its lower bound.
    EXPECT_EQ(Kv::RandomInt(3, 9), 3);  // no pool: the lower bound
    Kv::cRandomPool pool(2);
    Kv::SetRandomPool(&pool);
    std::set<int> seen;
    // Equal bounds always give that bound. RandomInt includes both ends, and RandomFloat includes
    // its lower bound but not its upper. Over 200 draws from 0 to 1, both values must turn up.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(Kv::RandomInt(5, 5), 5);
        const int bit = Kv::RandomInt(0, 1);
        EXPECT_TRUE(bit == 0 || bit == 1);
        seen.insert(bit);
        EXPECT_EQ(Kv::RandomFloat(2.5f, 2.5f), 2.5f);
        const float f = Kv::RandomFloat(-1, 1);
        EXPECT_GE(f, -1.0f);
        EXPECT_LT(f, 1.0f);
        const int die = Kv::RandomInt(1, 6);
        EXPECT_GE(die, 1);
        EXPECT_LE(die, 6);
    }
    EXPECT_EQ(seen.size(), 2u);
    // The global pool is cleared so later tests run without one.
    Kv::SetRandomPool(nullptr);
}

// Generator k is seeded 777 x k; a one-generator pool uses the first for every draw.
TEST(Random, OneProcessorPoolUsesOneGenerator) {
    // A processor count of 0 still gives a pool of one generator.
    Kv::cRandomPool pool(0);
    EXPECT_EQ(pool.Size(), 1);
    Kv::cSFMT19937 reference;
    reference.Seed(777);
    for (int i = 0; i < 5; ++i) {
        Kv::cRandom& chosen = pool.Choose();
        EXPECT_EQ(chosen.generator->Next64(), reference.Next64());
    }
}

// A thread with a slot keeps to generator slot mod size (seeded 777 x (index + 1)); a thread
// without one rotates through the pool from the second generator on.
TEST(Random, SlotsKeepToAGeneratorOthersRotate) {
    struct Case {
        int slot;
        std::vector<int> generators;  // which generator serves each draw
    };
    // Slot 4 maps to generator 4 mod 3 = 1. Slot -1 rotates through 1, 2, 0 and then back to 1.
    const Case cases[] = {{0, {0, 0, 0}}, {2, {2, 2, 2}}, {4, {1, 1, 1}}, {-1, {1, 2, 0, 1}}};
    for (const Case& c : cases) {
        Kv::cRandomPool pool(3);
        Kv::cSFMT19937 reference[3];
        for (int k = 0; k < 3; ++k) reference[k].Seed(777u * static_cast<std::uint32_t>(k + 1));
        Kv::SetThreadRandomSlot(c.slot);
        for (int expected : c.generators)
            EXPECT_EQ(pool.Choose().generator->Next64(), reference[expected].Next64()) << "slot " << c.slot;
    }
    // The thread slot is put back so later tests on this thread rotate again.
    Kv::SetThreadRandomSlot(-1);
}

TEST(PerformanceCounter, PeakWaitsForTheWarmUpFrames) {
    Kv::cPerformanceCounterBase counter;
    // The first 60 samples are warm-up frames: the average settles at 4 and the peak stays 0.
    for (int i = 0; i < 60; ++i) {
        counter.count = 1;
        counter.current = 4;
        counter.TakeSample();
        EXPECT_EQ(counter.peak, 0) << i;
    }
    EXPECT_EQ(counter.warmUp, 0);
    EXPECT_EQ(counter.average, 4);
    counter.current = 12;
    counter.TakeSample();
    EXPECT_EQ(counter.peak, 5);  // (12 + 7 x 4) / 8
    // samples[0] holds the newest sample and samples[1] the one before it.
    EXPECT_EQ(counter.samples[0], 12);
    EXPECT_EQ(counter.samples[1], 4);
}

TEST(PerformanceCounter, ScopeAddsItsTimeAndCount) {
    // A fake clock starts at 1000. Advancing it 2,500,000 ns shows up as 2.5 in current, so
    // current is kept in milliseconds.
    auto clock = std::make_shared<platform::FakeClock>(1000);
    auto previous = platform::SetClock(clock);
    Kv::cPerformanceCounterBase counter;
    {
        Kv::cScopedPerformance scope(&counter, 3);
        clock->AdvanceNs(2500000);
    }
    // The previous clock is restored before checking, so a failed check does not leave the fake
    // clock in place.
    platform::SetClock(previous);
    EXPECT_EQ(counter.count, 3);
    EXPECT_FLOAT_EQ(counter.current, 2.5f);
}

TEST(EffectCore, CreatesAndDestroysTheServicesInOrder) {
    // An empty log name and 3 processors: the task service and the random pool both take the count
    // of 3.
    Kv::CreateEffectCore({"", 0, 3});
    ASSERT_NE(Kv::sLogger::Instance(), nullptr);
    ASSERT_NE(Kv::sTimer::Instance(), nullptr);
    ASSERT_NE(Kv::sTask::Instance(), nullptr);
    ASSERT_NE(Kv::RandomPool(), nullptr);
    EXPECT_EQ(Kv::sTask::Instance()->ProcessorCount(), 3);
    EXPECT_EQ(Kv::RandomPool()->Size(), 3);
    EXPECT_FLOAT_EQ(Kv::sTimer::Instance()->GetFrameSeconds(), 1.0f / 60);
    EXPECT_EQ(Kv::EffectSettings().processors, 3);
    // Destroying the core sets every instance back to null, and the random pool as well.
    Kv::DestroyEffectCore();
    EXPECT_EQ(Kv::sLogger::Instance(), nullptr);
    EXPECT_EQ(Kv::sTimer::Instance(), nullptr);
    EXPECT_EQ(Kv::sTask::Instance(), nullptr);
    EXPECT_EQ(Kv::RandomPool(), nullptr);
}

}  // namespace
