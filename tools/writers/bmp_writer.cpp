// BMP writer: BITMAPINFOHEADER (or a 56-byte header carrying four bit-field masks), colour
// table, rows padded to 4 bytes and stored bottom-up unless top-down is asked for.
#include "tools/writers/image_writers.h"
#include "tools/writers/le_bytes.h"

namespace qvtools {

// The pixel offset and file size are worked out before anything is written, because both go into
// the 14-byte file header ahead of the data.
Bytes WriteBMP(const BmpSpec& spec) {
    // 56 is the 40-byte info header plus 16 bytes for the four 4-byte masks written after it.
    const std::uint32_t infoSize = spec.bitFields ? 56 : 40;
    // Only 8-bit images get a colour table. Each entry counts as 4 bytes: the colour's bytes plus
    // a zero byte.
    const std::uint32_t tableSize = spec.bits == 8 ? static_cast<std::uint32_t>(spec.colors.size()) * 4 : 0;
    const std::uint32_t offset = 14 + infoSize + tableSize;
    const std::uint32_t rowIn = static_cast<std::uint32_t>(spec.bits * spec.width / 8);
    // Rounds each row up to a multiple of 4 bytes; for example, a 24-bit image 3 pixels wide has
    // rowIn 9 and rowOut 12.
    const std::uint32_t rowOut = (rowIn + 3) & ~3u;
    // A negative height counts by its size alone; only topDown decides the row order written.
    const std::uint32_t rows = static_cast<std::uint32_t>(spec.height < 0 ? -spec.height : spec.height);
    const std::uint32_t fileSize = offset + rowOut * rows;

    Bytes out;
    PutText(out, "BM");
    PutU32(out, fileSize);
    PutU32(out, 0);
    PutU32(out, offset);
    PutU32(out, infoSize);
    PutU32(out, static_cast<std::uint32_t>(spec.width));
    // A negative height field marks the rows as stored top-down.
    PutU32(out, static_cast<std::uint32_t>(spec.topDown ? -std::int32_t(rows) : std::int32_t(rows)));
    PutU16(out, 1);
    PutU16(out, static_cast<std::uint16_t>(spec.bits));
    // Bit fields force compression 3; otherwise the requested compression value is written
    // unchanged.
    PutU32(out, spec.bitFields ? 3 : spec.compression);
    PutU32(out, rowOut * rows);
    // 2835 pixels per metre (about 72 dpi) for both axes.
    PutU32(out, 2835);
    PutU32(out, 2835);
    // A full 256-entry table is written as 0, the BMP way of saying the whole palette is used.
    PutU32(out, spec.colors.size() == 256 ? 0 : static_cast<std::uint32_t>(spec.colors.size()));
    PutU32(out, 0);
    if (spec.bitFields)
        for (std::uint32_t m : spec.masks) PutU32(out, m);
    if (spec.bits == 8)
        for (const auto& c : spec.colors) {
            PutBytes(out, c);
            PutU8(out, 0);
        }
    for (std::uint32_t r = 0; r < rows; ++r) {
        // For a bottom-up file, the first stored row is the last pixel row.
        const std::uint32_t src = spec.topDown ? r : rows - 1 - r;
        const std::size_t at = std::size_t{src} * rowIn;
        // Padding bytes, and any bytes past the end of spec.pixels, are written as zeros.
        for (std::uint32_t i = 0; i < rowOut; ++i)
            out.push_back(i < rowIn && at + i < spec.pixels.size() ? spec.pixels[at + i] : 0);
    }
    return out;
}

}  // namespace qvtools
