/*
 * Turns script draw calls into queued commands, and those into sprites that are drawn. BitBlt,
 * BitBltPS and StretchBlt fill a DrawCommand and pass it to Queue, which pairs it with a texture
 * entry in the pending lists; the transform calls append commands that have no texture. Commit
 * moves the pending lists onto the committed ones. BuildSprites turns committed commands into
 * sprite records and empties the committed lists, and Draw draws those records and then drops
 * them, so each queued blit is drawn at most once. The natives at the end check the script's
 * argument count and resource, then call the same methods.
 */
#include "act/content/shape_queue.h"

#include <algorithm>
#include <mutex>

#include "act/content/act_host.h"
#include "act/content/image_resource.h"
#include "act/content/quad_run.h"
#include "act/content/render_target.h"
#include "script/sqrat/sqrat.h"

namespace Act {

namespace {

// The texture handle of an image or a render target (asked in that order); null for anything else.
const TexturePtr* HandleOf(Resource* resource) {
    // Null and every other resource type give null, which Queue turns into E_FAIL; a handle found
    // here may still hold no texture, which Queue handles on its own.
    if (resource == nullptr) return nullptr;
    void* out = nullptr;
    if (resource->QueryType(typeid(ImageResource), &out)) return &static_cast<ImageResource*>(out)->handle;
    if (resource->QueryType(typeid(RenderTarget), &out)) return &static_cast<RenderTarget*>(out)->handle;
    return nullptr;
}

}  // namespace

HRESULT ShapeQueue::Queue(DrawCommand command, Resource* resource) {
    const TexturePtr* handle = HandleOf(resource);
    if (handle == nullptr) return E_FAIL;
    // An image or target without a texture queues nothing, and the script still sees success.
    if (!*handle) return S_OK;
    // The kind is forced to a blit whatever the caller set, and alpha is clamped here so that
    // BuildSprites' alpha byte stays within 0..255.
    command.kind = DrawCommand::kBlit;
    command.alpha = std::clamp(command.alpha, 0.0f, 1.0f);
    std::lock_guard lock(pendingLock_);
    // The index is the texture list's size before the push, so it names the entry pushed below:
    // with two textures pending it is 2.
    command.texture = static_cast<std::int32_t>(pendingTextures_.size());
    pendingCommands_.push_back(command);
    pendingTextures_.push_back({handle->Get(), handle->info.width, handle->info.height});
    return S_OK;
}

HRESULT ShapeQueue::BitBlt(int dx, int dy, int w, int h, Resource* resource, int sx, int sy, int blendMode,
                           float alphaValue) {
    DrawCommand c;
    // BitBlt takes blend and alpha from its arguments; StretchBlt uses the queue's blend and
    // alpha, and BitBltPS uses blend 1 with the queue's alpha.
    c.mode = blendMode;
    c.alpha = alphaValue;
    c.x = static_cast<float>(dx);
    c.y = static_cast<float>(dy);
    c.sx = sx;
    c.sy = sy;
    // Source and destination sizes match, so BuildSprites scales by 1.
    c.sw = c.dw = w;
    c.sh = c.dh = h;
    return Queue(c, resource);
}

HRESULT ShapeQueue::BitBltPS(int dx, int dy, int w, int h, Resource* resource, int sx, int sy, int shader) {
    DrawCommand c;
    c.mode = BLEND_ALPHA;
    c.alpha = alpha;
    c.x = static_cast<float>(dx);
    c.y = static_cast<float>(dy);
    c.sx = sx;
    c.sy = sy;
    c.sw = c.dw = w;
    c.sh = c.dh = h;
    c.shader = shader;
    return Queue(c, resource);
}

HRESULT ShapeQueue::StretchBlt(int dx, int dy, int dw, int dh, Resource* resource, int sx, int sy, int sw,
                               int sh) {
    DrawCommand c;
    c.mode = blend;
    c.alpha = alpha;
    c.x = static_cast<float>(dx);
    c.y = static_cast<float>(dy);
    c.sx = sx;
    c.sy = sy;
    // Source and destination sizes may differ; BuildSprites scales by dw/sw and dh/sh, so a source
    // 32 wide drawn 64 wide gives factor 2.
    c.sw = sw;
    c.sh = sh;
    c.dw = dw;
    c.dh = dh;
    return Queue(c, resource);
}

void ShapeQueue::QueueTransform(std::int32_t operation, float a1, float a2, float a3, float a4) {
    DrawCommand c;
    // A transform pushes no texture entry; its texture field is rebased by Commit but never read
    // by BuildSprites.
    c.kind = DrawCommand::kTransform;
    c.mode = operation;
    c.args[0] = a1;
    c.args[1] = a2;
    c.args[2] = a3;
    c.args[3] = a4;
    std::lock_guard lock(pendingLock_);
    pendingCommands_.push_back(c);
}

void ShapeQueue::BlitScale(float sx, float sy, float cx, float cy) {
    QueueTransform(DrawCommand::kScale, sx, sy, cx, cy);
}

void ShapeQueue::BlitRotate(float degrees, float cx, float cy) {
    // The unused fourth argument is 0.
    QueueTransform(DrawCommand::kRotate, degrees, cx, cy, 0.0f);
}

void ShapeQueue::BlitTranslate(float x, float y) { QueueTransform(DrawCommand::kTranslate, x, y, 0.0f, 0.0f); }

void ShapeQueue::SetBlend(int blendMode, float alphaValue) {
    // Only blits queued later see this: StretchBlt uses both values and BitBltPS the alpha;
    // commands already queued keep their own.
    blend = blendMode;
    alpha = alphaValue;
}

HRESULT ShapeQueue::ClearPending() {
    std::lock_guard lock(pendingLock_);
    pendingCommands_.clear();
    pendingTextures_.clear();
    return S_OK;
}

HRESULT ShapeQueue::ClearCommitted() {
    std::lock_guard lock(committedLock_);
    committedCommands_.clear();
    committedTextures_.clear();
    return S_OK;
}

HRESULT ShapeQueue::Clear() {
    // Each list is cleared under its own lock in turn, never two at once.
    ClearPending();
    ClearCommitted();
    std::lock_guard lock(spriteLock_);
    sprites_.clear();
    return S_OK;
}

HRESULT ShapeQueue::Commit() {
    std::lock_guard pending(pendingLock_);
    if (pendingCommands_.empty()) return S_OK;
    std::lock_guard committed(committedLock_);
    // Pending indices start at 0, so they are shifted by the committed texture count: with 3
    // committed textures, pending indices 0 and 1 become 3 and 4, where the moved entries land.
    const auto base = static_cast<std::int32_t>(committedTextures_.size());
    for (DrawCommand& c : pendingCommands_) {
        c.texture += base;
        committedCommands_.push_back(c);
    }
    std::move(pendingTextures_.begin(), pendingTextures_.end(), std::back_inserter(committedTextures_));
    pendingCommands_.clear();
    pendingTextures_.clear();
    return S_OK;
}

HRESULT ShapeQueue::BuildSprites() {
    std::lock_guard committed(committedLock_);
    // With nothing committed, the sprite records built before are left as they are.
    if (committedCommands_.empty()) return S_OK;
    std::lock_guard sprites(spriteLock_);
    sprites_.clear();
    // One record per command, transforms included, so Draw walks the records in queue order.
    sprites_.resize(committedCommands_.size());
    Sprite* current = nullptr;
    for (std::size_t i = 0; i < committedCommands_.size(); ++i) {
        const DrawCommand& c = committedCommands_[i];
        SpriteRecord& record = sprites_[i];
        record.command = c;
        if (c.kind == DrawCommand::kBlit) {
            // A new blit ends the previous sprite; its vertices are built only after every
            // transform that followed it has been applied.
            if (current != nullptr) current->BuildVertices(0, 0, 0);
            current = nullptr;
            // A blit with a bad index or texture leaves its record unbuilt and no current sprite,
            // so the transforms after it do nothing.
            if (c.texture < 0 || static_cast<std::size_t>(c.texture) >= committedTextures_.size()) continue;
            const TextureEntry& t = committedTextures_[static_cast<std::size_t>(c.texture)];
            if (!record.sprite.SetTexture(t.texture, static_cast<int>(t.width), static_cast<int>(t.height),
                                          static_cast<float>(c.sx), static_cast<float>(c.sy),
                                          static_cast<float>(c.sw), static_cast<float>(c.sh), 0.0f, 0.0f))
                continue;
            record.built = true;
            current = &record.sprite;
            // A zero source size gives factor 1.
            const float fx = c.sw != 0 ? static_cast<float>(c.dw) / static_cast<float>(c.sw) : 1.0f;
            const float fy = c.sh != 0 ? static_cast<float>(c.dh) / static_cast<float>(c.sh) : 1.0f;
            current->Scale(fx, fy, 1.0f, 0.0f, 0.0f, 0.0f);
            // Alpha is already in [0, 1]; 0.5 gives 127.5, truncated to 127, and the colour
            // 0x7FFFFFFF, white at about half alpha.
            const auto a = static_cast<std::uint32_t>(static_cast<int>(c.alpha * 255.0f));
            current->SetColor(a << 24 | 0xFFFFFFu);
        } else if (current != nullptr) {
            switch (c.mode) {
                case DrawCommand::kScale: current->Scale(c.args[0], c.args[1], 0.0f, c.args[2], c.args[3], 0.0f); break;
                case DrawCommand::kRotate: current->Rotate(0.0f, 0.0f, c.args[0], c.args[1], c.args[2], 0.0f); break;
                case DrawCommand::kTranslate: current->Translate(c.args[0], c.args[1], 0.0f); break;
                default: break;
            }
        }
    }
    // The last sprite has no later blit to build its vertices.
    if (current != nullptr) current->BuildVertices(0, 0, 0);
    // The committed commands are used up, so a second BuildSprites without a Commit returns early.
    committedCommands_.clear();
    committedTextures_.clear();
    return S_OK;
}

HRESULT ShapeQueue::Draw(float x, float y) {
    std::lock_guard lock(spriteLock_);
    if (sprites_.empty()) return S_OK;
    IGraphics* graphics = g_ActGraphics;
    if (graphics != nullptr) {
        // Blits in one blend mode and texture go to the device as one draw; a new mode ends the run.
        const QuadRunScope run;
        std::uint32_t mode = 0;
        for (std::size_t i = 0; i < sprites_.size(); ++i) {
            SpriteRecord& r = sprites_[i];
            // A transform record sets its operation code as the mode; the next blit sets its own.
            const auto recordMode = static_cast<std::uint32_t>(r.command.mode);
            // Flush sends the quads gathered so far, so each run shares one mode: records of modes
            // 1, 1, 2 flush before the first and the third.
            if (i == 0 || recordMode != mode) QuadRun::Flush();
            mode = recordMode;
            graphics->SetBlendMode(recordMode);
            // Transform records and unbuilt blits draw nothing; the (x, y) offset is added to each
            // blit's position.
            if (r.command.kind == DrawCommand::kBlit && r.built) r.sprite.Draw(r.command.x + x, r.command.y + y, 0);
        }
    }
    // The records are dropped even when there is no graphics device, so each built sprite is drawn
    // at most once.
    sprites_.clear();
    return S_OK;
}

std::vector<DrawCommand> ShapeQueue::PendingCommands() {
    std::lock_guard lock(pendingLock_);
    return pendingCommands_;
}

std::vector<DrawCommand> ShapeQueue::CommittedCommands() {
    std::lock_guard lock(committedLock_);
    return committedCommands_;
}

std::size_t ShapeQueue::CommittedTextureCount() {
    std::lock_guard lock(committedLock_);
    return committedTextures_.size();
}

std::size_t ShapeQueue::SpriteCount() {
    std::lock_guard lock(spriteLock_);
    return sprites_.size();
}

// --- script natives ------------------------------------------------------------------------

namespace detail {

namespace {

constexpr const char* kInvalidArguments = "Invalid arguments.";

int Int(HSQUIRRELVM vm, SQInteger idx) {
    return static_cast<int>(Sqrat::detail::GetInteger(vm, idx, true));
}
float Float(HSQUIRRELVM vm, SQInteger idx) { return static_cast<float>(Sqrat::detail::GetFloat(vm, idx, true)); }

// Checks the argument count (`this` included) and the queue; raises the script error otherwise.
bool Usable(HSQUIRRELVM vm, ShapeQueue* queue, SQInteger params) { return queue != nullptr && sq_gettop(vm) == params; }

// The resource at argument 5; null when it is not an instance with a live object.
Resource* ResourceArgument(HSQUIRRELVM vm) { return Sqrat::GetInstance<Resource>(vm, 6); }

}  // namespace

SQInteger BitBltNative(HSQUIRRELVM vm, ShapeQueue* queue) {
    // Ten stack slots: `this` at 1, the destination rectangle at 2 to 5, the resource at 6, the
    // source origin at 7 and 8, then blend and alpha at 9 and 10.
    if (!Usable(vm, queue, 10)) return sq_throwerror(vm, kInvalidArguments);
    Resource* resource = ResourceArgument(vm);
    if (resource == nullptr) return sq_throwerror(vm, "Faild to BitBlt. Invalid args.");
    queue->BitBlt(Int(vm, 2), Int(vm, 3), Int(vm, 4), Int(vm, 5), resource, Int(vm, 7), Int(vm, 8), Int(vm, 9),
                  Float(vm, 10));
    return 0;
}

SQInteger BitBltPSNative(HSQUIRRELVM vm, ShapeQueue* queue) {
    // Nine slots: laid out as for BitBlt, with a shader index at 9 in place of blend and alpha.
    if (!Usable(vm, queue, 9)) return sq_throwerror(vm, kInvalidArguments);
    Resource* resource = ResourceArgument(vm);
    if (resource == nullptr) return sq_throwerror(vm, "Faild to BitBlt. Invalid args.");
    queue->BitBltPS(Int(vm, 2), Int(vm, 3), Int(vm, 4), Int(vm, 5), resource, Int(vm, 7), Int(vm, 8), Int(vm, 9));
    return 0;
}

SQInteger StretchBltNative(HSQUIRRELVM vm, ShapeQueue* queue) {
    // Ten slots: the source size at 9 and 10 in place of blend and alpha.
    if (!Usable(vm, queue, 10)) return sq_throwerror(vm, kInvalidArguments);
    Resource* resource = ResourceArgument(vm);
    if (resource == nullptr) return sq_throwerror(vm, "Faild to BitBlt. Invalid args.");
    queue->StretchBlt(Int(vm, 2), Int(vm, 3), Int(vm, 4), Int(vm, 5), resource, Int(vm, 7), Int(vm, 8), Int(vm, 9),
                      Int(vm, 10));
    return 0;
}

SQInteger BlitScaleNative(HSQUIRRELVM vm, ShapeQueue* queue) {
    // `this` plus the two scale factors and the centre.
    if (!Usable(vm, queue, 5)) return sq_throwerror(vm, kInvalidArguments);
    queue->BlitScale(Float(vm, 2), Float(vm, 3), Float(vm, 4), Float(vm, 5));
    return 0;
}

SQInteger BlitRotateNative(HSQUIRRELVM vm, ShapeQueue* queue) {
    if (!Usable(vm, queue, 4)) return sq_throwerror(vm, kInvalidArguments);
    queue->BlitRotate(Float(vm, 2), Float(vm, 3), Float(vm, 4));
    return 0;
}

SQInteger BlitTranslateNative(HSQUIRRELVM vm, ShapeQueue* queue) {
    if (!Usable(vm, queue, 3)) return sq_throwerror(vm, kInvalidArguments);
    queue->BlitTranslate(Float(vm, 2), Float(vm, 3));
    return 0;
}

SQInteger SetBlendNative(HSQUIRRELVM vm, ShapeQueue* queue) {
    if (!Usable(vm, queue, 3)) return sq_throwerror(vm, kInvalidArguments);
    queue->SetBlend(Int(vm, 2), Float(vm, 3));
    return 0;
}

SQInteger SetBltOrderNative(HSQUIRRELVM vm, ShapeQueue* queue) {
    if (!Usable(vm, queue, 2)) return sq_throwerror(vm, kInvalidArguments);
    // The order is read from the script, and SetBltOrder ignores it.
    queue->SetBltOrder(Int(vm, 2));
    return 0;
}

}  // namespace detail

}  // namespace Act
