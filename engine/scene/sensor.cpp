/*
 * Sums the weights of watched actors' circles, once per Update, into eight inner sectors, eight
 * outer sectors and a centre count around one centre actor. Init and Add only store settings and
 * weak references, so a sensor never keeps an actor alive. Update clears the sums and measures
 * each live entry against the centre actor. It adds a circle that covers a whole disc or ring to
 * all sectors at once, and hands any other circle to AddRange, which turns an angle range into
 * sectors. The getters read what the last Update left.
 */
#include "engine/scene/sensor.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/actor2d.h"
#include "engine/scene/actor2d_classes.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

// Single-precision sector geometry: the offset 2 pi keeps the bounds positive, pi/8 centres
// sector 0 on +x, each sector is pi/4 wide.
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfSector = 0.3926991f;
constexpr float kSectorWidth = 0.7853982f;

void AddAll(std::array<std::uint32_t, Sensor::kSectorCount>& sums, std::uint32_t w) {
    for (std::uint32_t& s : sums) s += w;
}

}  // namespace

Sensor::~Sensor() = default;

void Sensor::Init(const std::shared_ptr<Actor2D>& centre, float centreRadius, float innerRadius,
                  float outerRadius) {
    if (centre == nullptr) return;
    centreActor_ = centre;
    centreRadius_ = centreRadius;
    innerRadius_ = innerRadius;
    outerRadius_ = outerRadius;
}

// Each call appends a separate entry, so the same actor added twice counts twice; the weight stays
// signed until Update converts it.
void Sensor::Add(const std::shared_ptr<Actor2D>& actor, float offsetX, float offsetY, float radius,
                 std::int32_t weight) {
    if (actor == nullptr) return;
    entries_.push_back(Entry{offsetX, offsetY, weight, radius, actor});
}

std::int32_t Sensor::GetInner(std::int32_t index) const {
    if (index < 0 || index >= kSectorCount) return 0;
    return static_cast<std::int32_t>(inner_[static_cast<std::size_t>(index)]);
}

std::int32_t Sensor::GetOuter(std::int32_t index) const {
    if (index < 0 || index >= kSectorCount) return 0;
    return static_cast<std::int32_t>(outer_[static_cast<std::size_t>(index)]);
}

void Sensor::AddRange(Sums* first, Sums* second, float a, float h, std::uint32_t w) {
    // Worked case: a = pi/2 and h = 0.5 give lo = 9.86 and hi = 11.14, so k runs 9 to 11 and
    // sectors 1, 2 and 3 each get w.
    const float lo = (a - h + kTwoPi + kHalfSector) / kSectorWidth;
    const float hi = (a + h + kTwoPi + kHalfSector) / kSectorWidth;
    // a lies in -pi .. pi and h in -pi/2 .. pi, so finite bounds are positive and small.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return;
    const auto k1 = static_cast<std::int32_t>(lo);
    // A range of more than a full turn visits each sector once.
    const std::int32_t k2 = std::min(static_cast<std::int32_t>(hi), k1 + kSectorCount - 1);
    for (std::int32_t k = k1; k <= k2; ++k) {
        const auto sector = static_cast<std::size_t>(k % kSectorCount);
        (*first)[sector] += w;
        if (second != nullptr) (*second)[sector] += w;
    }
}

