// The device's state tracker, object rules and thread rules, on the recording back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <vector>
#include <thread>

#include "platform/gfx/recording/recording_device.h"

namespace gfx {
namespace {

using recording::RecordingDevice;

// Fills in only the back-buffer size, 64 by 32 unless given; tests that check sizes pass other
// values.
D3DPRESENT_PARAMETERS Params(std::uint32_t w = 64, std::uint32_t h = 32) {
    D3DPRESENT_PARAMETERS p;
    p.BackBufferWidth = w;
    p.BackBufferHeight = h;
    return p;
}

// With abortOnWrongThread off, a call made off the GL thread returns D3DERR_INVALIDCALL instead of
// aborting, as the worker test below relies on.
DeviceOptions Lenient() {
    DeviceOptions o;
    o.abortOnWrongThread = false;
    return o;
}

TEST(GfxRecording, StartsWithD3D9Defaults) {
    auto r = recording::CreateDevice(Params());
    struct State {
        std::uint32_t state, value;
    } renderStates[] = {
        {D3DRS_ZENABLE, 1}, {D3DRS_FILLMODE, 3}, {D3DRS_SHADEMODE, 2}, {D3DRS_ZWRITEENABLE, 1},
        {D3DRS_ALPHATESTENABLE, 0}, {D3DRS_LASTPIXEL, 1}, {D3DRS_SRCBLEND, 2}, {D3DRS_DESTBLEND, 1},
        {D3DRS_CULLMODE, 3}, {D3DRS_ZFUNC, 4}, {D3DRS_ALPHAREF, 0}, {D3DRS_ALPHAFUNC, 8},
        {D3DRS_ALPHABLENDENABLE, 0}, {D3DRS_STENCILENABLE, 0}, {D3DRS_STENCILFAIL, 1}, {D3DRS_STENCILZFAIL, 1},
        {D3DRS_STENCILPASS, 1}, {D3DRS_STENCILFUNC, 8}, {D3DRS_STENCILREF, 0}, {D3DRS_STENCILMASK, 0xFFFFFFFFu},
        {D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu}, {D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu}, {D3DRS_CLIPPING, 1},
        {D3DRS_LIGHTING, 1}, {D3DRS_POINTSIZE, 0x3F800000u}, {D3DRS_COLORWRITEENABLE, 0xF}, {D3DRS_BLENDOP, 1},
        {D3DRS_SCISSORTESTENABLE, 0}, {D3DRS_BLENDFACTOR, 0xFFFFFFFFu}, {D3DRS_SEPARATEALPHABLENDENABLE, 0},
        {D3DRS_SRCBLENDALPHA, 2}, {D3DRS_DESTBLENDALPHA, 1}, {D3DRS_BLENDOPALPHA, 1}, {600, 0},
    };
    // v is seeded with 12345 before each Get, so a Get that returned D3D_OK without writing would
    // show up as a mismatch.
    for (const auto& s : renderStates) {
        std::uint32_t v = 12345;
        ASSERT_EQ(r.device->GetRenderState(s.state, &v), D3D_OK);
        EXPECT_EQ(v, s.value) << "render state " << s.state;
    }
    State samplerStates[] = {{D3DSAMP_ADDRESSU, 1}, {D3DSAMP_ADDRESSV, 1}, {D3DSAMP_ADDRESSW, 1},
                             {D3DSAMP_BORDERCOLOR, 0}, {D3DSAMP_MAGFILTER, 1}, {D3DSAMP_MINFILTER, 1},
                             {D3DSAMP_MIPFILTER, 0}, {D3DSAMP_MAXANISOTROPY, 1}};
    // The same defaults are checked on sampler indices 0, 5 and 15.
    for (std::uint32_t sampler : {0u, 5u, 15u})
        for (const auto& s : samplerStates) {
            std::uint32_t v = 12345;
            ASSERT_EQ(r.device->GetSamplerState(sampler, s.state, &v), D3D_OK);
            EXPECT_EQ(v, s.value) << "sampler " << sampler << " state " << s.state;
        }
    struct Stage {
        std::uint32_t stage, state, value;
    } stageStates[] = {
        {0, D3DTSS_COLOROP, D3DTOP_MODULATE}, {0, D3DTSS_COLORARG1, D3DTA_TEXTURE}, {0, D3DTSS_COLORARG2, D3DTA_CURRENT},
        {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}, {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE}, {0, D3DTSS_ALPHAARG2, D3DTA_CURRENT},
        {1, D3DTSS_COLOROP, D3DTOP_DISABLE}, {7, D3DTSS_ALPHAOP, D3DTOP_DISABLE}, {3, D3DTSS_TEXCOORDINDEX, 3},
        {0, D3DTSS_TEXTURETRANSFORMFLAGS, 0},
    };
    for (const auto& s : stageStates) {
        std::uint32_t v = 12345;
        ASSERT_EQ(r.device->GetTextureStageState(s.stage, s.state, &v), D3D_OK);
        EXPECT_EQ(v, s.value) << "stage " << s.stage << " state " << s.state;
    }
    D3DMATRIX m;
    // m[0][0] is seeded with 7 so the world transform read back must actually overwrite it with
    // the identity's 1.
    m.m[0][0] = 7;
    ASSERT_EQ(r.device->GetTransform(D3DTS_WORLD, &m), D3D_OK);
    EXPECT_EQ(m.m[0][0], 1.0f);
    EXPECT_EQ(m.m[3][2], 0.0f);
}

TEST(GfxRecording, BindingsFollowD3D9Rules) {
    auto r = recording::CreateDevice(Params());
    Device& d = *r.device;
    // Unknown render states are kept and returned.
    ASSERT_EQ(d.SetRenderState(600, 77), D3D_OK);
    std::uint32_t v = 0;
    d.GetRenderState(600, &v);
    EXPECT_EQ(v, 77u);

    // The FVF and the declaration replace each other.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, D3DDECL_END};
    std::shared_ptr<VertexDeclaration> decl;
    ASSERT_EQ(d.CreateVertexDeclaration(elements, &decl), D3D_OK);
    ASSERT_EQ(d.SetFVF(0x144), D3D_OK);
    std::uint32_t fvf = 0;
    d.GetFVF(&fvf);
    EXPECT_EQ(fvf, 0x144u);
    // Setting a declaration zeroes the FVF that Get returns.
    ASSERT_EQ(d.SetVertexDeclaration(decl), D3D_OK);
    d.GetFVF(&fvf);
    EXPECT_EQ(fvf, 0u);
    // Setting an FVF builds a new declaration from it, distinct from decl, which reports itself as
    // pretransformed for 0x44.
    ASSERT_EQ(d.SetFVF(0x44), D3D_OK);
    std::shared_ptr<VertexDeclaration> current;
    d.GetVertexDeclaration(&current);
    ASSERT_TRUE(current);
    EXPECT_NE(current, decl);
    EXPECT_TRUE(current->IsPretransformed());

    // Declarations with a usage the layer has no input for are refused.
    const D3DVERTEXELEMENT9 tangent[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0}, D3DDECL_END};
    std::shared_ptr<VertexDeclaration> bad;
    // A refused creation leaves the out-pointer empty.
    EXPECT_EQ(d.CreateVertexDeclaration(tangent, &bad), D3DERR_INVALIDCALL);
    EXPECT_FALSE(bad);

