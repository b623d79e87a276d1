// Resource references: what names the file behind a resource and holds what was loaded from it.
//   Act::ResourceInfo         identity and file path, with the shared path resolution
//   Act::TextureResourceInfo  a texture through the graphics back end, with its Base64 text form
//   Act::IFSResourceInfo      a mesh's vertex and index lists, stored in the act file itself
//
// Stored form of a reference: the schema and values of its property block ("resourceID" u32,
// "stFilePath", "stFileExt") with no flag byte in front, then (mesh only) u32 vertex count, the
// vertices (three 32-bit values each), u32 index count, the indices (u32 each). The path is
// written resolved (absolute, "/" separators). Readers accept any version.
//
// Threads: the game thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "act/content/graphics.h"
#include "act/core/binder.h"
#include "act/core/serializable.h"

namespace Act {

class ResourceInfo : public BaseSerializable {
public:
    // Loads what the reference names; the base path is the act's folder (null: none).
    virtual bool Load(const char* basePath, bool reload) = 0;
    virtual bool Unload() = 0;
    // A path with a drive ("X:...") or a leading "/" is absolute and stays. Otherwise, with a
    // non-empty base path, it becomes base + "/" + path; without one it becomes absolute below the
    // program folder ("." and ".." segments resolved). Last, every "\" becomes "/".
    virtual void ResolvePath(const char* basePath);

    std::uint32_t resourceID = 0;
    std::string stFilePath;
    std::string stFileExt;

protected:
    // "resourceID" (u32), "stFilePath", "stFileExt": the properties of every reference.
    template <class C>
    static void AddInfoProperties(TMemBinder<C>& table) {
        table.template AddProperty<std::uint32_t>("resourceID", &C::resourceID);
        table.template AddProperty<std::string>("stFilePath", &C::stFilePath);
        table.template AddProperty<std::string>("stFileExt", &C::stFileExt);
    }
    // The property block and the resolved path around it; false for a null stream, a missing
    // binder, or a block that cannot be written or read whole.
    template <class C>
    bool WriteBlock(C* self, IFileIO* writer);
    template <class C>
    bool ReadBlock(C* self, IFileIO* reader);
};

// The candidate paths a texture reference tries, in order, for a resolved file path and the
// base path given to Load.
std::vector<std::string> TextureLoadCandidates(const char* basePath, const std::string& resolvedPath);

class TextureResourceInfo : public ResourceInfo {
public:
    TextureResourceInfo() = default;
    TextureResourceInfo(const TextureResourceInfo&) = default;
    TextureResourceInfo& operator=(const TextureResourceInfo&) = default;
    ~TextureResourceInfo() override;

    static void RegisterProperties(TMemBinder<TextureResourceInfo>& table);

    bool Serialize(IFileIO* writer) override;
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    // Resolves the path, then (reload: after Unload; otherwise only without a texture) tries the
    // candidates with the back end; true when the handle holds a texture.
    bool Load(const char* basePath, bool reload) override;
    // True when a texture was held; the handle becomes a new empty one. Sizes are kept.
    bool Unload() override;

    std::uint32_t GetWidth() const { return width; }
    std::uint32_t GetHeight() const { return height; }

    // "width,height,format," then level 0 in Base64; "" without a texture or when it cannot be
    // read. The text lives in one buffer shared by all references until the next call.
    const char* DumpBase64();
    // Rebuilds a managed texture from such a text. False for a text without three commas, a side
    // outside 1..16384 or more than 4096 x 4096 pixels, a format that is not a texture format, or a texture that could not be made
    // or filled; the reference is unchanged when the text is refused.
    bool RestoreBase64(const char* text);

    TexturePtr handle;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t format = 0;
};

// The text of TextureResourceInfo::DumpBase64 for any handle (a render target's, say), with the
// format number given.
const char* DumpTextureBase64(const TexturePtr& handle, std::uint32_t format);

struct IFSVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

class IFSResourceInfo : public ResourceInfo {
public:
    static void RegisterProperties(TMemBinder<IFSResourceInfo>& table);

    bool Serialize(IFileIO* writer) override;
    // The block, then the lists; counts beyond the bytes left fail the read.
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    // The data came with the act file: nothing to load.
    bool Load(const char* basePath, bool reload) override;
    bool Unload() override;
    // New entries are zero, surplus ones dropped.
    virtual bool ResizeBuffer(std::uint32_t vertexCount, std::uint32_t indexCount);

    std::vector<IFSVertex> vertices;
    std::vector<std::uint32_t> indices;
};

template <class C>
bool ResourceInfo::WriteBlock(C* self, IFileIO* writer) {
    auto* binder = Binder<C>::Current();
    if (writer == nullptr || binder == nullptr) return false;
    ResolvePath(nullptr);
    const bool ok = binder->Table().WriteFlaglessBlock(self, writer);
    ResolvePath(nullptr);
    return ok;
}

template <class C>
bool ResourceInfo::ReadBlock(C* self, IFileIO* reader) {
    auto* binder = Binder<C>::Current();
    if (reader == nullptr || binder == nullptr) return false;
    const bool ok = binder->Table().ReadFlaglessBlock(self, reader);
    ResolvePath(nullptr);
    return ok;
}

}  // namespace Act
