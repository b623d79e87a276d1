// Kv::sTask: the effects library's scheduler. Tasks live in 32 priority lists and go through four
// passes per frame; the heavy per-task work runs as jobs, spread over one worker per processor
// beyond the first plus the calling thread.
//
// Threads: the game thread runs every pass, AddPending, PushJob and RunJobs. Workers run jobs only
// inside RunJobs, which returns when every job has finished. Any thread may Add a task.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "effects/core/object.h"
#include "effects/core/performance.h"

namespace Kv {

enum TaskState : std::uint8_t { kTaskNew = 0, kTaskRunning = 1, kTaskEnding = 2, kTaskDead = 3 };

class Task : public Object {
public:
    Task() = default;
    ~Task() override = default;

    virtual void Init() {}
    virtual void Update() {}        // a job of the sweep pass
    virtual void UpdateSerial() {}  // the serial pass, on the game thread
    // UpdateSerial in two halves, so that the serial pass can run the jobs of consecutive tasks
    // together: QueueSerialJobs queues the task's jobs and returns true; FinishSerial, called once
    // those jobs have run (in one run with the jobs of the tasks after it), does the rest. The two
    // must do what UpdateSerial does, and the first may change nothing outside the task. False
    // (the default): the pass calls UpdateSerial.
    virtual bool QueueSerialJobs() { return false; }
    virtual void FinishSerial() {}
    virtual void UpdateLate() {}    // a job of the late pass
    virtual void Draw() {}
    // New and running tasks start ending; ending and dead tasks are unchanged.
    virtual void Kill() {
        if (state < kTaskEnding) state = kTaskEnding;
    }
    virtual float GetStep() const { return step; }
    virtual void SetStep(float s) { step = s; }
    // True for a negative id or the task's own group.
    virtual bool MatchGroup(std::int32_t id) const { return id < 0 || id == groupId; }

    std::uint8_t priority = 255;
    std::uint8_t state = kTaskNew;
    std::uint8_t paused = 0;  // skipped by the update passes, still drawn
    std::uint8_t stopsOnGlobalPause = 0;
    float step = 1.0f;
    std::int32_t groupId = -1;
};

// A job's call: the object, and the second and third arguments as 32-bit words.
using JobFunction = void (*)(void* object, std::uint32_t second, std::uint32_t third);

// One queued call: an object, a member-call thunk and up to two 32-bit arguments.
class JobWork : public Object {
public:
    // Calls the function when the argument count is 0, 1 or 2; any other count is skipped.
    void Run() const {
        if (argumentCount <= 2 && function != nullptr) function(object, second, third);
    }

    void* object = nullptr;
    JobFunction function = nullptr;
    std::uint8_t argumentCount = 0;
    std::uint32_t second = 0;
    std::uint32_t third = 0;
};

// The JobFunction that calls a member function of up to two 32-bit arguments (integers, floats).
template <auto Method>
struct MemberJob;
template <class C, class... A, void (C::*Method)(A...)>
struct MemberJob<Method> {
    static_assert(sizeof...(A) <= 2, "a job takes at most two arguments");
    static_assert(((sizeof(A) == 4 && std::is_trivially_copyable_v<A>)&&...), "job arguments are 32-bit values");
    static void Call(void* object, std::uint32_t second, std::uint32_t third) {
        const std::uint32_t words[2] = {second, third};
        Invoke(static_cast<C*>(object), words, std::index_sequence_for<A...>{});
    }

private:
    template <std::size_t... I>
    static void Invoke(C* object, const std::uint32_t* words, std::index_sequence<I...>) {
        (object->*Method)(std::bit_cast<A>(words[I])...);
    }
};

// One worker. Workers wait for a run on the manager's run generation, not on events of their own,
// so one notification starts them all.
class cJobThread {
public:
    virtual ~cJobThread() = default;

    std::thread thread;
    std::atomic<bool> exit{false};
};

// The switches and timing counters of one priority list: sweep, serial, late, drawing.
class cTotInfo {
public:
    virtual ~cTotInfo() = default;

    std::string name;
    std::uint8_t skip = 0;
    std::uint8_t parallel = 1;
    cPerformanceCounterBase counters[4];
};

class sTask : public Singleton {
public:
    static constexpr int kPriorityLists = 32;
    static constexpr std::uint32_t kJobCapacity = 4096;

