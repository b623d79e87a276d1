// Writer of chip files ("2DMC", the chip sets of tile resources) for tests and fixtures. Records
// are written with any record size (shorter records are cut, longer ones padded with zeros);
// attached objects and class-hash texture entries are given as the bytes of an act child object,
// so fixtures can name classes that do not exist or cut objects short.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvtools {

struct ChipRecordSpec {
    std::uint32_t chipID = 0;
    std::int32_t textureID = 0;
    std::int16_t left = 0, top = 0, width = 0, height = 0;
    std::uint32_t flag0 = 0, flag1 = 0;
    bool visible = true;
    std::int16_t boundType = 0, boundLeft = 0, boundTop = 0, boundWidth = 0, boundHeight = 0;
    std::int32_t drawOffsetX = 0, drawOffsetY = 0;
    std::uint8_t tail[120 - 52] = {};  // bytes 52..119
    // The attached object: its class hash goes to offset 24 and the word at 28 becomes 1;
    // objectBytes follow the record's size word (the object without its class hash).
    std::optional<std::uint32_t> attachedClass;
    std::vector<std::uint8_t> objectBytes;
    // The size word written after the record; by default the size of objectBytes.
    std::optional<std::uint32_t> attachedSize;
};

struct ChipTextureSpec {
    std::uint32_t resourceID = 0;
    std::string path;
    // Other versions than 1: the child object's bytes (class hash included); empty: a texture
    // reference with resourceID and path.
    std::vector<std::uint8_t> object;
};

struct ChipFileSpec {
    std::uint32_t version = 1;
    std::vector<std::uint8_t> extension;  // skipped by readers
    std::uint32_t recordSize = 120;
    std::vector<ChipRecordSpec> chips;
    std::vector<ChipTextureSpec> textures;
};

// The 120 bytes of a record as readers hold it.
std::vector<std::uint8_t> ChipRecordBytes(const ChipRecordSpec& chip);
// A texture reference (class "TextureResourceInfo") as a child object, path stored as given.
std::vector<std::uint8_t> TextureReferenceObject(std::uint32_t resourceID, const std::string& path);
std::vector<std::uint8_t> WriteChipFile(const ChipFileSpec& spec);

}  // namespace qvtools