    // User-pointer draws leave stream 0 and the indices unset.
    std::shared_ptr<VertexBuffer> vb;
    std::shared_ptr<IndexBuffer> ib;
    // 280 bytes is ten vertices of the 28-byte stride bound below; 12 bytes is six 16-bit indices.
    ASSERT_EQ(d.CreateVertexBuffer(280, 0, 0, D3DPOOL_MANAGED, &vb), D3D_OK);
    ASSERT_EQ(d.CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib), D3D_OK);
    // Four vertices of 20 bytes: 80 bytes, the size the first recorded draw must hold.
    const float vertices[4 * 5] = {};
    const std::uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    struct Case {
        bool indexed;
    } cases[] = {{false}, {true}};
    for (const auto& c : cases) {
        // Stream 0 and the indices are bound again before each draw so the checks after it see
        // what that draw alone changed.
        d.SetStreamSource(0, vb, 0, 28);
        d.SetIndices(ib);
        if (c.indexed)
            ASSERT_EQ(d.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, vertices, 20), D3D_OK);
        else
            ASSERT_EQ(d.DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, 20), D3D_OK);
        std::shared_ptr<VertexBuffer> stream;
        std::uint32_t offset = 1, stride = 1;
        d.GetStreamSource(0, &stream, &offset, &stride);
        EXPECT_FALSE(stream);
        std::shared_ptr<IndexBuffer> idx;
        d.GetIndices(&idx);
        // Only the indexed user-pointer draw clears the index binding; the plain one leaves ib
        // bound.
        EXPECT_EQ(idx == nullptr, c.indexed);
    }
    auto draws = r.recorder->Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].vertices.size(), 80u);
    EXPECT_EQ(draws[1].indices.size(), 12u);
    EXPECT_EQ(draws[1].fvf, 0x44u);
    // Draws not kept are still validated and counted as calls.
    r.recorder->KeepDraws(false);
    // Counting so far: one DrawPrimitiveUP in the loop, this call, and the refused null-pointer
    // call give 3, while the two new calls add no draws.
    EXPECT_EQ(d.DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, 20), D3D_OK);
    EXPECT_EQ(d.DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, nullptr, 20), D3DERR_INVALIDCALL);
    EXPECT_EQ(r.recorder->Draws().size(), 2u);
    EXPECT_EQ(r.recorder->Count("DrawPrimitiveUP"), 3u);
    r.recorder->KeepDraws(true);

    // A render target resets the viewport to its size and keeps the depth-stencil.
    std::shared_ptr<Texture> rt;
    ASSERT_EQ(d.CreateTexture(20, 10, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt), D3D_OK);
    std::shared_ptr<Surface> rtSurface, depthBefore, depthAfter;
    rt->GetSurfaceLevel(0, &rtSurface);
    d.GetDepthStencilSurface(&depthBefore);
    // The viewport is set to 1, 2, 3, 4 first so the reset to the target's 20 by 10 is visible.
    D3DVIEWPORT9 vp{1, 2, 3, 4, 0, 1};
    d.SetViewport(&vp);
    ASSERT_EQ(d.SetRenderTarget(0, rtSurface), D3D_OK);
    d.GetViewport(&vp);
    EXPECT_EQ(vp.X, 0u);
    EXPECT_EQ(vp.Width, 20u);
    EXPECT_EQ(vp.Height, 10u);
    d.GetDepthStencilSurface(&depthAfter);
    EXPECT_EQ(depthBefore, depthAfter);
    // Render target 0 cannot be unset.
    EXPECT_EQ(d.SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
}

