/*
 * Resolves the file paths of resource references and implements the texture and mesh references
 * declared with them. A texture reference loads through g_ActGraphics by trying candidate paths in
 * turn, and turns level 0 to and from a "width,height,format,Base64" text. A mesh reference keeps
 * its vertex and index lists and writes them after its property block. The dump text lives in one
 * function-local static string, so each dump overwrites the text the previous call returned.
 */
#include "act/content/resource_info.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "act/content/act_host.h"
#include "act/content/base64.h"
#include "act/core/exact_io.h"
#include "framework/file_hooks.h"
#include "platform/gfx/format.h"
#include "platform/text/text.h"

namespace Act {

namespace {

// What a text may ask for: the device's side limit, and at most 64 MiB of A8R8G8B8 pixels.
constexpr long long kMaxTextureSide = 16384;
// 4096 * 4096 is 16,777,216 pixels, so a 16384 x 16384 request passes the side checks in
// RestoreBase64 but is refused here, being sixteen times this limit.
constexpr long long kMaxTexturePixels = 4096LL * 4096LL;

// Every "\" that is not the second byte of a CP932 character becomes "/".
void ForwardSlashes(std::string& path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        // A lead byte takes the next byte with it, so a trail byte equal to "\" is never
        // rewritten; a lead byte that is the last byte simply ends the loop.
        if (platform::text::IsLeadByte(c)) {
            ++i;
        } else if (c == '\\') {
            path[i] = '/';
        }
    }
}

// An absolute "/" path with "." and ".." segments resolved (".." stops at the root).
std::string Normalised(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The "<=" lets the segment after the last "/" (or an empty path) be seen once before start
    // passes the end. For "/a/./b/../c/" the parts become a, then a b, then a, then a c, giving
    // "/a/c", and the trailing "/" is added back.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    if (out.empty()) out = "/";
    // A trailing "/" of the input survives unless the result is the root itself.
    if (!path.empty() && path.back() == '/' && out != "/") out += '/';
    return out;
}

// Only the second character is tested, so any first character followed by ":" counts as a drive.
bool HasDrive(const std::string& path) { return path.size() > 1 && path[1] == ':'; }

// Parses a decimal number as atoi does (leading blanks, a sign, digits), clamped to the int range.
long long LeadingNumber(const char* text) {
    char* end = nullptr;
    // The end pointer is not used: text without digits gives 0, and a value beyond the long long
    // range saturates in strtoll before the clamp, so "99999999999" becomes INT_MAX.
    const long long v = std::strtoll(text, &end, 10);
    return std::clamp<long long>(v, INT_MIN, INT_MAX);
}

// The size in bytes of the first `rows` rows of a locked level; 0 when it does not fit.
std::size_t LevelBytes(gfx::D3DFORMAT format, std::uint32_t height, int pitch) {
    // A non-positive pitch gives 0, which both callers treat as failure. The byte count includes
    // any padding at the end of each row, because it multiplies rows by pitch rather than by
    // width.
    if (pitch <= 0) return 0;
    return std::size_t{gfx::RowCount(format, height)} * static_cast<std::size_t>(pitch);
}

// A single buffer for every dump: the pointer DumpTextureBase64 returns stays valid only until the
// next call clears it.
std::string& DumpText() {
    static std::string text;
    return text;
}

}  // namespace

// --- ResourceInfo -------------------------------------------------------------------------

void ResourceInfo::ResolvePath(const char* basePath) {
    // Separators are turned first so that the leading "/" test and the join below see forward
    // slashes; an absolute path returns here already converted.
    ForwardSlashes(stFilePath);
    if (HasDrive(stFilePath) || (!stFilePath.empty() && stFilePath.front() == '/')) return;
    if (basePath != nullptr && *basePath != '\0') {
        // The base path is joined without normalising. An empty file path with a base becomes base
        // + "/", and any "\" in the base is turned by the pass at the end.
        stFilePath = std::string(basePath) + "/" + stFilePath;
    } else if (!stFilePath.empty()) {
        // Program folder names come as UTF-8; without a CP932 form the path stays as it was.
        const std::optional<std::string> folder = ZQ4::FromOsName(ZQ4::ProgramFolder());
        // The file path has already had its separators turned when this returns.
        if (!folder) return;
        std::string joined = *folder;
        ForwardSlashes(joined);
        stFilePath = Normalised(joined + "/" + stFilePath);
    }
    ForwardSlashes(stFilePath);
}

// --- TextureResourceInfo ------------------------------------------------------------------

