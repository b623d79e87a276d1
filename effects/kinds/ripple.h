// Kv::tEftRipple (kind 7, "RIPPLE"): a disc of screen texture at the task's position (a centre, an
// inner ring and an outer ring 1.1 times wider, each vertex sampling the screen at its own screen
// position) for a ripple program that displaces the samples by two three-point values and a running
// phase. The disc faces the camera or lies in a plane of the task's world matrix; its radius moves
// from the start to the end radius over the life.
//
// The ripple programs (effect-manager programs 11 and 12) have no source in this system: while they
// are empty the draw is skipped before anything is written, and the task lives and fades as usual.
//
// Threads: the constructor and Render on the game thread; Update as a job of the sweep pass.
#pragma once

#include <cstdint>
#include <memory>

#include "effects/kinds/effect_task.h"
#include "framework/maths.h"

namespace Kv {

namespace ripple {
constexpr std::size_t kFlags = 220;          // u32: bit 1 the second program, A x 0.03
constexpr std::size_t kPlane = 224;          // byte 0 to 6
constexpr std::size_t kRingVertices = 225;   // byte S
constexpr std::size_t kRadiusStart = 228;
constexpr std::size_t kRadiusEnd = 232;
constexpr std::size_t kCentreColour = 236;
constexpr std::size_t kRingColour = 240;
constexpr std::size_t kAStart = 244;         // start, end, middle; curve 256, parameter 257
constexpr std::size_t kBStart = 260;         // start, end, middle; curve 272, parameter 273
constexpr std::size_t kPhaseSpeed = 276;
constexpr std::uint32_t kSecondProgram = 1u << 1;
// The index list has room for 32 ring vertices (records outside 2 to 32 are refused at load).
constexpr std::uint8_t kMinRing = 2, kMaxRing = 32;
}  // namespace ripple

class tEftRipple : public tEftBase {
public:
    // The base, the counts (2S + 1 vertices, 9S - 3 indices) and the index list.
    tEftRipple(const EffectParams* record, cEftGroup* group);
    ~tEftRipple() override;

    // The base update, then (running) the phase, the world matrix and the fade.
    void Update() override;
    std::uint8_t GetKind() const override { return 7; }
    // Screen textures only, and only with a ripple program: vertices, program, constants, one draw.
    void Render() override;

    // The values the program receives at the task's phase time, and the scaled radius.
    struct Values {
        float a = 0, b = 0, radius = 0;
    };
    Values CurrentValues() const;
    // The 2S + 1 vertices (format 12) at out; returns the centre's screen UV.
    void WriteRippleVertices(std::uint8_t* out, float& centreU, float& centreV) const;
    std::uint8_t RingVertices() const { return ring_; }

    ZQ4::MATRIX world = ZQ4::MATRIX::Identity();
    float phase = 0;
    std::uint32_t vertexCount = 0, indexCount = 0;
    std::shared_ptr<Bramix::CImmutableBuffer> indexBuffer;

private:
    std::uint8_t ring_ = 0;
};

tEftBase* CreateRippleTask(const EffectParams* record, cEftGroup* group);

}  // namespace Kv
