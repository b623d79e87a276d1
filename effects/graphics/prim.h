// The debug overlay's primitives: outlines drawn with plain coloured lines over the scene (emitter
// shapes, collision shapes, camera pivots) and filled screen rectangles behind debug text.
// Kv::sPrim keeps each added primitive and submits it once to the graphics manager's own draw list
// (never to the engine bridge's recorder, which expects effect tasks); RunDebugDrawList (print.h)
// draws that list and empties it together with the primitives it drew.
//
// Threads: adds may come from any thread (the manager's mutex guards its list and the submission);
// drawing runs on the thread that runs the list and takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "effects/core/object.h"
#include "effects/graphics/bramix.h"
#include "effects/graphics/graphics.h"
#include "effects/values/collision.h"
#include "effects/values/color.h"
#include "effects/values/vec3.h"
#include "framework/maths.h"

namespace Kv {

class iPrim : public Object {
public:
    virtual void prepare() {}
    virtual void draw() = 0;
    virtual bool isScreen() const { return false; }
    virtual bool isOpaque() const { return true; }
    // Cull none, the graphics manager's program for the texture with blend mode 0 for an opaque
    // colour (alpha 255) and 2 otherwise, and its constants for a screen- or world-space draw with
    // neutral draw parameters.
    virtual void setState(Color colour, const Bramix::CFileTexture* texture);

    std::uint32_t word = 0;  // carried, never read by drawing
};

// A filled rectangle in the overlay's screen units (the graphics manager's target height).
class cPrim2Rect : public iPrim {
public:
    cPrim2Rect() = default;
    cPrim2Rect(float x, float y, float width, float height, Color colour)
        : x(x), y(y), width(width), height(height), colour(colour) {}
    void draw() override;
    bool isScreen() const override { return true; }
    bool isOpaque() const override { return colour.a() == 255; }

    float x = 0, y = 0, width = 0, height = 0;
    Color colour;
};

class cPrimLine : public iPrim {
public:
    cPrimLine() = default;
    cPrimLine(const Vec3& start, const Vec3& end, Color startColour, Color endColour)
        : start(start), end(end), startColour(startColour), endColour(endColour) {}
    void draw() override;
    // Opaque only when both ends are.
    bool isOpaque() const override { return startColour.a() == 255 && endColour.a() == 255; }

    Vec3 start, end;
    Color startColour, endColour;
};

// A circle outline facing the camera.
class cPrimCircle : public iPrim {
public:
    cPrimCircle() = default;
    cPrimCircle(const Vec3& centre, float radius, Color colour, std::uint8_t segments)
        : centre(centre), radius(radius), colour(colour), segments(segments) {}
    void draw() override;
    bool isOpaque() const override { return colour.a() == 255; }

    Vec3 centre;
    float radius = 0;
    Color colour;
    std::uint8_t segments = 0;
};

// A circle (an ellipse when widened) about a direction.
class cPrimCircleWay : public iPrim {
public:
    cPrimCircleWay() = default;
    cPrimCircleWay(const Vec3& centre, const Vec3& direction, float radius, float widening, Color colour,
                   std::uint8_t segments)
        : centre(centre), direction(direction), radius(radius), widening(widening), colour(colour), segments(segments) {}
    void draw() override;
    bool isOpaque() const override { return colour.a() == 255; }

    Vec3 centre, direction;
    float radius = 0, widening = 0;
    Color colour;
    std::uint8_t segments = 0;
};

// A capsule outline facing the camera: two half circles and the two sides.
class cPrimCapsule : public iPrim {
public:
    cPrimCapsule() = default;
    cPrimCapsule(const Vec3& start, const Vec3& end, float radius, Color colour)
        : start(start), end(end), radius(radius), colour(colour) {}
    void draw() override;
    bool isOpaque() const override { return colour.a() == 255; }

    Vec3 start, end;
    float radius = 0;
    Color colour;
};

// Three axis lines (red, green, blue) from the transform's position.
class cPrimPivot : public iPrim {
public:
    cPrimPivot() = default;
    cPrimPivot(const ZQ4::MATRIX& transform, float length) : transform(transform), length(length) {}
    void draw() override;

    ZQ4::MATRIX transform = ZQ4::MATRIX::Identity();
    float length = 0;
};

// Circle outlines of the primitives: this many points around (the last equals the first).
constexpr std::uint32_t CircleVertexCount(std::uint8_t segments) {
    return segments + 1u;
}

class sPrim : public Singleton {
public:
    // Publishes itself and becomes the collision shapes' draw sink.
    sPrim();
    // Deletes every primitive; the shapes draw nothing afterwards.
    ~sPrim() override;

    static sPrim* Instance() { return instance_; }

    // Each copies the primitive to a new object owned here and submits it. Mask 0: the current
    // camera.
    void add2Rect(const cPrim2Rect& prim);
    void addLine(const cPrimLine& prim);
    void addCircle(const cPrimCircle& prim, std::uint32_t cameraMask = 0);
    void addCircleWay(const cPrimCircleWay& prim);
    void addCapsule(const cPrimCapsule& prim, std::uint32_t cameraMask = 0);
    void addPivot(const cPrimPivot& prim);

    // Deletes the primitives (after the frame that drew them).
    void clear();
    std::size_t count();

    std::uint8_t screenPass = 0, opaquePass = 0, translucentPass = 0;
    // Where submissions go: the graphics manager's draw list. Tests record here.
    DrawCallHook submit = &AddToDrawList;

private:
    friend void RunDebugDrawList();
    void clearHeld() { prims_.clear(); }  // with the mutex held

    class CollisionSink : public iCollisionDrawSink {
    public:
        void addCapsule(const Vec3& start, const Vec3& end, float radius, Color colour, std::uint32_t mask) override;
        void addCircle(const Vec3& centre, float radius, Color colour, std::uint8_t segments,
                       std::uint32_t mask) override;
    };

    void add(std::unique_ptr<iPrim> prim, std::uint16_t sortGroup, std::uint32_t cameraMask);

    static inline sPrim* instance_ = nullptr;
    std::vector<std::unique_ptr<iPrim>> prims_;
    CollisionSink collisionSink_;
};

// The camera mask of the current camera (bit of its number mod 32; camera 0 without a manager).
std::uint32_t CurrentCameraMask();
// Serialises the debug overlay's use of the graphics manager's draw list (adds from any thread,
// the run on the drawing thread). Taken after a manager's own mutex, never before.
std::mutex& DebugListMutex();

}  // namespace Kv
