// The emitter shapes of PARTICLE; see particle_geometry.h.
#include "effects/kinds/particle_geometry.h"

#include <cmath>
#include <limits>

#include "effects/core/logger.h"
#include "effects/core/random.h"
#include "effects/graphics/prim.h"
#include "effects/kinds/particle.h"
#include "effects/values/collision.h"
#include "effects/values/matrix.h"

namespace Kv {

namespace {

// The matrix's row 3 is the emitter's world position; only the debug outlines use it, since birth
// points stay relative to the instance.
Vec3 Position(const ZQ4::MATRIX& m) {
    return MatrixRow(m, 3);
}
float Radians(float degrees) {
    return degrees * kDegreesToRadians;
}
// Drops the warning silently when no logger instance exists.
void Warn(const char* text) {
    if (sLogger* log = sLogger::Instance()) log->Warning("%s", text);
}
// (sin a sin b, -sin a cos b, cos a): the opening a from the Z axis at azimuth b.
Vec3 ConeVector(float openingDegrees, float azimuthDegrees) {
    const float a = Radians(openingDegrees), b = Radians(azimuthDegrees);
    return {std::sin(a) * std::sin(b), -std::sin(a) * std::cos(b), std::cos(a)};
}
// Segment count for every debug circle drawn below.
constexpr std::uint8_t kDebugSegments = 16;

}  // namespace

Vec3 VectorToZAxis(const Vec3& birthPoint, const ZQ4::MATRIX& m) {
    const Vec3 u = MatrixRow(m, 2);
    // c = u × w is perpendicular to both the axis and the point, and crossing u with it again
    // brings it back into their plane. For u = (0, 0, 1) and w = (2, 0, 5): c = (0, 2, 0), u × c =
    // (-2, 0, 0), pointing from the point to the axis; the result is not normalized.
    const Vec3 c = Vec3Cross(u, birthPoint);
    if (Vec3Length(c) <= kZero) {
        // getParticleWay detects this case by testing only the x component with isnan.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return {nan, nan, nan};
    }
    return Vec3Cross(u, c);
}

// --- the base ---------------------------------------------------------------------------------

std::unique_ptr<cKvEftPGeometry> cKvEftPGeometry::Create(tEftParticle* owner) {
    // The byte holds the shape in its low four bits and the direction type, read by
    // getParticleWay, in its high four bits: 0x52 gives a circle with direction type 5. Shapes 6
    // to 15 give null.
    switch (owner->GetParams()->U8(particle::kShapeAndDirection) & 15u) {
        case kShapePoint: return std::make_unique<cKvEftPGeometryPoint>(owner);
        case kShapeLine: return std::make_unique<cKvEftPGeometryLine>(owner);
        case kShapeCircle: return std::make_unique<cKvEftPGeometryCircle>(owner);
        case kShapeSphere: return std::make_unique<cKvEftPGeometrySphere>(owner);
        case kShapeCapsule: return std::make_unique<cKvEftPGeometryCapsule>(owner);
        case kShapeCone: return std::make_unique<cKvEftPGeometryCone>(owner);
        default: return nullptr;
    }
}

float cKvEftPGeometry::Scale() const {
    return owner->Scale();
}
float cKvEftPGeometry::RecordF32(std::size_t offset) const {
    return owner->GetParams()->F32(offset);
}
std::int16_t cKvEftPGeometry::RecordS16(std::size_t offset) const {
    return owner->GetParams()->S16(offset);
}
std::uint8_t cKvEftPGeometry::RecordU8(std::size_t offset) const {
    return owner->GetParams()->U8(offset);
}
bool cKvEftPGeometry::OnSurface() const {
    return (owner->Flags() & particle::kOnSurface) != 0;
}
// Each call re-reads the owner's surface flag, so that one flag switches every shape that calls
// this between filling its volume and staying on its edge.
float cKvEftPGeometry::Extent(float extent) const {
    return OnSurface() ? extent : RandomFloat(kZero, extent);
}

Vec3 cKvEftPGeometry::getParticleWay(const Vec3& birthPoint, const ZQ4::MATRIX& m) const {
    // The high four bits pick the type; rows 0, 1 and 2 of the matrix give the emitter's X, Y and
    // Z axes.
    const int type = RecordU8(particle::kShapeAndDirection) >> 4;
    const Vec3 z = MatrixRow(m, 2);
    switch (type) {
        case 0: return MatrixRow(m, 0);
        case 1: return MatrixRow(m, 1);
        case 2: return z;
        case 3: return RandomUnitVector();
        // Type 4 points from the birth point back to the instance and type 7 away from it; both
        // normalize the birth point.
        case 4: return Vec3Normalize(birthPoint) * -1.0f;
        // Types 5 and 8 choose the sign of Z by the side of the plane through the instance the
        // point is on: for a point at (0, 0, -3) with Z = (0, 0, 1) the dot is -1, so 5 gives +Z,
        // towards the plane, and 8 gives -Z, away from it.
        case 5: return Vec3Dot(Vec3Normalize(birthPoint), z) < 0 ? z : z * -1.0f;
        case 7: return Vec3Normalize(birthPoint);
        case 8: return Vec3Dot(Vec3Normalize(birthPoint), z) >= 0 ? z : z * -1.0f;
        case 6:
        case 9: {
            // A birth point on the Z axis has no way towards it: the axis itself, not NaN.
            const Vec3 toAxis = VectorToZAxis(birthPoint, m);
            if (std::isnan(toAxis.x)) return z;
            const Vec3 way = Vec3Normalize(toAxis);
            // Type 6 heads towards the Z axis, type 9 away from it.
            return type == 6 ? way : way * -1.0f;
        }
        default:
            // Types 10 to 15 reach here, as the type is a four-bit field.
            if (sLogger* log = sLogger::Instance()) log->Warning("cKvEftPGeometry::getParticleWay: 方向タイプが不正 %d", type);
            return {1.0f, 0.0f, 0.0f};
    }
}

// --- point ------------------------------------------------------------------------------------

void cKvEftPGeometryPoint::SetBirth(cEftParticlePrim& particle, const ZQ4::MATRIX& m) {
    // The birth point is the instance itself, so direction types that use its position see the
    // zero vector.
    particle.position = {};
    particle.direction = getParticleWay(particle.position, m);
}

Vec3 cKvEftPGeometryPoint::getParticleWay(const Vec3& birthPoint, const ZQ4::MATRIX& m) const {
    const int type = RecordU8(particle::kShapeAndDirection) >> 4;
    // Types 4 and 7 are caught before the base, which would normalize the zero birth point.
    if (type == 4) {
        Warn("cKvEftPGeometryPoint::getParticleWay: 点エミッターで内側は使えない");
        return MatrixRow(m, 2);
    }
    if (type == 7) {
        Warn("cKvEftPGeometryPoint::getParticleWay: 点エミッターで外側は使えない");
        return MatrixRow(m, 2);
    }
    return cKvEftPGeometry::getParticleWay(birthPoint, m);
}

void cKvEftPGeometryPoint::DrawDebug(Color colour, const ZQ4::MATRIX& m) const {
    // GetSize is 0 for a point, so the marker has a fixed radius of 15 and ignores the group
    // scale.
    if (sPrim* prims = sPrim::Instance()) prims->addCircle(cPrimCircle(Position(m), 15.0f, colour, kDebugSegments));
}

// --- line -------------------------------------------------------------------------------------

void cKvEftPGeometryLine::SetBirth(cEftParticlePrim& particle, const ZQ4::MATRIX& m) {
    // The record's float is the half length: half 10 at scale 2 gives a in [-20, 20], or always
    // +20 (one end only) with the surface flag.
    const float half = RecordF32(particle::kShapeParams) * Scale();
    float a = OnSurface() ? half : RandomFloat(-half, half);
    // Values nearer zero than kZero become +kZero, so the birth point is never the zero vector
    // that direction types 4, 5, 7 and 8 normalize.
    if (std::fabs(a) < kZero) a = kZero;
    // The point lies on the emitter's Z axis; row 3 is not added, keeping it relative to the
    // instance.
    particle.position = MatrixRow(m, 2) * a;
    particle.direction = getParticleWay(particle.position, m);
}

float cKvEftPGeometryLine::GetSize() const {
    return RecordF32(particle::kShapeParams) * Scale();
}

void cKvEftPGeometryLine::DrawDebug(Color colour, const ZQ4::MATRIX& m) const {
    // The outline spans GetSize on each side of the position, the same range SetBirth draws from.
    const Vec3 half = MatrixRow(m, 2) * GetSize();
    if (sPrim* prims = sPrim::Instance())
        prims->addLine(cPrimLine(Position(m) - half, Position(m) + half, colour, colour));
}

// --- circle -----------------------------------------------------------------------------------

namespace circle {
// Record offsets of the circle's fields; a non-zero kRandom byte selects random angles, zero
// selects stepping.
constexpr std::size_t kRandom = 248, kPlane = 249, kRadius = 252, kAngleMin = 256, kAngleMax = 258, kStep = 260,
                      kSineScale = 264;
}

void cKvEftPGeometryCircle::SetBirth(cEftParticlePrim& particle, const ZQ4::MATRIX& m) {
    // Random mode draws the angle in degrees between the two signed 16-bit limits; stepped mode
    // adds the step to the previous angle, so a step of 30 gives 30, 60, 90 and so on.
    const float angle = RecordU8(circle::kRandom) != 0
                            ? RandomFloat(RecordS16(circle::kAngleMin), RecordS16(circle::kAngleMax))
                            : runningAngle + RecordF32(circle::kStep);
    // Stored in random mode as well, though only stepped mode reads it back.
    runningAngle = angle;
    // The sine scale squashes one axis into an ellipse: with 0.5, the point at 90° sits at half
    // the radius.
    const float s = std::sin(Radians(angle)) * RecordF32(circle::kSineScale);
    const float c = std::cos(Radians(angle));
    Vec3 v;
    // Each plane places the sine and cosine on two local axes and leaves the third at 0; plane 0
    // uses X for the sine and Y for the cosine.
    switch (RecordU8(circle::kPlane)) {
        case 0: v = {s, c, 0}; break;
        case 1: v = {s, 0, c}; break;
        case 2: v = {c, s, 0}; break;
        case 3: v = {0, s, c}; break;
        case 4: v = {c, 0, s}; break;
        default: v = {0, c, s}; break;  // 5; larger planes are refused at load
    }
    // The local vector is rotated by the matrix without its translation, then scaled by Extent,
    // landing anywhere from kZero to the radius along that line unless the surface flag is set.
    particle.position = Vec3TransformNormal(v, m) * Extent(GetSize());
    particle.direction = getParticleWay(particle.position, m);
}

float cKvEftPGeometryCircle::GetSize() const {
    return RecordF32(circle::kRadius) * Scale();
}

void cKvEftPGeometryCircle::DrawDebug(Color colour, const ZQ4::MATRIX& m) const {
    const std::uint8_t plane = RecordU8(circle::kPlane);
    // The normal is the axis the plane leaves at 0: Z for planes 0 and 2, Y for 1 and 4, X for 3
    // and 5.
    const int normalRow = (plane == 0 || plane == 2) ? 2 : (plane == 1 || plane == 4) ? 1 : 0;
    // A sine scale of 1, a true circle, passes 0 here.
    if (sPrim* prims = sPrim::Instance())
        prims->addCircleWay(cPrimCircleWay(Position(m), MatrixRow(m, normalRow), GetSize(),
                                           RecordF32(circle::kSineScale) - 1.0f, colour, kDebugSegments));
}

// --- sphere -----------------------------------------------------------------------------------

void cKvEftPGeometrySphere::SetBirth(cEftParticlePrim& particle, const ZQ4::MATRIX& m) {
    // A random unit direction scaled by Extent: anywhere inside the ball, or on its shell with the
    // surface flag.
    const Vec3 u = RandomUnitVector();
    particle.position = u * Extent(GetSize());
    particle.direction = getParticleWay(particle.position, m);
}

float cKvEftPGeometrySphere::GetSize() const {
    return RecordF32(particle::kShapeParams) * Scale();
}

void cKvEftPGeometrySphere::DrawDebug(Color colour, const ZQ4::MATRIX& m) const {
    // The sphere is outlined by one circle of its radius at the emitter's position.
    if (sPrim* prims = sPrim::Instance()) prims->addCircle(cPrimCircle(Position(m), GetSize(), colour, kDebugSegments));
}

// --- capsule ----------------------------------------------------------------------------------

void cKvEftPGeometryCapsule::SetBirth(cEftParticlePrim& particle, const ZQ4::MATRIX& m) {
    // Offsets 248 and 252 hold the half length of the axis segment and the radius, both scaled by
    // the group.
    const float half = RecordF32(248) * Scale(), radius = RecordF32(252) * Scale();
    // rho is the distance from the capsule's axis: any value up to the radius, or exactly the
    // radius on the surface.
    const float rho = Extent(radius);
    // Z spans the half length plus the radius on each side: half 10 and radius 5 give z in [-15,
    // 15].
    float z = RandomFloat(-(half + radius), half + radius);
    // As for the line, z is kept at least kZero from zero.
    if (std::fabs(z) < kZero) z = kZero;
    const float theta = Radians(RandomFloat(0.0f, 360.0f));
    // Cylinder coordinates: z along row Z, and rho at angle theta in the plane of rows X and Y.
    particle.position = MatrixRow(m, 2) * z + MatrixRow(m, 1) * (rho * std::sin(theta)) + MatrixRow(m, 0) * (rho * std::cos(theta));
    particle.direction = getParticleWay(particle.position, m);
}

float cKvEftPGeometryCapsule::GetSize() const {
    return RecordF32(particle::kShapeParams) * Scale();
}

void cKvEftPGeometryCapsule::DrawDebug(Color colour, const ZQ4::MATRIX& m) const {
    // The outline reads the same two offsets as SetBirth, not GetSize.
    const Vec3 half = MatrixRow(m, 2) * (RecordF32(248) * Scale());
    if (sPrim* prims = sPrim::Instance())
        prims->addCapsule(cPrimCapsule(Position(m) - half, Position(m) + half, RecordF32(252) * Scale(), colour));
}

// --- cone -------------------------------------------------------------------------------------

namespace cone {
// Record offsets of the cone's fields; angles are signed 16-bit degrees, the step a float.
constexpr std::size_t kRandom = 248, kOpeningMin = 250, kOpeningMax = 252, kAzimuthMin = 254, kAzimuthMax = 256,
                      kStep = 260;
}

void cKvEftPGeometryCone::SetBirth(cEftParticlePrim& particle, const ZQ4::MATRIX& m) {
    float opening, azimuth;
    if (RecordU8(cone::kRandom) != 0) {
        // Random mode draws both angles from their ranges and leaves runningAngle untouched.
        azimuth = RandomFloat(RecordS16(cone::kAzimuthMin), RecordS16(cone::kAzimuthMax));
        opening = RandomFloat(RecordS16(cone::kOpeningMin), RecordS16(cone::kOpeningMax));
    } else {
        // Stepped mode advances only the azimuth and keeps the opening at its maximum: a step of
        // 45 with opening 30 gives directions 30° from Z at azimuths 45, 90, 135 and so on.
        azimuth = runningAngle + RecordF32(cone::kStep);
        runningAngle = azimuth;
        opening = RecordS16(cone::kOpeningMax);
    }
    // ConeVector's unit vector, rotated by the matrix without translation; the group scale is not
    // applied, and GetSize is 0.
    particle.position = Vec3TransformNormal(ConeVector(opening, azimuth), m);
    particle.direction = getParticleWay(particle.position, m);
}

void cKvEftPGeometryCone::DrawDebug(Color colour, const ZQ4::MATRIX& m) const {
    sPrim* prims = sPrim::Instance();
    if (!prims) return;
    const float opening = RecordS16(cone::kOpeningMax);
    const Vec3 origin = Position(m);
    Vec3 ends[4];
    for (int i = 0; i < 4; ++i) {
        // Four rays of length 200 at azimuths 0, 90, 180 and 270 trace the cone's surface at its
        // maximum opening.
        ends[i] = origin + Vec3TransformNormal(ConeVector(opening, 90.0f * static_cast<float>(i)), m) * 200.0f;
        prims->addLine(cPrimLine(origin, ends[i], colour, colour));
    }
    // Ends 0 and 2 lie at opposite azimuths, so their midpoint is on the cone's axis; for an
    // opening of 30° and a rotation-only matrix the centre is about 173 units along Z and the
    // circle's radius is 100.
    const Vec3 centre = Vec3Lerp(ends[0], ends[2], 0.5f);
    prims->addCircleWay(cPrimCircleWay(centre, MatrixRow(m, 2), Vec3Distance(centre, ends[0]), 0.0f, colour, kDebugSegments));
}

}  // namespace Kv