TEST(GfxRecording, ObjectsFollowPoolAndLockRules) {
    auto r = recording::CreateDevice(Params());
    Device& d = *r.device;
    std::shared_ptr<Texture> managed, plain, target;
    ASSERT_EQ(d.CreateTexture(5, 3, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed), D3D_OK);
    ASSERT_EQ(d.CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain), D3D_OK);
    ASSERT_EQ(d.CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target), D3D_OK);

    D3DLOCKED_RECT lr;
    // Locks on a DEFAULT texture are refused unless it is a render target.
    EXPECT_EQ(plain->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // DEFAULT, not a target
    EXPECT_EQ(managed->UnlockRect(0), D3DERR_INVALIDCALL);                // not locked
    RECT sub{2, 1, 4, 3};
    ASSERT_EQ(managed->LockRect(0, &lr, &sub, 0), D3D_OK);
    // Pitch is 5 pixels times 4 bytes.
    EXPECT_EQ(lr.Pitch, 20);
    // The rectangle starts at row 1, column 2: 1 * 20 + 2 * 4 = 28 bytes into level 0.
    EXPECT_EQ(static_cast<std::uint8_t*>(lr.pBits) - managed->levels_[0].data.data(), 1 * 20 + 2 * 4);
    EXPECT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // no nesting
    // Another thread may unlock.
    std::thread([&] { EXPECT_EQ(managed->UnlockRect(0), D3D_OK); }).join();
    RECT outside{0, 0, 6, 1};
    // The right edge 6 lies past the 5-pixel width.
    EXPECT_EQ(managed->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);

    // DXT locks: block rows, block-aligned rectangles.
    std::shared_ptr<Texture> dxt;
    ASSERT_EQ(d.CreateTexture(10, 6, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &dxt), D3D_OK);
    // DXT5 stores 16 bytes per 4 by 4 block: 10 by 6 rounds up to 3 by 2 blocks, 96 bytes.
    EXPECT_EQ(dxt->levels_[0].data.size(), 3u * 16 * 2);
    RECT unaligned{1, 0, 4, 4};
    // A left edge of 1 is not on a block boundary.
    EXPECT_EQ(dxt->LockRect(0, &lr, &unaligned, 0), D3DERR_INVALIDCALL);
    RECT aligned{4, 4, 8, 6};
    // The bottom edge 6 is the texture's own edge, not a multiple of 4, and is accepted.
    ASSERT_EQ(dxt->LockRect(0, &lr, &aligned, 0), D3D_OK);
    // Block row 1 starts 3 * 16 = 48 bytes in, and block column 1 adds 16.
    EXPECT_EQ(static_cast<std::uint8_t*>(lr.pBits) - dxt->levels_[0].data.data(), 48 + 16);
    dxt->UnlockRect(0);

    // Formats and usages the layer does not offer are refused.
    std::shared_ptr<Texture> none;
    // Format 50 is refused, and a render target may not be MANAGED; neither call fills none.
    EXPECT_EQ(d.CreateTexture(4, 4, 1, 0, static_cast<D3DFORMAT>(50), D3DPOOL_MANAGED, &none), D3DERR_INVALIDCALL);
    EXPECT_EQ(d.CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &none),
              D3DERR_INVALIDCALL);
    EXPECT_FALSE(none);

    // A bound texture lives while bound.
    std::weak_ptr<Texture> weak = managed;
    d.SetTexture(3, managed);
    // Only the device's binding on stage 3 holds the texture now.
    managed.reset();
    EXPECT_FALSE(weak.expired());
    d.SetTexture(3, nullptr);
    // Unbinding drops the last reference, so the texture is destroyed at once.
    EXPECT_TRUE(weak.expired());

    // Buffers: bounds, no nesting.
    std::shared_ptr<VertexBuffer> vb;
    ASSERT_EQ(d.CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb), D3D_OK);
    void* p = nullptr;
    // 60 + 8 = 68 runs past the 64-byte buffer.
    EXPECT_EQ(vb->Lock(60, 8, &p, 0), D3DERR_INVALIDCALL);
    // A size of 0 is accepted here.
    ASSERT_EQ(vb->Lock(16, 0, &p, D3DLOCK_NOSYSLOCK), D3D_OK);
    EXPECT_EQ(vb->Lock(0, 0, &p, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    // A second Unlock with nothing locked is refused.
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
}

// A texture made from given bytes takes them as level 0 only when they are exactly that level
// of a MANAGED or SYSTEMMEM texture; refused bytes stay with the caller.
TEST(GfxRecording, TexturesFromBitsTakeExactlyOneLevel) {
    auto r = recording::CreateDevice(Params());
    Device& d = *r.device;
    // 3 by 2 pixels at 4 bytes each, filled with 1 to 24 so any shift in the copy would show.
    std::vector<std::uint8_t> bits(3 * 2 * 4);
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(i + 1);
    struct Case {
        std::uint32_t w, h;
        D3DFORMAT format;
        D3DPOOL pool;
        std::size_t size;
    } refused[] = {
        {3, 2, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 3 * 2 * 4 - 1}, {3, 2, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 3 * 2 * 4 + 4},
        {3, 2, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, 3 * 2 * 4},     {0, 2, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 0},
        {3, 2, D3DFMT_A1R5G5B5, D3DPOOL_MANAGED, 3 * 2 * 4},     {3, 2, static_cast<D3DFORMAT>(50), D3DPOOL_MANAGED, 3 * 2 * 4},
    };
    for (const Case& c : refused) {
        // Each case's bytes are the first of bits, padded with 9 up to c.size, so wrong sizes in
        // both directions are tried.
        std::vector<std::uint8_t> mine(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(std::min(c.size, bits.size())));
        mine.resize(c.size, 9);
        std::shared_ptr<Texture> t;
        EXPECT_EQ(d.CreateTextureFromBits(c.w, c.h, c.format, c.pool, std::move(mine), &t), D3DERR_INVALIDCALL)
            << c.w << "x" << c.h << " format " << c.format << " pool " << c.pool << " size " << c.size;
        EXPECT_FALSE(t);
        // mine was passed with std::move, yet on refusal it must still hold all its bytes.
        EXPECT_EQ(mine.size(), c.size) << "refused bytes stay with the caller";
    }
    for (D3DPOOL pool : {D3DPOOL_MANAGED, D3DPOOL_SYSTEMMEM}) {
        std::vector<std::uint8_t> mine = bits;
        std::shared_ptr<Texture> t;
        ASSERT_EQ(d.CreateTextureFromBits(3, 2, D3DFMT_A8R8G8B8, pool, std::move(mine), &t), D3D_OK);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->GetLevelCount(), 1u);
        EXPECT_EQ(t->Pool(), pool);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        // Level 0 pitch is 3 pixels times 4 bytes.
        EXPECT_EQ(lr.Pitch, 12);
        EXPECT_EQ(std::memcmp(lr.pBits, bits.data(), bits.size()), 0);
        t->UnlockRect(0);
        // A MANAGED texture's level waits for its upload like one written through a lock.
        EXPECT_EQ(t->anyDirty_.load(), pool == D3DPOOL_MANAGED);
    }
}

