// Kv::sGraphics: the effects library's graphics manager. It owns the general programs 2 to 10
// (programs 0 and 1 are the Bramix global programs), their constant buffers, six vertex-format
// sets, four default textures and the draw-call hook through which every drawable records its
// drawing; and it offers the material set-ups every effect draw goes through: single texture
// (a program chosen from the draw parameters), multi texture (layered programs 8 to 10) and
// constants (gBuffer0 filled and uploaded to both banks from c0).
//
// Threads: the game thread only. The draw pass records through the hook; the recorded draw
// functions run later in the render step, also on the game thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "effects/core/object.h"
#include "effects/graphics/bramix.h"

namespace Kv {

// The nine floats a task hands to the set-ups with each draw; angles in degrees.
struct EftDrawParams {
    float red = 1.0f, green = 1.0f, blue = 1.0f;
    float exponent = 1.0f;
    float secondLayerBlend = 0.0f;
    float thirdLayerWeight = 0.0f;
    float angle1 = 0.0f, angle2 = 0.0f, angle3 = 0.0f;
};

// A drawable's draw function: called with its object as the only argument.
using DrawFunction = void (*)(void* object);
// The DrawFunction that runs a member function without arguments on the object.
template <auto Method>
struct MemberDraw;
template <class C, void (C::*Method)()>
struct MemberDraw<Method> {
    static void Call(void* object) { (static_cast<C*>(object)->*Method)(); }
};

// Records one draw: (draw pass, draw layer, camera mask, function, object).
using DrawCallHook = void (*)(std::uint8_t pass, std::uint16_t layer, std::uint32_t cameraMask,
                              DrawFunction function, void* object);

// The library's own recorder behind the default hook. Once full, every further draw is dropped
// with a log line until the debug overlay's run empties it (clear).
class cDrawList : public Object {
public:
    static constexpr std::uint16_t kCapacity = 2048;
    struct Entry {
        std::uint32_t key = 0;
        std::uint32_t cameraMask = 0;
        DrawFunction function = nullptr;
        void* object = nullptr;
    };

    cDrawList();
    // False and the log line "cDrawList::add: Overflow" when full; otherwise appends
    // {key = count + capacity x layer, ...}.
    bool add(std::uint16_t layer, std::uint32_t cameraMask, DrawFunction function, void* object);

    // Forgets every entry (the debug overlay's run, after drawing them).
    void clear() { count_ = 0; }
    std::uint16_t count() const { return count_; }
    std::uint16_t capacity() const { return capacity_; }
    const Entry& entry(std::uint16_t i) const { return entries_[i]; }

private:
    std::uint16_t count_ = 0;
    std::uint16_t capacity_ = kCapacity;
    std::unique_ptr<Entry[]> entries_;
};

// The graphics manager's program numbers (the effect manager has its own table).
enum GraphicsProgram : int {
    kProgramUntextured = 0,     // global program 0
    kProgramTextured = 1,       // global program 1
    kProgramRotated = 2,        // texture coordinates turned by angle 1
    kProgramClipSpace = 3,      // positions already in clip space
    kProgramTinted = 4,         // x c4.rgb
    kProgramTintedTextured = 5,
    kProgramPower = 6,          // x c4.rgb, then |value|^exponent
    kProgramPowerTextured = 7,
    kProgramMasked = 8,         // base and mask (stages 2, 3)
    kProgramFlow = 9,           // base, mask and flow (stages 3, 4, 5)
    kProgramFlowVertexMask = 10,  // as 9 with the mask offset from the vertex
};
constexpr int kGraphicsProgramCount = 11;
constexpr int kGraphicsBufferCount = 5;
constexpr int kGraphicsFormatSetCount = 6;
constexpr int kDefaultTextureCount = 4;

class sGraphics : public Singleton {
public:
    static constexpr std::uint32_t kTargetHeight = 720;

    // Draw list, target height and default hook, the global pointer, format sets 0-5, programs
    // 2-10, constant buffers 0-4 and default textures 0-3, in this order. Needs the Bramix layer
    // (its blend table and global format set).
    sGraphics();
    ~sGraphics() override;

    static sGraphics* Instance() { return instance_; }

    // Program 0..7 chosen from the draw parameters; applies it with the blend mode and binds the
    // texture (when given) to stage 1.
    int SetupSingleTexture(int blendMode, const Bramix::CFileTexture* texture, const EftDrawParams& params);
    // Applies the layered program and binds the three textures to its stages; a missing first or
    // second texture becomes override A or default texture 0, a missing third override B or
    // default texture 1. Returns the program.
    int SetupMultiTexture(int blendMode, const Bramix::CFileTexture* t1, const Bramix::CFileTexture* t2,
                          const Bramix::CFileTexture* t3, int program);
    // Fills the program's constant buffer (c0-c3 the camera manager's matrix for the screen flag)
    // and uploads it. Program 3 and numbers outside 0..10 upload nothing.
    void SetupConstants(int program, bool screen, const EftDrawParams& params);

    // 0, 1: the global programs; 2..10 the manager's; null otherwise.
    const Bramix::CShader* Program(int program) const;
    const std::shared_ptr<Bramix::CConstantBuffer>& Buffer(int index) const { return buffers_.at(index); }
    const std::shared_ptr<Bramix::CInputLayoutData>& FormatSet(int index) const { return formatSets_.at(index); }
    const std::shared_ptr<Bramix::CFileTexture>& DefaultTexture(int index) const { return defaultTextures_.at(index); }

    std::uint32_t targetHeight = kTargetHeight;
    DrawCallHook drawHook;
    cDrawList drawList;
    // Not owned; nothing in this program sets them.
    const Bramix::CFileTexture* overrideA = nullptr;
    const Bramix::CFileTexture* overrideB = nullptr;

private:
    static inline sGraphics* instance_ = nullptr;

    std::array<std::shared_ptr<Bramix::CInputLayoutData>, kGraphicsFormatSetCount> formatSets_;
    std::array<std::shared_ptr<Bramix::CShader>, kGraphicsProgramCount> programs_;
    std::array<std::shared_ptr<Bramix::CConstantBuffer>, kGraphicsBufferCount> buffers_;
    std::array<std::shared_ptr<Bramix::CFileTexture>, kDefaultTextureCount> defaultTextures_;
};

// The default draw-call hook: the manager's draw list (the draw pass is not used).
void AddToDrawList(std::uint8_t pass, std::uint16_t layer, std::uint32_t cameraMask, DrawFunction function,
                   void* object);

// The graphics managers of the effect module's start-up: sGraphics, then sCamera (the module puts
// the print and primitive managers between them and the collision manager after). The Bramix
// layer must be started first (Bramix::StartBramix).
void CreateGraphicsManagers();
// sCamera, then sGraphics; Bramix::ShutdownBramix comes after every manager is gone.
void DestroyGraphicsManagers();

}  // namespace Kv