std::vector<std::string> TextureLoadCandidates(const char* basePath, const std::string& resolvedPath) {
    std::string folder = basePath != nullptr ? basePath : "";
    // Unlike ForwardSlashes, this replaces every "\" byte, trail bytes of CP932 characters
    // included.
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::string rest = resolvedPath;
    if (!folder.empty() && rest.compare(0, folder.size(), folder) == 0) rest.erase(0, folder.size());
    const std::size_t slash = rest.rfind('/');
    const std::size_t dot = rest.rfind('.');
    // The extension is cut only when the last "." follows the last "/". With a null base,
    // "/x/a.png" gives "/x/a.png", "/x/a.dds", "/x/a.png", "/x/a.bmp" and "/x/a"; a rest without
    // any "/" keeps its dot, so "a.png" gives "a.png.dds".
    if (slash != std::string::npos && dot != std::string::npos && dot > slash) rest.erase(dot);
    return {folder + resolvedPath, folder + rest + ".dds", folder + rest + ".png", folder + rest + ".bmp",
            folder + rest};
}

TextureResourceInfo::~TextureResourceInfo() { Unload(); }

void TextureResourceInfo::RegisterProperties(TMemBinder<TextureResourceInfo>& table) { AddInfoProperties(table); }

bool TextureResourceInfo::Serialize(IFileIO* writer) { return WriteBlock(this, writer); }

bool TextureResourceInfo::Deserialize(IFileIO* reader, int version) {
    static_cast<void>(version);
    return ReadBlock(this, reader);
}

bool TextureResourceInfo::QueryType(const std::type_info& type, void** out) {
    return AnswerQueryType(this, type, out);
}

IPropertyBinder* TextureResourceInfo::GetBinder() { return Binder<TextureResourceInfo>::Current(); }

bool TextureResourceInfo::Load(const char* basePath, bool reload) {
    // The path is resolved on every call, even one that then returns early, so stFilePath is
    // rewritten in place.
    ResolvePath(basePath);
    if (reload) {
        // Unloading before trying means a reload that finds no file leaves the reference without a
        // texture.
        Unload();
    } else if (handle) {
        return true;
    }
    IGraphics* graphics = g_ActGraphics;
    if (graphics == nullptr) return false;
    // The first candidate the back end loads wins, and the sizes and format are taken from it;
    // when none loads, they keep their earlier values.
    for (const std::string& path : TextureLoadCandidates(basePath, stFilePath)) {
        TexturePtr loaded = graphics->LoadTexture(path.c_str());
        if (!loaded) continue;
        width = loaded.info.width;
        height = loaded.info.height;
        format = static_cast<std::uint32_t>(loaded.info.format);
        handle = loaded;
        break;
    }
    return static_cast<bool>(handle);
}

bool TextureResourceInfo::Unload() {
    if (!handle) return false;
    handle = TexturePtr();
    return true;
}

const char* TextureResourceInfo::DumpBase64() { return DumpTextureBase64(handle, format); }

const char* DumpTextureBase64(const TexturePtr& handle, std::uint32_t format) {
    std::string& text = DumpText();
    // The text is cleared first, so each early return below hands back "".
    text.clear();
    IGraphics* graphics = g_ActGraphics;
    auto texture = gfx::AsTexture(handle.Get());
    gfx::D3DSURFACE_DESC desc{};
    if (graphics == nullptr || !texture || gfx::Failed(texture->GetLevelDesc(0, &desc))) return text.c_str();
    const std::uint32_t w = handle.info.width, h = handle.info.height;
    // The handle's recorded size must fit inside level 0, since the lock rectangle covers exactly
    // w x h.
    if (w == 0 || h == 0 || w > desc.Width || h > desc.Height) return text.c_str();
    const gfx::RECT rect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    int pitch = 0;
    // A render target's level is read back by the device layer.
    std::shared_ptr<void> bits = graphics->LockTexture(handle, 0, &rect, 0, &pitch);
    // The size uses the level's own format, while the header records the format number the caller
    // passed; with a pitch of 1024 and 128 rows, 131072 bytes are encoded.
    const std::size_t size = LevelBytes(desc.Format, h, pitch);
    if (!bits || size == 0) return text.c_str();
    text = std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(format) + "," +
           EncodeBase64(static_cast<const std::uint8_t*>(bits.get()), size);
    return text.c_str();
}

