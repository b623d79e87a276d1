// The engine object's threads: background jobs with completions on the game thread, tasks handed
// over from other threads, the 15 ms tick, and shutdown with work in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "app/core/tests/system_fixture.h"

namespace {

using qvtest::PumpUntil;
using Strings = std::vector<std::string>;

// A one-shot latch: Wait blocks until Open has been called from any thread, and open_ is never
// reset, so later waits return at once.
class Gate {
public:
    void Open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

class SystemThreads : public qvtest::SystemFixture {};

TEST_F(SystemThreads, TwoJobsCompleteOnceEachAfterTheGlobalFunction) {
    RunScript(
        "function tick() { note(\"global\"); }\n"
        "function done_a(ok) { note(\"a \" + ok + (this == ::varnok ? \"\" : \" wrong this\")); }\n"
        "function done_b(ok) { note(\"b \" + ok); }\n");
    // tick becomes the global function, and its "global" note lets the loop below check that each
    // completion follows it within a step.
    SetGlobal("tick");
    Gate gateA, gateB;
    std::atomic<int> ran{0};
    const std::thread::id game = std::this_thread::get_id();
    std::atomic<bool> jobOnGameThread{false};
    Sqrat::RootTable root(v_);
    system_->RunAsync(
        [&] {
            gateA.Wait();
            jobOnGameThread = std::this_thread::get_id() == game;
            ++ran;
            return true;
        },
        root.GetSlot("done_a"));
    system_->RunAsync(
        [&] {
            gateB.Wait();
            ++ran;
            return false;
        },
        root.GetSlot("done_b"));
    // A completion that is not a closure: the job runs, nothing is called.
    system_->RunAsync(
        [&] {
            ++ran;
            return true;
        },
        root.GetSlot("note"));
    system_->RunAsync(
        [&] {
            ++ran;
            return true;
        },
        Sqrat::Object());
    // Only done_a and done_b count. The jobs whose completion is note or an empty object have
    // nothing waiting to be called.
    EXPECT_EQ(system_->PendingCompletions(), 2u);

    // B finishes first; its completion runs in a step after the global function.
    gateB.Open();
    ASSERT_TRUE(PumpUntil(*system_, [&] { return system_->PendingCompletions() == 1; }));
    gateA.Open();
    ASSERT_TRUE(PumpUntil(*system_, [&] { return system_->PendingCompletions() == 0; }));
    // ran counts all four jobs, including the two with no completion, which the pending count
    // cannot show.
    ASSERT_TRUE(PumpUntil(*system_, [&] { return ran == 4; }));
    EXPECT_FALSE(jobOnGameThread);

    Strings completions;
    Strings notes = TakeNotes();
    // Every note other than "global" is a completion and must follow a global note. Their order
    // shows that B's completion ran first because its job finished first.
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (notes[i] == "global") continue;
        completions.push_back(notes[i]);
        ASSERT_GT(i, 0u);
        EXPECT_EQ(notes[i - 1], "global") << "a completion runs after the global function of its step";
    }
    EXPECT_EQ(completions, (Strings{"b false", "a true"}));
}

TEST_F(SystemThreads, TasksFromOtherThreadsRunOnceOnTheGameThread) {
    constexpr int kThreads = 4;
    constexpr int kTasks = 50;
    const std::thread::id game = std::this_thread::get_id();
    std::atomic<int> runs{0};
    std::atomic<int> offThread{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kTasks; ++i) {
                // Each of the four posters hands 50 one-shot tasks to the update signal while the
                // game thread steps, 200 tasks in all.
                Varnok::ConnectTask(system_->GetUpdateSignal(), [&] {
                    ++runs;
                    if (std::this_thread::get_id() != game) ++offThread;
                });
            }
        });
    }
    // The game thread steps while the tasks arrive.
    while (runs < kThreads * kTasks) {
        system_->Update();
        std::this_thread::yield();
    }
    for (auto& t : posters) t.join();
    // Five extra steps would rerun any task still connected. runs staying at 200 and one slot left
    // show that each task disconnected itself.
    for (int i = 0; i < 5; ++i) system_->Update();
    EXPECT_EQ(runs, kThreads * kTasks);
    EXPECT_EQ(offThread, 0);
    EXPECT_EQ(system_->GetUpdateSignal().num_slots(), 1u) << "only the global function's slot is left";
}

