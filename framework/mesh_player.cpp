// The mesh player and its nodes; see mesh_player.h.
#include "framework/mesh_player.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/camera.h"
#include "framework/d3d9_device_context.h"
#include "framework/path_hash.h"
#include "framework/take_player.h"

namespace ZQ4 {

namespace {

// Indices into the BuiltinInputLayouts, BuiltinVertexShaders and BuiltinPixelShaders tables; plain
// and skinned nodes differ in layout and vertex shader and share pixel shader 1.
constexpr int kMeshLayout = 3, kSkinLayout = 4;
constexpr int kMeshVertexShader = 1, kSkinVertexShader = 4;
constexpr int kMeshPixelShader = 1;
// Each matrix takes 4 float4 registers: the view-projection uses 0 to 3, the node world 8 to 11,
// and the bone palette starts at 15, so 3 bones fill 15 to 26.
constexpr std::uint32_t kWorldRegister = 8, kBoneRegister = 15;

bool BeginsWith000(const MeshVertexNode* n) {
    // compare(0, 3, ...) does not throw on short names; a name such as "00" simply does not match.
    return n->meshNode->GetName().compare(0, 3, "000") == 0;
}

bool NameLess(const MeshVertexNode* a, const MeshVertexNode* b) {
    return a->meshNode->GetName() < b->meshNode->GetName();
}

}  // namespace

// --- nodes ----------------------------------------------------------------------------------------

MeshPlayerNode::~MeshPlayerNode() = default;

void MeshPlayerNode::UpdateWorld() {
    // Local first, then the parent's world (row vectors). The parent must already be updated;
    // UpdateNodes relies on parents having lower indices.
    world = parent ? MatrixMultiply(meshNode->GetLocalMatrix(), parent->world) : meshNode->GetLocalMatrix();
}

void MeshVertexNode::Draw(const MATRIX& parentMatrix, const VECTOR4& colour) {
    D3D9DeviceContext* ctx = g_DeviceContext.get();
    // With no context or device, the node is skipped without any error.
    if (!ctx || !ctx->GetDevice()) return;
    ctx->SetVertexShader(vertexShader);
    ctx->SetPixelShader(pixelShader);
    UploadConstants(*ctx->GetDevice(), parentMatrix, colour);
    DrawGeometry();
}

void MeshVertexNode::UploadConstants(gfx::Device& device, const MATRIX& parentMatrix, const VECTOR4& colour) {
    const MATRIX& viewProjection = CurrentViewProjection();
    // The node's world is followed by the caller's extra parent transform; the pixel shader gets
    // the colour in register 0.
    const MATRIX nodeWorld = MatrixMultiply(world, parentMatrix);
    device.SetVertexShaderConstantF(0, &viewProjection.m[0][0], 4);
    device.SetVertexShaderConstantF(kWorldRegister, &nodeWorld.m[0][0], 4);
    device.SetPixelShaderConstantF(0, &colour.x, 1);
}

void MeshVertexNode::DrawGeometry() {
    DrawSubsets(false);
}

// Streams go to slots 0 and 1, and the skin stream to slot 2 only for skinned nodes.
void MeshVertexNode::DrawSubsets(bool skinned) {
    D3D9DeviceContext* ctx = g_DeviceContext.get();
    if (!ctx || !ctx->GetDevice()) return;
    ctx->SetInputLayout(inputLayout);
    MeshVertex* geometry = meshNode->GetVertex();
    // Geometry without material names draws nothing, even when it has buffers.
    if (!geometry || geometry->GetMaterialNames().empty()) return;
    if (geometry->GetBuffers().empty() || !geometry->GetBuffers()[0] || !geometry->GetIndexBuffer()) return;
    gfx::Device& device = *ctx->GetDevice();
    geometry->BindIndices(device);
    geometry->BindStream(device, 0, 0);
    geometry->BindTexCoordStream(device, 1, 0);
    if (skinned) geometry->BindSkinStream(device, 2);
    const auto& subsets = geometry->GetSubsets();
    for (std::size_t s = 0; s < subsets.size(); ++s) {
        std::shared_ptr<gfx::BaseTexture> texture;
        // materials holds one entry per subset, from SetMesh; a missing or empty entry sets a null
        // texture on stage 0.
        if (s < materials.size() && materials[s]) {
            if (auto t = materials[s]->GetTexture()) texture = t->GetTexture();
        }
        ctx->SetTexture(0, texture);
        const MeshSubset& subset = subsets[s];
        device.DrawIndexedPrimitive(gfx::D3DPT_TRIANGLELIST, 0, subset.minIndex, subset.vertexCount,
                                    subset.startIndex, subset.primitiveCount);
    }
}

void SkinMeshNode::SetTakePlayer(const TakePlayer* takePlayer) {
    takePlayer_ = takePlayer;
    // Assumes meshNode is set and its geometry has a skin; SetMesh only creates this node under
    // those conditions.
    const Skin* skin = meshNode->GetVertex()->GetSkin();
    const std::uint32_t bones = skin->GetBoneCount();
    // -1 marks a bone with no take node; every palette entry starts as the identity.
    boneSources_.assign(bones, -1);
    palette_.assign(bones, MATRIX::Identity());
    if (!takePlayer || takePlayer->Takes().empty()) return;
    // Only the first take's node table is searched, and an index beyond the take player's current
    // node count is ignored.
    const auto& table = takePlayer->Takes().front().take->NodeTable();
    for (std::uint32_t i = 0; i < bones; ++i) {
        const auto it = table.find(skin->BoneNames()[i]);
        if (it != table.end() && it->second < takePlayer->GetNodeCount())
            boneSources_[i] = static_cast<std::int32_t>(it->second);
    }
}

void SkinMeshNode::UpdateWorld() {
    MeshPlayerNode::UpdateWorld();
    const auto& own = meshNode->GetVertex()->GetSkin()->BoneMatrices();
    for (std::size_t i = 0; i < palette_.size(); ++i) {
        const MATRIX* source = &own[i];
        // The take player may have rebuilt its nodes since; a node it no longer has falls back.
        if (boneSources_[i] >= 0 && takePlayer_) {
            if (const TakePlayerNode* node =
                    takePlayer_->GetNode(static_cast<std::uint32_t>(boneSources_[i])))
                source = &node->matrix;
        }
        // Each entry is the skin's own bone matrix times the chosen source. The no-alias form is
        // valid because palette_ is separate from both inputs.
        MatrixMultiplyNoAlias(palette_[i], own[i], *source);
    }
}

void SkinMeshNode::UploadConstants(gfx::Device& device, const MATRIX& parentMatrix, const VECTOR4& colour) {
    // The palette carries the bones to world space; the parent and camera follow.
    const MATRIX toClip = MatrixMultiply(parentMatrix, CurrentViewProjection());
    // The world matrix is not uploaded for skinned nodes; register 0 holds parent times
    // view-projection.
    device.SetVertexShaderConstantF(0, &toClip.m[0][0], 4);
    if (!palette_.empty())
        device.SetVertexShaderConstantF(kBoneRegister, &palette_[0].m[0][0],
                                        static_cast<std::uint32_t>(palette_.size()) * 4);
    device.SetPixelShaderConstantF(0, &colour.x, 1);
}

void SkinMeshNode::DrawGeometry() {
    DrawSubsets(true);
}

// --- player ---------------------------------------------------------------------------------------

MeshPlayer::MeshPlayer() = default;
MeshPlayer::~MeshPlayer() = default;

void MeshPlayer::Draw(const MATRIX& parent, const VECTOR4& colour) {
    // Draws in drawList_ order, which the sort functions below rearrange.
    for (MeshVertexNode* node : drawList_) node->Draw(parent, colour);
}

bool MeshPlayer::SetMesh(std::shared_ptr<_Mesh> mesh, const TakePlayer* takePlayer) {
    // The player needs at least the root; an empty ("ZQMS") mesh cannot be set.
    if (!mesh || mesh->GetNodeCount() == 0) return false;
    ClearMesh();
    mesh_ = std::move(mesh);
    const std::uint32_t count = mesh_->GetNodeCount();
    nodes_.reserve(count);
    // Sampled once here; later changes to CurrentShaderIndex do not reach nodes that already
    // exist.
    const int member = CurrentShaderIndex == 1 ? 1 : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        MeshNode* source = mesh_->GetNode(i);
        // The root (index 0) is always a plain node, even if it carries geometry.
        MeshVertex* geometry = i == 0 ? nullptr : source->GetVertex();
        std::unique_ptr<MeshPlayerNode> node;
        if (!geometry) {
            node = std::make_unique<MeshPlayerNode>();
        } else {
            std::unique_ptr<MeshVertexNode> drawn;
            // Skinned only when a take player is given and the geometry has a skin.
            if (takePlayer && geometry->GetSkin()) {
                auto skinned = std::make_unique<SkinMeshNode>();
                // meshNode must be set before SetTakePlayer, which reads the skin through it.
                skinned->meshNode = source;
                skinned->SetTakePlayer(takePlayer);
                skinned->inputLayout = BuiltinInputLayouts[kSkinLayout];
                skinned->SetVertexShader(BuiltinVertexShaders[kSkinVertexShader]);
                drawn = std::move(skinned);
            } else {
                drawn = std::make_unique<MeshVertexNode>();
                drawn->inputLayout = BuiltinInputLayouts[kMeshLayout];
                drawn->SetVertexShader(BuiltinVertexShaders[kMeshVertexShader]);
            }
            drawn->SetPixelShader(BuiltinPixelShaders[kMeshPixelShader][static_cast<std::size_t>(member)]);
            auto& own = source->Materials();
            // One entry per subset, using the subset's first material id. The aliasing constructor
            // shares ownership with mesh_, so the material lives as long as the mesh. An
            // out-of-range id leaves the entry null.
            for (const MeshSubset& subset : geometry->GetSubsets()) {
                std::shared_ptr<IMaterial> material;
                if (subset.materialCount > 0 && subset.materials[0] < own.size())
                    material = std::shared_ptr<IMaterial>(mesh_, &own[subset.materials[0]]);
                drawn->materials.push_back(std::move(material));
            }
            // drawList_ holds raw pointers owned by nodes_.
            drawList_.push_back(drawn.get());
            node = std::move(drawn);
        }
        node->meshNode = source;
        node->index = i;
        // Pre-order numbering means the parent's index is lower, so its player node already exists
        // in nodes_.
        if (i > 0) node->parent = nodes_[source->GetParent()->GetIndex()].get();
        nodes_.push_back(std::move(node));
    }
    return true;
}

