/*
 * Collects device calls, per-draw state snapshots and reusable byte buffers in a Recorder guarded
 * by one mutex, and supplies a GPU-less back end that answers the device core from that recorder.
 * CreateDevice builds the recorder and wraps a RecordingBackend in a Device. It then points the
 * core at the recorder and applies the present parameters, so the CPU back buffer exists before
 * any call. The back end reads and writes the recorder's fields directly under recorder->mutex_,
 * so device loss, caps, display mode and present counts set by a test are what the device sees.
 * Clear and Blit change CPU images (the back buffer, or 4-byte-per-pixel texture CPU copies); Draw
 * only snapshots state and resets dirty flags.
 */
#include "platform/gfx/recording/recording_device.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/gfx/detail/core.h"
#include "platform/gfx/format.h"

namespace gfx::recording {

// Arguments print as decimal int64, so float arguments show their bit patterns. Name
// "SetRenderState" with args {27, 1} gives "SetRenderState(27, 1)", and empty args give
// "SetRenderState()".
std::string Call::ToString() const {
    std::string s = name + "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(args[i]);
    }
    return s + ")";
}

// Returns a copy taken under the lock, so a test can inspect it while other threads keep
// recording.
std::vector<Call> Recorder::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<std::string> Recorder::CallStrings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.reserve(calls_.size());
    for (const auto& c : calls_) out.push_back(c.ToString());
    return out;
}

std::vector<DrawRecord> Recorder::Draws() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return draws_;
}

// Linear scan over the calls kept since the last Clear, matching names by exact string equality.
std::size_t Recorder::Count(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.name == name; }));
}

// Drops calls and draws, but each draw's vertex and index vectors that own storage are emptied and
// parked in spareBuffers_ with their capacity, for SpareBuffer to hand out on the next frame.
void Recorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    for (DrawRecord& draw : draws_) {
        for (std::vector<std::uint8_t>* bytes : {&draw.vertices, &draw.indices}) {
            // A vector that never allocated, such as the index copy of a non-indexed draw, has
            // nothing to reuse.
            if (bytes->capacity() == 0) continue;
            bytes->clear();
            spareBuffers_.push_back(std::move(*bytes));
        }
    }
    draws_.clear();
}

// With nothing parked it returns an empty vector, and the caller's assign allocates.
std::vector<std::uint8_t> Recorder::SpareBuffer(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spareBuffers_.empty()) return {};
    // The newest buffer large enough, else the newest: vertex and index copies differ in size.
    auto pick = spareBuffers_.end() - 1;
    // Scans newest to oldest. Parked capacities {64, 4096, 256} and a request for 1000 pick 4096;
    // a request for 8000 finds none and keeps the newest, 256, which assign then grows.
    for (auto it = spareBuffers_.rbegin(); it != spareBuffers_.rend(); ++it) {
        if (it->capacity() >= bytes) {
            // it.base() points one past the reverse iterator's element, so prev yields the forward
            // iterator of the match.
            pick = std::prev(it.base());
            break;
        }
    }
    // The chosen slot is refilled with the last element and the last is popped, removing it in
    // constant time without keeping order.
    std::vector<std::uint8_t> buffer = std::move(*pick);
    *pick = std::move(spareBuffers_.back());
    spareBuffers_.pop_back();
    return buffer;
}

// State 1 is advanced to 2 by the next TestCooperativeLevel and returned to 0 by
// ApplyPresentParameters.
void Recorder::SimulateDeviceLost() {
    std::lock_guard<std::mutex> lock(mutex_);
    lostState_ = 1;
}

void Recorder::SetCaps(const D3DCAPS9& caps) {
    std::lock_guard<std::mutex> lock(mutex_);
    caps_ = caps;
}

void Recorder::SetDisplayMode(const D3DDISPLAYMODE& mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
}

std::uint32_t Recorder::PresentCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return presents_;
}

void Recorder::Add(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

void Recorder::KeepDraws(bool keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    keepDraws_ = keep;
}

// With keepDraws_ off the record is dropped here too, though the back end already skips building
// it.
void Recorder::AddDraw(DrawRecord draw) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keepDraws_) draws_.push_back(std::move(draw));
}