TEST(GfxRecording, ClearsAndCopiesKeepCpuImages) {
    auto r = recording::CreateDevice(Params(4, 2));
    Device& d = *r.device;
    // The clear colour has alpha 0; the copy below reads it back with alpha set to full.
    ASSERT_EQ(d.Clear(0, nullptr, D3DCLEAR_TARGET, 0x00102030u, 1.0f, 0), D3D_OK);
    std::shared_ptr<Surface> bb;
    d.GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    std::shared_ptr<Texture> copy, shot;
    ASSERT_EQ(d.CreateTexture(4, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy), D3D_OK);
    std::shared_ptr<Surface> copySurface;
    copy->GetSurfaceLevel(0, &copySurface);
    ASSERT_EQ(d.GetRenderTargetData(bb, copySurface), D3D_OK);
    std::uint32_t px;
    // Bytes 12 to 15 are pixel 3 of row 0.
    std::memcpy(&px, copy->levels_[0].data.data() + 12, 4);
    EXPECT_EQ(px, 0xFF102030u);  // the back buffer's alpha reads 1
    // StretchRect into a MANAGED texture copies (the screenshot's path).
    ASSERT_EQ(d.CreateTexture(4, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &shot), D3D_OK);
    std::shared_ptr<Surface> shotSurface;
    shot->GetSurfaceLevel(0, &shotSurface);
    // The copy takes the whole back buffer, as both rectangles are null.
    ASSERT_EQ(d.StretchRect(bb, nullptr, shotSurface, nullptr, D3DTEXF_NONE), D3D_OK);
    std::memcpy(&px, shot->levels_[0].data.data(), 4);
    EXPECT_EQ(px, 0xFF102030u);
    // Sizes must agree for GetRenderTargetData.
    std::shared_ptr<Texture> small;
    d.CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &small);
    std::shared_ptr<Surface> smallSurface;
    small->GetSurfaceLevel(0, &smallSurface);
    // A 2 by 2 destination does not match the 4 by 2 back buffer.
    EXPECT_EQ(d.GetRenderTargetData(bb, smallSurface), D3DERR_INVALIDCALL);
}

