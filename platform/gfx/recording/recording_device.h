// The recording back end: draws nothing, records every device call and the state each draw ran
// with, keeps CPU copies of every resource, simulates device loss and caps. It enforces the same
// thread rules as the GL back end, so tests catch violations without GL.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace gfx::recording {

// One device call: its name and arguments (objects by Id(), 0 for null; floats by their bits).
struct Call {
    std::string name;
    std::vector<std::int64_t> args;
    // "SetRenderState(27, 1)"
    std::string ToString() const;
};

// The state a draw ran with (objects by id).
struct DrawRecord {
    std::string call;  // "DrawPrimitiveUP", ...
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    std::uint32_t primitiveCount = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t stride = 0;
    std::vector<std::uint8_t> vertices;  // user-pointer draws: the uploaded bytes
    std::vector<std::uint8_t> indices;
    std::uint32_t renderStates[kRenderStateCount] = {};
    std::uint32_t samplerStates[kSamplerCount][kSamplerStateCount] = {};
    std::uint32_t stageStates[kStageCount][kStageStateCount] = {};
    std::uint64_t textures[kSamplerCount] = {};
    std::uint64_t vertexShader = 0, pixelShader = 0, declaration = 0, renderTarget = 0, depthStencil = 0;
    std::uint32_t fvf = 0;
    D3DVIEWPORT9 viewport;
    float vsConst[kVSConstCount][4] = {};
    float psConst[kPSConstCount][4] = {};
};

class Recorder {
public:
    std::vector<Call> Calls() const;
    std::vector<std::string> CallStrings() const;
    std::vector<DrawRecord> Draws() const;
    // Calls with this name since the last Clear.
    std::size_t Count(const std::string& name) const;
    void Clear();

    // The next TestCooperativeLevel answers DEVICELOST, then NOTRESET until a Reset.
    void SimulateDeviceLost();
    void SetCaps(const D3DCAPS9& caps);
    void SetDisplayMode(const D3DDISPLAYMODE& mode);
    std::uint32_t PresentCount() const;
    // Off: draws are validated and counted as calls but not kept, nor their vertices copied
    // (benchmarks of the work before a draw).
    void KeepDraws(bool keep);

public:  // layer internals
    void Add(Call call);
    void AddDraw(DrawRecord draw);
    // An empty byte buffer for a draw's copy of `bytes`, with the capacity of one a Clear freed when
    // there is one (a frame's draws reuse the last frame's buffers instead of allocating and
    // faulting in fresh pages).
    std::vector<std::uint8_t> SpareBuffer(std::size_t bytes);
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<DrawRecord> draws_;
    std::vector<std::vector<std::uint8_t>> spareBuffers_;
    D3DCAPS9 caps_;
    D3DDISPLAYMODE mode_{1920, 1080, 60, D3DFMT_X8R8G8B8};
    int lostState_ = 0;  // 0 fine, 1 lost, 2 not reset
    std::uint32_t presents_ = 0;
    bool keepDraws_ = true;
};

struct RecordingDevice {
    std::shared_ptr<Device> device;
    std::shared_ptr<Recorder> recorder;
};

// The calling thread becomes the GL thread.
RecordingDevice CreateDevice(const D3DPRESENT_PARAMETERS& params = {}, DeviceOptions options = {});

}  // namespace gfx::recording
