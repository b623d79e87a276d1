// Act::ShapeQueue: the draw queue of a layer or a player. Scripts queue blits and transforms
// (pending); the prepare step commits them; BuildSprites turns the committed commands into
// sprites before the scene begins; Draw draws them in queue order inside the scene, once.
//
//   pending (commands, textures) --Commit--> committed --BuildSprites--> sprite records --Draw-->
//
// A blit command names its texture by index into the texture list that goes with its command list
// (Commit rebases the indices). A transform applies to the sprite of the nearest blit before it.
// Textures are kept alive by the entries while queued and by the sprites once built.
//
// Threads: queuing, committing and building on the game thread, drawing inside the scene; a
// device-loss callback may clear a queue from another thread. Three spin locks guard the pending
// lists, the committed lists and the sprite records; where two are held, pending before committed
// (Commit) and committed before sprite (BuildSprites).
#pragma once

#include <squirrel.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "act/content/graphics.h"
#include "act/content/sprite.h"
#include "act/core/result.h"

namespace Act {

class Resource;

// A lock for short sections that never sleep (BasicLockable).
class SpinLock {
public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

struct DrawCommand {
    static constexpr std::uint32_t kBlit = 0;
    static constexpr std::uint32_t kTransform = 2;
    enum Operation : std::int32_t { kScale = 0, kRotate = 1, kTranslate = 2 };

    std::uint32_t kind = kBlit;
    std::int32_t mode = 0;  // blit: blend mode; transform: operation
    float alpha = 1.0f;     // in [0, 1]
    float x = 0.0f, y = 0.0f;
    std::int32_t sx = 0, sy = 0, sw = 0, sh = 0;
    std::int32_t dw = 0, dh = 0;
    std::int32_t shader = -1;  // kept with the command, not applied when drawing
    std::int32_t texture = 0;  // index into the texture list of the command's list
    float args[4] = {};        // transform arguments
};

struct TextureEntry {
    std::shared_ptr<gfx::Resource> texture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class ShapeQueue {
public:
    enum Blend : int { BLEND_NORMAL, BLEND_ALPHA, BLEND_ADD, BLEND_SUB, BLEND_MULTI, BLEND_INVERT };

    virtual ~ShapeQueue() = default;

    // Blits of an image or render target: E_FAIL for anything else (and null); S_OK with nothing
    // queued when its handle holds no texture.
    HRESULT BitBlt(int dx, int dy, int w, int h, Resource* resource, int sx, int sy, int blend, float alpha);
    // Blend 1 and the queue's alpha; the shader index is kept with the command.
    HRESULT BitBltPS(int dx, int dy, int w, int h, Resource* resource, int sx, int sy, int shader);
    // The queue's blend and alpha.
    HRESULT StretchBlt(int dx, int dy, int dw, int dh, Resource* resource, int sx, int sy, int sw, int sh);
    void BlitScale(float sx, float sy, float cx, float cy);
    void BlitRotate(float degrees, float cx, float cy);
    void BlitTranslate(float x, float y);
    void SetBlend(int blendMode, float alphaValue);
    void SetBltOrder(int order) { static_cast<void>(order); }

    HRESULT ClearPending();
    HRESULT Commit();
    HRESULT ClearCommitted();
    HRESULT Clear();
    HRESULT BuildSprites();
    // Draws every built sprite moved by (x, y), then drops them.
    HRESULT Draw(float x, float y);

    int blend = BLEND_ALPHA;
    float alpha = 1.0f;

    // For tests and tools: copies of the lists under their locks.
    std::vector<DrawCommand> PendingCommands();
    std::vector<DrawCommand> CommittedCommands();
    std::size_t CommittedTextureCount();
    std::size_t SpriteCount();

private:
    struct SpriteRecord {
        DrawCommand command;
        Sprite sprite;
        bool built = false;
    };

    HRESULT Queue(DrawCommand command, Resource* resource);
    void QueueTransform(std::int32_t operation, float a1, float a2, float a3, float a4);

    std::vector<DrawCommand> pendingCommands_;
    std::vector<TextureEntry> pendingTextures_;
    std::vector<DrawCommand> committedCommands_;
    std::vector<TextureEntry> committedTextures_;
    std::vector<SpriteRecord> sprites_;
    SpinLock pendingLock_;
    SpinLock committedLock_;
    SpinLock spriteLock_;
};

// The script draw commands ("BitBlt", "Blit", "BitBltPS", "StretchBlt", "BlitScale",
// "BlitRotate", "BlitTranslate", "SetBlend", "SetBltOrder"), for any script class whose objects
// have a queue: queueOf gives the queue of the object at `this` (stack index 1), or null.
using QueueOfThis = ShapeQueue* (*)(HSQUIRRELVM vm);
struct DrawNative {
    const char* name;
    SQFUNCTION function;
};
// The natives for one owner class (queueOf is a template argument so that each owner gets its own
// plain functions).
template <QueueOfThis queueOf>
std::vector<DrawNative> DrawNatives();

namespace detail {
SQInteger BitBltNative(HSQUIRRELVM vm, ShapeQueue* queue);
SQInteger BitBltPSNative(HSQUIRRELVM vm, ShapeQueue* queue);
SQInteger StretchBltNative(HSQUIRRELVM vm, ShapeQueue* queue);
SQInteger BlitScaleNative(HSQUIRRELVM vm, ShapeQueue* queue);
SQInteger BlitRotateNative(HSQUIRRELVM vm, ShapeQueue* queue);
SQInteger BlitTranslateNative(HSQUIRRELVM vm, ShapeQueue* queue);
SQInteger SetBlendNative(HSQUIRRELVM vm, ShapeQueue* queue);
SQInteger SetBltOrderNative(HSQUIRRELVM vm, ShapeQueue* queue);

template <QueueOfThis queueOf, SQInteger (*native)(HSQUIRRELVM, ShapeQueue*)>
SQInteger Bound(HSQUIRRELVM vm) {
    return native(vm, queueOf(vm));
}
}  // namespace detail

template <QueueOfThis queueOf>
std::vector<DrawNative> DrawNatives() {
    using namespace detail;
    return {
        {"BitBlt", &Bound<queueOf, BitBltNative>},
        {"Blit", &Bound<queueOf, BitBltNative>},
        {"BitBltPS", &Bound<queueOf, BitBltPSNative>},
        {"StretchBlt", &Bound<queueOf, StretchBltNative>},
        {"BlitScale", &Bound<queueOf, BlitScaleNative>},
        {"BlitRotate", &Bound<queueOf, BlitRotateNative>},
        {"BlitTranslate", &Bound<queueOf, BlitTranslateNative>},
        {"SetBlend", &Bound<queueOf, SetBlendNative>},
        {"SetBltOrder", &Bound<queueOf, SetBltOrderNative>},
    };
}

}  // namespace Act
