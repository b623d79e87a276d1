#include "effects/core/task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// What happened to one fake task; kept outside it so it can be read after the task is deleted.
struct Record {
    std::atomic<int> inits{0}, updates{0}, serials{0}, lates{0}, draws{0};
    bool deleted = false;
};

class FakeTask : public Kv::Task {
public:
    explicit FakeTask(Record& r) : r_(r) {}
    ~FakeTask() override { r_.deleted = true; }
    void Init() override { ++r_.inits; }
    void Update() override { ++r_.updates; }
    void UpdateSerial() override { ++r_.serials; }
    void UpdateLate() override { ++r_.lates; }
    void Draw() override { ++r_.draws; }

private:
    Record& r_;
};

void Frame(Kv::sTask& tasks) {
    tasks.SweepPass();
    tasks.SerialPass();
    tasks.LatePass();
    tasks.DrawPass();
}

TEST(TaskManager, KilledTaskEndsOverTwoSweeps) {
    Record r;  // outlives the manager, which deletes the tasks it still holds
    Kv::sTask tasks(1);
    auto* task = new FakeTask(r);
    tasks.Add(task, 3);
    Frame(tasks);
    EXPECT_EQ(task->state, Kv::kTaskRunning);
    EXPECT_EQ(r.inits, 1);

    // Frame N: killed before its draw pass.
    tasks.SweepPass();
    tasks.SerialPass();
    tasks.LatePass();
    task->Kill();
    tasks.DrawPass();
    EXPECT_EQ(r.draws, 1);
    EXPECT_EQ(r.updates, 2);

    Frame(tasks);  // N + 1: dead, no more calls
    EXPECT_EQ(task->state, Kv::kTaskDead);
    EXPECT_FALSE(r.deleted);
    EXPECT_EQ(r.updates, 2);
    EXPECT_EQ(r.serials, 2);
    EXPECT_EQ(r.lates, 2);
    EXPECT_EQ(r.draws, 1);

    Frame(tasks);  // N + 2: deleted
    EXPECT_TRUE(r.deleted);
    EXPECT_TRUE(tasks.List(3).empty());
}

TEST(TaskManager, PausedTasksAreDrawnAndStillDeletedWhenDead) {
    Record paused, held, free, deadPaused;
    Kv::sTask tasks(1);
    auto* p = new FakeTask(paused);
    auto* h = new FakeTask(held);
    auto* f = new FakeTask(free);
    auto* d = new FakeTask(deadPaused);
    h->stopsOnGlobalPause = 1;
    for (Kv::Task* t : {static_cast<Kv::Task*>(p), static_cast<Kv::Task*>(h), static_cast<Kv::Task*>(f),
                        static_cast<Kv::Task*>(d)})
        tasks.Add(t, 0);
    Frame(tasks);

    p->paused = 1;
    d->paused = 1;
    d->Kill();
    tasks.globalPause = 1;
    for (int i = 0; i < 3; ++i) Frame(tasks);
    EXPECT_EQ(paused.updates, 1);
    EXPECT_EQ(paused.draws, 4);
    EXPECT_EQ(p->state, Kv::kTaskRunning);
    EXPECT_EQ(held.updates, 1);
    EXPECT_EQ(held.draws, 4);
    EXPECT_EQ(free.updates, 4);
    EXPECT_EQ(free.lates, 4);
    EXPECT_EQ(d->state, Kv::kTaskEnding);  // a paused ending task stays ending

    d->state = Kv::kTaskDead;
    Frame(tasks);
    EXPECT_TRUE(deadPaused.deleted);
    EXPECT_EQ(tasks.List(0).size(), 3u);
}

TEST(TaskManager, TaskAddedMidFrameStartsInlineInTheSerialPass) {
    Record r;
    Kv::sTask tasks(4);
    tasks.SweepPass();
    auto* task = new FakeTask(r);
    tasks.Add(task, 31);
    tasks.SerialPass();
    EXPECT_EQ(task->state, Kv::kTaskRunning);
    EXPECT_EQ(r.inits, 1);
    EXPECT_EQ(r.updates, 1);
    EXPECT_EQ(r.serials, 1);
    tasks.LatePass();
    tasks.DrawPass();
    EXPECT_EQ(r.lates, 1);
    EXPECT_EQ(r.draws, 1);
    Frame(tasks);
    EXPECT_EQ(r.inits, 1);
    EXPECT_EQ(r.updates, 2);
}

