// Fuzz target: take-file reading (embedded images decoded, no other files opened), then a walk over
// everything the reader built, as the controllers would read it.
#include <cstddef>
#include <cstdint>

#include "engine/scene/take_file.h"

namespace {

// Loads by file name or region return null, so only images embedded in the take yield textures.
class NoFiles : public Varnok::TakeTextureLoader {
public:
    std::shared_ptr<ZQ4::D3D9Texture> FromFile(const std::string&, const ZQ4::Palette*) override { return nullptr; }
    std::shared_ptr<ZQ4::D3D9Texture> FromRegion(const std::string&, std::uint32_t, std::uint32_t, std::uint32_t,
                                                 std::uint32_t, const ZQ4::Palette*) override {
        return nullptr;
    }
    std::shared_ptr<ZQ4::D3D9Texture> FromImage(const ZQ4::BitmapImage& image, const ZQ4::Palette*) override {
        // The texture object gets no device and carries only the image size, cut to 16 bits.
        return std::make_shared<ZQ4::D3D9Texture>(nullptr, static_cast<std::uint16_t>(image.width),
                                                  static_cast<std::uint16_t>(image.height), 0, 0);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NoFiles textures;
    Varnok::AnimationData2D read;
    // A rejected input returns 0 like an accepted one, following the libFuzzer convention.
    if (!Varnok::ReadTakeFile(std::span(data, size), "data/take.bin", nullptr, read, &textures)) return 0;
    Varnok::AnimationData2D set;
    // Appending into a fresh set also runs the merge path that the reader's result would go
    // through.
    set.Append(read);
    // volatile keeps the reads below from being optimised away.
    volatile float sink = 0;
    for (const auto& take : set.takes) {
        for (std::uint8_t i = 0; i < take->keyFrameCount; ++i) {
            const Varnok::KeyFrame2D& k = take->keyFrames[i];
            for (std::uint8_t l = 0; l < k.layerCount; ++l) sink = sink + k.layers[l]->Colour()->w;
            for (std::uint8_t b = 0; b < k.boxCount; ++b) sink = sink + k.boxes[b].origin[0];
            for (std::uint8_t p = 0; p < k.pointCount; ++p) sink = sink + k.points[p].x;
            // The reader must leave boxEnd1 <= boxEnd2 <= boxCount. Any breach traps, so the
            // fuzzer reports it as a crash.
            if (k.boxEnd1 > k.boxEnd2 || k.boxEnd2 > k.boxCount) __builtin_trap();
        }
    }
    return 0;
}
