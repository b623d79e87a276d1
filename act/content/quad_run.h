// Act::QuadRun: runs of sprite quads handed to the device as one draw.
//
// While a QuadRunScope is open on the calling thread, Sprite::Draw does not draw: it adds its quad
// to the run. Quads that follow each other with the same texture stay in one run; a quad with
// another texture, Flush or the end of the outermost scope draws the run. The owner of a scope
// promises that nothing else draws or changes device state while quads wait, or calls Flush first.
// A run of one quad is drawn as the sprite draws it alone (a strip of two triangles); a longer
// run as a triangle list with each quad's triangles in strip order, so the pixels are the same as
// quad by quad. After a run the texture of stage 0 is unset, as after a single sprite.
// QV_ACT_QUAD_RUNS=0 in the environment turns runs off (scopes collect nothing), for benchmarks.
//
// Threads: the game thread (the state is per thread).
#pragma once

#include <cstdint>

#include "act/content/graphics.h"

namespace Act {

struct SpriteVertex;

class QuadRun {
public:
    // True while a scope is open on this thread.
    static bool Open();
    // Adds one quad (corners top-left, top-right, bottom-left, bottom-right) drawn with texture
    // on stage 0 through graphics with the given FVF.
    static void Add(IGraphics* graphics, const TexturePtr& texture, const SpriteVertex* quad, std::uint32_t fvf);
    // Draws the waiting quads, if any.
    static void Flush();
};

class QuadRunScope {
public:
    QuadRunScope();
    ~QuadRunScope();
    QuadRunScope(const QuadRunScope&) = delete;
    QuadRunScope& operator=(const QuadRunScope&) = delete;
};

}  // namespace Act
