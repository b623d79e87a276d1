// Kv::cKvEftPGeometry: the emitter shape of a PARTICLE task (point, line, circle, sphere, capsule,
// cone). At each launch it gives the particle a birth point relative to the emitting instance and
// a birth direction by one of ten direction types; with the debug switch on it draws its outline.
//
// Threads: SetBirth runs inside the task's Update job (one thread per task at a time); DrawDebug
// on the game thread in the draw pass. The circle's and cone's running angle is shared by every
// instance of the task.
#pragma once

#include <cstdint>
#include <memory>

#include "effects/values/color.h"
#include "effects/values/vec3.h"
#include "framework/maths.h"

namespace Kv {

class tEftParticle;
class cEftParticlePrim;

// Low 4 bits of record offset 240.
enum EmitterShape : std::uint8_t {
    kShapePoint = 0,
    kShapeLine = 1,
    kShapeCircle = 2,
    kShapeSphere = 3,
    kShapeCapsule = 4,
    kShapeCone = 5,
};

// With |u x w| at most 0.00001 (the point on the Z axis): three NaN; otherwise u x (u x w), with
// u the matrix's row Z and w the point: towards the Z axis, perpendicular to it.
Vec3 VectorToZAxis(const Vec3& birthPoint, const ZQ4::MATRIX& m);

class cKvEftPGeometry {
public:
    explicit cKvEftPGeometry(tEftParticle* owner) : owner(owner) {}
    virtual ~cKvEftPGeometry() = default;
    cKvEftPGeometry(const cKvEftPGeometry&) = delete;
    cKvEftPGeometry& operator=(const cKvEftPGeometry&) = delete;

    // The particle's position (relative to the instance) and direction.
    virtual void SetBirth(cEftParticlePrim& particle, const ZQ4::MATRIX& m) = 0;
    // The shape's size from the record, times the group's scale.
    virtual float GetSize() const = 0;
    // The outline through the debug primitives.
    virtual void DrawDebug(Color colour, const ZQ4::MATRIX& m) const = 0;
    // The birth direction by the record's direction type; a type above 9 warns and gives (1, 0, 0).
    // Types 6 and 9 on the Z axis take the Z axis.
    virtual Vec3 getParticleWay(const Vec3& birthPoint, const ZQ4::MATRIX& m) const;

    // A new geometry of the record's shape; null for a shape above 5 (refused at load).
    static std::unique_ptr<cKvEftPGeometry> Create(tEftParticle* owner);

    tEftParticle* owner;
    float runningAngle = 0;  // degrees; circle and cone only

protected:
    // The group's size scale (1 without a group).
    float Scale() const;
    float RecordF32(std::size_t offset) const;
    std::int16_t RecordS16(std::size_t offset) const;
    std::uint8_t RecordU8(std::size_t offset) const;
    bool OnSurface() const;
    // A random float in [0.00001, extent], or the extent on the surface.
    float Extent(float extent) const;
};

class cKvEftPGeometryPoint : public cKvEftPGeometry {
public:
    using cKvEftPGeometry::cKvEftPGeometry;
    void SetBirth(cEftParticlePrim& particle, const ZQ4::MATRIX& m) override;
    float GetSize() const override { return 0.0f; }
    void DrawDebug(Color colour, const ZQ4::MATRIX& m) const override;
    // Inward and outward have no meaning for a point: they warn and give row Z.
    Vec3 getParticleWay(const Vec3& birthPoint, const ZQ4::MATRIX& m) const override;
};

class cKvEftPGeometryLine : public cKvEftPGeometry {
public:
    using cKvEftPGeometry::cKvEftPGeometry;
    void SetBirth(cEftParticlePrim& particle, const ZQ4::MATRIX& m) override;
    float GetSize() const override;
    void DrawDebug(Color colour, const ZQ4::MATRIX& m) const override;
};

class cKvEftPGeometryCircle : public cKvEftPGeometry {
public:
    using cKvEftPGeometry::cKvEftPGeometry;
    void SetBirth(cEftParticlePrim& particle, const ZQ4::MATRIX& m) override;
    float GetSize() const override;
    void DrawDebug(Color colour, const ZQ4::MATRIX& m) const override;
};

class cKvEftPGeometrySphere : public cKvEftPGeometry {
public:
    using cKvEftPGeometry::cKvEftPGeometry;
    void SetBirth(cEftParticlePrim& particle, const ZQ4::MATRIX& m) override;
    float GetSize() const override;
    void DrawDebug(Color colour, const ZQ4::MATRIX& m) const override;
};

class cKvEftPGeometryCapsule : public cKvEftPGeometry {
public:
    using cKvEftPGeometry::cKvEftPGeometry;
    void SetBirth(cEftParticlePrim& particle, const ZQ4::MATRIX& m) override;
    float GetSize() const override;
    void DrawDebug(Color colour, const ZQ4::MATRIX& m) const override;
};

class cKvEftPGeometryCone : public cKvEftPGeometry {
public:
    using cKvEftPGeometry::cKvEftPGeometry;
    void SetBirth(cEftParticlePrim& particle, const ZQ4::MATRIX& m) override;
    float GetSize() const override { return 0.0f; }
    void DrawDebug(Color colour, const ZQ4::MATRIX& m) const override;
};

}  // namespace Kv
