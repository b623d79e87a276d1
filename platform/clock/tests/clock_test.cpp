#include "platform/clock/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(Clock, FakeClockSleepsByAdvancingOnlyForward) {
    platform::FakeClock clock(5'000'000);
    EXPECT_EQ(clock.NowMs(), 5u);
    clock.SleepUntilNs(16'000'000);
    EXPECT_EQ(clock.NowNs(), 16'000'000u);
    clock.SleepUntilNs(10'000'000);  // a deadline in the past does not move time back
    EXPECT_EQ(clock.NowNs(), 16'000'000u);
    clock.SleepForMs(8);
    EXPECT_EQ(clock.NowMs(), 24u);
}

TEST(Clock, ProcessClockCanBeReplacedAndRestored) {
    auto fake = std::make_shared<platform::FakeClock>(42'000'000);
    platform::SetClock(fake);
    EXPECT_EQ(platform::Clock().NowMs(), 42u);
    fake->AdvanceMs(3);
    EXPECT_EQ(platform::Clock().NowMs(), 45u);
    platform::SetClock(nullptr);
    std::uint64_t a = platform::Clock().NowNs();
    std::uint64_t b = platform::Clock().NowNs();
    EXPECT_LE(a, b);
    EXPECT_NE(&platform::Clock(), fake.get());
}

}  // namespace
