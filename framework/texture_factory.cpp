// The resource factory's textures and buffers: packaged textures through the cache, DDS, decoded
// images, loose image files, vertex and index buffers.
#include <cstring>
#include <vector>

#include "framework/bitmap_image.h"
#include "framework/d3d9_resource.h"
#include "framework/dds.h"
#include "framework/image_decoder.h"
#include "framework/jpeg_decoder.h"
#include "framework/load_log.h"
#include "framework/package_reader.h"
#include "framework/package_set.h"
#include "framework/path_hash.h"
#include "framework/pooled.h"
#include "framework/reader_source.h"

namespace ZQ4 {

namespace {

constexpr std::uint32_t kMaxWrapperSide = 0xFFFF;  // the wrappers keep 16-bit sizes
// Byte offset of the BMP bit-count field: the 14-byte file header plus 14 bytes into the info
// header.
constexpr std::size_t kBMPDepthOffset = 28;

std::shared_ptr<D3D9Texture> WrapDDS(DDSTexture& dds) {
    // The DDS size serves as both the texture size and the image size, cast to 16 bits. The device
    // texture is moved out of dds.
    return MakePooled<D3D9Texture>(
        std::move(dds.texture), static_cast<std::uint16_t>(dds.width), static_cast<std::uint16_t>(dds.height),
        static_cast<std::uint16_t>(dds.width), static_cast<std::uint16_t>(dds.height));
}

// A texture of exactly the image's size and the given format, filled by CopyTo.
std::shared_ptr<gfx::Texture> FillTexture(gfx::Device& device, const BitmapImage& image, std::uint32_t w,
                                          std::uint32_t h, gfx::D3DFORMAT format, unsigned bits,
                                          const Palette* palette) {
    std::shared_ptr<gfx::Texture> texture;
    // One mip level in the managed pool; any creation failure, or a null texture, gives nullptr.
    if (gfx::Failed(device.CreateTexture(w, h, 1, 0, format, gfx::D3DPOOL_MANAGED, &texture)) || !texture)
        return nullptr;
    gfx::D3DLOCKED_RECT locked;
    // A texture that cannot be filled is a failure, not a texture of undefined pixels.
    if (gfx::Failed(texture->LockRect(0, &locked, nullptr, 0)) || locked.Pitch <= 0) return nullptr;
    const auto pitch = static_cast<unsigned>(locked.Pitch);
    const std::size_t size = std::size_t{pitch} * h;
    // The whole pitch × h area is zeroed first. Where the texture is larger than the image, the
    // bytes CopyTo does not reach are defined zeros.
    std::memset(locked.pBits, 0, size);
    const bool copied = image.CopyTo(locked.pBits, bits, pitch, palette, size);
    // The texture is unlocked before the copy result is checked, so a failed copy does not leave
    // it locked.
    texture->UnlockRect(0);
    if (!copied) return nullptr;
    texture->PreLoad();
    return texture;
}

// An image whose pixels are exactly the texture's level (its size, whole rows, the texture's
// layout) becomes the texture without a copy; nullptr when it is not, with the image untouched.
std::shared_ptr<gfx::Texture> AdoptTexture(gfx::Device& device, BitmapImage& image, std::uint32_t w,
                                           std::uint32_t h, gfx::D3DFORMAT format, unsigned bits) {
    const unsigned bytes = BitmapImage::BytesPerPixel(image.bitsPerPixel);
    // Adoption needs a non-paletted image whose bytes per pixel match the texture depth, with no
    // offset, stride equal to width, and exactly w × h × bytes bytes. For example, a 64 × 32
    // 32-bit image needs 64 × 32 × 4 = 8192 bytes.
    if (image.bitsPerPixel == 8 || bytes * 8 != bits || image.x != 0 || image.y != 0 || image.stride != w ||
        image.width != w || image.height != h || image.pixels.size() != std::size_t{w} * h * bytes)
        return nullptr;
    std::shared_ptr<gfx::Texture> texture;
    if (gfx::Failed(device.CreateTextureFromBits(w, h, format, gfx::D3DPOOL_MANAGED, std::move(image.pixels),
                                                 &texture)))
        return nullptr;
    return texture;
}

}  // namespace

std::shared_ptr<D3D9Texture> D3D9Resource::CreateTextureFromImage(const BitmapImage& image,
                                                                  const Palette* palette) {
    // No takeFrom, so the const image is always copied and never adopted.
    return MakeTexture(image, palette, nullptr);
}

std::shared_ptr<D3D9Texture> D3D9Resource::MakeTexture(const BitmapImage& image, const Palette* palette,
                                                       BitmapImage* takeFrom) {
    // 0 means the image cannot become a texture with this palette. It is refused along with empty
    // or over-wide images.
    const unsigned bits = image.TextureBitsPerPixel(palette);
    if (bits == 0 || image.width == 0 || image.height == 0 || image.width > kMaxWrapperSide ||
        image.height > kMaxWrapperSide)
        return nullptr;
    std::uint32_t w = image.width, h = image.height;
    // sizePolicy_ may change the texture size away from the image size. The result is checked
    // again because it can exceed 16 bits; for example, a side of 65535 grown to 65536 would not
    // fit the wrapper.
    sizePolicy_(w, h);
    if (w > kMaxWrapperSide || h > kMaxWrapperSide) return nullptr;
    // Only two formats are made: 16 bits becomes A1R5G5B5, and any other accepted depth becomes
    // A8R8G8B8.
    const gfx::D3DFORMAT format = bits == 16 ? gfx::D3DFMT_A1R5G5B5 : gfx::D3DFMT_A8R8G8B8;
    std::shared_ptr<gfx::Texture> texture;
    // Adopting comes first. AdoptTexture leaves the image alone when its layout differs, so
    // FillTexture can still copy from it.
    if (takeFrom) texture = AdoptTexture(*device_, *takeFrom, w, h, format, bits);
    if (!texture) texture = FillTexture(*device_, image, w, h, format, bits, palette);
    if (!texture) return nullptr;
    // The wrapper records the texture size and the image's own size separately, since sizePolicy_
    // may have made them differ.
    return MakePooled<D3D9Texture>(std::move(texture), static_cast<std::uint16_t>(w),
                                   static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(image.width),
                                   static_cast<std::uint16_t>(image.height));
}

std::shared_ptr<D3D9Texture> D3D9Resource::LoadFromReader(FileReader& reader, const Palette* palette,
                                                          bool& cacheable) {
    // cacheable stays false until a path proves otherwise, so no early return can put its result
    // in the cache.
    cacheable = false;
    ReaderSource source(reader);
    DDSTexture dds;
    // DDS is tried first. kDeclined falls through to the other decoders with the same source,
    // while kFailed ends the load.
    switch (ReadDDSTexture(*device_, source, dds)) {
        case DDSResult::kTaken:
            cacheable = true;
            return WrapDDS(dds);
        case DDSResult::kFailed:
            return nullptr;
        case DDSResult::kDeclined:
            break;
    }
    BitmapImage image;
    if (!DecodeImage(image, source, palette != nullptr)) return nullptr;
    // An 8-bit image's colours depend on the palette it was shown with.
    cacheable = image.bitsPerPixel == 16 || image.bitsPerPixel == 24 || image.bitsPerPixel == 32;
    // The decoded image is also passed as takeFrom, so its pixels can become the texture without a
    // copy.
    return MakeTexture(image, palette, &image);
}

std::shared_ptr<D3D9Texture> D3D9Resource::CreateTextureFromReader(FileReader& reader, std::uint32_t key) {
    if (!reader.IsOpen()) return nullptr;
    // Key 0 bypasses the cache, and the loader's cacheable verdict is discarded.
    if (key == 0) {
        bool cacheable = false;
        return LoadFromReader(reader, nullptr, cacheable);
    }
    // The loader runs inside GetOrLoad, before it returns, so capturing reader by reference stays
    // valid. A caller that finds a live texture never reads from its own reader.
    return textureCache_.GetOrLoad(
        key, [&](bool& cacheable) { return LoadFromReader(reader, nullptr, cacheable); });
}

std::shared_ptr<D3D9Texture> D3D9Resource::CreateTextureFromFile(const char* path, const Palette* palette) {
    if (path == nullptr || *path == '\0') return nullptr;
    // Loose files the package set allows skip both the cache and the palette; CreateLooseTexture
    // takes neither.
    if (const PackageSet* set = g_PackageSet;
        set && set->IsLooseFileAllowed(path, static_cast<std::uint32_t>(std::strlen(path))))
        return CreateLooseTexture(path);
    // The loader opens the package itself, so a cache hit never opens the file. An open failure
    // returns null without a report, while a decode failure is reported.
    auto load = [&](bool& cacheable) -> std::shared_ptr<D3D9Texture> {
        cacheable = false;
        PackageReader reader;
        if (!reader.Open(path)) return nullptr;
        auto texture = LoadFromReader(reader, palette, cacheable);
        if (!texture) ReportUnloadedFile("texture", path);
        return texture;
    };
    const std::uint32_t key = HashFilePath(path);
    if (key == 0) {
        bool cacheable = false;
        return load(cacheable);
    }
    // The key comes from the path alone, not the palette. Only results marked cacheable (DDS, or
    // 16-, 24- and 32-bit images) are stored, so a palette-dependent texture is never shared.
    return textureCache_.GetOrLoad(key, load);
}

std::shared_ptr<D3D9Texture> D3D9Resource::CreateLooseTexture(const char* path) {
    PackageReader reader;
    if (path == nullptr || !reader.Open(path, nullptr)) return nullptr;
    auto texture = DecodeLooseTexture(reader);
    if (!texture) ReportUnloadedFile("texture", path);
    return texture;
}

std::shared_ptr<D3D9Texture> D3D9Resource::DecodeLooseTexture(PackageReader& reader) {
    // The whole file is read into memory, and an empty or unreadable file gives nullptr.
    const unsigned size = reader.GetSize();
    std::vector<std::uint8_t> bytes(size);
    if (size == 0 || !reader.Read(bytes.data(), size)) return nullptr;
    MemorySource source(bytes.data(), bytes.size());

    DDSTexture dds;
    switch (ReadDDSTexture(*device_, source, dds)) {
        case DDSResult::kTaken:
            return WrapDDS(dds);
        case DDSResult::kFailed:
            return nullptr;
        case DDSResult::kDeclined:
            break;
    }
    BitmapImage image;
    gfx::D3DFORMAT format = gfx::D3DFMT_A8R8G8B8;
    // The shared decoders run first. JPEG decoding is then tried on the raw bytes, and both
    // produce textures without colour key alpha.
    if (DecodeImage(image, source, false)) {
        // Loose 24-bit BMPs have no colour key: the decoder's keyed pure green comes back opaque.
        const bool bmp24 = bytes.size() > kBMPDepthOffset + 1 && bytes[0] == 'B' && bytes[1] == 'M' &&
                           LoadU16(bytes.data() + kBMPDepthOffset) == 24;
        if (bmp24) {
            // The loop walks 4-byte pixels and stops at the last whole one. A pixel whose 4 bytes
            // are all zero is rewritten as 00 FF 00 FF.
            for (std::size_t i = 0; i + 4 <= image.pixels.size(); i += 4)
                if (LoadU32(image.pixels.data() + i) == 0) {
                    const std::uint8_t green[4] = {0x00, 0xFF, 0x00, 0xFF};
                    std::memcpy(image.pixels.data() + i, green, 4);
                }
            format = gfx::D3DFMT_X8R8G8B8;
        }
    } else if (DecodeJPEG(image, bytes.data(), bytes.size())) {
        format = gfx::D3DFMT_X8R8G8B8;
    } else {
        return nullptr;
    }
    const unsigned bits = image.TextureBitsPerPixel(nullptr);
    if (bits == 0 || image.width == 0 || image.height == 0 || image.width > kMaxWrapperSide ||
        image.height > kMaxWrapperSide)
        return nullptr;
    // A 16-bit image overrides the X8R8G8B8 chosen above. Unlike MakeTexture, the texture is
    // exactly the image's size, with no sizePolicy_.
    if (bits == 16) format = gfx::D3DFMT_A1R5G5B5;
    auto texture = AdoptTexture(*device_, image, image.width, image.height, format, bits);
    if (!texture) texture = FillTexture(*device_, image, image.width, image.height, format, bits, nullptr);
    if (!texture) return nullptr;
    // Both sides were checked against 0xFFFF, so these casts do not truncate.
    const auto w = static_cast<std::uint16_t>(image.width), h = static_cast<std::uint16_t>(image.height);
    return MakePooled<D3D9Texture>(std::move(texture), w, h, w, h);
}

std::shared_ptr<D3D9VertexBuffer> D3D9Resource::CreateVertexBuffer(std::uint32_t size, std::uint32_t stride) {
    std::shared_ptr<gfx::VertexBuffer> buffer;
    // A zero size is refused before the device is asked.
    if (size == 0 || gfx::Failed(device_->CreateVertexBuffer(size, 0, 0, gfx::D3DPOOL_MANAGED, &buffer)) ||
        !buffer)
        return nullptr;
    buffer->PreLoad();
    return MakePooled<D3D9VertexBuffer>(std::move(buffer), stride);
}

std::shared_ptr<D3D9IndexBuffer> D3D9Resource::CreateIndexBuffer(std::uint32_t size, gfx::D3DFORMAT format) {
    // Only 16- and 32-bit index formats are accepted.
    if (format != gfx::D3DFMT_INDEX16 && format != gfx::D3DFMT_INDEX32) return nullptr;
    std::shared_ptr<gfx::IndexBuffer> buffer;
    if (size == 0 ||
        gfx::Failed(device_->CreateIndexBuffer(size, 0, format, gfx::D3DPOOL_MANAGED, &buffer)) || !buffer)
        return nullptr;
    buffer->PreLoad();
    return MakePooled<D3D9IndexBuffer>(std::move(buffer));
}

std::shared_ptr<D3D9Texture> CreateTextureFromFile(const char* path, const Palette* palette) {
    // The global is read once into a local, so the check and the call use the same factory. With
    // no factory, the result is null.
    auto factory = g_ResourceFactory;
    return factory ? factory->CreateTextureFromFile(path, palette) : nullptr;
}

std::shared_ptr<D3D9Texture> CreateTextureFromReader(FileReader& reader, std::uint32_t key) {
    auto factory = g_ResourceFactory;
    return factory ? factory->CreateTextureFromReader(reader, key) : nullptr;
}

std::shared_ptr<D3D9Texture> CreateTextureFromImage(const BitmapImage& image, const Palette* palette) {
    auto factory = g_ResourceFactory;
    return factory ? factory->CreateTextureFromImage(image, palette) : nullptr;
}

std::shared_ptr<D3D9VertexBuffer> CreateVertexBuffer(std::uint32_t size, std::uint32_t stride) {
    auto factory = g_ResourceFactory;
    return factory ? factory->CreateVertexBuffer(size, stride) : nullptr;
}

std::shared_ptr<D3D9IndexBuffer> CreateIndexBuffer(std::uint32_t size, gfx::D3DFORMAT format) {
    auto factory = g_ResourceFactory;
    return factory ? factory->CreateIndexBuffer(size, format) : nullptr;
}

}  // namespace ZQ4
