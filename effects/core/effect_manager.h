// Kv::sEffect: the effect manager. It owns the programs, input layouts and constant blocks the
// effect kinds draw with, the settings every effect task reads, the texture hook through which
// tasks find their textures, and the running effect groups. req starts an effect (one group, one
// task per enabled entry); Update, the first step of every frame, deletes the groups whose tasks
// are all gone and calls each remaining group's frame callback.
//
// Threads: construction, req, Update and destruction on the game thread (start-up and shutdown on
// the primary thread). The task passes' jobs read the settings and the texture hook only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "effects/core/effect_group.h"
#include "effects/core/effect_resource.h"
#include "effects/core/object.h"
#include "effects/graphics/bramix.h"
#include "effects/values/vec3.h"

namespace Kv {

// The effect manager's program numbers (the graphics manager has its own table).
enum EffectProgram : int {
    kEffectProgramRing0 = 0,         // 0 to 9: the ring programs, by the ring's draw mode
    kEffectProgramScreenCopy = 10,   // spiral and trail ribbons over the screen copy
    kEffectProgramRipple = 11,       // no source: stays empty, ripples skip their draw
    kEffectProgramRippleSecond = 12, // no source either
    kEffectProgramParticleCell = 13, // particle cell animation
};
constexpr int kEffectProgramCount = 14;
constexpr int kEffectConstantBlockCount = 5;
constexpr std::uint32_t kEffectConstantBlockSizes[kEffectConstantBlockCount] = {240, 96, 96, 0, 80};

// A texture of the effect texture table by id; null when there is none.
using TextureHook = const Bramix::CFileTexture* (*)(std::uint32_t id);
// Builds the task of one enabled record for a group; null when the kind has no task.
using EffectTaskFactory = tEftBase* (*)(const EffectParams* record, cEftGroup* group);

class sEffect : public Singleton {
public:
    // Settings, then (unless the library runs without graphics) the screen-copy and cell layouts,
    // programs 0 to 10 and 13 (sources from the kinds that draw with them; a program without a
    // source stays empty), constant blocks 0, 1, 2 and 4, and the kinds' shared index lists.
    // Needs sGraphics.
    sEffect();
    // Deletes every group (their end callbacks run, their tasks are detached), then releases the
    // kinds' index lists, layouts, blocks and programs.
    ~sEffect() override;

    static sEffect* Instance() { return instance_; }

    // Starts an effect: a group holding the resource, a copy of the attachment, and one task per
    // enabled record that no running shared emitter serves. Null when no task was made.
    cEftGroup* req(std::shared_ptr<const cEftResChain> resource, const cAttachmentRot& attachment);
    // Resets the particle count (unless globally paused), deletes the groups no task holds (their
    // sharing groups' tasks count too), then calls the frame callbacks in list order.
    void Update();
    // True when a running emitter task of this very record (in a group without a parent) took the
    // new group on. Only emitting kinds with the shared-emitter flag are shared.
    bool FindSharedTask(const EffectParams* record, cEftGroup* group);

    // For program i + 4: 0 and 1 the graphics manager's default layout, 6 the screen-copy layout,
    // 9 the cell layout; null otherwise.
    std::shared_ptr<Bramix::CInputLayoutData> GetInputLayout(int i) const;
    // The program's constant block to both banks from register 0; nothing for an empty block.
    void UploadConstants(int program);
    const Bramix::CShader* Program(int program) const;
    // The constant block a program fills (0 for 0-9, 1 for 10, 2 for 11, 3 for 12, 4 for 13).
    Bramix::CConstantBuffer* ConstantBlock(int program) const;
    const std::shared_ptr<Bramix::CInputLayoutData>& ScreenCopyLayout() const { return screenCopyLayout_; }
    const std::shared_ptr<Bramix::CInputLayoutData>& CellLayout() const { return cellLayout_; }
    const std::vector<cEftGroup*>& Groups() const { return groups_; }

    std::uint8_t drawSwitch1 = 1;
    std::uint8_t drawSwitch2 = 1;
    std::uint8_t debugSwitch = 0;
    std::uint8_t cameraOverride = 0;
    std::uint8_t taskPriority = 0;
    std::uint8_t drawPass = 0;
    std::uint16_t drawLayer = kDefaultDrawLayer;
    float speedFactor = 1.0f;
    Vec3 gravity;
    std::atomic<std::uint32_t> particleCount{0};
    TextureHook textureHook = nullptr;  // null: no texture for any id

private:
    static inline sEffect* instance_ = nullptr;

    std::array<std::shared_ptr<Bramix::CShader>, kEffectProgramCount> programs_;
    std::array<std::shared_ptr<Bramix::CConstantBuffer>, kEffectConstantBlockCount> blocks_;
    std::shared_ptr<Bramix::CInputLayoutData> screenCopyLayout_;
    std::shared_ptr<Bramix::CInputLayoutData> cellLayout_;
    std::atomic<std::uint32_t> groupCounter_{0};
    std::vector<cEftGroup*> groups_;  // owned; appended under the mutex
};

// The task of the record's kind for the group, by the kind table; null for a kind without one.
tEftBase* CreateEffectTask(const EffectParams* record, cEftGroup* group);
// Replaces the factory of a kind (1 to 10) for the rest of the run and returns the one it
// replaced; null restores the kind table's. For kinds made elsewhere (tests' kinds).
EffectTaskFactory SetEffectTaskFactory(int kind, EffectTaskFactory factory);

// The effect module's managers of start-up step 3 (sGraphics, sPrint, sPrim, sCamera, sCollision)
// and step 4 (sEffect), and of shutdown steps 5 (sEffect) and 6 (sCollision, sPrim, sCamera, sPrint,
// sGraphics). The Bramix layer and the core (CreateEffectCore) come first and go last.
void CreateEffectManagers();
void CreateEffectManager();
void DestroyEffectManager();
void DestroyEffectManagers();

}  // namespace Kv
