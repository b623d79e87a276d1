// The effect manager; see effect_manager.h.
#include "effects/core/effect_manager.h"

#include <algorithm>

#include "effects/core/effect_core.h"
#include "effects/core/logger.h"
#include "effects/core/task.h"
#include "effects/graphics/camera.h"
#include "effects/graphics/graphics.h"
#include "effects/graphics/prim.h"
#include "effects/graphics/print.h"
#include "effects/kinds/emitter.h"
#include "effects/kinds/kind_table.h"
#include "effects/values/collision.h"

namespace Kv {

namespace {

using Bramix::ElementDescription;
using Bramix::kAppend;
using Bramix::kEndDescription;

// Builds one vertex element from a semantic and a format; the other three members are always the
// same, so the elements of the two tables below differ only in those two values.
constexpr ElementDescription Element(std::uint32_t semantic, std::uint32_t format) {
    return {semantic, 0, format, 0, kAppend};
}

// 48 bytes: position, colour, screen UV, layer UV, the pixel positions of two ribbon points.
constexpr ElementDescription kScreenCopyElements[] = {
    Element(Bramix::kSemanticPosition, Bramix::kFloat3), Element(Bramix::kSemanticColor, Bramix::kColorBytes),
    Element(Bramix::kSemanticTexCoord, Bramix::kFloat2), Element(Bramix::kSemanticTexCoord, Bramix::kFloat2),
    Element(Bramix::kSemanticPosition, Bramix::kFloat4), kEndDescription,
};
// 44 bytes: position, colour, previous / current / next cell UV, cell clock.
constexpr ElementDescription kCellElements[] = {
    Element(Bramix::kSemanticPosition, Bramix::kFloat3), Element(Bramix::kSemanticColor, Bramix::kColorBytes),
    Element(Bramix::kSemanticTexCoord, Bramix::kFloat2), Element(Bramix::kSemanticTexCoord, Bramix::kFloat2),
    Element(Bramix::kSemanticTexCoord, Bramix::kFloat2), Element(Bramix::kSemanticTexCoord, Bramix::kFloat1),
    kEndDescription,
};

// The graphics manager's format set that two ring programs draw with.
constexpr int kDefaultFormatSet = 4;

// Maps a program number to its constant block: programs 0 to 9 share block 0, and 10 to 13 map to
// blocks 1 to 4 (13 gives 13 - 9 = 4). Any other number gives -1, which ConstantBlock turns into
// null.
constexpr int BlockOfProgram(int program) {
    if (program >= 0 && program <= 9) return 0;
    if (program >= 10 && program <= 13) return program - 9;
    return -1;
}

// Factories set by SetEffectTaskFactory, indexed by the kind number itself, so slot 0 is never
// used; a null slot means the kind table's factory applies.
EffectTaskFactory g_factoryOverrides[kEffectKindCount + 1] = {};

// Only these four kinds can be served by an emitter that is already running; FindSharedTask turns
// away every other kind before it takes the lock.
bool IsSharableKind(int kind) {
    return kind == static_cast<int>(EffectKind::Particle) || kind == static_cast<int>(EffectKind::Spiral) ||
           kind == static_cast<int>(EffectKind::Elect) || kind == static_cast<int>(EffectKind::Spark);
}

}  // namespace

// --- construction -----------------------------------------------------------------------------

sEffect::sEffect() {
    // Set before the no-graphics test, so Instance() is non-null even when everything below is
    // skipped.
    instance_ = this;
    // With the no-graphics setting nothing below is created: layouts, programs and blocks stay
    // empty, and Program and ConstantBlock return null for every number.
    if (EffectSettings().noGraphics != 0) return;
    screenCopyLayout_ = Bramix::CreateInputLayoutData(kScreenCopyElements, 1);
    cellLayout_ = Bramix::CreateInputLayoutData(kCellElements, 1);
    // Programs from 4 up take layout p - 4: programs 4 and 5 get the graphics manager's default
    // format set, 10 the screen-copy layout and 13 the cell layout, while 0 to 3 and 6 to 9 get
    // null.
    for (int p = 0; p < kEffectProgramCount; ++p) {
        // The two ripple programs are never created, so their slots stay empty.
        if (p == kEffectProgramRipple || p == kEffectProgramRippleSecond) continue;
        const Bramix::ShaderContainer* source =
            p == kEffectProgramScreenCopy ? &ScreenCopyProgramContainer() : KindProgramContainer(p);
        // A kind that supplies no container leaves its program slot empty.
        if (source == nullptr) continue;
        programs_[static_cast<std::size_t>(p)] = Bramix::CreateShader(*source, p >= 4 ? GetInputLayout(p - 4) : nullptr);
    }
    // Block 3 has size 0 and is skipped, so ConstantBlock(12) returns null.
    for (int b = 0; b < kEffectConstantBlockCount; ++b)
        if (kEffectConstantBlockSizes[b] != 0)
            blocks_[static_cast<std::size_t>(b)] = Bramix::CreateConstantBuffer(kEffectConstantBlockSizes[b]);
    // Kinds without a build function are skipped.
    for (int kind : kSharedIndexKinds)
        if (auto build = EffectKindRow(kind).buildSharedIndices) build();
}

sEffect::~sEffect() {
    // Groups are deleted before instance_ is cleared, so code that runs while a group is deleted
    // still sees a non-null Instance().
    for (cEftGroup* group : groups_) delete group;
    groups_.clear();
    instance_ = nullptr;
    // Shared index lists are released in the reverse of the order the constructor built them, and
    // only when the constructor built them.
    if (EffectSettings().noGraphics == 0)
        for (auto kind = std::rbegin(kSharedIndexKinds); kind != std::rend(kSharedIndexKinds); ++kind)
            if (auto release = EffectKindRow(*kind).freeSharedIndices) release();
    screenCopyLayout_.reset();
    cellLayout_.reset();
    for (auto& b : blocks_) b.reset();
    for (auto& p : programs_) p.reset();
}

// --- requests and the frame -------------------------------------------------------------------

cEftGroup* sEffect::req(std::shared_ptr<const cEftResChain> resource, const cAttachmentRot& attachment) {
    // A null resource starts nothing and returns null.
    if (!resource) return nullptr;
    // Ids are the counter's old value plus one, so the first request gets id 1 and id 0 is never
    // handed out.
    auto* group = new cEftGroup(groupCounter_.fetch_add(1) + 1, &resource->Header());
    group->resource = resource;
    group->attachment = attachment;
    for (const EffectParams& record : resource->Params()) {
        // Bit 0 of a record's flags disables it: it gets neither a shared task nor its own.
        if (record.Flags() & 1u) continue;
        // When a running shared emitter takes the group on, no new task is made for this record.
        if (FindSharedTask(&record, group)) continue;
        tEftBase* task = CreateEffectTask(&record, group);
        if (!task) {
            if (sLogger* log = sLogger::Instance()) log->Error("sEffect::req: エフェクト種不正 %d", record.Kind());
            continue;
        }
        // Without a task manager the task is created but added to no manager.
        if (sTask* tasks = sTask::Instance()) tasks->Add(task, taskPriority);
    }
    // The group is kept only when its task list is non-empty after the loop; otherwise it is
    // deleted here and never enters groups_.
    if (group->tasks.empty()) {
        delete group;
        return nullptr;
    }
    // Appended under the same mutex FindSharedTask holds while it walks the list.
    std::lock_guard lock(Mutex());
    groups_.push_back(group);
    return group;
}

bool sEffect::FindSharedTask(const EffectParams* record, cEftGroup* group) {
    // Answers false without locking unless the kind is sharable and the record's shared-emitter
    // byte is nonzero.
    if (!IsSharableKind(record->Kind()) || record->U8(kEmitterShared) == 0) return false;
    std::lock_guard lock(Mutex());
    for (cEftGroup* running : groups_) {
        if (running->parent) continue;
        for (tEftBase* task : running->tasks) {
            // Matching is by the record's address, so only tasks built from this very record
            // qualify, not tasks from an equal copy.
            if (task->GetParams() != record || !task->IsEmitter()) continue;
            // The first emitter that accepts wins; one that refuses lets the search go on, and
            // when none accepts the caller builds its own task.
            if (static_cast<tEftEmitBase*>(task)->AddSharedGroup(group)) return true;
        }
    }
    return false;
}

void sEffect::Update() {
    const sTask* tasks = sTask::Instance();
    // The count restarts from zero each frame unless a task manager exists and is globally paused,
    // in which case the last count stays.
    if (!tasks || tasks->globalPause == 0) particleCount.store(0, std::memory_order_relaxed);
    // In-place compaction keeps the order: with groups A, B, C and B swept empty, A stays at 0, C
    // moves to 1 and the vector shrinks to 2.
    std::size_t kept = 0;
    for (cEftGroup* group : groups_) {
        if (group->SweepCount() == 0) {
            delete group;
            continue;
        }
        groups_[kept++] = group;
    }
    groups_.resize(kept);
    // Callbacks run only after the sweep, so none is called for a deleted group.
    for (cEftGroup* group : groups_) group->frameCallback.Call(group, group->flags);
}

// --- programs and constants -------------------------------------------------------------------

std::shared_ptr<Bramix::CInputLayoutData> sEffect::GetInputLayout(int i) const {
    switch (i) {
    case 0:
    case 1:
        // Null when no graphics manager exists.
        if (const sGraphics* graphics = sGraphics::Instance()) return graphics->FormatSet(kDefaultFormatSet);
        return nullptr;
    case 6:
        return screenCopyLayout_;
    case 9:
        return cellLayout_;
    default:
        return nullptr;
    }
}

const Bramix::CShader* sEffect::Program(int program) const {
    // Numbers out of range give null, and so does an in-range program that was never created.
    if (program < 0 || program >= kEffectProgramCount) return nullptr;
    return programs_[static_cast<std::size_t>(program)].get();
}

Bramix::CConstantBuffer* sEffect::ConstantBlock(int program) const {
    const int block = BlockOfProgram(program);
    return block < 0 ? nullptr : blocks_[static_cast<std::size_t>(block)].get();
}

void sEffect::UploadConstants(int program) {
    // Nothing is uploaded for a program without a block, such as 12, whose block 3 is never
    // created.
    if (const Bramix::CConstantBuffer* block = ConstantBlock(program)) Bramix::UploadConstants(*block);
}

// --- kinds ------------------------------------------------------------------------------------

tEftBase* CreateEffectTask(const EffectParams* record, cEftGroup* group) {
    const int kind = record->Kind();
    // Kind numbers run from 1 to kEffectKindCount; 0 and anything outside give null.
    if (kind < 1 || kind > kEffectKindCount) return nullptr;
    // An override set through SetEffectTaskFactory comes before the kind table's factory.
    EffectTaskFactory create = g_factoryOverrides[kind];
    if (!create) create = EffectKindRow(kind).create;
    return create ? create(record, group) : nullptr;
}

EffectTaskFactory SetEffectTaskFactory(int kind, EffectTaskFactory factory) {
    if (kind < 1 || kind > kEffectKindCount) return nullptr;
    // Returns the factory in effect before the call, override or table entry, so passing it back
    // restores the earlier behaviour; passing null removes the override.
    const EffectTaskFactory previous = g_factoryOverrides[kind] ? g_factoryOverrides[kind] : EffectKindRow(kind).create;
    g_factoryOverrides[kind] = factory;
    return previous;
}

// --- start-up and shutdown --------------------------------------------------------------------

void CreateEffectManagers() {
    // None of these objects is kept here; DestroyEffectManagers deletes them through their
    // Instance() accessors.
    new sGraphics();
    CreateDebugOverlay();  // sPrint, then sPrim
    new sCamera();
    new sCollision();
}

void CreateEffectManager() {
    new sEffect();
}

void DestroyEffectManager() {
    // When no manager exists this deletes null, which does nothing.
    delete sEffect::Instance();
    // Tasks requested since the last sweep are still pending: listing them lets the task
    // manager's destruction delete them with the others.
    if (sTask* tasks = sTask::Instance()) tasks->AddPending();
}

void DestroyEffectManagers() {
    // sGraphics, created first by CreateEffectManagers, is deleted last.
    delete sCollision::Instance();
    delete sPrim::Instance();
    delete sCamera::Instance();
    delete sPrint::Instance();
    delete sGraphics::Instance();
}

}  // namespace Kv
