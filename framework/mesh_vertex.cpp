// Geometry blocks of mesh files; see mesh_vertex.h.
//
//   u8 flag, 3 x vec3 (the third is the centre), u32
//   u32 n, n indices (u32 when n > 65535, else u16); u32 v, v x vec3 positions
//   u32 h, h x 12 bytes skipped
//   u32 m, m material names
//   u32 s, s x {start, min index, vertex count, primitive count, u32 k, k material indices}
//   u32 w, w x three arrays, each a u32 flag and, when it is set, v x 12 / 8 / 12 bytes
//   u32 has-skin, the skin block when set; u32 final
//
// Bytes go straight from the file into locked buffers.
#include "framework/mesh_vertex.h"

#include <algorithm>
#include <cstring>

#include "framework/binary_reader.h"
#include "framework/d3d9_resource.h"

namespace ZQ4 {

namespace {

// Above this many indices the list is stored with 32-bit indices, so 65536 indices take 262144
// bytes instead of 131072.
constexpr std::uint32_t kWideIndexThreshold = 65535;
constexpr std::uint32_t kPositionStride = 12;
constexpr std::uint32_t kVectorStride = 12;
constexpr std::uint32_t kTexCoordStride = 8;
// Five u32 fields (start, min index, vertex count, primitive count, k) give the least bytes one
// subset can take, so Fits can reject a count the remaining bytes could never hold before the
// vector is resized.
constexpr std::uint32_t kSubsetMinSize = 20;
// Three u32 presence flags are the least bytes one array set can take.
constexpr std::uint32_t kArraySetMinSize = 12;

// Reads size bytes into a new buffer under one lock. Null (and the reader failed) when the bytes
// are not there or no buffer can be made.
template <typename Buffer, typename Make>
std::shared_ptr<Buffer> ReadIntoBuffer(BinaryReader& r, std::uint32_t size, Make make,
                                       void (*inspect)(void*, void*), void* context) {
    // Checks the bytes are present before any buffer is created or locked.
    if (!r.Fits(size, 1)) return nullptr;
    std::shared_ptr<Buffer> buffer = make();
    void* data = nullptr;
    if (!buffer || gfx::Failed(buffer->Get()->Lock(0, 0, &data, gfx::D3DLOCK_NOSYSLOCK)) || !data) {
        r.Fail();
        return nullptr;
    }
    r.Bytes(data, size);
    // Runs only after a complete read, while the lock still exposes the bytes, so the scan sees
    // exactly what was uploaded.
    if (r.Ok() && inspect) inspect(data, context);
    buffer->Get()->Unlock();
    // A read that failed mid-copy drops the buffer, so the caller never holds a partly filled one.
    return r.Ok() ? buffer : nullptr;
}

// Filled in by ScanIndices through the inspect callback: count and wide go in, max comes out.
struct IndexScan {
    std::uint32_t count;
    bool wide;
    std::uint32_t max;
};

// Reads each index at the width the file uses and keeps the largest; with count 0 the result is 0.
void ScanIndices(void* data, void* context) {
    auto& scan = *static_cast<IndexScan*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t max = 0;
    for (std::uint32_t i = 0; i < scan.count; ++i)
        max = std::max(max, scan.wide ? LoadU32(bytes + i * 4) : std::uint32_t{LoadU16(bytes + i * 2)});
    scan.max = max;
}

}  // namespace

ID3D9InputAssemblerBuffer::~ID3D9InputAssemblerBuffer() = default;
MeshVertex::~MeshVertex() = default;

bool MeshVertex::Load(BinaryReader& r, std::uint32_t version) {
    flag_ = r.U8();
    unused_[0] = r.Vector3();
    unused_[1] = r.Vector3();
    centre_ = r.Vector3();
    unusedValue_ = r.U32();
    if (!LoadGeometry(r, version)) return false;

    const std::uint32_t skipped = r.U32();
    // The skip length is computed in 64 bits: 0x20000000 entries times 12 would wrap in 32 bits.
    if (!r.Fits(skipped, 12)) return false;
    r.Skip(std::uint64_t{skipped} * 12);

    const std::uint32_t materials = r.U32();
    // Checks the count against the remaining bytes at four per name, so a huge count fails instead
    // of allocating.
    if (!r.Fits(materials, 4)) return false;
    materialNames_.resize(materials);
    for (std::string& name : materialNames_) name = r.String() + ".mat";

    if (!LoadSubsets(r, version)) return false;

    const std::uint32_t sets = r.U32();
    if (!r.Fits(sets, kArraySetMinSize)) return false;
    std::vector<std::shared_ptr<D3D9VertexBuffer>> vectors, texCoords, extras;
    // Stops at the first failed read; a single check after the loop catches any failure in any of
    // the three arrays.
    for (std::uint32_t i = 0; i < sets && r.Ok(); ++i) {
        if (r.U32() != 0) ReadArray(r, kVectorStride, vectors);
        if (r.U32() != 0) ReadArray(r, kTexCoordStride, texCoords);
        if (r.U32() != 0) ReadArray(r, kVectorStride, extras);
    }
    if (!r.Ok()) return false;
    // Places each group after the buffers already in the list and records where it starts.
    // Example: two vector arrays, one texture-coordinate array and no extras give [positions, v0,
    // v1, t0]: vectors 1/2, texCoords 3/1, extras 4/0.
    auto append = [this](std::vector<std::shared_ptr<D3D9VertexBuffer>>& group, std::uint32_t& first,
                         std::uint32_t& count) {
        first = static_cast<std::uint32_t>(buffers_.size());
        count = static_cast<std::uint32_t>(group.size());
        buffers_.insert(buffers_.end(), group.begin(), group.end());
    };
    append(vectors, vectorFirst_, vectorCount_);
    append(texCoords, texCoordFirst_, texCoordCount_);
    append(extras, extraVectorFirst_, extraVectorCount_);

    hasSkin_ = r.U32();
    if (hasSkin_ != 0) {
        skin_ = std::make_unique<Skin>();
        if (!skin_->Load(r, version, vertexCount_)) return false;
        // A skin that cannot be drawn is still read to its end, so the reader stays aligned for
        // the final value.
        if (!skin_->IsUsable(vertexCount_)) skin_.reset();
    }
    finalValue_ = r.U32();
    return r.Ok();
}

bool MeshVertex::LoadGeometry(BinaryReader& r, std::uint32_t) {
    indexCount_ = r.U32();
    if (!r.Ok()) return false;
    // With no indices the scan stays at max 0 and no index buffer is made.
    IndexScan scan{indexCount_, indexCount_ > kWideIndexThreshold, 0};
    if (indexCount_ > 0) {
        const std::uint32_t width = scan.wide ? 4 : 2;
        if (!r.Fits(indexCount_, width)) return false;
        const std::uint32_t size = indexCount_ * width;
        const auto format = scan.wide ? gfx::D3DFMT_INDEX32 : gfx::D3DFMT_INDEX16;
        indexBuffer_ = ReadIntoBuffer<D3D9IndexBuffer>(
            r, size, [&] { return CreateIndexBuffer(size, format); }, ScanIndices, &scan);
        if (!indexBuffer_) return false;
    }
    maxIndex_ = scan.max;

    vertexCount_ = r.U32();
    // Resets the list to a single entry so entry 0 is always the positions, even when there are no
    // vertices.
    buffers_.assign(1, nullptr);
    if (!r.Ok()) return false;
    // Every index must name a vertex, or draws would read outside the buffers.
    if (indexCount_ > 0 && maxIndex_ >= vertexCount_) {
        // Marks the reader failed so the caller and later reads see the rejection.
        r.Fail();
        return false;
    }
    if (vertexCount_ > 0) {
        if (!r.Fits(vertexCount_, kPositionStride)) return false;
        const std::uint32_t size = vertexCount_ * kPositionStride;
        buffers_[0] = ReadIntoBuffer<D3D9VertexBuffer>(
            r, size, [&] { return CreateVertexBuffer(size, kPositionStride); }, nullptr, nullptr);
        if (!buffers_[0]) return false;
    }
    return true;
}

bool MeshVertex::LoadSubsets(BinaryReader& r, std::uint32_t) {
    const std::uint32_t count = r.U32();
    if (!r.Fits(count, kSubsetMinSize)) return false;
    subsets_.resize(count);
    for (MeshSubset& s : subsets_) {
        s.startIndex = r.U32();
        s.minIndex = r.U32();
        s.vertexCount = r.U32();
        s.primitiveCount = r.U32();
        const std::uint32_t k = r.U32();
        if (!r.Fits(k, 4)) return false;
        // Keeps at most four material indices and skips the rest: k = 6 reads 4 and skips 8 bytes.
        s.materialCount = std::min<std::uint32_t>(k, 4);
        for (std::uint32_t i = 0; i < s.materialCount; ++i) s.materials[i] = r.U32();
        r.Skip(std::uint64_t{k - s.materialCount} * 4);
        if (!r.Ok()) return false;
        // A subset draws primitiveCount triangles from startIndex over its vertex range.
        const bool inIndices =
            std::uint64_t{s.startIndex} + std::uint64_t{s.primitiveCount} * 3 <= indexCount_;
        const bool inVertices = std::uint64_t{s.minIndex} + s.vertexCount <= vertexCount_;
        if (!inIndices || !inVertices) {
            r.Fail();
            return false;
        }
    }
    return true;
}

bool MeshVertex::ReadArray(BinaryReader& r, std::uint32_t stride,
                           std::vector<std::shared_ptr<D3D9VertexBuffer>>& into) {
    // With no vertices a null entry is pushed and nothing is read, so each set flag still adds
    // exactly one entry to its group.
    if (vertexCount_ == 0) {
        into.push_back(nullptr);
        return r.Ok();
    }
    if (!r.Fits(vertexCount_, stride)) return false;
    const std::uint32_t size = vertexCount_ * stride;
    auto buffer = ReadIntoBuffer<D3D9VertexBuffer>(
        r, size, [&] { return CreateVertexBuffer(size, stride); }, nullptr, nullptr);
    into.push_back(buffer);
    return buffer != nullptr;
}

void MeshVertex::BindIndices(gfx::Device& device) {
    device.SetIndices(indexBuffer_ ? indexBuffer_->Get() : nullptr);
}

void MeshVertex::BindEntry(gfx::Device& device, std::uint32_t stream, std::uint32_t entry) {
    // An entry past the list, including the ~0u the callers pass for an index beyond a group,
    // unbinds the stream.
    const D3D9VertexBuffer* b = entry < buffers_.size() ? buffers_[entry].get() : nullptr;
    if (b)
        device.SetStreamSource(stream, b->Get(), 0, b->GetStride());
    else
        device.SetStreamSource(stream, nullptr, 0, 0);
}

void MeshVertex::BindStream(gfx::Device& device, std::uint32_t stream, std::uint32_t i) {
    BindEntry(device, stream, i);
}
void MeshVertex::BindVectorStream(gfx::Device& device, std::uint32_t stream, std::uint32_t i) {
    // The index is relative to the vector group; one at or beyond the group's count becomes ~0u
    // and unbinds.
    BindEntry(device, stream, i < vectorCount_ ? vectorFirst_ + i : ~0u);
}
void MeshVertex::BindTexCoordStream(gfx::Device& device, std::uint32_t stream, std::uint32_t i) {
    BindEntry(device, stream, i < texCoordCount_ ? texCoordFirst_ + i : ~0u);
}
void MeshVertex::BindExtraVectorStream(gfx::Device& device, std::uint32_t stream, std::uint32_t i) {
    BindEntry(device, stream, i < extraVectorCount_ ? extraVectorFirst_ + i : ~0u);
}
void MeshVertex::BindSkinStream(gfx::Device& device, std::uint32_t stream) {
    // With no skin, or a skin without a weight buffer, the stream is unbound.
    const D3D9VertexBuffer* b = skin_ ? skin_->WeightBuffer().get() : nullptr;
    if (b)
        device.SetStreamSource(stream, b->Get(), 0, b->GetStride());
    else
        device.SetStreamSource(stream, nullptr, 0, 0);
}

}  // namespace ZQ4
