// Kv::tEftBase: the base of every effect task. It runs the life of an effect entry (start delay,
// fade-in, hold, fade-out, end), reacts each frame to its group (speed, flags, callback), animates
// three texture layers (offsets, cells, blend values), places the effect at its group's
// attachment, adds gravity, and does the common part of drawing (visibility, the recorded draw
// call, textures, material and screen-copy constants).
//
// Threads: Update runs as a job of the sweep pass (tasks' jobs at the same time, one job per task);
// UpdateSerial, Draw and OnDraw on the game thread. A task reads its record and its group; the
// record belongs to the resource the group holds. A task's destruction reads neither its record
// nor (once detached) its group.
#pragma once

#include <cstdint>

#include "effects/core/effect_group.h"
#include "effects/core/effect_params.h"
#include "effects/core/task.h"
#include "effects/graphics/bramix.h"
#include "effects/graphics/graphics.h"
#include "effects/values/easing.h"
#include "effects/values/vec3.h"
#include "framework/maths.h"

namespace Kv {

// Record offsets of the common part the base reads.
constexpr std::size_t kLayerBlockOffsets[3] = {8, 60, 112};
constexpr std::size_t kLayerBlockSize = 52;

// The three floats of a record at off as a vector.
inline Vec3 RecordVec3(const EffectParams& r, std::size_t off) {
    return {r.F32(off), r.F32(off + 4), r.F32(off + 8)};
}
// v rounded towards zero: the float-to-integer conversion of the kinds.
inline std::int32_t Truncate(float v) {
    return static_cast<std::int32_t>(v);
}

enum FadeState : std::uint8_t { kFadeWaiting = 0, kFadeIn = 1, kFadeHold = 2, kFadeOutPhase = 3, kFadeFinished = 4 };
enum CellMode : std::uint8_t { kCellNone = 0, kCellOnce = 1, kCellLoop = 2, kCellRandom = 3 };

// Cell animation over a sprite sheet of columns x rows cells.
class cEftTexAnim {
public:
    // Stores the values; the first cell is 0, or a random one in mode 3; then NextCell.
    void Start(std::uint8_t mode, float baseU, float baseV, float cellWidth, float cellHeight, std::uint8_t columns,
               std::uint8_t rows, std::uint8_t framesPerCell);
    // previous := current, current := next, and a new next by the mode (once stops at the last
    // cell, loop returns to 0, random draws).
    void NextCell();
    // Corner 0 (U0, V0), 1 (U0, V0 + h), 2 (U0 + w, V0), 3 (U0 + w, V0 + h); (0, 0) otherwise.
    void GetCornerUV(std::uint8_t cell, std::uint8_t corner, float& u, float& v) const;

    std::uint8_t mode = kCellNone;
    float baseU = 0, baseV = 0;
    float cellWidth = 0, cellHeight = 0;
    std::uint8_t columns = 0, rows = 0;
    std::uint8_t framesPerCell = 0;  // 0: the cell never advances by time
    std::uint8_t current = 0, next = 0, previous = 0;
    float cellClock = 0;
};

// One texture layer of a task or primitive: its 52-byte block of the record and the animated
// state (offsets, cell, blend value).
class cEftTexLayer {
public:
    // Starts the layer from the block at blockOffset of the record: offsets (start values of
    // magnitude 1 or more drawn at random, V first), cells, and the blend easing over duration.
    void Set(const EffectParams* record, std::size_t blockOffset, std::int16_t duration);
    // Cells or scrolling, then the blend easing. A layer without a file texture (id 0, 1 or 2)
    // keeps what Set gave it.
    void Step(float step);

    std::uint32_t TextureId() const { return U32(0); }
    std::int16_t Angle() const { return record ? record->S16(block + 28) : 0; }
    float Weight() const { return F32(44); }
    float Blend() const { return blend.current; }
    std::uint32_t U32(std::size_t off) const { return record ? record->U32(block + off) : 0; }
    float F32(std::size_t off) const { return record ? record->F32(block + off) : 0.0f; }