void MeshPlayer::ClearMesh() {
    // Raw pointers are dropped first, then the nodes that point into the mesh, then the mesh
    // itself.
    drawList_.clear();
    nodes_.clear();
    mesh_.reset();
}

void MeshPlayer::UpdateNodes() {
    if (nodes_.empty()) return;
    // The root takes the player's world_, not its local matrix.
    nodes_[0]->world = world_;
    for (std::size_t i = 1; i < nodes_.size(); ++i) nodes_[i]->UpdateWorld();
}

MeshPlayerNode* MeshPlayer::FindNode(const std::string& name) {
    // Starts at 1, so the root is never found by name.
    for (std::size_t i = 1; i < nodes_.size(); ++i)
        if (nodes_[i]->meshNode->GetName() == name) return nodes_[i].get();
    return nullptr;
}

void MeshPlayer::SortVertexNodeByName() {
    std::sort(drawList_.begin(), drawList_.end(), NameLess);
}

std::vector<std::pair<float, MeshVertexNode*>> MeshPlayer::Depths(const MATRIX& viewProjection) const {
    std::vector<std::pair<float, MeshVertexNode*>> out;
    out.reserve(drawList_.size());
    for (MeshVertexNode* n : drawList_) {
        const MATRIX m = MatrixMultiply(n->world, viewProjection);
        // Depth is the clip-space z of the geometry's centre after the divide by w.
        float z = Vec3TransformCoord(n->meshNode->GetVertex()->GetCentre(), m).z;
        // NaN compares false both ways, which no sort may be given: it sorts as the nearest.
        if (std::isnan(z)) z = -std::numeric_limits<float>::infinity();
        out.emplace_back(z, n);
    }
    return out;
}