    // processors <= 0: the processors of the process's affinity mask.
    explicit sTask(int processors = 0);
    // Stops and joins the workers, then deletes every task of the priority lists (not the pending
    // ones).
    ~sTask() override;

    static sTask* Instance() { return instance_; }

    int ProcessorCount() const { return processorCount_; }
    int WorkerCount() const { return static_cast<int>(workers_.size()); }

    // Sets the task's priority (below 32) and appends it to the pending list. Any thread.
    void Add(Task* task, std::uint8_t priority);
    // Moves the pending tasks to the ends of their priority lists.
    void AddPending();

    // Queues a call. A full queue runs the queued jobs first, then takes the new one.
    void PushJob(void* object, JobFunction function, std::uint8_t argumentCount, std::uint32_t second,
                 std::uint32_t third);
    template <auto Method, class C, class... A>
    void PushJob(C* object, A... arguments) {
        std::uint32_t words[2] = {};
        int i = 0;
        ((words[i++] = std::bit_cast<std::uint32_t>(arguments)), ...);
        (void)i;
        PushJob(object, &MemberJob<Method>::Call, static_cast<std::uint8_t>(sizeof...(A)), words[0], words[1]);
    }
    // Runs every queued job and returns once all have finished. With one job, exactly one worker,
    // serial set or the serial switch on, the calling thread runs them alone and wakes no one.
    void RunJobs(bool serial);
    std::uint32_t QueuedJobs() const { return jobCount_; }

    void SweepPass();
    void SerialPass();
    void LatePass();
    void DrawPass();

    const std::vector<Task*>& List(int priority) const { return lists_[static_cast<std::size_t>(priority)]; }
    cTotInfo& TotInfo(int priority) { return totInfo_[static_cast<std::size_t>(priority)]; }
    // Runs in which the workers were woken.
    std::uint64_t ParallelRuns() const { return parallelRuns_; }

    float timeScale = 1.0f;
    std::uint8_t globalPause = 0;
    std::uint8_t serialSwitch = 0;
    std::uint8_t timingSwitch = 0;

private:
    bool Held(const Task& task) const;
    // Runs the jobs of the current run that are still unclaimed: the thread's own slice first.
    void DrainJobs(std::int32_t ownSlice);
    void WorkerLoop(cJobThread& worker, std::int32_t ownSlice, std::uint32_t seen);
    // Runs the jobs that the queued tasks of the serial pass left, then finishes those tasks in order.
    void FinishQueuedSerial();
    // Starts a task reached by the serial or late pass before the sweep saw it.
    static void StartInline(Task& task);
    void Measure(int list, int counter, std::size_t tasks, std::uint64_t startTicks);

    static inline sTask* instance_ = nullptr;

    int processorCount_ = 1;
    std::vector<cJobThread*> workers_;
    std::array<JobWork, kJobCapacity> jobs_;
    std::uint32_t jobCount_ = 0;
    std::int32_t jobBatch_ = 1;  // jobs taken per claim in this run
    // A run's jobs split into one contiguous slice per thread (the caller's first, then the
    // workers'). Each thread claims batches from its own slice through the slice's cursor, then
    // helps with the others'. A thread thus works through the same part of the queue run after run
    // (the data of those jobs stays in its cache), and the threads do not share one cursor's cache
    // line. Sized once at construction; each slice on a cache line of its own.
    struct alignas(64) JobSlice {
        std::atomic<std::int32_t> next{0};
        std::int32_t end = 0;
    };
    std::unique_ptr<JobSlice[]> slices_;
    std::int32_t sliceCount_ = 1;  // slices of the current run
    // Raised to start a run; workers spin on it briefly after a run, then sleep on it.
    alignas(64) std::atomic<std::uint32_t> runGeneration_{0};
    // kRunOpen while workers may join the run, plus the number of workers inside it. The run ends
    // when it is closed and no worker is inside: workers that wake late never hold it up.
    alignas(64) std::atomic<std::uint32_t> runState_{0};
    bool pushSerial_ = false;  // how a full queue is run: as the pass that fills it would
    std::uint64_t parallelRuns_ = 0;
    std::array<std::vector<Task*>, kPriorityLists> lists_;
    std::vector<Task*> pending_;  // under Mutex()
    std::vector<Task*> queuedSerial_;  // the serial pass's tasks whose jobs are queued, in list order
    std::array<cTotInfo, kPriorityLists> totInfo_;
};

}  // namespace Kv
