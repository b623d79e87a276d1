// The emitter base, its instances and primitives; see emitter.h.
#include "effects/kinds/emitter.h"

#include <algorithm>
#include <cmath>

#include "effects/core/random.h"
#include "effects/graphics/camera.h"

namespace Kv {

// --- instances --------------------------------------------------------------------------------

cEftInsBase::cEftInsBase(tEftEmitBase* owner, cEftGroup* forGroup) : task(owner), group(forGroup) {
    // The start delay is read once per instance, in frames; Advance counts it down by the task's
    // step, and the instance stays in kFadeWaiting until the delay reaches 0.
    startDelay = static_cast<float>(task->GetParams()->S16(kEmitterStartDelay));
    DrawInterval();
}

cEftInsBase::~cEftInsBase() {
    // Only an instance added through AddSharedGroup serves a group other than the task's own. An
    // instance whose group was nulled by DetachGroup takes nothing off any list.
    if (group && group != task->Group()) group->RemoveTask(task);
}

void cEftInsBase::DrawInterval() {
    const EffectParams& r = *task->GetParams();
    // RandomInt returns a value from min to max. UpdateEmission takes now % interval, so a draw of
    // 0 or less becomes 1. For example, min 0 and max 3 drawing 0 gives an emission every frame.
    const std::int32_t i = RandomInt(r.U8(kEmitterIntervalMin), r.U8(kEmitterIntervalMax));
    interval = static_cast<std::uint8_t>(i <= 0 ? 1 : i);
}

void cEftInsBase::UpdateMatrix() {
    // Without a group the matrix keeps its last value.
    if (group) task->CalcWorldMatrix(matrix, group->attachment, true);
}

bool cEftInsBase::TracksParent() const {
    return group && group->attachment.Follows();
}

bool cEftInsBase::Advance() {
    const float step = task->GetStep();
    startDelay -= step;
    // The check only raises states below kFadeHold, so an instance already fading out is not
    // pulled back to hold.
    if (fadeState < kFadeHold && startDelay <= 0) fadeState = kFadeHold;
    // A stopped or still waiting instance is kept, but its age does not grow.
    if (task->IsStopped() || fadeState == kFadeWaiting) return true;
    age += step;
    const std::int32_t limit = task->GetLifetimeLimit();
    // The age is truncated before the test. With limit 100, age 100.5 truncates to 100 and is
    // kept; at 101.0 the instance is deleted. A negative limit never deletes.
    if (limit >= 0 && Truncate(age) > limit) return false;
    // A tracking instance refreshes its matrix every frame; the others refresh it only in Emit.
    if (TracksParent()) UpdateMatrix();
    return true;
}

void cEftInsBase::UpdateEmission() {
    if (fadeState == kFadeWaiting) return;
    // An instance emits on its first update after waiting. That emission skips the period and fade
    // checks.
    const bool first = emissionClock < 0.00001f;
    if (!first) {
        // A non-negative period ends emission once the truncated age reaches it; a negative period
        // never ends it.
        if (task->emissionPeriod >= 0 && Truncate(age) >= task->emissionPeriod) return;
        if (fadeState > kFadeHold) return;
    }
    const std::int32_t previous = Truncate(emissionClock);
    emissionClock += task->GetStep();
    if (!first) {
        const std::int32_t now = Truncate(emissionClock);
        // An emission needs the integer part of the clock to grow and land on a multiple of the
        // interval. With step 0.5 and interval 3, the clock goes 0.5, 1.0, 1.5 and so on, and the
        // next emission comes at 3.0. With step 2 it runs 2, 4, 6 and emits at 6.
        if (now <= previous) return;
        if (now % interval != 0) return;
    }
    task->Emit(*this);
    // Every emission redraws the interval, so the next one waits for a multiple of the new value.
    // The result of Emit is ignored.
    DrawInterval();
}

// --- primitives -------------------------------------------------------------------------------

void cEftPrimBase::Bind(tEftEmitBase* owner) {
    task = owner;
    instance = nullptr;
    state = kPrimFree;
    const EffectParams* r = task->GetParams();
    layers[0].Set(r, kLayerBlockOffsets[0], 0);
    // Layer 1 gets the task's fadeIn + hold + fadeOut as a 16-bit sum. Launch sets it again with
    // the primitive's own drawn total.
    layers[1].Set(r, kLayerBlockOffsets[1], static_cast<std::int16_t>(task->fadeIn + task->hold + task->fadeOut));
    layers[2].Set(r, kLayerBlockOffsets[2], 0);
}

bool cEftPrimBase::Launch(cEftInsBase* by) {
    if (!IsFree()) return false;
    // PickDurations runs first, so total is set before layer 1 uses it.
    PickDurations();
    instance = by;
    state = kFadeIn;
    fadeFactor = 1.0f;
    phaseTime = 0;
    age = 0;
    const EffectParams* r = task->GetParams();
    layers[0].Set(r, kLayerBlockOffsets[0], 0);
    layers[1].Set(r, kLayerBlockOffsets[1], total);
    layers[2].Set(r, kLayerBlockOffsets[2], 0);
    return true;
}

void cEftPrimBase::Update() {
    if (IsFree()) return;
    const float step = task->GetStep();
    for (cEftTexLayer& layer : layers) layer.Step(step);
    age += step;
    // While holding with a negative hold, phaseTime stays the same, so StepFadeState sees the same
    // time every frame.
    if (!(state == kFadeHold && hold < 0)) phaseTime += step;
    state = StepFadeState(state, phaseTime, fadeIn, hold, fadeOut);
    // The frame that finishes frees the primitive and leaves fadeFactor at its previous value.
    if (state == kFadeFinished) {
        state = kPrimFree;
        return;
    }
    // The previous factor is passed in as the last argument.
    fadeFactor = FadeFactor(state, phaseTime, fadeIn, hold, fadeOut, fadeFactor);
}

// --- the emitter task -------------------------------------------------------------------------

void tEftEmitBase::UpdatePrimitiveJob(void* emitter, std::uint32_t first, std::uint32_t last) {
    auto* self = static_cast<tEftEmitBase*>(emitter);
    for (std::uint32_t k = first; k < last; ++k) {
        cEftPrimBase* primitive = self->active[k];
        // Each job writes only the notes in its own range [first, last), so jobs never write the
        // same byte.
        self->primitiveJob(primitive, 0, 0);
        // A free primitive is noted kNoteFreed before any check of IsShown.
        self->updateNotes[k] = primitive->IsFree() ? kNoteFreed : primitive->IsShown() ? kNoteShown : kNoteKept;
    }
    // The thread that ends the task's last block compacts its active list, so that the tasks'
    // compactions run in parallel too.
    if (self->blocksLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) self->CompactActive();
}

void tEftEmitBase::CompactActive() {
    // The jobs noted which primitives they freed and which show: the walk reads bytes, not each
    // primitive.
    const std::uint32_t count = queuedPrimitives;
    if (shownNotes.size() < count) shownNotes.resize(count);
    // This is a ceiling division. For example, 70 primitives in blocks of 32 make 3 blocks.
    const std::uint32_t blocks = (count + kUpdateBlock - 1) / kUpdateBlock;
    if (shownInBlock.size() < blocks) shownInBlock.resize(blocks);
    std::uint32_t kept = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint8_t note = updateNotes[k];
        // The compaction happens in place and keeps order, since kept never passes k. A freed
        // entry is written but then overwritten by the next kept one. Notes [shown, freed, kept]
        // leave active entries 0 and 2 and shownNotes [1, 0].
        active[kept] = active[k];
        shownNotes[kept] = note == kNoteShown ? 1 : 0;
        kept += note == kNoteFreed ? 0 : 1;
    }
    active.resize(kept);
    const std::uint8_t* shown = shownNotes.data();
    // The block sums cover the compacted list. 40 kept entries make blocks [0, 32) and [32, 40).
    for (std::uint32_t b = 0, first = 0; first < kept; ++b, first += kUpdateBlock) {
        const std::uint32_t last = std::min(first + kUpdateBlock, kept);
        std::uint32_t n = 0;
        for (std::uint32_t k = first; k < last; ++k) n += shown[k];
        shownInBlock[b] = n;
    }
    // shownFor records the list size the notes describe; LaunchPrimitive and QueueSerialJobs reset
    // it.
    shownFor = kept;
}