void MeshPlayer::SortVertexNodeByMatrix(const MATRIX& viewProjection) {
    // With only the root there is no drawn node to sort.
    if (nodes_.size() <= 1) return;
    auto depths = Depths(viewProjection);
    // Descending z is back to front, because clip z runs from 0 near to 1 far. std::sort is not
    // stable, so nodes at equal depth end up in unspecified order.
    std::sort(depths.begin(), depths.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < depths.size(); ++i) drawList_[i] = depths[i].second;
}

void MeshPlayer::SortVertexNodeByMatrixAndName(const MATRIX& viewProjection) {
    if (nodes_.size() <= 1) return;
    auto depths = Depths(viewProjection);
    // "000" nodes before the others and back to front among themselves: an ordering, unlike a
    // depth test applied to only one side.
    std::sort(depths.begin(), depths.end(), [](const auto& a, const auto& b) {
        const bool a0 = BeginsWith000(a.second), b0 = BeginsWith000(b.second);
        if (a0 != b0) return a0;
        return a0 && a.first > b.first;
    });
    for (std::size_t i = 0; i < depths.size(); ++i) drawList_[i] = depths[i].second;
    // rest points at the first node without "000", which is where the name sort begins.
    const auto rest = std::find_if(drawList_.begin(), drawList_.end(),
                                   [](const MeshVertexNode* n) { return !BeginsWith000(n); });
    std::sort(rest, drawList_.end(), NameLess);
}

void MeshPlayer::SetMaterialByName(const char* path, std::shared_ptr<IMaterial> material) {
    const std::uint32_t hash = HashFilePath(path);
    // 0 is also the hash of names too long to hash; no path means no match.
    if (hash == 0) return;
    for (MeshVertexNode* node : drawList_) {
        for (const std::string& name : node->meshNode->GetVertex()->GetMaterialNames()) {
            // Matching is by hash, not by string. A node that matches on any name gets the
            // material on every subset, and break skips its remaining names.
            if (HashFilePath(name.c_str()) != hash) continue;
            std::fill(node->materials.begin(), node->materials.end(), material);
            break;
        }
    }
}

}  // namespace ZQ4
