/*
 * Builds chip file bytes from a ChipFileSpec. Each chip is laid out as a fixed 120-byte record,
 * then resized to the file's record size and followed by a size word and, when the chip has a
 * class, its object bytes. After the records comes the texture table. Version 1 stores each
 * texture as ID, length and path; any other version stores a child object, either given as bytes
 * or built by TextureReferenceObject.
 */
#include "tools/writers/chip_writer.h"

#include <cstring>

#include "tools/writers/act_writer.h"
#include "tools/writers/le_bytes.h"

namespace qvtools {

namespace {

// Copies v's bytes at offset, so the field's type decides its width: an std::int16_t takes 2 bytes
// and an std::uint32_t takes 4.
template <class T>
void Put(std::vector<std::uint8_t>& record, std::size_t offset, T v) {
    std::memcpy(record.data() + offset, &v, sizeof v);
}

}  // namespace

std::vector<std::uint8_t> ChipRecordBytes(const ChipRecordSpec& c) {
    // Starts zero-filled, so byte 33, the one gap between fields, stays zero.
    std::vector<std::uint8_t> r(120, 0);
    Put(r, 0, c.chipID);
    Put(r, 4, c.textureID);
    Put(r, 8, c.left);
    Put(r, 10, c.top);
    Put(r, 12, c.width);
    Put(r, 14, c.height);
    Put(r, 16, c.flag0);
    Put(r, 20, c.flag1);
    // Without an attached class, both the hash at 24 and the flag word at 28 stay zero.
    Put<std::uint32_t>(r, 24, c.attachedClass.value_or(0));
    Put<std::uint32_t>(r, 28, c.attachedClass ? 1 : 0);
    r[32] = c.visible ? 1 : 0;
    Put(r, 34, c.boundType);
    Put(r, 36, c.boundLeft);
    Put(r, 38, c.boundTop);
    Put(r, 40, c.boundWidth);
    Put(r, 42, c.boundHeight);
    Put(r, 44, c.drawOffsetX);
    Put(r, 48, c.drawOffsetY);
    // tail supplies bytes 52 to 119, 68 bytes in all.
    std::memcpy(r.data() + 52, c.tail, sizeof c.tail);
    return r;
}

std::vector<std::uint8_t> TextureReferenceObject(std::uint32_t resourceID, const std::string& path) {
    std::vector<std::uint8_t> out;
    PutClassHash(out, "TextureResourceInfo");
    // The members are sorted by name before the block is written; stFileExt is always empty.
    PutFlaglessBlock(out, SortedByName({ActULong("resourceID", resourceID), ActString("stFilePath", path),
                                        ActString("stFileExt", "")}));
    return out;
}

std::vector<std::uint8_t> WriteChipFile(const ChipFileSpec& spec) {
    std::vector<std::uint8_t> out;
    PutText(out, "2DMC");
    PutU32(out, spec.version);
    // The extension's length comes before its bytes, which readers skip.
    PutU32(out, static_cast<std::uint32_t>(spec.extension.size()));
    PutBytes(out, spec.extension);
    PutU32(out, static_cast<std::uint32_t>(spec.chips.size()));
    PutU32(out, spec.recordSize);
    for (const ChipRecordSpec& chip : spec.chips) {
        std::vector<std::uint8_t> record = ChipRecordBytes(chip);
        // Cuts or pads the 120 bytes: a record size of 100 drops the last 20 tail bytes, and 128
        // adds 8 zeros.
        record.resize(spec.recordSize, 0);
        PutBytes(out, record);
        // attachedSize lets a fixture write a size word that differs from the bytes that follow.
        PutU32(out, chip.attachedSize.value_or(static_cast<std::uint32_t>(chip.objectBytes.size())));
        if (chip.attachedClass) PutBytes(out, chip.objectBytes);
    }
    PutU32(out, static_cast<std::uint32_t>(spec.textures.size()));
    for (const ChipTextureSpec& texture : spec.textures) {
        // Version 1 stores the ID, the path length and the raw path bytes with no terminator.
        if (spec.version == 1) {
            PutU32(out, texture.resourceID);
            PutU32(out, static_cast<std::uint32_t>(texture.path.size()));
            PutText(out, texture.path);
        } else {
            PutBytes(out, texture.object.empty() ? TextureReferenceObject(texture.resourceID, texture.path)
                                                 : texture.object);
        }
    }
    return out;
}

}  // namespace qvtools
