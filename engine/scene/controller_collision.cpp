// The collision boxes of the 2D controllers: building them from key frames, placing, scaling and
// rotating them, and putting the world boxes into a World2D.
#include "engine/scene/controller_collision.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/actor_collision_data.h"
#include "engine/scene/animation_data.h"
#include "engine/scene/world2d.h"

namespace Varnok {

namespace {

// 3x3 identity, every other element 0.
constexpr ZQ4::MATRIX kPlacementStart = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}}};

float ClampScale(float s) {
    if (std::fabs(s) >= ControllerCollision::kMinScale) return s;
    return std::signbit(s) ? -ControllerCollision::kMinScale : ControllerCollision::kMinScale;
}

struct Ranges {
    std::size_t e1, e2, e3;
};

// The key frame's list ends, kept inside its boxes.
Ranges RangesOf(const KeyFrame2D& frame) {
    // Null boxes give all three ends 0, so every list is empty. Clamping keeps e1 <= e2 <= e3:
    // boxCount 5, boxEnd2 7 and boxEnd1 6 give 5, 5, 5, which is five move boxes and no world or
    // contact boxes.
    const std::size_t e3 = frame.boxes != nullptr ? frame.boxCount : 0;
    const std::size_t e2 = std::min<std::size_t>(frame.boxEnd2, e3);
    const std::size_t e1 = std::min<std::size_t>(frame.boxEnd1, e2);
    return {e1, e2, e3};
}

}  // namespace

// Both placements start as the 3x3 identity with row 3 all zero, which is position at the origin
// with w 0.
ControllerCollision::ControllerCollision(Actor2D* owner)
    : owner_(owner), m0_(kPlacementStart), m1_(kPlacementStart) {}

ControllerCollision::~ControllerCollision() = default;

// Move boxes get m0_ and the other two lists get m1_. The pointer is into this object and is
// handed to each record when it is created.
const ZQ4::MATRIX* ControllerCollision::TransformOf(CollisionBoxList list) const {
    return list == CollisionBoxList::Move ? &m0_ : &m1_;
}

void ControllerCollision::Build(const KeyFrame2D* frame) {
    if (frame == nullptr) return;
    const Ranges r = RangesOf(*frame);
    Fill(CollisionBoxList::Move, *frame, 0, r.e1);
    // Example: boxCount 6, boxEnd1 2 and boxEnd2 4 make move boxes 0-1, world boxes 2-3 and
    // contact boxes 4-5.
    Fill(CollisionBoxList::Contact, *frame, r.e2, r.e3 - r.e2);
    Fill(CollisionBoxList::World, *frame, r.e1, r.e2 - r.e1);
}

// The count drops to n, but records are only ever added. Records beyond n stay allocated and
// uncounted until a later frame needs them again.
void ControllerCollision::Fill(CollisionBoxList list, const KeyFrame2D& frame, std::size_t first,
                               std::size_t n) {
    List& l = lists_[Index(list)];
    l.count = static_cast<std::uint32_t>(n);
    while (l.records.size() < n) {
        const auto index = static_cast<std::uint16_t>(l.records.size());
        l.records.push_back(
            ActorCollisionData::Create(owner_, index, ActorCollisionData::kActorBox, TransformOf(list)));
    }
    Rescale(list, frame, first, first + n);
}

// Record i takes box first + i. At most count records are touched, so a range longer than the list
// is cut short.
void ControllerCollision::Rescale(CollisionBoxList list, const KeyFrame2D& frame, std::size_t first,
                                  std::size_t end) {
    const List& l = lists_[Index(list)];
    // When end <= first, n is 0 rather than an unsigned wrap.
    const std::size_t n = std::min<std::size_t>(l.count, end > first ? end - first : 0);
    for (std::size_t i = 0; i < n; ++i) {
        const KeyFrameBox& box = frame.boxes[first + i];
        ActorCollisionData& record = *l.records[i];
        // Copies all 12 floats, three rows of four, of the box rotation. The rotation is not
        // scaled.
        std::copy(&box.rotation[0][0], &box.rotation[0][0] + 12, &record.localBasis[0][0]);
        record.localOrigin[0] = box.origin[0] * scale_.x;
        record.localOrigin[1] = box.origin[1] * scale_.y;
        record.localOrigin[2] = box.origin[2] * scale_.z;
        record.localOrigin[3] = 0.0f;
        record.SetHalfExtents(box.halfExtents[0] * scale_.x, box.halfExtents[1] * scale_.y,
                              box.halfExtents[2] * scale_.z);
    }
}