TEST(GfxRecording, ScenesAndDeviceLoss) {
    auto r = recording::CreateDevice(Params());
    Device& d = *r.device;
    ASSERT_EQ(d.BeginScene(), D3D_OK);
    // Scenes do not nest, and EndScene without an open scene is refused.
    EXPECT_EQ(d.BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(d.EndScene(), D3D_OK);
    EXPECT_EQ(d.EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(d.TestCooperativeLevel(), D3D_OK);
    r.recorder->SimulateDeviceLost();
    // After a simulated loss the first query reports the loss and later ones report that a reset
    // is due, until Reset succeeds.
    EXPECT_EQ(d.TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(d.TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_TRUE(d.Reset(Params()));
    EXPECT_EQ(d.TestCooperativeLevel(), D3D_OK);
}

TEST(GfxRecording, ResetFromAnotherThreadRunsItsCallbacksAtTheNextService) {
    auto r = recording::CreateDevice(Params(64, 32));
    Device& d = *r.device;
    std::vector<std::string> log;
    // Each registration returns a handle; c.reset() below shows that releasing a handle stops its
    // callbacks from running.
    auto a = d.AddRestoreCallback([&] { log.push_back("lost a"); }, [&] { log.push_back("reset a"); });
    auto b = d.AddRestoreCallback([&] { log.push_back("lost b"); }, [&] { log.push_back("reset b"); });
    // A null reset callback is accepted.
    auto c = d.AddRestoreCallback([&] { log.push_back("lost c"); }, nullptr);
    c.reset();  // released: never called

    std::thread([&] {
        // Reset from a worker returns true and makes the new present parameters current at once,
        // before the GL thread runs anything.
        EXPECT_TRUE(d.Reset(Params(128, 96)));
        // Current at once, before the GL thread ran anything.
        EXPECT_EQ(d.GetPresentParameters().BackBufferWidth, 128u);
        D3DPRESENT_PARAMETERS invalid = Params();
        invalid.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(4);
        // A multisample type of 4 makes Reset return false.
        EXPECT_FALSE(d.Reset(invalid));
    }).join();
    // No callback runs on the worker.
    EXPECT_TRUE(log.empty());
    std::shared_ptr<Surface> bb;
    d.GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    D3DSURFACE_DESC desc;
    bb->GetDesc(&desc);
    // The back buffer already has the new width before any service.
    EXPECT_EQ(desc.Width, 128u);

    d.ServiceCommands();
    // Servicing runs every lost callback in registration order, then every reset callback; c's
    // callbacks do not appear.
    EXPECT_EQ(log, (std::vector<std::string>{"lost a", "lost b", "reset a", "reset b"}));
    D3DVIEWPORT9 vp;
    d.GetViewport(&vp);
    EXPECT_EQ(vp.Height, 96u);

    // BeginScene services pending commands too.
    log.clear();
    std::thread([&] { d.Reset(Params(32, 32)); }).join();
    // A worker's reset queued before BeginScene runs its two lost and two reset callbacks inside
    // that call.
    ASSERT_EQ(d.BeginScene(), D3D_OK);
    EXPECT_EQ(log.size(), 4u);
    d.EndScene();
}

TEST(GfxRecording, ResetsRequestedBeforeTheGLThreadServesThemAreMerged) {
    auto r = recording::CreateDevice(Params(64, 32));
    Device& d = *r.device;
    int lost = 0, reset = 0;
    auto handle = d.AddRestoreCallback([&] { ++lost; }, [&] { ++reset; });
    // A burst of mode changes (Alt+Enter held down, a script switching back and forth).
    std::thread([&] {
        for (std::uint32_t w : {128u, 256u, 96u, 200u}) EXPECT_TRUE(d.Reset(Params(w, 100)));
    }).join();
    // The recorder is cleared so the calls checked below are only those the service made.
    r.recorder->Clear();
    d.ServiceCommands();
    // Four queued resets become one GL-side Reset with the last request's size, 200 by 100, and
    // one round of callbacks.
    EXPECT_EQ(r.recorder->CallStrings(), std::vector<std::string>{"Reset(200, 100, 1, 1)"});
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(reset, 1);
    D3DVIEWPORT9 vp;
    d.GetViewport(&vp);
    EXPECT_EQ(vp.Width, 200u);
    // Nothing is left over for the next service.
    d.ServiceCommands();
    EXPECT_EQ(reset, 1);

    // A reset on the GL thread overtakes one still waiting.
    std::thread([&] { d.Reset(Params(300, 300)); }).join();
    // The worker's 300 by 300 request is still queued when the GL thread resets to 50 by 40;
    // across that Reset and the service only one more round of callbacks runs and 50 stays, so the
    // older request is never applied.
    EXPECT_TRUE(d.Reset(Params(50, 40)));
    d.ServiceCommands();
    EXPECT_EQ(reset, 2);
    EXPECT_EQ(d.GetPresentParameters().BackBufferWidth, 50u);
    d.GetViewport(&vp);
    EXPECT_EQ(vp.Width, 50u);
}

TEST(GfxRecording, GLThreadCallsFromAWorkerAreRefused) {
    auto r = recording::CreateDevice(Params(), Lenient());
    Device& d = *r.device;
    std::thread([&] {
        EXPECT_FALSE(d.IsGLThread());
        // With the lenient options, state calls, Clear and BeginScene from a worker are refused.
        EXPECT_EQ(d.SetRenderState(D3DRS_ZENABLE, 0), D3DERR_INVALIDCALL);
        std::uint32_t v = 0;
        EXPECT_EQ(d.GetRenderState(D3DRS_CULLMODE, &v), D3DERR_INVALIDCALL);
        // v was 0 before the call, so even the refused Get writes the default cull mode, which the
        // defaults table gives as 3.
        EXPECT_EQ(v, static_cast<std::uint32_t>(D3DCULL_CCW));  // the default
        EXPECT_EQ(d.Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3DERR_INVALIDCALL);
        EXPECT_EQ(d.BeginScene(), D3DERR_INVALIDCALL);
        // Creating objects is fine anywhere.
        std::shared_ptr<Texture> t;
        EXPECT_EQ(d.CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    }).join();
    std::uint32_t z = 0;
    d.GetRenderState(D3DRS_ZENABLE, &z);
    // The worker's refused Set left Z enable at its default of 1.
    EXPECT_EQ(z, 1u);
}

TEST(GfxRecordingDeathTest, GLThreadCallFromAWorkerAbortsInStrictMode) {
    // The threadsafe style runs the death statement in a fresh process, which suits a statement
    // that starts its own thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            DeviceOptions strict;
            strict.abortOnWrongThread = true;
            auto r = recording::CreateDevice(Params(), strict);
            std::thread([&] { r.device->SetRenderState(D3DRS_ZENABLE, 0); }).join();
        },
        "SetRenderState called off the GL thread");
}

TEST(GfxRecording, ContextMovesToTheGameThread) {
    auto r = recording::CreateDevice(Params(), Lenient());
    Device& d = *r.device;
    d.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    // After release no thread is the GL thread, so the game thread can acquire the context.
    d.ReleaseContext();
    EXPECT_FALSE(d.IsGLThread());
    std::atomic<bool> ran{false};
    std::thread game([&] {
        d.AcquireContext();
        EXPECT_TRUE(d.IsGLThread());
        std::uint32_t v = 0;
        // State set before the hand-over is still there on the new thread.
        EXPECT_EQ(d.GetRenderState(D3DRS_ALPHABLENDENABLE, &v), D3D_OK);
        EXPECT_EQ(v, 1u);
        EXPECT_EQ(d.SetRenderState(D3DRS_ZENABLE, 0), D3D_OK);
        ran = true;
        d.ReleaseContext();
    });
    // The join comes before AcquireContext on this thread, so the game thread has released the
    // context by then.
    game.join();
    EXPECT_TRUE(ran);
    d.AcquireContext();
    EXPECT_TRUE(d.IsGLThread());
    std::uint32_t z = 1;
    d.GetRenderState(D3DRS_ZENABLE, &z);
    // The game thread's Set is visible after the context comes back.
    EXPECT_EQ(z, 0u);
}

TEST(GfxRecording, DrawsRecordTheStateTheyRanWith) {
    auto r = recording::CreateDevice(Params());
    Device& d = *r.device;
    const float c3[4] = {1, 2, 3, 4};
    d.SetPixelShaderConstantF(3, c3, 1);
    d.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
    std::shared_ptr<PixelShader> ps;
    ASSERT_EQ(d.CreatePixelShader("void main() { oC0 = vD0; }", &ps), D3D_OK);
    d.SetPixelShader(ps);
    d.SetFVF(0x44);
    const float quad[4 * 5] = {};
    d.DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, 20);
    auto draws = r.recorder->Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].renderStates[D3DRS_SRCBLEND], static_cast<std::uint32_t>(D3DBLEND_SRCALPHA));
    EXPECT_EQ(draws[0].samplerStates[1][D3DSAMP_ADDRESSU], static_cast<std::uint32_t>(D3DTADDRESS_BORDER));
    // Constant register 3 holds 1, 2, 3, 4, so component 2 is 3.
    EXPECT_EQ(draws[0].psConst[3][2], 3.0f);
    EXPECT_EQ(draws[0].pixelShader, ps->Id());
    // A fan of 2 triangles uses 4 vertices.
    EXPECT_EQ(draws[0].vertexCount, 4u);
    EXPECT_EQ(r.recorder->Count("SetRenderState"), 2u);
    auto calls = r.recorder->CallStrings();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetRenderState(19, 5)"), calls.end());
}