TEST(TaskManager, DestructionDeletesListedTasksButNotPendingOnes) {
    Record listed, pending;
    auto keep = std::make_unique<FakeTask>(pending);
    {
        Kv::sTask tasks(2);
        EXPECT_EQ(Kv::sTask::Instance(), &tasks);
        tasks.Add(new FakeTask(listed), 5);
        tasks.SweepPass();
        tasks.Add(keep.get(), 5);
    }
    EXPECT_EQ(Kv::sTask::Instance(), nullptr);
    EXPECT_TRUE(listed.deleted);
    EXPECT_FALSE(pending.deleted);
}

// Which threads ran the jobs of one run, and how often each job ran.
struct JobProbe {
    std::vector<std::atomic<int>> runs;
    std::vector<std::thread::id> threads;
    explicit JobProbe(std::size_t n) : runs(n), threads(n) {}
    void Run(std::uint32_t index) {
        ++runs[index];
        threads[index] = std::this_thread::get_id();
    }
};

TEST(TaskManager, ProcessorCountsDecideWhoRunsTheJobs) {
    struct Case {
        int processors, workers;
        std::uint32_t jobs;
        bool wakesWorkers;
    } cases[] = {
        {1, 0, 64, false},  // nothing to wake: the caller runs everything
        {2, 1, 64, false},  // the one worker is never used
        {4, 3, 64, true},
        {4, 3, 1, false},  // one job wakes no one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.processors << " processors, " << c.jobs << " jobs");
        Kv::sTask tasks(c.processors);
        EXPECT_EQ(tasks.ProcessorCount(), c.processors);
        EXPECT_EQ(tasks.WorkerCount(), c.workers);
        JobProbe probe(c.jobs);
        for (std::uint32_t i = 0; i < c.jobs; ++i) tasks.PushJob<&JobProbe::Run>(&probe, i);
        tasks.RunJobs(false);
        EXPECT_EQ(tasks.QueuedJobs(), 0u);
        EXPECT_EQ(tasks.ParallelRuns(), c.wakesWorkers ? 1u : 0u);
        for (std::uint32_t i = 0; i < c.jobs; ++i) {
            EXPECT_EQ(probe.runs[i], 1);
            if (!c.wakesWorkers) {
                EXPECT_EQ(probe.threads[i], std::this_thread::get_id());
            }
        }
    }
    Kv::sTask serial(4);
    serial.serialSwitch = 1;
    JobProbe probe(8);
    for (std::uint32_t i = 0; i < 8; ++i) serial.PushJob<&JobProbe::Run>(&probe, i);
    serial.RunJobs(false);
    EXPECT_EQ(serial.ParallelRuns(), 0u);
}

TEST(TaskManager, TheProcessorsOfTheMachineByDefault) {
    Kv::sTask tasks;
    EXPECT_GE(tasks.ProcessorCount(), 1);
    EXPECT_EQ(tasks.WorkerCount(), tasks.ProcessorCount() - 1);
}

// More jobs than the queue holds: the full queue runs, and queuing goes on.
TEST(TaskManager, OverfullQueueRunsEveryJobOnce) {
    Kv::sTask tasks(4);
    JobProbe probe(5000);
    for (std::uint32_t i = 0; i < 5000; ++i) tasks.PushJob<&JobProbe::Run>(&probe, i);
    EXPECT_EQ(tasks.QueuedJobs(), 5000u - Kv::sTask::kJobCapacity);
    tasks.RunJobs(false);
    for (std::uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(probe.runs[i], 1) << i;
}

// A job that holds its thread until every other job of the run has run: the run completes only
// if the other threads take over the rest of that thread's share, wherever in the queue it lies.
struct StallProbe {
    std::atomic<std::uint32_t> done{0};
    std::uint32_t count = 0, stalled = 0;
    bool overtaken = false;
    void Run(std::uint32_t index) {
        if (index == stalled) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (done.load() < count - 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            overtaken = done.load() == count - 1;
        }
        ++done;
    }
};

TEST(TaskManager, OtherThreadsTakeOverAStalledThreadsShare) {
    Kv::sTask tasks(4);
    // A run this small is taken job by job, so no other job waits behind the stalled one.
    for (const std::uint32_t stalled : {0u, 20u, 40u, 63u}) {
        SCOPED_TRACE(stalled);
        StallProbe probe;
        probe.count = 64;
        probe.stalled = stalled;
        for (std::uint32_t i = 0; i < probe.count; ++i) tasks.PushJob<&StallProbe::Run>(&probe, i);
        tasks.RunJobs(false);
        EXPECT_TRUE(probe.overtaken);
        EXPECT_EQ(probe.done.load(), probe.count);
    }
}

struct ArgumentProbe {
    std::vector<std::pair<int, float>> calls;
    int plain = 0;
    void Two(int a, float b) { calls.emplace_back(a, b); }
    void None() { ++plain; }
};

TEST(TaskManager, JobsPassTheirArguments) {
    Kv::sTask tasks(1);
    ArgumentProbe probe;
    tasks.PushJob<&ArgumentProbe::Two>(&probe, -7, 2.5f);
    tasks.PushJob<&ArgumentProbe::None>(&probe);
    tasks.PushJob(&probe, &Kv::MemberJob<&ArgumentProbe::None>::Call, 3, 0, 0);  // a bad count is skipped
    tasks.RunJobs(true);
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0].first, -7);
    EXPECT_EQ(probe.calls[0].second, 2.5f);
    EXPECT_EQ(probe.plain, 1);
}