// Dropping the records means the next Build creates fresh ones.
void ControllerCollision::Clear() {
    for (List& l : lists_) {
        l.records.clear();
        l.count = 0;
    }
}

void ControllerCollision::PlaceList(CollisionBoxList list) {
    const List& l = lists_[Index(list)];
    // Only counted records are placed; held spare records are left as they were.
    for (std::uint32_t i = 0; i < l.count; ++i) l.records[i]->Place();
}

void ControllerCollision::UpdateTransforms() {
    PlaceList(CollisionBoxList::Move);
    PlaceList(CollisionBoxList::Contact);
    PlaceList(CollisionBoxList::World);
}

void ControllerCollision::AddToWorld(World2D* world, std::uint16_t group, std::uint16_t mask) {
    if (world == nullptr) return;
    // Only the world list enters the world, through the same counted span that Boxes returns.
    for (const auto& box : Boxes(CollisionBoxList::World)) world->Add(*box, group, mask);
}

void ControllerCollision::RemoveFromWorld(World2D* world) {
    if (world == nullptr) return;
    for (const auto& box : Boxes(CollisionBoxList::World)) world->Remove(*box);
}

// Boxes are not placed here. With r_ still the identity, m1_'s 3x3 equals basis. m0_ keeps basis's
// fourth column, while m1_'s fourth column is forced to 0.
void ControllerCollision::SetTransform(const float position[4], const float basis[3][4]) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) m0_.m[i][j] = basis[i][j];
        for (int j = 0; j < 3; ++j)
            m1_.m[i][j] = basis[i][0] * r_[0][j] + basis[i][1] * r_[1][j] + basis[i][2] * r_[2][j];
        m1_.m[i][3] = 0.0f;
    }
    for (int j = 0; j < 4; ++j) m0_.m[3][j] = m1_.m[3][j] = position[j];
}

// Only the contact and world lists are rescaled; move boxes keep their old centre and half size.
// Nothing is re-placed here.
void ControllerCollision::SetScaling(float x, float y, float z, const KeyFrame2D* frame) {
    scale_ = {ClampScale(x), ClampScale(y), ClampScale(z), 0.0f};
    if (frame == nullptr) return;
    const Ranges r = RangesOf(*frame);
    Rescale(CollisionBoxList::Contact, *frame, r.e2, r.e3);
    Rescale(CollisionBoxList::World, *frame, r.e1, r.e2);
}

// The rows are Rz(z) Ry(y) Rx(x). Example: x = y = 0 and z = pi/2 give rows (0,-1,0), (1,0,0) and
// (0,0,1).
void ControllerCollision::SetRotation(float x, float y, float z) {
    const float cx = std::cos(x), sx = std::sin(x);
    const float cy = std::cos(y), sy = std::sin(y);
    const float cz = std::cos(z), sz = std::sin(z);
    const float r[3][4] = {{cz * cy, sx * cz * sy - sz * cx, cz * cx * sy + sz * sx, 0.0f},
                           {sz * cy, sz * sx * sy + cz * cx, sz * cx * sy - sx * cz, 0.0f},
                           {-sy, sx * cy, cy * cx, 0.0f}};
    std::copy(&r[0][0], &r[0][0] + 12, &r_[0][0]);
    // m1_ is rebuilt from m0_'s current basis, and row 3, the position, is left untouched.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m1_.m[i][j] = m0_.m[i][0] * r_[0][j] + m0_.m[i][1] * r_[1][j] + m0_.m[i][2] * r_[2][j];
        m1_.m[i][3] = 0.0f;
    }
    // Move boxes follow m0_, which a rotation does not change, so they are not re-placed.
    PlaceList(CollisionBoxList::Contact);
    PlaceList(CollisionBoxList::World);
}

CollisionBoxes ControllerCollision::Boxes(CollisionBoxList list) const {
    const List& l = lists_[Index(list)];
    // The span views the vector's storage, so a Build that grows the list or a Clear leaves it
    // dangling.
    return CollisionBoxes(l.records.data(), l.count);
}

}  // namespace Varnok
