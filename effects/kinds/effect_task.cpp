// The effect task base; see effect_task.h.
#include "effects/kinds/effect_task.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/core/effect_manager.h"
#include "effects/core/random.h"
#include "effects/graphics/camera.h"
#include "effects/values/matrix.h"
#include "framework/d3d9_device_context.h"

namespace Kv {

namespace {

// Maps a signed byte onto about -1..1: 127 gives 1.0 and -64 gives about -0.504.
constexpr float kByteToUnit = 0.007874016f;  // 1 / 127
// Graphics-manager programs of the layered set-up.
constexpr int kLayeredProgram = 9;
constexpr int kLayeredEmitterProgram = 10;

// Row 3 is the translation, so adding to it moves the placement without touching the rotation
// rows.
void AddRow(ZQ4::MATRIX& m, int row, const Vec3& v) {
    m.m[row][0] += v.x;
    m.m[row][1] += v.y;
    m.m[row][2] += v.z;
}
Vec3 Row(const ZQ4::MATRIX& m, int row) {
    return {m.m[row][0], m.m[row][1], m.m[row][2]};
}
void SetPosition(ZQ4::MATRIX& m, const Vec3& v) {
    m.m[3][0] = v.x;
    m.m[3][1] = v.y;
    m.m[3][2] = v.z;
}

}  // namespace

// --- texture layers ---------------------------------------------------------------------------

void cEftTexAnim::Start(std::uint8_t cellMode, float u, float v, float width, float height, std::uint8_t cols,
                        std::uint8_t rowCount, std::uint8_t frames) {
    mode = cellMode;
    baseU = u;
    baseV = v;
    cellWidth = width;
    cellHeight = height;
    columns = cols;
    rows = rowCount;
    framesPerCell = frames;
    cellClock = 0;
    // Index of the last cell; for example, 4 columns and 2 rows give 7. Zero columns or rows give
    // -1.
    const int last = columns * rows - 1;
    // Only random mode starts on a random cell. Setting all three to the start and then calling
    // NextCell makes current the start cell and next the cell that follows it.
    const std::uint8_t c = mode == kCellRandom && last > 0 ? static_cast<std::uint8_t>(RandomInt(0, last)) : 0;
    current = next = previous = c;
    NextCell();
}

void cEftTexAnim::NextCell() {
    previous = current;
    current = next;
    const int last = columns * rows - 1;
    switch (mode) {
    case kCellOnce:
        // Once mode stops on the last cell. The max keeps a grid with no cells at cell 0.
        next = static_cast<std::uint8_t>(std::min(current + 1, std::max(last, 0)));
        break;
    case kCellLoop:
        // Loop mode wraps around; with 8 cells, cell 7 is followed by 0.
        next = static_cast<std::uint8_t>(current + 1 > last ? 0 : current + 1);
        break;
    case kCellRandom:
        next = static_cast<std::uint8_t>(last > 0 ? RandomInt(0, last) : 0);
        break;
    default:
        break;
    }
}

void cEftTexAnim::GetCornerUV(std::uint8_t cell, std::uint8_t corner, float& u, float& v) const {
    // Records with cells and no columns are refused at load; a zero here still divides nothing.
    const int cols = std::max<int>(columns, 1);
    // For example, cell 5 in a grid of 4 columns lies in column 1, row 1, offset from the base by
    // one cell width and one cell height.
    const float u0 = static_cast<float>(cell % cols) * cellWidth + baseU;
    const float v0 = static_cast<float>(cell / cols) * cellHeight + baseV;
    // Corners 0 to 3 are top left, bottom left, top right and bottom right, the same order as the
    // quads' vertices.
    switch (corner) {
    case 0: u = u0, v = v0; break;
    case 1: u = u0, v = v0 + cellHeight; break;
    case 2: u = u0 + cellWidth, v = v0; break;
    case 3: u = u0 + cellWidth, v = v0 + cellHeight; break;
    default: u = 0, v = 0; break;
    }
}

void cEftTexLayer::Set(const EffectParams* params, std::size_t blockOffset, std::int16_t duration) {
    record = params;
    block = blockOffset;
    float startV = F32(8);
    // A stored start offset of magnitude 1 or more is replaced by a random value between 0 and 1.
    if (std::fabs(startV) >= 1.0f) startV = RandomFloat(0.0f, 1.0f);
    float startU = F32(4);
    if (std::fabs(startU) >= 1.0f) startU = RandomFloat(0.0f, 1.0f);
    u = startU;
    v = startV;
    // Reads a byte of this layer's block, and returns 0 when there is no record.
    auto byte = [&](std::size_t off) -> std::uint8_t { return record ? record->U8(block + off) : 0; };
    anim.Start(byte(30), u, v, F32(12), F32(16), byte(31), byte(32), byte(33));
    const float from = static_cast<float>(static_cast<std::int8_t>(byte(48))) * kByteToUnit;
    const float to = static_cast<float>(static_cast<std::int8_t>(byte(49))) * kByteToUnit;
    blend.start = blend.current = from;
    blend.end = to;
    // Equal endpoints leave the blend stopped at that value, with no curve or duration to set up.
    if (from == to) {
        blend.mode = kEasingStopped;
        return;
    }
    blend.mode = kEasingOnce;
    blend.curve = byte(50);
    blend.param = StoredEasingParameter(byte(50), byte(51));
    blend.elapsed = 0;
    // The duration comes from the constructor: layer 1 gets the task's whole fade life and the
    // other layers get 0.
    blend.duration = static_cast<float>(duration);
}

void cEftTexLayer::Step(float step) {
    // Texture ids below 3 leave the coordinates and the blend untouched.
    if (TextureId() < 3) return;
    if (anim.mode != kCellNone) {
        if (anim.framesPerCell != 0) {
            // The clock gains step / framesPerCell per update; at step 1 with 4 frames per cell,
            // the cell changes every 4 updates. A negative step runs the clock backward but still
            // moves to the next cell when it wraps.
            anim.cellClock += step / static_cast<float>(anim.framesPerCell);
            if (anim.cellClock >= 1.0f) {
                anim.cellClock -= 1.0f;
                anim.NextCell();
            } else if (anim.cellClock < 0.0f) {
                anim.cellClock += 1.0f;
                anim.NextCell();
            }
        }
        // While cells animate, the coordinates snap to the current cell's top-left corner, not to
        // the scroll.
        anim.GetCornerUV(anim.current, 0, u, v);
    } else {
        // Without cells, the coordinates scroll by the record's per-frame speeds times the step.
        u += F32(20) * step;
        v += F32(24) * step;
    }
    blend.update(step);
}

Vec3 RandomUnitVector() {
    for (;;) {
        const float x = RandomFloat(-1.0f, 1.0f);
        const float y = RandomFloat(-1.0f, 1.0f);
        const float z = RandomFloat(-1.0f, 1.0f);
        const Vec3 v{x, y, z};
        const float len = Vec3Length(v);
        // A random point in the cube is scaled to length 1. The loop retries only when the point's
        // length is below kZero.
        if (len > kZero) return v * (1.0f / len);
    }
}

// --- construction -----------------------------------------------------------------------------

tEftBase::tEftBase(const EffectParams* record, cEftGroup* group) : group_(group), record_(record) {
    priority = 255;
    state = kTaskNew;
    paused = 0;
    stopsOnGlobalPause = 1;
    step = 1.0f;
    groupId = -1;
    // The draw pass is copied once, so later changes to the manager's pass do not move existing
    // tasks.
    if (const sEffect* manager = sEffect::Instance()) drawPass = manager->drawPass;
    fadeIn = record->S16(166);
    hold = record->S16(168);
    fadeOut = record->S16(170);
    startDelay = static_cast<float>(record->S16(164));
    layers[0].Set(record, kLayerBlockOffsets[0], 0);
    // Layer 1's blend runs over the full fade life; for example, 10 + 30 + 20 gives 60 frames.
    layers[1].Set(record, kLayerBlockOffsets[1], static_cast<std::int16_t>(fadeIn + hold + fadeOut));
    layers[2].Set(record, kLayerBlockOffsets[2], 0);
    // The destructor undoes this registration through RemoveTask.
    if (group_) group_->tasks.push_back(this);
}

tEftBase::~tEftBase() {
    if (!group_) return;
    // The end callback runs while the task is still in its group's list.
    group_->taskEndCallback.Call(this, flags);
    group_->RemoveTask(this);
}

// --- the frame --------------------------------------------------------------------------------

void tEftBase::Update() {
    if (!group_) {  // the group was deleted under the task (shutdown): nothing left to read
        Kill();
        return;
    }
    const sEffect* manager = sEffect::Instance();
    // The effective step is this task's step times the manager's speed and the group's speed;
    // without a manager, the manager's share counts as 1.
    SetStep(GetStep() * (manager ? manager->speedFactor : 1.0f) * group_->speedFactor);
    group_->taskFrameCallback.Call(this, flags);
    // Group flags are ORed in, so once the group sets a flag it stays set on the task.
    flags |= group_->flags;
    // End-now takes precedence over fade-out when both are set.
    if (flags & kEffectEndNow) {
        fadeState = kFadeFinished;
    } else if (flags & kEffectFadeOut) {
        FadeOut();
    }
    // Finished or frozen tasks skip both their life and the layer animation.
    if (fadeState == kFadeFinished || (flags & kEffectFreeze)) return;
    AdvanceLife();
    if (!IsStopped() && fadeState != kFadeWaiting)
        for (cEftTexLayer& layer : layers) layer.Step(GetStep());
}

void tEftBase::AdvanceLife() {
    const float s = GetStep();
    startDelay -= s;
    // The delay counts down first. Age, update count and phase time only start once it reaches
    // zero, and the negative remainder is kept.
    if (startDelay > 0) return;
    age += s;
    ++updateCount;
    // A negative hold means holding forever: phase time stops during the hold, so only FadeOut can
    // end it.
    if (!(fadeState == kFadeHold && hold < 0)) phaseTime += s;
    // Emitters keep whatever fade state their own code sets.
    if (IsEmitter()) return;
    fadeState = StepFadeState(fadeState, phaseTime, fadeIn, hold, fadeOut);
}

std::uint8_t StepFadeState(std::uint8_t fadeState, float phaseTime, int fadeIn, int hold, int fadeOut) {
    // Until fade-out, the state is recomputed from phase time. With in 10, hold 30 and out 20, a
    // phase time of 5 gives in, 25 gives hold, 45 gives out and 60 gives finished.
    if (fadeState < kFadeOutPhase) {
        if (phaseTime < fadeIn) return kFadeIn;
        if (hold < 0 || phaseTime < fadeIn + hold) return kFadeHold;
    }
    // A negative hold adds nothing to the end of the fade-out.
    if (phaseTime < fadeIn + std::max(hold, 0) + fadeOut) return kFadeOutPhase;
    return kFadeFinished;
}

float FadeFactor(std::uint8_t fadeState, float phaseTime, int fadeIn, int hold, int fadeOut, float factor) {
    switch (fadeState) {
    case kFadeIn:
        // A fade-in shorter than one frame counts as fully visible.
        return fadeIn >= 1 ? phaseTime / static_cast<float>(fadeIn) : 1.0f;
    case kFadeHold:
        return 1.0f;
    case kFadeOutPhase:
        // With in 10, hold 30 and out 20, a phase time of 45 gives 1 - 5 / 20 = 0.75. A fade-out
        // shorter than one frame gives 0.
        return fadeOut >= 1 ? 1.0f - (phaseTime - static_cast<float>(fadeIn) - static_cast<float>(std::max(hold, 0))) /
                                         static_cast<float>(fadeOut)
                            : 0.0f;
    default:
        // Waiting and finished states keep the previous factor.
        return factor;
    }
}

void tEftBase::UpdateFade() {
    if (fadeState == kFadeFinished) {
        Kill();
        return;
    }
    fadeFactor = FadeFactor(fadeState, phaseTime, fadeIn, hold, fadeOut, fadeFactor);
}

void tEftBase::FadeOut() {
    // A task still waiting ends at once, and any earlier state jumps to fade-out; phase time is
    // not reset.
    if (fadeState == kFadeWaiting) {
        fadeState = kFadeFinished;
    } else if (fadeState < kFadeFinished) {
        fadeState = kFadeOutPhase;
    }
}

bool tEftBase::IsStopped() const {
    return std::fabs(GetStep()) < kZero || (flags & kEffectFreeze) != 0;
}

void tEftBase::DetachGroup(cEftGroup* from) {
    // Only the group the task belongs to can detach it; any other pointer is ignored.
    if (from == group_) group_ = nullptr;
}

bool tEftBase::IsDrawable() const {
    const sEffect* manager = sEffect::Instance();
    return (state == kTaskNew || state == kTaskRunning) && manager && manager->drawSwitch1 && manager->drawSwitch2 &&
           (flags & kEffectHide) == 0 && group_ != nullptr;
}

bool tEftBase::IsAttached() const {
    return group_ && group_->attachment.Follows();
}

// --- placement --------------------------------------------------------------------------------

void tEftBase::CalcWorldMatrix(ZQ4::MATRIX& m, const cAttachmentRot& a, bool force) {
    const EffectParams& r = *GetParams();
    const std::uint32_t recordFlags = r.Flags();
    // Record flag bits used here: 2 gives a random rotation, 4 drops the attachment's rotation,
    // and 8 keeps the attachment's angles but not its rotation matrix.
    const bool randomRotation = (recordFlags & 2u) != 0;
    const float scale = group_ ? group_->SizeScale() : 1.0f;
    const Vec3 offset = RecordVec3(r, 196) * scale;
    const Vec3 recordRotation = RecordVec3(r, 208);
    if (!a.Follows()) {
        // When the attachment is not followed, the placement is built once (or when forced); later
        // calls only add gravity.
        if (force || !matrixMade) {
            m = ZQ4::MATRIX::Identity();
            if (randomRotation) {
                m = MatrixRotationDegrees(RandomUnitVector() * 360.0f);
            } else if ((recordFlags & 4u) == 0 && Vec3Length(a.rotation) > kZero) {
                m = MatrixRotationDegrees(a.rotation);
            }
            SetPosition(m, a.GetPosition());
            // The record offset is applied along the rotated local axes, not along the world axes.
            AddRow(m, 3, Row(m, 0) * offset.x + Row(m, 1) * offset.y + Row(m, 2) * offset.z);
            if (!randomRotation) MatrixRotateLocalDegrees(m, recordRotation);
        }
        // Gravity is added to the translation on every call, so it builds up over the frames.
        AddRow(m, 3, CalcGravity(age));
        matrixMade = 1;
        return;
    }
    // When the attachment is followed, the matrix is rebuilt from the attachment on every call,
    // and no gravity is added.
    m = ZQ4::MATRIX::Identity();
    if (randomRotation) {
        m = MatrixRotationDegrees(RandomUnitVector() * 360.0f);
    } else {
        Vec3 v;
        if (recordFlags & 4u) {
            v = recordRotation;
        } else {
            if ((recordFlags & 8u) == 0) m = a.GetRotationMatrix();
            v = a.rotation + recordRotation;
        }
        if (Vec3Length(v) > kZero) MatrixRotateLocalDegrees(m, v);
    }
    // The offset is carried through the attachment's world matrix, so it turns and scales with the
    // attachment.
    SetPosition(m, Vec3TransformCoord(offset, a.GetWorldMatrix()));
    matrixMade = 1;
}

Vec3 tEftBase::CalcGravity(float atAge) const {
    const float w = GetParams()->F32(172);
    if (std::fabs(w) < kZero) return {};
    // Gravity ramps up with the square of age up to age 20: at age 10, u is 0.5 and g is w x 0.25.
    const float u = std::min(atAge / 20.0f, 1.0f);
    const float g = w * u * u;
    const sEffect* manager = sEffect::Instance();
    const Vec3 direction = manager ? manager->gravity : Vec3{};
    // The gravity is scaled by the step, so it acts as this update's displacement.
    return direction * (g * GetStep());
}

// --- drawing ----------------------------------------------------------------------------------

void tEftBase::Draw() {
    if (!IsDrawable()) return;
    sGraphics* graphics = sGraphics::Instance();
    if (!graphics || !graphics->drawHook) return;
    std::uint32_t mask = group_->CameraMask();
    // A zero mask or a camera override selects only the current camera's bit; for example, camera
    // 3 gives mask 8.
    if (mask == 0 || sEffect::Instance()->cameraOverride) {
        const sCamera* cameras = sCamera::Instance();
        mask = 1u << ((cameras ? cameras->CurrentNumber() : 0) % 32);
    }
    // The hook receives a callback to OnDraw with this task, in place of drawing now.
    graphics->drawHook(drawPass, GetParams()->U16(178), mask, &MemberDraw<&tEftBase::OnDraw>::Call, this);
}

void tEftBase::OnDraw() {
    // A task that has never updated has no placement yet, so it draws nothing.
    if (updateCount == 0) return;
    ResolveTextures();
    if (ZQ4::g_DeviceContext) ZQ4::g_DeviceContext->SetCullMode(0);
    Render();
    // The texture pointers are cleared after Render, so they are valid only within one draw.
    for (auto& t : textures) t = nullptr;
}

void tEftBase::ResolveTextures() {
    const sEffect* manager = sEffect::Instance();
    const TextureHook hook = manager ? manager->textureHook : nullptr;
    auto find = [hook](std::uint32_t id) { return hook ? hook(id) : nullptr; };
    for (int i = 0; i < 3; ++i) textures[i] = find(layers[i].TextureId());
    // A layer-0 screen texture (id 2) fills slot 3 as well. Otherwise slot 3 holds screen texture
    // 2 only for tasks that use the screen copy.
    if (layers[0].TextureId() == 2) {
        textures[3] = textures[0];
    } else {
        textures[3] = UsesScreenCopy() ? find(2) : nullptr;
    }
}

EftDrawParams tEftBase::DrawParams() const {
    const EffectParams& r = *GetParams();
    EftDrawParams p;
    // Each channel is the record's value times the group's multiplier for it, or times 1 without a
    // group.
    p.red = r.F32(180) * (group_ ? group_->ColourMultiplier(0) : 1.0f);
    p.green = r.F32(184) * (group_ ? group_->ColourMultiplier(1) : 1.0f);
    p.blue = r.F32(188) * (group_ ? group_->ColourMultiplier(2) : 1.0f);
    p.exponent = r.F32(192);
    p.secondLayerBlend = layers[1].Blend();
    p.thirdLayerWeight = layers[2].Weight();
    p.angle1 = layers[0].Angle();
    p.angle2 = layers[1].Angle();
    p.angle3 = layers[2].Angle();
    return p;
}

void tEftBase::SetupMaterial(std::uint8_t untextured) {
    // A nonzero argument draws with no texture. Layering also needs the layer textures.
    SetupMaterialOf(untextured == 0, untextured == 0 && HasLayerTextures());
}

void tEftBase::SetupFirstLayerMaterial() {
    SetupMaterialOf(true, false);
}

void tEftBase::SetupMaterialOf(bool textured, bool layered) {
    sGraphics* graphics = sGraphics::Instance();
    if (!graphics) return;
    const EftDrawParams params = DrawParams();
    const int blendMode = GetParams()->U8(176);
    int program;
    if (layered) {
        program = graphics->SetupMultiTexture(blendMode, textures[0], textures[1], textures[2],
                                              IsEmitter() ? kLayeredEmitterProgram : kLayeredProgram);
    } else {
        program = graphics->SetupSingleTexture(blendMode, textured ? textures[0] : nullptr, params);
    }
    graphics->SetupConstants(program, IsScreenSpace(), params);
}

void tEftBase::SetupScreenConstants(float angleDegrees, float a, float b) {
    sEffect* manager = sEffect::Instance();
    if (!manager) return;
    Bramix::ApplyShader(manager->Program(kEffectProgramScreenCopy), GetParams()->U8(176));
    if (Bramix::CConstantBuffer* block = manager->ConstantBlock(kEffectProgramScreenCopy)) {
        sCamera* cameras = sCamera::Instance();
        // Without a current camera: the identity and straight up.
        const ZQ4::MATRIX clip = cameras ? cameras->GetMatrix(IsScreenSpace()) : ZQ4::MATRIX::Identity();
        const tCamera* camera = cameras ? cameras->Current() : nullptr;
        const Vec3 direction = camera ? Vec3DirectionTo(camera->eye, camera->target) : Vec3{0, 1, 0};
        float* c = block->Registers();
        // Registers 0 to 15 hold the matrix, 16 the angle in radians, 17 to 19 the view direction,
        // and 20 and 21 a and b.
        std::memcpy(c, &clip.m[0][0], sizeof clip.m);
        c[16] = angleDegrees * kDegreesToRadians;
        c[17] = direction.x;
        c[18] = direction.y;
        c[19] = direction.z;
        c[20] = a;
        c[21] = b;
        manager->UploadConstants(kEffectProgramScreenCopy);
    }
    // The screen copy is bound to slot 2 and the first layer's texture to slot 1.
    Bramix::BindFileTexture(textures[3], 2);
    Bramix::BindFileTexture(textures[0], 1);
}

}  // namespace Kv