// Each call notes which probe, which function and which arguments it ran with.
struct CallLog {
    std::vector<std::tuple<int, char, std::uint32_t, std::uint32_t>> calls;
    std::mutex mutex;
};
struct LoggingProbe {
    CallLog* log;
    int id;
    void A(std::uint32_t x, std::uint32_t y) { Note('A', x, y); }
    void B(std::uint32_t x, std::uint32_t y) { Note('B', x, y); }
    void Note(char f, std::uint32_t x, std::uint32_t y) {
        std::lock_guard lock(log->mutex);
        log->calls.emplace_back(id, f, x, y);
    }
};

// A queue slot keeps its record from run to run and is written only where the new call differs:
// a call that differs from the last run's in one field alone must still run as pushed.
TEST(TaskManager, RequeuedCallsRunAsPushedWhenOneFieldChanges) {
    using Entry = std::tuple<int, char, std::uint32_t, std::uint32_t>;
    for (int processors : {1, 4}) {
        Kv::sTask tasks(processors);
        CallLog log;
        LoggingProbe probes[2] = {{&log, 0}, {&log, 1}};
        const Kv::JobFunction a = &Kv::MemberJob<&LoggingProbe::A>::Call;
        const Kv::JobFunction b = &Kv::MemberJob<&LoggingProbe::B>::Call;
        struct Slot {
            int probe;
            Kv::JobFunction function;
            std::uint8_t count;
            std::uint32_t second, third;
        };
        // Run 1, then run 2 with one field changed per slot: none, the object, the function, the
        // count (to a skipped one and back), the second and the third argument.
        const std::vector<Slot> first = {{0, a, 2, 0, 100}, {0, a, 2, 1, 100}, {0, a, 2, 2, 100}, {0, a, 2, 3, 100},
                                         {0, a, 3, 4, 100}, {0, a, 2, 5, 100}, {0, a, 2, 6, 100}};
        const std::vector<Slot> second = {{0, a, 2, 0, 100}, {1, a, 2, 1, 100}, {0, b, 2, 2, 100}, {0, a, 3, 3, 100},
                                          {0, a, 2, 4, 100}, {0, a, 2, 50, 100}, {0, a, 2, 6, 200}};
        for (const auto* run : {&first, &second}) {
            log.calls.clear();
            for (const Slot& s : *run)
                tasks.PushJob(&probes[s.probe], s.function, s.count, s.second, s.third);
            tasks.RunJobs(false);
        }
        std::sort(log.calls.begin(), log.calls.end());
        // Slot 3 (now a skipped count) runs nothing; slot 4 runs again.
        const std::vector<Entry> expected = {{0, 'A', 0, 100}, {0, 'A', 4, 100}, {0, 'A', 6, 200},
                                             {0, 'A', 50, 100}, {0, 'B', 2, 100}, {1, 'A', 1, 100}};
        EXPECT_EQ(log.calls, expected) << processors << " processors";
    }
}