void Sensor::Update() {
    // Clearing comes first, so a missing centre actor leaves every sum 0 rather than the previous
    // frame's.
    inner_.fill(0);
    outer_.fill(0);
    centre_ = 0;
    const std::shared_ptr<Actor2D> centre = centreActor_.lock();
    if (centre == nullptr) return;
    const float cx = centre->x;
    const float cy = centre->y;
    const float f = centre->direction;
    const float inner = innerRadius_;

    for (auto it = entries_.begin(); it != entries_.end();) {
        const std::shared_ptr<Actor2D> actor = it->actor.lock();
        if (actor == nullptr) {
            // The only place the list shrinks; erase returns the following element, so the loop
            // goes on without skipping one.
            it = entries_.erase(it);
            continue;
        }
        const Entry& e = *it++;
        // The offset's x is multiplied by the watched actor's direction and the whole dx by the
        // centre's, so both facings mirror the geometry.
        const float dx = ((actor->direction * e.offsetX + actor->x) - cx) * f;
        const float dy = (e.offsetY + actor->y) - cy;
        const float d2 = dx * dx + dy * dy;
        const float r = e.radius;
        // A negative weight wraps here and the getters' signed cast undoes it: weight -1 adds
        // 0xFFFFFFFF, which subtracts 1 modulo 2^32.
        const auto w = static_cast<std::uint32_t>(e.weight);
        const float reach = outerRadius_ + r;
        if (d2 > reach * reach) continue;

        if (d2 <= r * r) {
            // The circle contains the centre point.
            centre_ += w;
            const float d = std::sqrt(d2);
            // r - d is how far the circle reaches past the centre in its shortest direction;
            // beyond the inner radius it covers the whole inner disc and reaches past it
            // everywhere.
            if (r - d > inner) {
                AddAll(inner_, w);
                AddAll(outer_, w);
            } else if (inner < r + d) {
                // Crosses the inner circle: the outer sectors of the crossing's arc.
                const float cosine = (inner * inner + d2 - r * r) / (2.0f * d * inner);
                // Law of cosines: the half-angle of the inner circle's arc that lies inside the
                // entry circle; the clamp keeps acos defined against rounding.
                const float h = std::acos(std::clamp(cosine, -1.0f, 1.0f));
                AddRange(&outer_, nullptr, std::atan2(dy, dx), h, w);
                AddAll(inner_, w);
            } else {
                // Here the circle lies wholly within the inner disc.
                AddAll(inner_, w);
            }
            continue;
        }

        // Outside the circle: the sectors its tangents span.
        const float d = std::sqrt(d2);
        const float a = std::atan2(dy, dx);
        // The half-angle between the direction to the circle and either tangent; d > r here, so r
        // / d stays below 1 apart from rounding.
        const float h = std::asin(std::clamp(r / d, -1.0f, 1.0f));
        const float near = inner + r;
        const float far = inner - r;
        // Within inner + r the circle reaches the inner disc, and no closer than inner - r it also
        // crosses the inner circle into the ring; beyond inner + r it lies in the ring only.
        if (d2 <= near * near) {
            AddRange(&inner_, d2 >= far * far ? &outer_ : nullptr, a, h, w);
        } else {
            AddRange(&outer_, nullptr, a, h, w);
        }
        const float touch = centreRadius_ + r;
        if (d2 < touch * touch) centre_ += w;
    }
}

// --- Script class ---------------------------------------------------------------------------

namespace {

using SensorClass = Sqrat::Class<Sensor, Sqrat::SharedPoolAllocator<Sensor>>;

// Radii and offsets come from the script as 32-bit integers and are turned into floats.
float IntegerArgument(HSQUIRRELVM v, SQInteger idx) {
    return static_cast<float>(Sqrat::Var<std::int32_t>(v, idx).value);
}

// "Init" and "Add" need an actor; anything else changes nothing.
SQInteger InitEntry(HSQUIRRELVM v) {
    Sensor& self = Sqrat::detail::GetThis<Sensor>(v);
    const float centre = IntegerArgument(v, 3);
    const float inner = IntegerArgument(v, 4);
    const float outer = IntegerArgument(v, 5);
    self.Init(GetActor2DOf(v, 2), centre, inner, outer);
    return 0;
}

SQInteger AddEntry(HSQUIRRELVM v) {
    Sensor& self = Sqrat::detail::GetThis<Sensor>(v);
    const float ox = IntegerArgument(v, 3);
    const float oy = IntegerArgument(v, 4);
    const float radius = IntegerArgument(v, 5);
    const std::int32_t weight = Sqrat::Var<std::int32_t>(v, 6).value;
    self.Add(GetActor2DOf(v, 2), ox, oy, radius, weight);
    return 0;
}

}  // namespace

void RegisterSensor(Sqrat::Table& table) {
    SensorClass c(table.GetVM(), "Sensor");
    // The counts 5 and 6 include the instance itself, so the actor is argument 2 and the numbers
    // follow from 3.
    c.SquirrelFunc("Init", &InitEntry, 5)
        .Func("Update", [](Sensor& self) { self.Update(); })
        .SquirrelFunc("Add", &AddEntry, 6)
        .Func("GetCenter", [](Sensor& self) { return self.GetCenter(); })
        .Func("GetInner", [](Sensor& self, std::int32_t i) { return self.GetInner(i); })
        .Func("GetOuter", [](Sensor& self, std::int32_t i) { return self.GetOuter(i); });
    table.Bind("Sensor", c);
}

}  // namespace Varnok
