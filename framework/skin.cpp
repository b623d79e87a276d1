// Skin blocks of mesh geometry; see skin.h.
#include "framework/skin.h"

#include <cstring>

#include "framework/binary_reader.h"
#include "framework/binary_writer.h"
#include "framework/d3d9_resource.h"

namespace ZQ4 {

namespace {
constexpr std::uint32_t kWeightSize = 16;
// A bone is at least a length word and a matrix.
constexpr std::uint32_t kMinBoneSize = 4 + 64;
}  // namespace

Skin::~Skin() = default;

// Version and vertex count are ignored: the file's own count decides how many records are read;
// earlier weights and buffer are dropped first, so a failure leaves none.
bool Skin::LoadWeights(BinaryReader& r, std::uint32_t, std::uint32_t) {
    weights_.clear();
    weightBuffer_.reset();
    const std::uint32_t count = r.U32();
    if (count == 0) return r.Ok();
    // Refuses a count the remaining bytes cannot hold before anything is allocated.
    if (!r.Fits(count, kWeightSize)) return false;
    weights_.resize(count);
    for (SkinWeight& w : weights_) {
        std::uint8_t bytes[kWeightSize];
        if (!r.Bytes(bytes, kWeightSize)) return false;
        // Bytes 0-11 fill the three floats and 12-15 the bone indices, in file byte order.
        std::memcpy(w.weights, bytes, 12);
        std::memcpy(w.bones, bytes + 12, 4);
    }
    // Stride 16 equals sizeof(SkinWeight), so weights_ goes into the buffer in one copy.
    weightBuffer_ = CreateVertexBuffer(count * kWeightSize, kWeightSize);
    if (!weightBuffer_) {
        r.Fail();
        return false;
    }
    void* data = nullptr;
    // Offset 0 and size 0 lock the whole buffer.
    if (gfx::Failed(weightBuffer_->Get()->Lock(0, 0, &data, gfx::D3DLOCK_NOSYSLOCK)) || !data) {
        r.Fail();
        return false;
    }
    std::memcpy(data, weights_.data(), std::size_t{count} * kWeightSize);
    weightBuffer_->Get()->Unlock();
    return true;
}

bool Skin::Load(BinaryReader& r, std::uint32_t version, std::uint32_t vertexCount) {
    if (!LoadWeights(r, version, vertexCount)) return false;
    const std::uint32_t bones = r.U32();
    if (!r.Fits(bones, kMinBoneSize)) return false;
    boneNames_.resize(bones);
    boneMatrices_.resize(bones);
    // Stops at the first bad read; later bones keep empty names and default matrices, and Load
    // returns false.
    for (std::uint32_t i = 0; i < bones && r.Ok(); ++i) {
        boneNames_[i] = r.String();
        boneMatrices_[i] = r.Matrix();
    }
    return r.Ok();
}

bool Skin::SaveWeights(FileWriter& w, std::uint32_t vertexCount) const {
    if (!WriteU32(w, vertexCount)) return false;
    // Weights beyond vertexCount are not written, so the count word and the records always agree.
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        std::uint8_t bytes[kWeightSize] = {};
        if (i < weights_.size()) {
            std::memcpy(bytes, weights_[i].weights, 12);
            std::memcpy(bytes + 12, weights_[i].bones, 4);
        }
        if (!w.Write(bytes, kWeightSize)) return false;
    }
    return true;
}

bool Skin::Save(FileWriter& w, std::uint32_t vertexCount) const {
    if (!SaveWeights(w, vertexCount) || !WriteU32(w, GetBoneCount())) return false;
    for (std::uint32_t i = 0; i < GetBoneCount(); ++i)
        if (!WriteString(w, boneNames_[i]) || !WriteMatrix(w, boneMatrices_[i])) return false;
    return true;
}

bool Skin::IsUsable(std::uint32_t vertexCount) const {
    // All four indices of every vertex are checked, whatever its weights.
    if (weights_.size() != vertexCount || boneNames_.size() > kMaxSkinBones) return false;
    for (const SkinWeight& w : weights_)
        for (std::uint8_t b : w.bones)
            if (b >= boneNames_.size()) return false;
    return true;
}

}  // namespace ZQ4
