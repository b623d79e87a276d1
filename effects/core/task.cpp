// The task manager: priority lists, the four frame passes and the job threads.
#include "effects/core/task.h"

#include <algorithm>

#include "effects/core/logger.h"
#include "effects/core/timer.h"
#include "platform/cpu/cpu.h"

namespace Kv {

void AutoResetEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    cv_.notify_one();
}

void AutoResetEvent::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

void AutoResetEvent::Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
}

sTask::sTask(int processors) {
    instance_ = this;
    processorCount_ = std::max(processors > 0 ? processors : platform::ProcessorsOfProcess(), 1);
    const int workers = processorCount_ >= 2 ? processorCount_ - 1 : 0;
    for (int i = 0; i < workers; ++i) {
        auto* worker = new cJobThread;
        worker->thread = std::thread([this, worker] { WorkerLoop(*worker); });
        // The worker's first done signal says it waits for work; consuming it here keeps it from
        // being mistaken for the end of the first run.
        worker->done.Wait();
        workers_.push_back(worker);
    }
    if (sLogger* log = sLogger::Instance()) log->Info("ジョブスレッド数 %d", workers);
}

sTask::~sTask() {
    for (cJobThread* worker : workers_) {
        worker->exit.store(true);
        worker->done.Reset();
        worker->start.Set();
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

void sTask::WorkerLoop(cJobThread& worker) {
    for (;;) {
        worker.done.Set();
        if (worker.exit.load()) return;
        worker.start.Wait();
        if (worker.exit.load()) {
            worker.done.Set();
            return;
        }
        DrainJobs();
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
    JobWork& job = jobs_[jobCount_];
    job.object = object;
    job.function = function;
    job.argumentCount = argumentCount;
    job.second = second;
    job.third = third;
    ++jobCount_;
}

void sTask::DrainJobs() {
    const std::int32_t count = static_cast<std::int32_t>(jobCount_);
    for (;;) {
        if (jobCursor_.load() >= count) return;
        const std::int32_t i = jobCursor_.fetch_add(1);
        if (i >= count) return;
        jobs_[static_cast<std::size_t>(i)].Run();
    }
}

void sTask::RunJobs(bool serial) {
    if (jobCount_ == 0) return;
    jobCursor_.store(0);
    if (jobCount_ == 1 || workers_.size() == 1 || serial || serialSwitch != 0) {
        DrainJobs();
    } else {
        if (!workers_.empty()) ++parallelRuns_;
        for (cJobThread* worker : workers_) {
            worker->done.Reset();
            worker->start.Set();
        }
        DrainJobs();
        for (cJobThread* worker : workers_) worker->done.Wait();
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
    AddPending();
    for (int l = 0; l < kPriorityLists; ++l) {
        if (totInfo_[static_cast<std::size_t>(l)].skip != 0) continue;
        const std::uint64_t started = timingSwitch != 0 ? PerformanceCounterNow() : 0;
        const std::vector<Task*>& list = lists_[static_cast<std::size_t>(l)];
        for (Task* task : list) {
            if (Held(*task)) continue;
            if (task->state == kTaskNew) {
                StartInline(*task);
            } else if (task->state == kTaskRunning) {
                task->UpdateSerial();
            }
        }
        if (timingSwitch != 0) Measure(l, 1, list.size(), started);
    }
}

void sTask::LatePass() {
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