TEST_F(SystemThreads, ShutdownWithJobsInFlightDropsTheirCompletions) {
    RunScript("function done(ok) { note(\"completion\"); }");
    Gate gate;
    std::promise<void> started;
    system_->RunAsync(
        [&] {
            started.set_value();
            gate.Wait();
            return true;
        },
        Sqrat::RootTable(v_).GetSlot("done"));
    for (int i = 0; i < 8; ++i) system_->RunAsync([] { return true; }, Sqrat::RootTable(v_).GetSlot("done"));
    // The first job must be running before Shutdown, so Shutdown has one job to wait for and eight
    // queued behind it.
    started.get_future().wait();
    // Shutdown blocks until the running job ends, so the gate has to be opened from another
    // thread.
    std::thread opener([&] { gate.Open(); });
    system_->Shutdown();  // waits for the running job; the queued ones never start
    opener.join();
    EXPECT_EQ(system_->PendingCompletions(), 0u);
    system_->Update();
    EXPECT_EQ(TakeNotes(), Strings{});
    // Jobs after shutdown are refused.
    bool ran = false;
    // RunAsync is refused after Shutdown, so the job never runs and ran can be checked at once.
    system_->RunAsync(
        [&] {
            ran = true;
            return true;
        },
        Sqrat::Object());
    EXPECT_FALSE(ran);
}

// A clock that records the tick times and hands time over only when the test says so.
class SteppedClock : public platform::IClock {
public:
    std::uint64_t NowNs() override {
        std::lock_guard lock(m_);
        return now_;
    }
    // Records the deadline and wakes WaitForSleeps, then blocks until it can consume a Release or
    // Stop is called. Time moves only here and in Advance; here it jumps to the deadline if that
    // is later.
    void SleepUntilNs(std::uint64_t deadline) override {
        std::unique_lock lock(m_);
        sleeps_.push_back(deadline);
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_ > 0 || stop_; });
        if (released_ > 0) --released_;
        if (deadline > now_) now_ = deadline;
    }
    void Advance(std::uint64_t ns) {
        std::lock_guard lock(m_);
        now_ += ns;
    }
    // Lets one sleep end.
    void Release() {
        std::lock_guard lock(m_);
        ++released_;
        cv_.notify_all();
    }
    // Stop ends every current and later sleep, so the update thread can leave its loop on
    // Shutdown.
    void Stop() {
        std::lock_guard lock(m_);
        stop_ = true;
        cv_.notify_all();
    }
    bool WaitForSleeps(std::size_t n) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeps_.size() >= n; });
    }
    std::vector<std::uint64_t> Sleeps() {
        std::lock_guard lock(m_);
        return sleeps_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t now_ = 1000000000;
    std::vector<std::uint64_t> sleeps_;
    int released_ = 0;
    bool stop_ = false;
};

// Trace: the first release starts a pass at base, where tick 0 adds 20 ms, which is past the base
// + 15 ms deadline. The next pass therefore follows with no sleep, and tick 1 adds nothing and
// sleeps to base + 35 ms. After the second release, tick 2 adds 4 ms and sleeps to 15 ms after
// that pass began.
TEST(SystemTick, FifteenMillisecondPassesAndNoSleepAfterALatePass) {
    auto clock = std::make_shared<SteppedClock>();
    auto system = Varnok::System::Create(clock);
    // The update thread sleeps after its first (empty) pass; the slot joins while it sleeps.
    ASSERT_TRUE(clock->WaitForSleeps(1));
    const std::uint64_t base = clock->Sleeps()[0];
    const std::uint64_t costs[] = {20000000, 0, 4000000};  // late, instant, 4 ms
    std::atomic<int> ticks{0};
    system->GetTickSignal().connect([&] {
        int n = ticks++;
        clock->Advance(n < 3 ? costs[n] : 0);
    });
    clock->Release();
    ASSERT_TRUE(clock->WaitForSleeps(2));
    clock->Release();
    ASSERT_TRUE(clock->WaitForSleeps(3));
    auto sleeps = clock->Sleeps();
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(sleeps[1], base + 20000000u + 15000000u)
        << "no sleep after the late pass, a whole period after the next";
    EXPECT_EQ(sleeps[2], sleeps[1] + 15000000u) << "a 4 ms pass sleeps the remaining 11 ms";
    // The clock is stopped first so that a sleep waiting for a release cannot block Shutdown.
    clock->Stop();
    system->Shutdown();
}

TEST(SystemTick, InputIsPolledOnTheUpdateThread) {
    struct CountingInput : ZQ4::NullInput {
        void Update() override {
            ++updates;
            thread = std::this_thread::get_id();
        }
        std::atomic<int> updates{0};
        std::atomic<std::thread::id> thread;
    };
    auto system = Varnok::System::Create();
    auto input = std::make_shared<CountingInput>();
    // The loop waits for two updates, which shows that Update is called again and again. The
    // recorded thread must differ from the test's own thread.
    system->SetInput(input);
    while (input->updates < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    system->Shutdown();
    EXPECT_NE(input->thread.load(), std::this_thread::get_id());
    const int after = input->updates;
    // 40 ms spans several 15 ms periods, so any polling left after Shutdown would show in the
    // count.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(input->updates, after) << "no polling after Shutdown";
}

}  // namespace
