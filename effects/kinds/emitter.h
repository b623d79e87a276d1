// Kv::tEftEmitBase: the base of the emitting kinds (PARTICLE, SPIRAL, ELECT, SPARK). An emitter task
// owns one instance per group it serves (Kv::cEftInsBase: matrix, start delay, emission timing) and
// the kind owns a fixed pool of primitives (Kv::cEftPrimBase) that the instances launch and that
// live through their own fade-in, hold and fade-out.
//
// Threads: Update (a job) advances the instances and emits; one task's pool is touched by one thread
// in that pass. UpdateSerial (game thread) runs one job per block of active primitives and waits for
// them; the serial pass runs the jobs of consecutive emitters together (QueueSerialJobs, then
// FinishSerial). Each primitive job writes only its primitives and their notes; the last one of a
// task compacts the task's active list.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "effects/kinds/effect_task.h"

namespace Kv {

class tEftEmitBase;

// Record offsets of the emitter block.
constexpr std::size_t kEmitterPoolSize = 220;        // u16
constexpr std::size_t kEmitterStartDelay = 222;      // s16
constexpr std::size_t kEmitterPeriod = 224;          // s16, negative: endless
constexpr std::size_t kEmitterPerEmission = 226;     // byte
constexpr std::size_t kEmitterIntervalMin = 227;     // byte
constexpr std::size_t kEmitterIntervalMax = 228;     // byte
constexpr std::size_t kEmitterShared = 229;          // byte
constexpr std::size_t kEmitterCameraRadius = 232;    // f32, negative: no test

class cEftInsBase {
public:
    cEftInsBase(tEftEmitBase* task, cEftGroup* group);
    // An instance serving another group than its task's takes the task off that group's list.
    virtual ~cEftInsBase();
    cEftInsBase(const cEftInsBase&) = delete;
    cEftInsBase& operator=(const cEftInsBase&) = delete;

    virtual void UpdateMatrix();
    virtual bool TracksParent() const;

    // Start delay, age and the lifetime limit; false: delete the instance.
    bool Advance();
    // Emits at the first update after the start delay and then at each new multiple of the
    // interval, while the period lasts and the instance is not fading.
    void UpdateEmission();
    // A new interval in [min, max]; 0 counts as 1 (it divides).
    void DrawInterval();

    tEftEmitBase* task;
    cEftGroup* group;
    ZQ4::MATRIX matrix = ZQ4::MATRIX::Identity();
    std::uint8_t fadeState = kFadeWaiting;
    float startDelay = 0;
    float age = 0;
    float emissionClock = 0;
    std::uint8_t interval = 1;
};

enum PrimitiveState : std::uint8_t { kPrimFree = 255 };

class cEftPrimBase : public Object {
public:
    // Draws fade-in, hold and fade-out for a launch and sets total to their sum.
    virtual void PickDurations() = 0;
    // Free, with the task's layers.
    virtual void Bind(tEftEmitBase* owner);
    // False when busy; otherwise starts a life for the instance.
    virtual bool Launch(cEftInsBase* by);
    // Layers, age, phase time, fade states and factor; the end frees the primitive.
    virtual void Update();

    bool IsFree() const { return state == kPrimFree || state == kFadeFinished; }
    // Whether the render step would draw the primitive as it is now. The update jobs note it, so
    // that the render step of the same frame can place the vertices without a pass of its own.
    virtual bool IsShown() const { return !IsFree(); }

    tEftEmitBase* task = nullptr;
    cEftInsBase* instance = nullptr;
    std::uint8_t state = kPrimFree;
    float phaseTime = 0, age = 0;
    std::int16_t fadeIn = 0, hold = 0, fadeOut = 0, total = 0;
    float fadeFactor = 1.0f;
    cEftTexLayer layers[3];
};

class tEftEmitBase : public tEftBase {
public:
    // primitiveJob null: the job that runs the primitive's Update.
    tEftEmitBase(const EffectParams* record, cEftGroup* group, JobFunction primitiveJob = nullptr);
    // Deletes the instances (which leave the groups they served), then as the task base.
    ~tEftEmitBase() override;

    // The first instance, for the task's group.
    void Init() override;
    // The task base, then the instances (deleted past the lifetime limit).
    void Update() override;
    // Primitive jobs, the active list, and the emitter's end.
    void UpdateSerial() override;
    // The primitive jobs; then the rest of UpdateSerial.
    bool QueueSerialJobs() override;
    void FinishSerial() override;
    // The job of the active primitives first to last - 1: each one's update, then a note of
    // whether it is free or shown.
    static void UpdatePrimitiveJob(void* emitter, std::uint32_t first, std::uint32_t last);
    // Active primitives per update job. A primitive's update is a fraction of a microsecond: one
    // job each would spend as long queueing and claiming as updating.
    static constexpr std::uint32_t kUpdateBlock = 32;
    static constexpr std::uint32_t kNotQueued = 0xFFFFFFFFu;
    bool IsEmitter() const override { return true; }
    void FadeOut() override;
    void DetachGroup(cEftGroup* from) override;

    // Instances older than this many frames are deleted; negative: no limit.
    virtual std::int32_t GetLifetimeLimit() const = 0;
    // The camera test; false: skip this emission. Kinds call it first, then launch.
    virtual bool Emit(cEftInsBase& instance);
    virtual cEftPrimBase* GetPrim(std::uint16_t index) { (void)index; return nullptr; }
    virtual std::unique_ptr<cEftInsBase> CreateInstance(cEftGroup* forGroup);

    // Serves another group with a new instance (while neither finished nor killed); links the two
    // groups.
    bool AddSharedGroup(cEftGroup* other);
    // Launches the primitive for the instance and lists it active; false when it was busy.
    bool LaunchPrimitive(cEftPrimBase* primitive, cEftInsBase& by);
    std::uint16_t PoolSize() const { return GetParams()->U16(kEmitterPoolSize); }

    std::int16_t emissionPeriod = 0;
    JobFunction primitiveJob;
    std::vector<cEftPrimBase*> active;  // into the kind's pool, in launch order
    // Set by the primitive jobs for each active primitive after its update, by its place in the
    // active list.
    enum UpdateNote : std::uint8_t { kNoteKept = 0, kNoteFreed = 1, kNoteShown = 2 };
    std::vector<std::uint8_t> updateNotes;
    // 1 for each active primitive that shows, as the update jobs (or a kind's render step) found
    // it; the shown ones of each block of kUpdateBlock; and the size of the active list they
    // describe (kNotQueued: none).
    std::vector<std::uint8_t> shownNotes;
    std::vector<std::uint32_t> shownInBlock;
    std::uint32_t shownFor = kNotQueued;
    // Active primitives whose jobs are queued (by QueueSerialJobs); kNotQueued when stopped.
    std::uint32_t queuedPrimitives = 0;
    // Update jobs of the task not yet ended.
    std::atomic<std::uint32_t> blocksLeft{0};
    std::vector<std::unique_ptr<cEftInsBase>> instances;

private:
    // Drops the freed primitives from the active list by the jobs' notes, and keeps the notes of
    // the shown ones; run by the task's last update job.
    void CompactActive();
};

}  // namespace Kv
