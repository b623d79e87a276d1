// ZQ4::Skin: the bone weights of a skinned mesh geometry (three blend weights and four bone
// indices per vertex, kept in memory and in a vertex buffer of stride 16) and its named bones,
// each with a matrix.
//
// Threads: loaded on any thread with its mesh, then only read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/d3d9_texture.h"
#include "framework/maths.h"

namespace ZQ4 {

class BinaryReader;
class FileWriter;

// The skinning shader's palette holds 40 bones.
constexpr std::uint32_t kMaxSkinBones = 40;

struct SkinWeight {
    float weights[3];
    std::uint8_t bones[4];
};
static_assert(sizeof(SkinWeight) == 16);

class Skin {
public:
    virtual ~Skin();

    // The weights, then u32 bone count and per bone a name and a 64-byte matrix. False on a
    // short read or when the weight buffer cannot be made.
    virtual bool Load(BinaryReader& reader, std::uint32_t version, std::uint32_t vertexCount);
    // u32 weight count w (the file's, not the vertex count), then w records; 0 reads nothing more.
    virtual bool LoadWeights(BinaryReader& reader, std::uint32_t version, std::uint32_t vertexCount);

    // The layout Load reads, with vertexCount weight records (zero records where the skin has
    // fewer), then the bones.
    virtual bool Save(FileWriter& writer, std::uint32_t vertexCount) const;
    virtual bool SaveWeights(FileWriter& writer, std::uint32_t vertexCount) const;

    // Whether a draw can skin with it: one weight per vertex, at most kMaxSkinBones bones and
    // every bone index below the bone count (anything else would read outside the weight buffer
    // or the palette).
    bool IsUsable(std::uint32_t vertexCount) const;

    const std::vector<SkinWeight>& Weights() const { return weights_; }
    const std::shared_ptr<D3D9VertexBuffer>& WeightBuffer() const { return weightBuffer_; }
    std::uint32_t GetBoneCount() const { return static_cast<std::uint32_t>(boneNames_.size()); }
    const std::vector<std::string>& BoneNames() const { return boneNames_; }
    const std::vector<MATRIX>& BoneMatrices() const { return boneMatrices_; }

private:
    std::vector<SkinWeight> weights_;
    std::shared_ptr<D3D9VertexBuffer> weightBuffer_;
    std::vector<MATRIX> boneMatrices_;
    std::vector<std::string> boneNames_;
};

}  // namespace ZQ4
