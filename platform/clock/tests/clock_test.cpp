/*
 * Tests the process clock layer. A fake clock's time moves only when it is advanced or slept on.
 * Both fake and system clocks offer an interruptible wait. Tests swap the process-wide clock for a
 * fake with SetClock and put a real clock back with nullptr. The fake clock counts its blocked
 * waiters, so a test first lets a waiting thread register and only then moves time past that
 * thread's deadline.
 */
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

TEST(Clock, FakeClockSleepsByAdvancingOnlyForward) {
    // The start is given in nanoseconds: 5'000'000 ns reads as 5 ms.
    platform::FakeClock clock(5'000'000);
    EXPECT_EQ(clock.NowMs(), 5u);
    // This single-threaded test would hang if a fake sleep blocked, so the sleep returns at once
    // with the time set to the deadline.
    clock.SleepUntilNs(16'000'000);
    EXPECT_EQ(clock.NowNs(), 16'000'000u);
    clock.SleepUntilNs(10'000'000);  // a deadline in the past does not move time back
    EXPECT_EQ(clock.NowNs(), 16'000'000u);
    clock.SleepForMs(8);
    EXPECT_EQ(clock.NowMs(), 24u);
}

TEST(Clock, ProcessClockCanBeReplacedAndRestored) {
    auto fake = std::make_shared<platform::FakeClock>(42'000'000);
    // Once installed, the shared fake is what Clock() reads, and its later advances show through
    // it.
    platform::SetClock(fake);
    EXPECT_EQ(platform::Clock().NowMs(), 42u);
    fake->AdvanceMs(3);
    EXPECT_EQ(platform::Clock().NowMs(), 45u);
    // nullptr puts a real clock back: two reads in a row must not go backwards, and Clock() no
    // longer returns the fake.
    platform::SetClock(nullptr);
    std::uint64_t a = platform::Clock().NowNs();
    std::uint64_t b = platform::Clock().NowNs();
    EXPECT_LE(a, b);
    EXPECT_NE(&platform::Clock(), fake.get());
}

}  // namespace

namespace {

TEST(Clock, FakeClockWakesInterruptibleWaitsWhenAdvancedOrInterrupted) {
    platform::FakeClock clock(0);
    platform::Interrupt interrupt;
    bool reached = false;
    // reached records how the wait ended: true at its 1001 ms deadline, false by the interrupt.
    std::thread waiter([&] { reached = clock.WaitForMs(1001, interrupt); });
    // The test waits until the thread has registered its wait, so the advances below cannot pass
    // it before it waits.
    ASSERT_TRUE(clock.WaitForWaiters(1));
    EXPECT_EQ(clock.EarliestWaitNs(), 1001'000'000u);
    clock.AdvanceMs(1000);  // not yet: the wait goes on
    EXPECT_TRUE(clock.WaitForWaiters(1));
    // AdvanceToNextWait jumps to the earliest pending deadline, 1001 ms, wakes that waiter and
    // returns the deadline. With no wait left, EarliestWaitNs reads 0.
    EXPECT_EQ(clock.AdvanceToNextWait(), 1001'000'000u);
    waiter.join();
    EXPECT_TRUE(reached);
    EXPECT_EQ(clock.EarliestWaitNs(), 0u);

    // This 5000 ms wait ends by the interrupt rather than by time, so the clock stays at 1001 ms.
    std::thread interrupted([&] { reached = clock.WaitForMs(5000, interrupt); });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    interrupt.Raise();
    interrupted.join();
    EXPECT_FALSE(reached);
    EXPECT_EQ(clock.NowMs(), 1001u);
    EXPECT_FALSE(clock.WaitForMs(1, interrupt));  // stays raised until reset
}

TEST(Clock, SettledWaitersAreCountedOnlyWhileEveryDeadlineIsAhead) {
    platform::FakeClock clock(0);
    platform::Interrupt interrupt;
    std::promise<void> goOn;
    // The promise holds the stepper between its two waits, so after its first deadline passes it
    // is neither waiting nor gone.
    std::thread stepper([&, next = goOn.get_future()] {
        clock.WaitForMs(100, interrupt);
        next.wait();  // woken and not yet waiting again
        clock.WaitForMs(100, interrupt);
    });
    std::thread sleeper([&] { clock.WaitForMs(500, interrupt); });
    // Both threads are waiting here with deadlines ahead, at 100 ms and 500 ms.
    ASSERT_TRUE(clock.WaitForSettledWaiters(2));
    clock.AdvanceMs(100);
    // Whether the woken thread still holds its passed deadline or has left the waits, two
    // settled waiters are not there.
    EXPECT_FALSE(clock.WaitForSettledWaiters(2, 20));
    goOn.set_value();
    // Once released, the stepper waits until 200 ms (100 + 100), which is earlier than the
    // sleeper's 500 ms.
    EXPECT_TRUE(clock.WaitForSettledWaiters(2));
    EXPECT_EQ(clock.EarliestWaitNs(), 200'000'000u);
    // Raising the interrupt ends both remaining waits so the threads can be joined.
    interrupt.Raise();
    stepper.join();
    sleeper.join();
}

TEST(Clock, SystemClockWaitEndsAtDeadlineOrInterrupt) {
    platform::SystemClock clock;
    platform::Interrupt interrupt;
    const std::uint64_t start = clock.NowNs();
    // A real 2 ms wait ends at its deadline, returns true, and takes at least 2'000'000 ns.
    EXPECT_TRUE(clock.WaitForMs(2, interrupt));
    EXPECT_GE(clock.NowNs() - start, 2'000'000u);
    std::thread raiser([&] { interrupt.Raise(); });
    // The raiser thread ends this 60 s wait long before its deadline, so it returns false.
    EXPECT_FALSE(clock.WaitForMs(60'000, interrupt));
    raiser.join();
}

TEST(Clock, ProcessMillisecondsCountFromTheInstalledClock) {
    // Right after the fake is installed at 7 s, ProcessMs reads 0; 1234 ms later it reads 1234.
    auto fake = std::make_shared<platform::FakeClock>(7'000'000'000);
    platform::SetClock(fake);
    EXPECT_EQ(platform::ProcessMs(), 0u);
    fake->AdvanceMs(1234);
    EXPECT_EQ(platform::ProcessMs(), 1234u);
    platform::SetClock(nullptr);
    // With the real clock back, the count stays below one day, 86'400'000 ms.
    EXPECT_LT(platform::ProcessMs(), 24u * 3600u * 1000u);
}

}  // namespace