// Each frame's draws reuse the buffers a Clear freed: a copy holds exactly its own draw's bytes,
// whatever larger or smaller draw the buffer held before.
TEST(GfxRecording, DrawCopiesAfterAClearHoldOnlyTheirOwnBytes) {
    auto r = recording::CreateDevice(Params());
    Device& d = *r.device;
    d.SetFVF(0x44);  // 20-byte vertices
    // With 20-byte vertices, big is 30 vertices of 1.0 and small is 3 of 2.0.
    std::vector<float> big(30 * 5, 1.0f), small(3 * 5, 2.0f);
    const std::uint16_t bigIndices[30] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                          15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    const std::uint16_t smallIndices[3] = {2, 1, 0};
    // The first draws fill the buffers: a large indexed draw, then a small plain one.
    ASSERT_EQ(d.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 30, 10, bigIndices, D3DFMT_INDEX16, big.data(), 20),
              D3D_OK);
    ASSERT_EQ(d.DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, small.data(), 20), D3D_OK);
    for (int frame = 0; frame < 2; ++frame) {
        r.recorder->Clear();
        // After each Clear the sizes swap places: the small draw is indexed and the large one
        // plain, so a copy that reused a larger earlier buffer without resizing would carry stale
        // bytes, and leftover indices would show in draw 1.
        ASSERT_EQ(d.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, smallIndices, D3DFMT_INDEX16, small.data(), 20),
                  D3D_OK);
        ASSERT_EQ(d.DrawPrimitiveUP(D3DPT_TRIANGLELIST, 10, big.data(), 20), D3D_OK);
        const auto draws = r.recorder->Draws();
        ASSERT_EQ(draws.size(), 2u);
        EXPECT_EQ(draws[0].vertices.size(), 3u * 20);
        EXPECT_EQ(std::memcmp(draws[0].vertices.data(), small.data(), 3 * 20), 0);
        ASSERT_EQ(draws[0].indices.size(), sizeof smallIndices);
        EXPECT_EQ(std::memcmp(draws[0].indices.data(), smallIndices, sizeof smallIndices), 0);
        EXPECT_EQ(draws[1].vertices.size(), 30u * 20);
        EXPECT_EQ(std::memcmp(draws[1].vertices.data(), big.data(), 30 * 20), 0);
        // The plain draw keeps no indices, even in the slot that held 30 indices before.
        EXPECT_TRUE(draws[1].indices.empty());
    }
}