bool TextureResourceInfo::RestoreBase64(const char* text) {
    if (text == nullptr || *text == '\0') return false;
    const char* p = text;
    long long numbers[3] = {};
    // Each number must be followed by a comma; after the third, p points at the Base64 part. For
    // "64,32,7,AAAA" the numbers are 64, 32 and 7 and p is "AAAA"; LeadingNumber stops at each
    // comma by itself.
    for (long long& n : numbers) {
        n = LeadingNumber(p);
        p = std::strchr(p, ',');
        if (p == nullptr) return false;
        ++p;
    }
    const long long w = numbers[0], h = numbers[1];
    const auto fmt = static_cast<gfx::D3DFORMAT>(static_cast<std::uint32_t>(numbers[2]));
    // Every check is done before anything is changed. Since both sides are at most 16384, w * h
    // cannot overflow.
    if (w < 1 || h < 1 || w > kMaxTextureSide || h > kMaxTextureSide || w * h > kMaxTexturePixels ||
        !gfx::IsTextureFormat(fmt))
        return false;
    IGraphics* graphics = g_ActGraphics;
    if (graphics == nullptr) return false;
    const std::vector<std::uint8_t> data = DecodeBase64(p);

    // From here on the reference changes even if creation or locking fails: the old texture goes,
    // the sizes come from what CreateTexture returned, and the file path is cleared.
    Unload();
    TexturePtr created = graphics->CreateTexture(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), fmt,
                                                 gfx::D3DPOOL_MANAGED, 0, 1);
    handle = created;
    width = created.info.width;
    height = created.info.height;
    format = static_cast<std::uint32_t>(fmt);
    stFilePath.clear();
    if (!created) return false;
    const gfx::RECT rect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    int pitch = 0;
    std::shared_ptr<void> bits = graphics->LockTexture(handle, 0, &rect, 0, &pitch);
    const std::size_t size = LevelBytes(fmt, height, pitch);
    if (!bits || size == 0) return false;
    // Short data fills only the start of the level and long data is cut to the level's size, so a
    // mismatched text never writes past the lock.
    if (!data.empty()) std::memcpy(bits.get(), data.data(), std::min(size, data.size()));
    return true;
}

// --- IFSResourceInfo ----------------------------------------------------------------------

void IFSResourceInfo::RegisterProperties(TMemBinder<IFSResourceInfo>& table) { AddInfoProperties(table); }

bool IFSResourceInfo::Serialize(IFileIO* writer) {
    if (!WriteBlock(this, writer)) return false;
    // Bounding the counts keeps vertexCount * 12 and indexCount * 4 within 32 bits.
    if (vertices.size() > UINT32_MAX / sizeof(IFSVertex) || indices.size() > UINT32_MAX / 4) return false;
    static_assert(sizeof(IFSVertex) == 12);
    const auto vertexCount = static_cast<std::uint32_t>(vertices.size());
    const auto indexCount = static_cast<std::uint32_t>(indices.size());
    // The lists are stored as they lie in memory: little-endian 32-bit values.
    return WriteU32(writer, vertexCount) && WriteExact(writer, vertices.data(), vertexCount * 12u) &&
           WriteU32(writer, indexCount) && WriteExact(writer, indices.data(), indexCount * 4u);
}

bool IFSResourceInfo::Deserialize(IFileIO* reader, int version) {
    static_cast<void>(version);
    if (!ReadBlock(this, reader)) return false;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> bytes;
    // The bound stops count * 12 from wrapping. A list is resized only after its bytes were read,
    // so a failed vertex read leaves both lists as they were.
    if (!ReadU32(reader, count) || count > UINT32_MAX / 12u || !ReadBytes(reader, count * 12u, bytes)) return false;
    vertices.resize(count);
    // The copy is skipped for a zero count, where data() may be null.
    if (count != 0) std::memcpy(vertices.data(), bytes.data(), bytes.size());
    bytes.clear();
    if (!ReadU32(reader, count) || count > UINT32_MAX / 4u || !ReadBytes(reader, count * 4u, bytes)) return false;
    indices.resize(count);
    if (count != 0) std::memcpy(indices.data(), bytes.data(), bytes.size());
    return true;
}

bool IFSResourceInfo::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* IFSResourceInfo::GetBinder() { return Binder<IFSResourceInfo>::Current(); }

bool IFSResourceInfo::Load(const char* basePath, bool reload) {
    static_cast<void>(basePath);
    static_cast<void>(reload);
    return true;
}

bool IFSResourceInfo::Unload() {
    // Unlike a texture, a mesh loses its only copy of its data here: Load cannot bring it back,
    // only a new Deserialize can.
    vertices.clear();
    indices.clear();
    return true;
}

bool IFSResourceInfo::ResizeBuffer(std::uint32_t vertexCount, std::uint32_t indexCount) {
    vertices.resize(vertexCount);
    indices.resize(indexCount);
    return true;
}

}  // namespace Act