namespace {

// A null object is recorded as 0; ids start at 1, so 0 never names a real object.
std::uint64_t IdOf(const Resource* r) { return r ? r->Id() : 0; }

// CPU images stand in for GPU surfaces: the back buffer here, render-target textures in their
// CPU copies. Clears and copies change them; draws do not rasterise.
class RecordingBackend final : public detail::Backend {
public:
    explicit RecordingBackend(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}

    // With no GL context, context switches, finishing and queued GPU deletions have nothing to act
    // on.
    void MakeCurrent() override {}
    void DoneCurrent() override {}
    void Finish() override {}
    void DeleteObjects(const std::vector<detail::GpuDeletion>&) override {}

    D3DCAPS9 Caps() const override {
        std::lock_guard<std::mutex> lock(recorder_->mutex_);
        return recorder_->caps_;
    }
    bool DisplayMode(D3DDISPLAYMODE* mode) const override {
        std::lock_guard<std::mutex> lock(recorder_->mutex_);
        *mode = recorder_->mode_;
        return true;
    }
    // Reports DEVICELOST once, moving state 1 to 2, then DEVICENOTRESET on every later call until
    // ApplyPresentParameters sets it to 0.
    HRESULT TestCooperativeLevel() const override {
        std::lock_guard<std::mutex> lock(recorder_->mutex_);
        if (recorder_->lostState_ == 1) {
            recorder_->lostState_ = 2;
            return D3DERR_DEVICELOST;
        }
        return recorder_->lostState_ == 2 ? D3DERR_DEVICENOTRESET : D3D_OK;
    }
    // Clears the lost state and sizes the back buffer to width x height x 4 zero bytes, e.g.
    // 1280x720 gives 3,686,400. Only the recorder field needs the mutex; the back buffer belongs
    // to the back end.
    void ApplyPresentParameters(const D3DPRESENT_PARAMETERS& params) override {
        {
            std::lock_guard<std::mutex> lock(recorder_->mutex_);
            recorder_->lostState_ = 0;
        }
        width_ = params.BackBufferWidth;
        height_ = params.BackBufferHeight;
        backBuffer_.assign(std::size_t{width_} * height_ * 4, 0);
    }

    // keepDraws_ is read first so no snapshot, and no vertex copy, is built when draws are not
    // kept. The dirty masks are cleared either way, standing for state having been applied.
    void Draw(DeviceState& s, const detail::DrawCall& call) override {
        bool keep = false;
        {
            std::lock_guard<std::mutex> lock(recorder_->mutex_);
            keep = recorder_->keepDraws_;
        }
        // The guard above must already be released: SpareBuffer and AddDraw each take the same
        // non-recursive mutex.
        if (keep) recorder_->AddDraw(Snapshot(*recorder_, s, call));
        s.dirty = 0;
        s.dirtySamplers = s.dirtyTextures = 0;
        s.vsDirtyLo = s.vsDirtyHi = s.psDirtyLo = s.psDirtyHi = 0;
    }