TEST(GfxRecording, DrawsReadingPastTheirDataAreRefused) {
    auto r = recording::CreateDevice(Params());
    Device& d = *r.device;
    std::shared_ptr<VertexBuffer> vb;
    std::shared_ptr<IndexBuffer> ib;
    // Four vertices of FVF 0x44 at 20 bytes each.
    ASSERT_EQ(d.CreateVertexBuffer(4 * 20, 0, 0, D3DPOOL_MANAGED, &vb), D3D_OK);  // 4 vertices of FVF 0x44
    ASSERT_EQ(d.CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib), D3D_OK);
    void* p = nullptr;
    // Offset 0 with size 0 locks the whole index buffer.
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    const std::uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(p, idx, sizeof idx);
    ib->Unlock();
    d.SetFVF(0x44);
    d.SetIndices(ib);
    struct Case {
        const char* name;
        std::uint32_t streamOffset;
        int draw;  // 0 DrawPrimitive(start, count), 1 DrawIndexedPrimitive(base, start index, count)
        std::int32_t a;
        std::uint32_t b, count;
        HRESULT want;
    } cases[] = {
        {"strip of 4", 0, 0, 0, 0, 2, D3D_OK},
        {"strip past the end", 0, 0, 1, 0, 2, D3DERR_INVALIDCALL},
        {"offset pushes past the end", 20, 0, 0, 0, 2, D3DERR_INVALIDCALL},
        {"indexed", 0, 1, 0, 0, 2, D3D_OK},
        {"base vertex makes index 3 fall outside", 0, 1, 1, 0, 2, D3DERR_INVALIDCALL},
        {"indices past the index buffer", 0, 1, 0, 3, 2, D3DERR_INVALIDCALL},
        {"negative base vertex", 0, 1, -1, 0, 1, D3DERR_INVALIDCALL},
    };
    for (const auto& c : cases) {
        d.SetStreamSource(0, vb, c.streamOffset, 20);
        const HRESULT hr = c.draw == 0 ? d.DrawPrimitive(D3DPT_TRIANGLESTRIP, static_cast<std::uint32_t>(c.a), c.count)
                                       : d.DrawIndexedPrimitive(D3DPT_TRIANGLELIST, c.a, 0, 4, c.b, c.count);
        EXPECT_EQ(hr, c.want) << c.name;
    }
    // User-pointer indices must name uploaded vertices.
    const float vertices[6 * 5] = {};
    // With minimum index 2 and 4 vertices, valid indices are 2 to 5: 6 is above that range and 1
    // is below it.
    const std::uint16_t inside[3] = {2, 3, 4}, outside[3] = {2, 3, 6}, below[3] = {1, 2, 3};
    EXPECT_EQ(d.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 2, 4, 1, inside, D3DFMT_INDEX16, vertices, 20), D3D_OK);
    EXPECT_EQ(d.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 2, 4, 1, outside, D3DFMT_INDEX16, vertices, 20),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(d.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 2, 4, 1, below, D3DFMT_INDEX16, vertices, 20),
              D3DERR_INVALIDCALL);
    // 32-bit indices, the bad one last: every index is checked, not a sample.
    const std::uint32_t wideInside[6] = {5, 4, 3, 2, 3, 4}, wideOutside[6] = {2, 3, 4, 2, 3, 0x10005};
    EXPECT_EQ(d.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 2, 4, 2, wideInside, D3DFMT_INDEX32, vertices, 20), D3D_OK);
    EXPECT_EQ(d.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 2, 4, 2, wideOutside, D3DFMT_INDEX32, vertices, 20),
              D3DERR_INVALIDCALL);
    // The four accepted draws are the strip, the indexed draw, inside and wideInside; refused
    // draws add nothing.
    EXPECT_EQ(r.recorder->Draws().size(), 4u);

    // Long index lists are checked several indices a step: one stray index in any lane, in the
    // tail, or with the top bit set (above the range, not below it) still fails the draw.
    constexpr std::uint32_t kIndices = 3 * 13;  // 39: four 8-lane steps plus a tail of 7
    // 0 and 1 lie below the range 2 to 5, and the others lie above it, some with bit 15 or bit 31
    // set.
    const std::uint32_t strays[] = {0, 1, 0x8005, 0xFFFF, 0x80000005u, 0xFFFFFFFFu};
    // Places cover lane 0, a middle lane, the last lane of the first step, the first lane of the
    // second step, later steps, and the tail at 32, 36 and 38.
    const std::uint32_t places[] = {0, 3, 7, 8, 21, 31, 32, 36, kIndices - 1};
    for (const bool wide : {false, true}) {
        for (const std::uint32_t stray : strays) {
            // Strays that do not fit in 16 bits are tried only with 32-bit indices.
            if (!wide && stray > 0xFFFF) continue;
            for (const std::uint32_t place : places) {
                std::vector<std::uint32_t> list(kIndices);
                // i * 7 % 4 cycles through 0 to 3, so every index is 2 to 5 before the stray is
                // placed.
                for (std::uint32_t i = 0; i < kIndices; ++i) list[i] = 2 + (i * 7) % 4;  // 2 to 5
                list[place] = stray;
                std::vector<std::uint16_t> narrow(list.begin(), list.end());
                // indices points at whichever list is in use, so both are mended below to keep the
                // two forms equal.
                const void* indices = wide ? static_cast<const void*>(list.data()) : narrow.data();
                EXPECT_EQ(d.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 2, 4, kIndices / 3, indices,
                                                   wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16, vertices, 20),
                          D3DERR_INVALIDCALL)
                    << (wide ? "32-bit" : "16-bit") << " stray " << stray << " at " << place;
                // Putting 5 back at the stray's place must make the same draw succeed, so the
                // failure came from that one index alone.
                list[place] = 5;
                narrow[place] = 5;
                EXPECT_EQ(d.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 2, 4, kIndices / 3, indices,
                                                   wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16, vertices, 20),
                          D3D_OK)
                    << (wide ? "32-bit" : "16-bit") << " mended at " << place;
            }
        }
    }
}

}  // namespace
}  // namespace gfx
