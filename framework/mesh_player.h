// ZQ4::MeshPlayer: the drawable instance of a mesh. It mirrors the mesh's node tree with player
// nodes that keep world matrices, draws the nodes with geometry subset by subset with their
// materials' first textures, and with a take player drives skinned nodes from the take player's
// node matrices.
//
// Draws upload their constants: view-projection of the current camera in vertex c0-c3, node world
// x parent in c8-c11 (skinned: parent x view-projection in c0-c3 and the bone palette from c15),
// and the colour in pixel c0.
//
// Threads: game thread only (set-up and updates in the update step, drawing in the render step).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/d3d9_shader.h"
#include "framework/material.h"
#include "framework/mesh.h"
#include "framework/primitive.h"

namespace ZQ4 {

class TakePlayer;

class alignas(16) MeshPlayerNode {
public:
    virtual ~MeshPlayerNode();
    // world = local matrix x parent's world.
    virtual void UpdateWorld();

    MATRIX world = MATRIX::Identity();
    MeshNode* meshNode = nullptr;
    MeshPlayerNode* parent = nullptr;
    std::uint32_t index = 0;
};

class MeshVertexNode : public MeshPlayerNode {
public:
    // Binds the shaders through the device context (an empty one unbinds), uploads the
    // constants and draws the geometry.
    virtual void Draw(const MATRIX& parentMatrix, const VECTOR4& colour);
    // Layout, indices, positions (stream 0), first texture coordinates (stream 1), then one
    // indexed triangle list per subset with its material's texture on stage 0. Nothing for
    // geometry without material names or positions.
    virtual void DrawGeometry();
    virtual void SetVertexShader(std::shared_ptr<D3D9VertexShader> shader) {
        vertexShader = std::move(shader);
    }
    virtual void SetPixelShader(std::shared_ptr<D3D9PixelShader> shader) { pixelShader = std::move(shader); }

    std::shared_ptr<D3D9InputLayout> inputLayout;
    std::shared_ptr<D3D9VertexShader> vertexShader;
    std::shared_ptr<D3D9PixelShader> pixelShader;
    // One per subset; empty draws untextured.
    std::vector<std::shared_ptr<IMaterial>> materials;

protected:
    virtual void UploadConstants(gfx::Device& device, const MATRIX& parentMatrix, const VECTOR4& colour);
    void DrawSubsets(bool skinned);
};

class SkinMeshNode final : public MeshVertexNode {
public:
    // Bone i follows the take player's node of the same name (in its first take's node table);
    // a bone the take lacks keeps the skin's own matrix as its source.
    void SetTakePlayer(const TakePlayer* takePlayer);
    // world as a plain node, then palette[i] = skin bone matrix i x bone source i.
    void UpdateWorld() override;
    void DrawGeometry() override;

    const std::vector<MATRIX>& Palette() const { return palette_; }

protected:
    void UploadConstants(gfx::Device& device, const MATRIX& parentMatrix, const VECTOR4& colour) override;

private:
    const TakePlayer* takePlayer_ = nullptr;
    // Take player node index per bone, or -1: the skin's own matrix.
    std::vector<std::int32_t> boneSources_;
    std::vector<MATRIX> palette_;
};

class MeshPlayer : public Primitive {
public:
    MeshPlayer();
    ~MeshPlayer() override;

    // Each node of the draw list in order.
    void Draw(const MATRIX& parent, const VECTOR4& colour) override;

    // Builds the player nodes: skinned nodes where the geometry has a skin and a take player is
    // given, else vertex nodes for geometry and plain nodes for the rest. False (the player stays
    // empty) for no mesh or a mesh without nodes.
    virtual bool SetMesh(std::shared_ptr<_Mesh> mesh, const TakePlayer* takePlayer);
    virtual void ClearMesh();
    // The root's world becomes the player's world matrix; the other nodes follow in index order.
    virtual void UpdateNodes();
    // The first node from index 1 on with exactly that name; never the root.
    virtual MeshPlayerNode* FindNode(const std::string& name);
    virtual void SortVertexNodeByName();
    // Back to front by the depth of each geometry's centre through world x viewProjection.
    virtual void SortVertexNodeByMatrix(const MATRIX& viewProjection);
    // Nodes named "000..." first, back to front; then the others by name.
    virtual void SortVertexNodeByMatrixAndName(const MATRIX& viewProjection);
    // Every node with a material file whose path hash equals the path's (a leading "./" or ".\"
    // ignored) draws all its subsets with the given material (or none) from then on.
    virtual void SetMaterialByName(const char* path, std::shared_ptr<IMaterial> material);

    std::uint32_t GetNodeCount() const { return static_cast<std::uint32_t>(nodes_.size()); }
    MeshPlayerNode* GetNode(std::uint32_t i) const { return i < nodes_.size() ? nodes_[i].get() : nullptr; }
    const std::vector<MeshVertexNode*>& DrawList() const { return drawList_; }
    const std::shared_ptr<_Mesh>& GetMesh() const { return mesh_; }

private:
    std::vector<std::pair<float, MeshVertexNode*>> Depths(const MATRIX& viewProjection) const;

    std::shared_ptr<_Mesh> mesh_;
    std::vector<std::unique_ptr<MeshPlayerNode>> nodes_;
    std::vector<MeshVertexNode*> drawList_;
};

}  // namespace ZQ4