tEftEmitBase::tEftEmitBase(const EffectParams* record, cEftGroup* group, JobFunction job)
    : tEftBase(record, group), primitiveJob(job ? job : &MemberJob<&cEftPrimBase::Update>::Call) {
    emissionPeriod = record->S16(kEmitterPeriod);
}

tEftEmitBase::~tEftEmitBase() {
    // The instances go first; their destructors call task->Group() while the task base is still
    // whole.
    instances.clear();
    active.clear();
}

void tEftEmitBase::Init() {
    // This runs in Init and not in the constructor, where a virtual call would reach only this
    // base's CreateInstance.
    instances.push_back(CreateInstance(group_));
}

std::unique_ptr<cEftInsBase> tEftEmitBase::CreateInstance(cEftGroup* forGroup) {
    return std::make_unique<cEftInsBase>(this, forGroup);
}

void tEftEmitBase::Update() {
    tEftBase::Update();
    if (!group_ || IsStopped()) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < instances.size(); ++i) {
        cEftInsBase& instance = *instances[i];
        if (instance.Advance()) {
            instance.UpdateEmission();
            // Kept instances are moved down in order. The slots they leave are null and are
            // dropped by the resize.
            if (kept != i) instances[kept] = std::move(instances[i]);
            ++kept;
        } else {
            // Primitives outliving their instance (an endless hold) must not keep its address.
            for (std::uint16_t k = 0, pool = PoolSize(); k < pool; ++k)
                if (cEftPrimBase* p = GetPrim(k); p && p->instance == instances[i].get()) p->instance = nullptr;
            instances[i].reset();
        }
    }
    instances.resize(kept);
    // When no instances are left, the task's fade is raised to fade-out, and FinishSerial then
    // waits for the pool to empty.
    if (instances.empty() && fadeState < kFadeOutPhase) fadeState = kFadeOutPhase;
}

