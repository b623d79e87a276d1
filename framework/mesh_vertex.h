// ZQ4::MeshVertex: the geometry of one mesh node: an index buffer (16-bit, or 32-bit when the list
// holds more than 65535 indices), the positions and further vertex arrays in vertex buffers, the
// node's material file names, its draw subsets and an optional skin. The binding operations put
// its buffers on device streams for a draw.
//
// Threads: loaded on any thread (the graphics layer queues the uploads); bound on the GL thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/d3d9_texture.h"
#include "framework/maths.h"
#include "framework/skin.h"
#include "platform/gfx/device.h"

namespace ZQ4 {

class BinaryReader;

// What can feed the input assembler of a draw: indices and numbered streams.
class ID3D9InputAssemblerBuffer {
public:
    virtual ~ID3D9InputAssemblerBuffer();
    virtual void BindIndices(gfx::Device& device) = 0;
    virtual void BindStream(gfx::Device& device, std::uint32_t stream, std::uint32_t i) = 0;
    virtual void BindVectorStream(gfx::Device& device, std::uint32_t stream, std::uint32_t i) = 0;
    virtual void BindSkinStream(gfx::Device& device, std::uint32_t stream) = 0;
    virtual void BindExtraVectorStream(gfx::Device& device, std::uint32_t stream, std::uint32_t i) = 0;
    virtual void BindTexCoordStream(gfx::Device& device, std::uint32_t stream, std::uint32_t i) = 0;
};

// One draw call's range. Only the first material index is drawn with; a file that lists more
// than four keeps the first four.
struct MeshSubset {
    std::uint32_t startIndex = 0;
    std::uint32_t minIndex = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t primitiveCount = 0;
    std::uint32_t materialCount = 0;  // 0 to 4
    std::uint32_t materials[4] = {};
};

class MeshVertex : public ID3D9InputAssemblerBuffer {
public:
    ~MeshVertex() override;

    // An empty stream (or no indices) where the buffer is missing.
    void BindIndices(gfx::Device& device) override;
    // Buffer-list entry i (entry 0: the positions).
    void BindStream(gfx::Device& device, std::uint32_t stream, std::uint32_t i) override;
    void BindVectorStream(gfx::Device& device, std::uint32_t stream, std::uint32_t i) override;
    void BindSkinStream(gfx::Device& device, std::uint32_t stream) override;
    void BindExtraVectorStream(gfx::Device& device, std::uint32_t stream, std::uint32_t i) override;
    void BindTexCoordStream(gfx::Device& device, std::uint32_t stream, std::uint32_t i) override;

    // The whole geometry block. False on a short read, on an index outside the vertices, on a
    // subset outside the buffers, or when a buffer cannot be made. A skin that cannot be drawn
    // (weights not one per vertex, over 40 bones, a bone index outside the bones) is read and
    // dropped.
    virtual bool Load(BinaryReader& reader, std::uint32_t version);
    virtual bool LoadGeometry(BinaryReader& reader, std::uint32_t version);
    virtual bool LoadSubsets(BinaryReader& reader, std::uint32_t version);

    std::uint8_t GetFlag() const { return flag_; }
    const VECTOR3& GetCentre() const { return centre_; }
    std::uint32_t GetIndexCount() const { return indexCount_; }
    std::uint32_t GetVertexCount() const { return vertexCount_; }
    const std::shared_ptr<D3D9IndexBuffer>& GetIndexBuffer() const { return indexBuffer_; }
    // Entry 0 the positions (empty without vertices), then the arrays of the first kind, the
    // texture coordinates and the arrays of the second kind.
    const std::vector<std::shared_ptr<D3D9VertexBuffer>>& GetBuffers() const { return buffers_; }
    std::uint32_t GetVectorCount() const { return vectorCount_; }
    std::uint32_t GetTexCoordCount() const { return texCoordCount_; }
    std::uint32_t GetExtraVectorCount() const { return extraVectorCount_; }
    // Each stored with ".mat" appended.
    const std::vector<std::string>& GetMaterialNames() const { return materialNames_; }
    const std::vector<MeshSubset>& GetSubsets() const { return subsets_; }
    // Null without a skin, or when the file's skin cannot be drawn.
    const Skin* GetSkin() const { return skin_.get(); }

private:
    void BindEntry(gfx::Device& device, std::uint32_t stream, std::uint32_t entry);
    bool ReadArray(BinaryReader& r, std::uint32_t stride,
                   std::vector<std::shared_ptr<D3D9VertexBuffer>>& into);

    std::uint8_t flag_ = 0;
    VECTOR3 unused_[2]{};
    VECTOR3 centre_{};
    std::uint32_t unusedValue_ = 0;
    std::uint32_t indexCount_ = 0;
    std::uint32_t maxIndex_ = 0;
    std::shared_ptr<D3D9IndexBuffer> indexBuffer_;
    std::uint32_t vertexCount_ = 0;
    std::vector<std::shared_ptr<D3D9VertexBuffer>> buffers_;
    std::uint32_t vectorFirst_ = 0, vectorCount_ = 0;
    std::uint32_t texCoordFirst_ = 0, texCoordCount_ = 0;
    std::uint32_t extraVectorFirst_ = 0, extraVectorCount_ = 0;
    std::vector<std::string> materialNames_;
    std::vector<MeshSubset> subsets_;
    std::uint32_t hasSkin_ = 0;
    std::unique_ptr<Skin> skin_;
    std::uint32_t finalValue_ = 0;
};

}  // namespace ZQ4