    const EffectParams* record = nullptr;
    std::size_t block = 0;
    float u = 0, v = 0;
    cEftTexAnim anim;
    cEasing<float> blend;
};

// The fade-state steps of a life at its phase time, from a state below 4: fade-in (1) until
// fade-in, hold (2) until fade-in + hold (for ever with a negative hold), fade-out (3) until the
// end, then finished (4). A state of 3 stays at least 3.
std::uint8_t StepFadeState(std::uint8_t fadeState, float phaseTime, int fadeIn, int hold, int fadeOut);
// The fade factor of states 1 to 3 (not clamped; a fade-in or fade-out below 1 jumps); other
// states keep factor.
float FadeFactor(std::uint8_t fadeState, float phaseTime, int fadeIn, int hold, int fadeOut, float factor);

// A unit vector in a random direction (components drawn in [-1, 1] until not zero).
Vec3 RandomUnitVector();

class tEftBase : public Task {
public:
    // Task fields of an effect task, the life from the record, the three layers; joins the group's
    // task list (game thread, inside the effect request).
    tEftBase(const EffectParams* record, cEftGroup* group);
    // The group's per-task end callback, then the task leaves the group's list.
    ~tEftBase() override;

    // Step times the manager's and the group's speed factor, the per-task frame callback, the
    // group's flags, fade-out / end requests, the life and the layers. A task whose group is gone
    // ends.
    void Update() override;
    // Hands OnDraw to the graphics manager's draw hook when drawable.
    void Draw() override;

    virtual std::uint8_t GetKind() const { return 0; }
    virtual bool IsEmitter() const { return false; }
    // |step| below 0.00001, or frozen.
    virtual bool IsStopped() const;
    virtual bool IsCollisionEnabled() const { return false; }
    // Waiting ends at once (4); fading in, holding and fading out all become fade-out (3).
    virtual void FadeOut();
    // The group from goes away: a task of that group forgets it.
    virtual void DetachGroup(cEftGroup* from);
    // The fade factor from the fade state (not clamped); fade state 4 kills the task.
    virtual void UpdateFade();
    // New or running, both drawing switches on, not hidden, and a group.
    virtual bool IsDrawable() const;
    virtual void Render() {}
    virtual bool IsScreenSpace() const { return false; }
    virtual bool UsesScreenCopy() const { return false; }
    virtual const EffectParams* GetParams() const { return record_; }

    // Start delay, age, phase time and the fade-state steps (not for emitters).
    void AdvanceLife();
    // The group's attachment follows something.
    bool IsAttached() const;
    // The world matrix of the record's placement at the attachment. Without anything followed the
    // matrix is built once (unless forced) and then only moved by gravity.
    void CalcWorldMatrix(ZQ4::MATRIX& m, const cAttachmentRot& attachment, bool force);
    // Gravity displacement for one step at this age.
    Vec3 CalcGravity(float atAge) const;
    // The recorded draw call: textures, cull mode none, Render, textures dropped.
    void OnDraw();
    void ResolveTextures();
    // Layer 2 or 3 has a texture found: the material takes the layered program, and a kind's
    // vertices must carry all three layers (only while drawing).
    bool HasLayerTextures() const { return textures[1] != nullptr || textures[2] != nullptr; }
    // Material for a draw: multi-texture program (graphics program 10 for emitters, 9 otherwise)
    // when layer 2 or 3 has a texture, else the single-texture choice; then its constants.
    void SetupMaterial(std::uint8_t untextured);
    // Material of a kind whose vertices carry the first layer only: the single-texture choice even
    // when layer 2 or 3 has a texture (the layered program would find no input for those layers
    // in such vertices and draw nothing).
    void SetupFirstLayerMaterial();
    // Screen-copy program, its constants (clip matrix, angle, view direction, a, b), the screen
    // copy on stage 2 and the first layer's texture on stage 1.
    void SetupScreenConstants(float angleDegrees, float a, float b);
    EftDrawParams DrawParams() const;
    cEftGroup* Group() const { return group_; }

    std::uint32_t flags = 0;  // EffectFlag bits of this frame
    std::uint8_t fadeState = kFadeWaiting;
    std::uint8_t drawPass = 0;
    std::int16_t fadeIn = 0, hold = 0, fadeOut = 0;  // hold < 0: endless
    float startDelay = 0;
    float phaseTime = 0;
    float age = 0;
    std::uint32_t updateCount = 0;
    float fadeFactor = 1.0f;
    std::uint8_t matrixMade = 0;
    cEftTexLayer layers[3];
    const Bramix::CFileTexture* textures[4] = {};  // only while drawing

protected:
    cEftGroup* group_;
    const EffectParams* record_;

private:
    // The program by the first layer's texture (or none), or the layered program.
    void SetupMaterialOf(bool textured, bool layered);
};

}  // namespace Kv
