// Shared by the fuzz targets that read their input the way the game reads files: packed as the one
// file of a package (identity key, so header blocks cost no RSA work), mounted from a memory file
// and published as g_PackageSet, so the loaders run through PackageReader's descrambling and
// seeking; or written as a loose file that PackageReader reads from disk.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/byte_source.h"
#include "framework/file_hooks.h"
#include "framework/image_decoder.h"
#include "framework/package_key.h"
#include "framework/package_set.h"
#include "script/stdlib/fuzz/memory_file.h"
#include "tools/writers/package_writer.h"

namespace fuzz {

// The identity key pair (e = d = 1, n = 2^512 - 1): header blocks are written and read in the clear.
inline const qvtools::PrivateKey& IdentityPrivateKey() {
    static const qvtools::PrivateKey key{std::vector<std::uint8_t>(64, 0xFF), {1}, {1}};
    return key;
}
inline const ZQ4::PackageKey& IdentityKey() {
    static const ZQ4::PackageKey key{64, {1}, std::vector<std::uint8_t>(64, 0xFF)};
    return key;
}

// name (CP932, package-relative) holding data in a mounted, published package; Ok() is false
// only when the package cannot be made (a writer or system failure, never the input's fault).
class OneFilePackage {
public:
    OneFilePackage(const char* name, const std::uint8_t* data, std::size_t size) {
        // A program folder of its own, so no path conversion asks for the current directory.
        static const bool folder = (ZQ4::SetProgramFolder("/"), true);
        (void)folder;
        std::vector<std::uint8_t> bytes;
        if (!qvtools::BuildPackage({{name, {data, data + size}}}, IdentityPrivateKey(), 1, bytes, nullptr)) return;
        file_ = std::make_unique<MemoryFile>(bytes.data(), bytes.size());
        if (!file_->Ok() || !set_.Mount(file_->Path(), &IdentityKey())) return;
        ZQ4::SetPackageSet(&set_);
        ok_ = true;
    }
    ~OneFilePackage() { ZQ4::SetPackageSet(nullptr); }
    OneFilePackage(const OneFilePackage&) = delete;
    OneFilePackage& operator=(const OneFilePackage&) = delete;
    bool Ok() const { return ok_; }
    const ZQ4::PackageSet* Set() const { return &set_; }

private:
    std::unique_ptr<MemoryFile> file_;
    ZQ4::PackageSet set_;
    bool ok_ = false;
};

// Decodes the input as an image (both ways) and as a palette, from memory and as a packaged file;
// the package reader must deliver what memory does, so both must give the same result.
template <typename CopyOut>
void DecodeFromMemoryAndPackage(const std::uint8_t* data, std::size_t size, CopyOut copyOut) {
    OneFilePackage package("fuzz.img", data, size);
    if (!package.Ok()) __builtin_trap();
    for (bool keepIndices : {false, true}) {
        ZQ4::MemorySource source(data, size);
        ZQ4::BitmapImage fromMemory, fromPackage;
        const bool a = ZQ4::DecodeImage(fromMemory, source, keepIndices);
        const bool b = ZQ4::LoadImage(fromPackage, "fuzz.img", keepIndices, package.Set());
        if (a != b) __builtin_trap();
        if (!b) continue;
        if (fromMemory.bitsPerPixel != fromPackage.bitsPerPixel || fromMemory.width != fromPackage.width ||
            fromMemory.height != fromPackage.height || fromMemory.stride != fromPackage.stride ||
            fromMemory.pixels != fromPackage.pixels)
            __builtin_trap();
        copyOut(fromPackage);
    }
    ZQ4::MemorySource source(data, size);
    ZQ4::Palette fromMemory, fromPackage;
    const bool a = ZQ4::ReadPalette(fromMemory, source);
    const bool b = ZQ4::LoadPalette(fromPackage, "fuzz.img", package.Set());
    if (a != b || (b && std::memcmp(fromMemory.colors32, fromPackage.colors32, sizeof fromMemory.colors32) != 0))
        __builtin_trap();
}

}  // namespace fuzz
