// Kv::tEftElect (kind 5, "ELECT"): electric discharges. Each emission launches bolts
// (Kv::cEftElectPrim) from a fixed pool: a jagged line of 16 points leaving the emission point
// along its local Z axis, drawn as a strip two vertices wide turned to the camera, with up to
// three branch bolts starting at its points. Every bolt draws its own life from the record's
// ranges; all bolts of a task go out in one indexed draw.
//
// Threads: Emit and Launch (branches included) run inside the task's Update job; each pool bolt's
// Update is a job of the serial pass and updates its own branches; Render on the game thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "effects/kinds/emitter.h"
#include "effects/values/color.h"
#include "effects/values/vec3.h"
#include "framework/maths.h"

namespace Kv {

constexpr int kBoltPoints = 16;
constexpr int kBoltVertices = 2 * kBoltPoints;
constexpr int kBoltTriangles = 2 * (kBoltPoints - 1);
// The index table covers this many bolts in one draw.
constexpr int kBoltTableBolts = 64;
// A pool entry leaves room for a root and three branches.
constexpr int kBoltsPerPoolEntry = 4;

class tEftElect;

class cEftElectPrim : public cEftPrimBase {
public:
    // Fade-in, hold and fade-out drawn from the record's ranges.
    void PickDurations() override;
    // False when busy. Widths, matrix (roots: the instance's, turned at random), spread, branch
    // points, length and the 16 points; a root makes its branches (dropping any of a launch before).
    bool Launch(cEftInsBase* by) override;
    // Roots re-follow an attached instance; colours along the fixed ease-out over the task's
    // life; the base update; then the branches, finished ones deleted.
    void Update() override;

    bool IsRoot() const { return parent == nullptr; }
    // The world position of point t as drawn.
    Vec3 WorldPoint(int t) const;
    // Writes the 32 vertices of this bolt (position, colour, u, v: 24 bytes each).
    void WriteVertices(std::uint8_t* out, const Vec3& view, std::uint8_t hue) const;

    ZQ4::MATRIX matrix = ZQ4::MATRIX::Identity();
    Vec3 startOffset;
    std::array<Vec3, kBoltPoints> points{};
    float startWidth = 0, endWidth = 0;
    Color core{0xFFFFFFFFu}, glow{0xFFFFFFFFu};
    std::vector<std::unique_ptr<cEftElectPrim>> branches;
    cEftElectPrim* parent = nullptr;
    float startFraction = 0;
    std::array<int, 3> branchPoints{};  // of the last launch
};

class tEftElect : public tEftEmitBase {
public:
    // The pool of record-220 bolts bound to the task.
    tEftElect(const EffectParams* record, cEftGroup* group);
    ~tEftElect() override;

    std::uint8_t GetKind() const override { return 5; }
    // All live bolts and their live branches, at most the vertex capacity and the index table.
    void Render() override;
    // -1 for an endless emission; else the period plus the longest bolt life.
    std::int32_t GetLifetimeLimit() const override;
    // The camera test, then per bolt of the emission the first pool bolt that launches.
    bool Emit(cEftInsBase& instance) override;
    cEftPrimBase* GetPrim(std::uint16_t index) override;

    // The most bolts one draw writes.
    int DrawnBoltLimit() const;

    std::unique_ptr<cEftElectPrim[]> pool;
    std::uint16_t poolSize = 0;
    std::uint32_t vertexCapacity = 0;  // 128 x pool size
};

// The shared index table: 90 indices per bolt for 64 bolts, built once with the effect manager.
void BuildElectIndices();
void FreeElectIndices();
// Null outside the effect manager's life.
const std::uint16_t* ElectIndices();

tEftBase* CreateElectTask(const EffectParams* record, cEftGroup* group);

}  // namespace Kv
