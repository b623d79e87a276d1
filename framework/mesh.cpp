// Mesh files; see mesh.h.
//
//   u32 version (17), or "ZQMS" for an empty mesh
//   root: u32, u8, string, 17 bytes, 17 bytes, string, name, matrix, u32 attribute, u32
//   children of a node: i32 count (0 or less: none), then per child its record and its children
//   node record: u32 kind, u8, 5 bytes, 5 bytes, string, [geometry when kind is 2], name, matrix,
//                u32 attribute, u32
//
// The tree is read with an explicit stack, so a deeply nested file cannot exhaust the thread's.
#include "framework/mesh.h"

#include <boost/pool/singleton_pool.hpp>
#include <cstring>

#include "framework/binary_reader.h"
#include "framework/binary_writer.h"
#include "framework/package_reader.h"
#include "framework/package_reader_source.h"

namespace ZQ4 {

namespace {

struct MeshNodePoolTag {};
using MeshNodePool = boost::singleton_pool<MeshNodePoolTag, sizeof(MeshNode)>;

constexpr std::uint32_t kGeometryKind = 2;

}  // namespace

void* MeshNode::operator new(std::size_t size) {
    if (size != sizeof(MeshNode)) return ::operator new(size);
    void* p = MeshNodePool::malloc();
    if (!p) throw std::bad_alloc();
    return p;
}

void MeshNode::operator delete(void* p) {
    if (p) MeshNodePool::ordered_free(p);
}

MeshNode::~MeshNode() = default;

bool MeshNode::Load(BinaryReader& r, std::uint32_t version, bool loadMaterials) {
    const std::uint32_t kind = r.U32();
    r.Skip(1 + 5 + 5);
    r.String();
    if (!r.Ok()) return false;
    if (kind == kGeometryKind) {
        vertex_ = std::make_unique<MeshVertex>();
        if (!vertex_->Load(r, version)) return false;
        materials_.resize(vertex_->GetMaterialNames().size());
        for (std::size_t i = 0; i < materials_.size() && loadMaterials; ++i) {
            if (materials_[i].Load(vertex_->GetMaterialNames()[i].c_str()))
                materials_[i].ResolveTextures(nullptr);
        }
    }
    name_ = r.String();
    local_ = r.Matrix();
    if (version >= 12) attribute_ = r.U32();
    if (version >= 14) r.U32();
    return r.Ok();
}

bool MeshNode::Save(FileWriter& w) const {
    return WriteU32(w, attribute_) && WriteString(w, name_) && WriteMatrix(w, local_);
}

_Mesh::~_Mesh() = default;

bool _Mesh::Save(const char* path) {
    AtomicFileWriter writer;
    if (path == nullptr || !writer.Open(path)) return false;
    return WriteU32(writer, 0) && WriteU32(writer, 0) && writer.Commit();
}

std::shared_ptr<_Mesh> LoadMesh(const char* path) {
    auto mesh = std::make_shared<_Mesh>();
    if (!mesh->Load(path)) return nullptr;
    return mesh;
}

bool _Mesh::Load(const char* path) {
    nodes_.clear();
    return LoadPackagedFile(path, "mesh", [&](ByteSource& source) { return Load(source); });
}

bool _Mesh::LoadRoot(BinaryReader& r) {
    auto root = std::make_unique<MeshNode>();
    r.U32();
    r.U8();
    r.String();
    r.Skip(17 + 17);
    r.String();
    root->name_ = r.String();
    root->local_ = r.Matrix();
    root->attribute_ = r.U32();
    r.U32();
    if (!r.Ok()) return false;
    nodes_.push_back(std::move(root));
    return true;
}

bool _Mesh::Load(ByteSource& source, bool loadMaterials) {
    nodes_.clear();
    BinaryReader r(source);
    std::uint8_t magic[4];
    if (!r.Bytes(magic, 4)) return false;
    if (std::memcmp(magic, "ZQMS", 4) == 0) return true;
    const std::uint32_t version = LoadU32(magic);
    if (version != kVersion || !LoadRoot(r)) return false;

    ReadNodeTree(r, [&](std::uint32_t parent) -> std::optional<std::uint32_t> {
        auto node = std::make_unique<MeshNode>();
        if (!node->Load(r, version, loadMaterials)) return std::nullopt;
        node->index_ = static_cast<std::uint32_t>(nodes_.size());
        node->SetParent(nodes_[parent].get());
        nodes_.push_back(std::move(node));
        return nodes_.back()->index_;
    });
    if (!r.Ok()) {
        nodes_.clear();
        return false;
    }
    return true;
}

}  // namespace ZQ4