    // The name comes from the user-pointer and indexed flags, e.g. user and indexed give
    // DrawIndexedPrimitiveUP. Stride comes from the call for user-pointer draws and from stream 0
    // otherwise. Vertex and index bytes are copied only for user-pointer draws, into recycled
    // buffers.
    static DrawRecord Snapshot(Recorder& recorder, const DeviceState& s, const detail::DrawCall& call) {
        DrawRecord d;
        d.call = call.user ? (call.indexed ? "DrawIndexedPrimitiveUP" : "DrawPrimitiveUP")
                           : (call.indexed ? "DrawIndexedPrimitive" : "DrawPrimitive");
        d.type = call.type;
        d.primitiveCount = call.primitiveCount;
        d.vertexCount = call.vertexCount;
        d.stride = call.user ? call.stride : s.streams[0].stride;
        if (call.user) {
            d.vertices = recorder.SpareBuffer(call.vertexBytes);
            // assign replaces the contents and reuses the recycled capacity when it is large
            // enough.
            d.vertices.assign(call.vertices, call.vertices + call.vertexBytes);
            if (call.indices) {
                d.indices = recorder.SpareBuffer(call.indexBytes);
                d.indices.assign(call.indices, call.indices + call.indexBytes);
            }
        }
        std::memcpy(d.renderStates, s.renderStates, sizeof d.renderStates);
        std::memcpy(d.samplerStates, s.samplerStates, sizeof d.samplerStates);
        std::memcpy(d.stageStates, s.stageStates, sizeof d.stageStates);
        // Objects are stored by Id, so a record keeps no resource alive.
        for (std::uint32_t i = 0; i < kSamplerCount; ++i) d.textures[i] = IdOf(s.textures[i].get());
        d.vertexShader = IdOf(s.vertexShader.get());
        d.pixelShader = IdOf(s.pixelShader.get());
        d.declaration = IdOf(s.declaration.get());
        d.renderTarget = IdOf(s.renderTargets[0].get());
        d.depthStencil = IdOf(s.depthStencil.get());
        d.fvf = s.fvf;
        d.viewport = s.viewport;
        std::memcpy(d.vsConst, s.vsConst, sizeof d.vsConst);
        std::memcpy(d.psConst, s.psConst, sizeof d.psConst);
        return d;
    }

    // Only target clears touch pixels; the depth and stencil values are ignored, as no depth image
    // exists.
    void Clear(DeviceState& s, std::uint32_t count, const RECT* rects, std::uint32_t flags, D3DCOLOR color, float,
               std::uint32_t) override {
        if (!(flags & D3DCLEAR_TARGET)) return;
        Image image = ImageOf(*s.renderTargets[0]);
        // A target with no 4-byte CPU image is left untouched.
        if (!image.data) return;
        // Forces back-buffer alpha to 0xFF, the value the unused X byte reads as.
        if (image.backBuffer) color |= 0xFF000000u;  // X8R8G8B8
        auto fill = [&](RECT r) {
            // Clips to the image: {-10, 5, 2000, 50} on 1280x720 fills x 0..1279 and y 5..49; a
            // rectangle wholly outside leaves an empty loop.
            r.left = std::max<std::int32_t>(r.left, 0);
            r.top = std::max<std::int32_t>(r.top, 0);
            r.right = std::min<std::int32_t>(r.right, static_cast<std::int32_t>(image.width));
            r.bottom = std::min<std::int32_t>(r.bottom, static_cast<std::int32_t>(image.height));
            for (std::int32_t y = r.top; y < r.bottom; ++y)
                for (std::int32_t x = r.left; x < r.right; ++x)
                    std::memcpy(image.data + std::size_t(y) * image.pitch + std::size_t(x) * 4, &color, 4);
        };
        // A count of 0 clears the whole target.
        if (count == 0) {
            fill(RECT{0, 0, static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height)});
        } else {
            for (std::uint32_t i = 0; i < count; ++i) fill(rects[i]);
        }
    }

    HRESULT Present(DeviceState&) override {
        std::lock_guard<std::mutex> lock(recorder_->mutex_);
        ++recorder_->presents_;
        return D3D_OK;
    }

    // Nearest-point scaling: destination pixel x reads source sr.left + x*sw/dw, so a 4-wide
    // source into a 2-wide destination reads x 0 and 2. The filter is ignored. Rectangles are used
    // as given, without clipping, so they must lie inside both images.
    HRESULT Blit(const Surface& src, const RECT& sr, const Surface& dst, const RECT& dr, D3DTEXTUREFILTERTYPE) override {
        Image a = ImageOf(src), b = ImageOf(dst);
        // If either side lacks a 4-byte CPU image, nothing is copied and success is still
        // returned.
        if (!a.data || !b.data) return D3D_OK;
        const std::int32_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
        const std::int32_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
        for (std::int32_t y = 0; y < dh; ++y)
            for (std::int32_t x = 0; x < dw; ++x) {
                const std::int32_t sx = sr.left + x * sw / dw, sy = sr.top + y * sh / dh;
                std::uint8_t* out = b.data + std::size_t(dr.top + y) * b.pitch + std::size_t(dr.left + x) * 4;
                std::memcpy(out, a.data + std::size_t(sy) * a.pitch + std::size_t(sx) * 4, 4);
                if (a.backBuffer) out[3] = 0xFF;
            }
        return D3D_OK;
    }