void tEftEmitBase::UpdateSerial() {
    if (!QueueSerialJobs()) return;
    // Jobs run only when some were queued. Both 0 and kNotQueued go straight to FinishSerial.
    if (queuedPrimitives != 0 && queuedPrimitives != kNotQueued) sTask::Instance()->RunJobs(false);
    FinishSerial();
}

bool tEftEmitBase::QueueSerialJobs() {
    queuedPrimitives = kNotQueued;
    // kNotQueued tells FinishSerial to do nothing for a stopped task.
    if (IsStopped()) return true;
    queuedPrimitives = 0;
    sTask* tasks = sTask::Instance();
    // With no task system or no active primitives, 0 is queued, and FinishSerial removes free
    // primitives itself without updating them.
    if (!tasks || active.empty()) return true;
    queuedPrimitives = static_cast<std::uint32_t>(active.size());
    if (updateNotes.size() < queuedPrimitives) updateNotes.resize(queuedPrimitives);
    shownFor = kNotQueued;
    // The block count is stored before any job is pushed, since each job decrements it when it
    // ends.
    blocksLeft.store((queuedPrimitives + kUpdateBlock - 1) / kUpdateBlock, std::memory_order_relaxed);
    // Jobs cover [k, min(k + 32, count)). For example, 70 primitives give [0, 32), [32, 64) and
    // [64, 70).
    for (std::uint32_t k = 0; k < queuedPrimitives; k += kUpdateBlock)
        tasks->PushJob(this, &UpdatePrimitiveJob, 2, k, std::min(k + kUpdateBlock, queuedPrimitives));
    return true;
}

