// ZQ4::_Mesh: a mesh file's tree of named nodes, each with a local matrix, some carrying geometry
// (ZQ4::MeshVertex) and the materials it names. Nodes are numbered in depth-first pre-order, the
// root 0, a node before its children, children in file order. A mesh is immutable once loaded
// and shared by the players that draw it.
//
// Threads: loaded on any thread (3D animation sets load on background workers); then only read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/material.h"
#include "framework/maths.h"
#include "framework/mesh_vertex.h"

namespace ZQ4 {

class BinaryReader;
class ByteSource;
class FileWriter;

class MeshNode {
public:
    // Nodes come from one process-wide pool of fixed-size blocks that grows by 32 blocks, then by
    // twice as many each time, and takes freed blocks back in address order.
    static void* operator new(std::size_t size);
    static void operator delete(void* p);

    MeshNode() = default;
    virtual ~MeshNode();
    MeshNode(const MeshNode&) = delete;
    MeshNode& operator=(const MeshNode&) = delete;

    // The record after the child count: kind (2 = geometry follows), skipped fields, the geometry
    // with its materials, name, local matrix, attribute. False on a short or malformed record.
    virtual bool Load(BinaryReader& reader, std::uint32_t version, bool loadMaterials);
    // The attribute, the name and the local matrix (not the layout Load reads).
    virtual bool Save(FileWriter& writer) const;
    virtual void SetParent(MeshNode* parent) { parent_ = parent; }

    const MATRIX& GetLocalMatrix() const { return local_; }
    std::uint32_t GetIndex() const { return index_; }
    MeshNode* GetParent() const { return parent_; }
    std::uint32_t GetAttribute() const { return attribute_; }
    const std::string& GetName() const { return name_; }
    MeshVertex* GetVertex() const { return vertex_.get(); }
    // One per material name of the geometry, in order; a material that failed to load is empty.
    std::vector<Material>& Materials() { return materials_; }
    const std::vector<Material>& Materials() const { return materials_; }

private:
    friend class _Mesh;

    MATRIX local_ = MATRIX::Identity();
    std::uint32_t index_ = 0;
    MeshNode* parent_ = nullptr;
    std::uint32_t attribute_ = 0;
    std::string name_;
    std::unique_ptr<MeshVertex> vertex_;
    std::vector<Material> materials_;
};

class _Mesh {
public:
    static constexpr std::uint32_t kVersion = 17;

    _Mesh() = default;
    virtual ~_Mesh();
    _Mesh(const _Mesh&) = delete;
    _Mesh& operator=(const _Mesh&) = delete;

    // Through a package reader on the global set. A file that begins with "ZQMS" is an empty mesh
    // (true, no nodes). False when the file cannot be opened, its version is not 17, or it is
    // short or malformed; the mesh is then empty.
    virtual bool Load(const char* path);
    // Creates the file and writes two zero words; meshes are authored with the tools' writers.
    virtual bool Save(const char* path);
    // The same from any source; loadMaterials false leaves every material empty (no file opens).
    bool Load(ByteSource& source, bool loadMaterials = true);

    std::uint32_t GetNodeCount() const { return static_cast<std::uint32_t>(nodes_.size()); }
    MeshNode* GetNode(std::uint32_t i) const { return i < nodes_.size() ? nodes_[i].get() : nullptr; }

private:
    bool LoadRoot(BinaryReader& r);
    std::vector<std::unique_ptr<MeshNode>> nodes_;
};

// A new mesh loaded from path; empty when the load fails.
std::shared_ptr<_Mesh> LoadMesh(const char* path);

}  // namespace ZQ4
