// The task manager: priority lists, the four frame passes and the job threads.
#include "effects/core/task.h"

#include <algorithm>
#include <chrono>

#include "effects/core/logger.h"
#include "effects/core/random.h"
#include "effects/core/timer.h"
#include "platform/cpu/cpu.h"

namespace Kv {

namespace {

constexpr std::uint32_t kRunOpen = 0x80000000u;
// How long a thread spins before it sleeps: the runs of one frame's passes follow each other within
// tens of microseconds (queueing 4096 jobs takes about 25, a particle task's serial work between
// its runs 10 to 50), a sleep and wake-up costs as much again. Kept short: a spinning worker takes
// a core from the game's other threads (the renderer's among them), and on a busy machine its share.
constexpr auto kSpinTime = std::chrono::microseconds(60);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until the value differs from old or the spin time is over; then sleeps until it differs.
// Returns the new value.
std::uint32_t WaitForChange(const std::atomic<std::uint32_t>& value, std::uint32_t old) {
    std::uint32_t now = value.load(std::memory_order_acquire);
    if (now != old) return now;
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (int i = 1;; ++i) {
        CpuRelax();
        if ((now = value.load(std::memory_order_acquire)) != old) return now;
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
    while ((now = value.load(std::memory_order_acquire)) == old) value.wait(old, std::memory_order_acquire);
    return now;
}

}  // namespace

sTask::sTask(int processors) {
    instance_ = this;
    processorCount_ = std::max(processors > 0 ? processors : platform::ProcessorsOfProcess(), 1);
    const int workers = processorCount_ >= 2 ? processorCount_ - 1 : 0;
    slices_ = std::make_unique<JobSlice[]>(static_cast<std::size_t>(workers) + 1);
    for (int i = 0; i < workers; ++i) {
        auto* worker = new cJobThread;
        // The generation is handed over, not read by the thread, so that a run started before the
        // thread first looks is still seen as new.
        const std::uint32_t seen = runGeneration_.load();
        worker->thread = std::thread([this, worker, i, seen] { WorkerLoop(*worker, i + 1, seen); });
        workers_.push_back(worker);
    }
    if (sLogger* log = sLogger::Instance()) log->Info("ジョブスレッド数 %d", workers);
}

sTask::~sTask() {
    for (cJobThread* worker : workers_) worker->exit.store(true);
    runGeneration_.fetch_add(1, std::memory_order_release);
    runGeneration_.notify_all();
    for (cJobThread* worker : workers_) {
        worker->thread.join();
        delete worker;
    }
    workers_.clear();
    jobCount_ = 0;
    for (std::vector<Task*>& list : lists_) {
        for (Task* task : list) delete task;
        list.clear();
    }
    if (instance_ == this) instance_ = nullptr;
}

void sTask::WorkerLoop(cJobThread& worker, std::int32_t ownSlice, std::uint32_t seen) {
    SetThreadRandomSlot(ownSlice);
    for (;;) {
        seen = WaitForChange(runGeneration_, seen);
        if (worker.exit.load()) return;
        // Join the run unless it is closed already; the jobs and their count were written before
        // it was opened.
        if ((runState_.fetch_add(1, std::memory_order_acq_rel) & kRunOpen) != 0) DrainJobs(ownSlice);
        if (runState_.fetch_sub(1, std::memory_order_acq_rel) == 1) runState_.notify_one();
    }
}

void sTask::Add(Task* task, std::uint8_t priority) {
    task->priority = priority;
    std::lock_guard lock(Mutex());
    pending_.push_back(task);
}

void sTask::AddPending() {
    std::lock_guard lock(Mutex());
    for (Task* task : pending_) {
        // A priority outside the lists would index past them; such a task joins the last list.
        const std::size_t list = std::min<std::size_t>(task->priority, kPriorityLists - 1);
        lists_[list].push_back(task);
    }
    pending_.clear();
}

void sTask::PushJob(void* object, JobFunction function, std::uint8_t argumentCount, std::uint32_t second,
                    std::uint32_t third) {
    if (jobCount_ == kJobCapacity) RunJobs(pushSerial_);
    // Frames queue much the same calls as the frame before. A record that already holds this call is
    // left alone: writing it would take its cache line back from the workers that read it in the
    // last run (a transfer between processors for every line, all on this thread, before the run).
    JobWork& job = jobs_[jobCount_];
    if (job.object != object || job.function != function || job.argumentCount != argumentCount ||
        job.second != second || job.third != third) {
        job.object = object;
        job.function = function;
        job.argumentCount = argumentCount;
        job.second = second;
        job.third = third;
    }
    ++jobCount_;
}

void sTask::DrainJobs(std::int32_t ownSlice) {
    const std::int32_t batch = jobBatch_;
    for (std::int32_t k = 0; k < sliceCount_; ++k) {
        JobSlice& slice = slices_[static_cast<std::size_t>((ownSlice + k) % sliceCount_)];
        const std::int32_t end = slice.end;
        while (slice.next.load(std::memory_order_relaxed) < end) {
            const std::int32_t first = slice.next.fetch_add(batch, std::memory_order_relaxed);
            if (first >= end) break;
            const std::int32_t last = std::min(first + batch, end);
            for (std::int32_t i = first; i < last; ++i) jobs_[static_cast<std::size_t>(i)].Run();
        }
    }
}

void sTask::RunJobs(bool serial) {
    if (jobCount_ == 0) return;
    SetThreadRandomSlot(0);
    const auto count = static_cast<std::int32_t>(jobCount_);
    if (count == 1 || workers_.size() == 1 || serial || serialSwitch != 0) {
        for (std::int32_t i = 0; i < count; ++i) jobs_[static_cast<std::size_t>(i)].Run();
    } else {
        if (!workers_.empty()) ++parallelRuns_;
        const auto threads = static_cast<std::int32_t>(workers_.size() + 1);
        sliceCount_ = threads;
        for (std::int32_t k = 0; k < threads; ++k) {
            JobSlice& slice = slices_[static_cast<std::size_t>(k)];
            slice.next.store(static_cast<std::int32_t>(std::int64_t{count} * k / threads), std::memory_order_relaxed);
            slice.end = static_cast<std::int32_t>(std::int64_t{count} * (k + 1) / threads);
        }
        // Claims from a thread's own slice are cheap; batches of at most 4 jobs let the threads end
        // their last claims close together.
        jobBatch_ = std::clamp<std::int32_t>(count / (threads * 64), 1, 4);
        runState_.fetch_or(kRunOpen, std::memory_order_release);
        runGeneration_.fetch_add(1, std::memory_order_release);
        runGeneration_.notify_all();
        DrainJobs(0);
        // Every job is taken: close the run and wait for the workers inside to finish theirs.
        std::uint32_t state = runState_.fetch_and(~kRunOpen, std::memory_order_acq_rel) & ~kRunOpen;
        while (state != 0) state = WaitForChange(runState_, state);
    }
    jobCount_ = 0;
}

bool sTask::Held(const Task& task) const {
    return task.paused != 0 || (globalPause != 0 && task.stopsOnGlobalPause != 0);
}

void sTask::StartInline(Task& task) {
    task.state = kTaskRunning;
    task.Init();
    task.Update();
    task.UpdateSerial();
}

void sTask::Measure(int list, int counter, std::size_t tasks, std::uint64_t startTicks) {
    cPerformanceCounterBase& c = totInfo_[static_cast<std::size_t>(list)].counters[counter];
    c.count = static_cast<std::uint16_t>(tasks);
    c.current += static_cast<float>(QpcToSeconds(PerformanceCounterNow() - startTicks) * 1000.0);
    c.TakeSample();
}

void sTask::SweepPass() {
    SetThreadRandomSlot(0);
    AddPending();
    jobCount_ = 0;
    const sTimer* timer = sTimer::Instance();
    const float step = timeScale * (timer != nullptr ? timer->StepFactor() : 1.0f);
    for (int l = 0; l < kPriorityLists; ++l) {
        if (totInfo_[static_cast<std::size_t>(l)].skip != 0) continue;
        const std::uint64_t started = timingSwitch != 0 ? PerformanceCounterNow() : 0;
        pushSerial_ = totInfo_[static_cast<std::size_t>(l)].parallel == 0;
        std::vector<Task*>& list = lists_[static_cast<std::size_t>(l)];
        std::size_t kept = 0;
        for (Task* task : list) {
            if (task->state == kTaskDead) {
                delete task;
                continue;
            }
            list[kept++] = task;
            if (Held(*task)) continue;
            task->SetStep(step);
            switch (task->state) {
            case kTaskNew:
                task->state = kTaskRunning;
                task->Init();
                PushJob<&Task::Update>(task);
                break;
            case kTaskRunning:
                PushJob<&Task::Update>(task);
                break;
            case kTaskEnding:
                task->state = kTaskDead;
                break;
            default:
                break;
            }
        }
        list.resize(kept);
        RunJobs(pushSerial_);
        if (timingSwitch != 0) Measure(l, 0, kept, started);
    }
    pushSerial_ = false;
}

void sTask::SerialPass() {
    SetThreadRandomSlot(0);
    AddPending();
    for (int l = 0; l < kPriorityLists; ++l) {
        if (totInfo_[static_cast<std::size_t>(l)].skip != 0) continue;
        const std::uint64_t started = timingSwitch != 0 ? PerformanceCounterNow() : 0;
        const std::vector<Task*>& list = lists_[static_cast<std::size_t>(l)];
        for (Task* task : list) {
            if (Held(*task)) continue;
            if (task->state == kTaskRunning && task->QueueSerialJobs()) {
                queuedSerial_.push_back(task);
                continue;
            }
            if (task->state != kTaskNew && task->state != kTaskRunning) continue;
            // What this task does comes after all of the tasks before it, as one by one.
            FinishQueuedSerial();
            if (task->state == kTaskNew) {
                StartInline(*task);
            } else {
                task->UpdateSerial();
            }
        }
        FinishQueuedSerial();
        if (timingSwitch != 0) Measure(l, 1, list.size(), started);
    }
}

void sTask::FinishQueuedSerial() {
    if (queuedSerial_.empty()) return;
    RunJobs(false);
    for (Task* task : queuedSerial_) task->FinishSerial();
    queuedSerial_.clear();
}

void sTask::LatePass() {
    SetThreadRandomSlot(0);
    AddPending();
    jobCount_ = 0;
    for (int l = 0; l < kPriorityLists; ++l) {
        if (totInfo_[static_cast<std::size_t>(l)].skip != 0) continue;
        const std::uint64_t started = timingSwitch != 0 ? PerformanceCounterNow() : 0;
        pushSerial_ = totInfo_[static_cast<std::size_t>(l)].parallel == 0;
        const std::vector<Task*>& list = lists_[static_cast<std::size_t>(l)];
        for (Task* task : list) {
            if (Held(*task)) continue;
            if (task->state == kTaskNew) {
                StartInline(*task);
                PushJob<&Task::UpdateLate>(task);
            } else if (task->state == kTaskRunning) {
                PushJob<&Task::UpdateLate>(task);
            }
        }
        RunJobs(pushSerial_);
        if (timingSwitch != 0) Measure(l, 2, list.size(), started);
    }
    pushSerial_ = false;
}

void sTask::DrawPass() {
    for (const std::vector<Task*>& list : lists_) {
        for (Task* task : list) {
            if (task->state == kTaskRunning) task->Draw();
        }
    }
}

}  // namespace Kv