void tEftEmitBase::FinishSerial() {
    if (queuedPrimitives == kNotQueued) return;
    // With jobs, the last of them compacted the active list.
    if (queuedPrimitives == 0) {
        // With no jobs there are no notes, so the shown counts are marked as describing nothing.
        shownFor = kNotQueued;
        active.erase(std::remove_if(active.begin(), active.end(), [](const cEftPrimBase* p) { return p->IsFree(); }),
                     active.end());
    }
    if (fadeState <= kFadeOutPhase) {
        // all_of is true for an empty list, so a task with no instances stays in fade-out. An
        // instance not yet fading puts any state up to kFadeOutPhase back to hold.
        const bool allFading = std::all_of(instances.begin(), instances.end(),
                                           [](const auto& i) { return i->fadeState == kFadeOutPhase; });
        fadeState = allFading ? kFadeOutPhase : kFadeHold;
    }
    if (fadeState == kFadeFinished) {
        // kFadeFinished set on one call leads to Kill on the following FinishSerial.
        Kill();
        return;
    }
    if (fadeState == kFadeOutPhase) {
        const std::uint16_t pool = PoolSize();
        for (std::uint16_t i = 0; i < pool; ++i) {
            const cEftPrimBase* p = GetPrim(i);
            // Any busy primitive in the pool keeps the task in fade-out. A kind whose GetPrim
            // returns only null finishes at once.
            if (p && !p->IsFree()) return;
        }
        fadeState = kFadeFinished;
    }
}

void tEftEmitBase::FadeOut() {
    tEftBase::FadeOut();
    // Every instance takes the task's new fade state, which UpdateEmission and FinishSerial's
    // all-fading test read.
    for (auto& instance : instances) instance->fadeState = fadeState;
}

void tEftEmitBase::DetachGroup(cEftGroup* from) {
    // This is compared before the base call, so it reflects group_ as it was on entry. Detaching
    // the own group nulls every instance's group.
    const bool own = from == group_;
    tEftBase::DetachGroup(from);
    for (auto& instance : instances)
        if (own || instance->group == from) instance->group = nullptr;
}

bool tEftEmitBase::Emit(cEftInsBase& instance) {
    // A non-tracking instance's matrix is brought up to date only here, at the moment it emits.
    if (!instance.TracksParent()) instance.UpdateMatrix();
    const float radius = GetParams()->F32(kEmitterCameraRadius);
    // A negative radius, no camera system or no matching camera all skip the test and let the
    // emission go ahead.
    if (radius < 0) return true;
    const sCamera* cameras = sCamera::Instance();
    if (!cameras) return true;
    const std::uint32_t mask = instance.group ? instance.group->CameraMask() : 0;
    // mask & (~mask + 1) keeps only the lowest set bit. For example, mask 0b0110 looks up camera
    // 0b0010, and mask 0 looks up 0.
    const tCamera* camera = cameras->Find(mask == 0 ? 0 : mask & (~mask + 1));
    if (!camera) return true;
    const Vec3 position{instance.matrix.m[3][0], instance.matrix.m[3][1], instance.matrix.m[3][2]};
    // The emission goes ahead only when TestSphere returns 0 for a sphere of the radius at the
    // matrix's translation row.
    return camera->TestSphere(radius, position) == 0;
}

bool tEftEmitBase::AddSharedGroup(cEftGroup* other) {
    // A killed emitter is deleted within two sweeps: the new group would show nothing.
    if (fadeState >= kFadeFinished || state >= kTaskEnding || !group_) return false;
    instances.push_back(CreateInstance(other));
    other->tasks.push_back(this);
    other->parent = group_;
    auto& sharing = group_->sharingGroups;
    // other is added to the sharing list only once.
    if (std::find(sharing.begin(), sharing.end(), other) == sharing.end()) sharing.push_back(other);
    return true;
}

bool tEftEmitBase::LaunchPrimitive(cEftPrimBase* primitive, cEftInsBase& by) {
    // A null or busy primitive is not listed.
    if (!primitive || !primitive->Launch(&by)) return false;
    active.push_back(primitive);
    // The list changed, so the shown notes no longer match it.
    shownFor = kNotQueued;
    return true;
}

}  // namespace Kv