    // Copies each row of r into dst at the caller's pitch. A surface without a CPU image reads as
    // zeros, and back-buffer rows get every fourth byte from offset 3 set to 0xFF.
    HRESULT ReadSurface(const Surface& src, const RECT& r, std::uint8_t* dst, std::uint32_t pitch) override {
        Image a = ImageOf(src);
        const std::size_t rowBytes = std::size_t(r.right - r.left) * 4;
        for (std::int32_t y = r.top; y < r.bottom; ++y) {
            std::uint8_t* out = dst + std::size_t(y - r.top) * pitch;
            if (a.data)
                std::memcpy(out, a.data + std::size_t(y) * a.pitch + std::size_t(r.left) * 4, rowBytes);
            else
                std::memset(out, 0, rowBytes);
            if (a.backBuffer)
                for (std::size_t x = 3; x < rowBytes; x += 4) out[x] = 0xFF;
        }
        return D3D_OK;
    }

    // Overwrites the whole level from data, so data must hold pitch x rows bytes; textures without
    // a CPU copy are skipped.
    HRESULT WriteLevel(Texture& texture, std::uint32_t level, const std::uint8_t* data) override {
        if (!texture.HasCpuCopy()) return D3D_OK;
        std::lock_guard<std::mutex> lock(texture.mutex_);
        auto& l = texture.levels_[level];
        std::memcpy(l.data.data(), data, l.data.size());
        return D3D_OK;
    }

private:
    struct Image {
        std::uint8_t* data = nullptr;
        std::uint32_t width = 0, height = 0, pitch = 0;
        bool backBuffer = false;
    };

    // The back buffer maps to the back end's own bytes with tight pitch width*4. A texture level
    // maps to its CPU copy only when one exists and pixels are 4 bytes. Every other case,
    // depth-stencil included, gives a null image.
    Image ImageOf(const Surface& s) {
        Image image;
        if (s.SurfaceType() == Surface::Type::BackBuffer) {
            image = {backBuffer_.data(), width_, height_, width_ * 4, true};
        } else if (s.SurfaceType() == Surface::Type::TextureLevel) {
            auto t = s.GetContainer();
            auto& level = t->levels_[s.Level()];
            if (t->HasCpuCopy() && BytesPerPixel(t->Format()) == 4)
                image = {level.data.data(), level.width, level.height, level.pitch, false};
        }
        return image;
    }

    std::shared_ptr<Recorder> recorder_;
    std::vector<std::uint8_t> backBuffer_;
    std::uint32_t width_ = 0, height_ = 0;
};

}  // namespace

// Zero width or height becomes 1280 or 720. keepDefaultCopies gives DEFAULT-pool textures CPU
// copies, which ImageOf, Clear and Blit need. The raw pointer reaches the back end after the
// Device has taken ownership of it.
RecordingDevice CreateDevice(const D3DPRESENT_PARAMETERS& requested, DeviceOptions options) {
    D3DPRESENT_PARAMETERS params = requested;
    if (params.BackBufferWidth == 0) params.BackBufferWidth = 1280;
    if (params.BackBufferHeight == 0) params.BackBufferHeight = 720;
    auto recorder = std::make_shared<Recorder>();
    auto backend = std::make_unique<RecordingBackend>(recorder);
    auto* raw = backend.get();
    auto device = std::shared_ptr<Device>(new Device(std::move(backend), params, options));
    // The core refers to the recorder without owning it; the returned RecordingDevice holds the
    // shared_ptr that keeps it alive.
    device->Core()->recorder = recorder.get();
    device->Core()->keepDefaultCopies = true;
    raw->ApplyPresentParameters(params);
    return {device, recorder};
}

}  // namespace gfx::recording
