// Varnok::Sensor, the script class "Sensor": what is around one actor, summed once per Update.
// It watches a list of actors, each with a circle (an offset from the actor, mirrored with its
// facing, and a radius) and a weight, and adds the weights of the circles that touch each region
// around the centre actor:
//
//                 2                 sector k holds the directions whose angle a = atan2(dy, dx)
//            3    |    1            gives floor((a + 2 pi + pi/8) / (pi/4)) mod 8 = k; dx is
//              \  |  /              mirrored with the centre actor's facing, so the sectors
//       4 ---- centre ---- 0        turn with it.
//              /  |  \              inner sector k: the wedge from the centre to the inner radius;
//            5    |    7            outer sector k: the ring part from the inner to the outer radius;
//                 6                 centre: the disc of the centre radius.
//
// A circle adds to a range of sectors (the wedge its tangents or its crossing with the inner
// circle span), at most all eight, each once. Sums are 32-bit and wrap. Entries of watched actors
// that are gone are dropped at the next Update; the sums of the last Update stay until then.
//
// Threads: game thread only (the entry pool is shared by all sensors).
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>

#include <boost/pool/pool_alloc.hpp>

#include "script/sqrat/table.h"

namespace Varnok {

class Actor2D;

class Sensor : public std::enable_shared_from_this<Sensor> {
public:
    static constexpr std::int32_t kSectorCount = 8;

    Sensor() = default;
    virtual ~Sensor();
    Sensor(const Sensor&) = delete;
    Sensor& operator=(const Sensor&) = delete;

    // Sets the centre actor and the three radii; a null actor changes nothing.
    void Init(const std::shared_ptr<Actor2D>& centre, float centreRadius, float innerRadius,
              float outerRadius);
    // Watches actor (null adds nothing) with a circle at (offsetX, offsetY) from it.
    void Add(const std::shared_ptr<Actor2D>& actor, float offsetX, float offsetY, float radius,
             std::int32_t weight);
    // Recomputes the sums; all 0 while the centre actor is gone.
    void Update();

    std::int32_t GetCenter() const { return static_cast<std::int32_t>(centre_); }
    // 0 for an index outside 0 .. 7.
    std::int32_t GetInner(std::int32_t index) const;
    std::int32_t GetOuter(std::int32_t index) const;

    // Entries listed, those of gone actors included until the next Update.
    std::size_t EntryCount() const { return entries_.size(); }

private:
    struct Entry {
        float offsetX = 0.0f;
        float offsetY = 0.0f;
        std::int32_t weight = 0;
        float radius = 0.0f;
        std::weak_ptr<Actor2D> actor;
    };
    using Sums = std::array<std::uint32_t, kSectorCount>;

    // Adds w to the sectors of the angle range a - h .. a + h (none for a range that is not a
    // number).
    static void AddRange(Sums* first, Sums* second, float a, float h, std::uint32_t w);

    float centreRadius_ = 0.0f;
    float innerRadius_ = 0.0f;
    float outerRadius_ = 0.0f;
    std::weak_ptr<Actor2D> centreActor_;
    std::list<Entry, boost::fast_pool_allocator<Entry>> entries_;
    Sums inner_{};
    Sums outer_{};
    std::uint32_t centre_ = 0;
};

// The script class "Sensor" in table: "Init", "Update", "Add", "GetCenter", "GetInner",
// "GetOuter". "Init" and "Add" take only "Actor2D" instances (anything else changes nothing).
void RegisterSensor(Sqrat::Table& table);

}  // namespace Varnok