// A task whose serial update the pass may split: the halves and whole updates note themselves in
// one log, and the second half notes whether every job of the first had run.
struct SerialLog {
    std::vector<std::string> events;
    std::mutex mutex;
    void Add(const std::string& e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
};
class SplitTask : public Kv::Task {
public:
    SplitTask(SerialLog& log, std::string name, int jobs, bool splits = true)
        : log_(log), name_(std::move(name)), jobs_(jobs), splits_(splits) {}
    bool QueueSerialJobs() override {
        if (!splits_) return false;
        log_.Add(name_ + " queue");
        ran_ = 0;
        for (int i = 0; i < jobs_; ++i) Kv::sTask::Instance()->PushJob<&SplitTask::Job>(this);
        return true;
    }
    void FinishSerial() override { log_.Add(name_ + (ran_ == jobs_ ? " finish" : " finish early")); }
    void UpdateSerial() override { log_.Add(name_ + " whole"); }
    void Job() { ++ran_; }

private:
    SerialLog& log_;
    std::string name_;
    int jobs_;
    bool splits_;
    std::atomic<int> ran_{0};
};

// Consecutive split tasks share one run; a task that does not split, a new task and the end of a
// list each come after every task before them has finished, as when the tasks run one by one. A
// batch past the queue's capacity runs all its jobs before any of its tasks finishes.
TEST(TaskManager, SerialPassRunsConsecutiveTasksJobsTogetherInListOrder) {
    for (int processors : {1, 4}) {
        SCOPED_TRACE(processors);
        SerialLog log;
        Kv::sTask tasks(processors);
        tasks.Add(new SplitTask(log, "A", 100), 3);
        tasks.Add(new SplitTask(log, "B", 100), 3);
        tasks.Add(new SplitTask(log, "C", 100, false), 3);
        auto* ending = new SplitTask(log, "ending", 100);
        tasks.Add(ending, 3);
        tasks.Add(new SplitTask(log, "D", 100), 3);
        tasks.Add(new SplitTask(log, "E", 3000), 4);
        tasks.Add(new SplitTask(log, "F", 3000), 4);
        tasks.SweepPass();
        ending->Kill();
        tasks.Add(new SplitTask(log, "new", 100), 4);  // started inline after E and F are done
        const std::uint64_t runs = tasks.ParallelRuns();
        tasks.SerialPass();
        const std::vector<std::string> expected = {"A queue",  "B queue",  "A finish", "B finish", "C whole",
                                                   "D queue",  "D finish", "E queue",  "F queue",  "E finish",
                                                   "F finish", "new whole"};
        EXPECT_EQ(log.events, expected);
        // A and B, D, then E and F with one run more for the full queue.
        if (processors > 1) {
            EXPECT_EQ(tasks.ParallelRuns() - runs, 4u);
        }
    }
}

TEST(TaskManager, ParallelFlagAndSkipFlag) {
    std::vector<Record> records(8);
    Kv::sTask tasks(4);
    for (Record& r : records) tasks.Add(new FakeTask(r), 1);
    tasks.TotInfo(1).parallel = 0;
    Frame(tasks);
    EXPECT_EQ(tasks.ParallelRuns(), 0u);
    tasks.TotInfo(1).parallel = 1;
    Frame(tasks);
    EXPECT_EQ(tasks.ParallelRuns(), 2u);  // sweep and late pass
    tasks.TotInfo(1).skip = 1;
    Frame(tasks);
    for (Record& r : records) {
        EXPECT_EQ(r.updates, 2);
        EXPECT_EQ(r.draws, 3);  // drawing ignores the skip flag
    }
}


// With the timing switch on, each update pass closes a sample per list with its task count.
TEST(TaskManager, TimingSwitchSamplesEachList) {
    Record a, b, c;
    Kv::sTask tasks(1);
    tasks.Add(new FakeTask(a), 2);
    tasks.Add(new FakeTask(b), 2);
    tasks.Add(new FakeTask(c), 9);
    Frame(tasks);
    EXPECT_EQ(tasks.TotInfo(2).counters[0].lastCount, 0);
    tasks.timingSwitch = 1;
    Frame(tasks);
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(tasks.TotInfo(2).counters[pass].lastCount, 2) << pass;
        EXPECT_EQ(tasks.TotInfo(9).counters[pass].lastCount, 1) << pass;
        EXPECT_EQ(tasks.TotInfo(0).counters[pass].lastCount, 0) << pass;
    }
}

}  // namespace
