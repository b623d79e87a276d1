// Act::TileResource: the act resource that supplies the chips (tiles) of a chip map. It names a
// chip file ("2DMC"), reads it into a chip set (Act::TileHolder: one Act::TileInfo per chip ID and
// the textures the chips use) and loads those textures on demand: a chip map marks the textures
// its chips show (SetTextureFlag) and then asks for them (LoadTextures).
//
// Chip file (little-endian, counts and sizes 32-bit):
//   "2DMC", version 0..3, extension size n and n skipped bytes, chip count C, record size R,
//   C x (R bytes of record: the first 120 are kept; u32 size S of the attached object; when the
//   record's attached-object word is set, the object as its class reads it, or S skipped bytes
//   when no class has its hash), texture count T, T textures:
//   version 1: u32 texture ID, u32 length and the path; other versions: a child object (class
//   hash, then the object read with the file's version), a texture reference in practice.
// Counts and sizes are bounded by the bytes the file holds.
//
// Clones share the chip set. Script instances of chip records ("Act::TileInfo") are handles on
// the chip set and chip ID: once the chip set is replaced or gone they read null and ignore writes.
//
// Threads: the game thread.
#pragma once

#include <squirrel.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "act/content/resource.h"
#include "act/content/resource_info.h"
#include "act/core/binder.h"

namespace Act {

// One chip of a chip set, the 120-byte record of the chip file read field by field.
struct TileInfo {
    static constexpr std::uint32_t kRecordSize = 120;

    std::uint32_t chipID = 0;      // 0
    std::int32_t textureID = 0;    // 4: resourceID of the texture reference
    std::int16_t left = 0;         // 8: source rectangle in the texture
    std::int16_t top = 0;          // 10
    std::int16_t width = 0;        // 12
    std::int16_t height = 0;       // 14
    std::uint32_t flag0 = 0;       // 16: bits 0..31
    std::uint32_t flag1 = 0;       // 20: bits 32..63
    std::uint32_t attachedClass = 0;  // 24: class hash of the attached object
    SerializablePtr attached;      // 28 (in the file: non-zero when the object follows)
    bool visible = false;          // 32
    std::uint8_t byte33 = 0;
    std::int16_t boundType = 0;    // 34
    std::int16_t boundLeft = 0;    // 36
    std::int16_t boundTop = 0;     // 38
    std::int16_t boundWidth = 0;   // 40
    std::int16_t boundHeight = 0;  // 42
    std::int32_t drawOffsetX = 0;  // 44: added to a placed chip's position when it is drawn
    std::int32_t drawOffsetY = 0;  // 48
    std::uint8_t shortRecord = 1;  // 52: 1 when the stored record was too short to hold it
    std::array<std::uint8_t, kRecordSize - 53> rest{};  // 53..119 as stored

    // The record from its 120 stored bytes; attachedWord receives the word at offset 28.
    static TileInfo FromRecord(const std::uint8_t* record, std::uint32_t& attachedWord);
    // The 120 bytes, the word at 28 being 1 when an object is attached.
    void ToRecord(std::uint8_t* record) const;
};

// The chip set of a tile resource.
struct TileHolder {
    std::map<std::uint32_t, TileInfo> chips;
    std::vector<std::shared_ptr<ResourceInfo>> textures;  // in file order
    std::vector<bool> textureLoadFlags;                   // one per texture

    // Reads a chip file; what was read before a failure stays.
    bool Read(IFileIO* file);
    // Loads every flagged texture from folder (a "/" is added when it ends in no separator); the
    // AND of those loads.
    bool LoadFlaggedTextures(const std::string& folder);
};

// A handle on one chip record for scripts: the record while its chip set lives and holds the ID.
struct TileInfoRef {
    std::weak_ptr<TileHolder> holder;
    std::uint32_t chipID = 0;
    TileInfo* Get() const;
};

class TileResource : public Resource {
public:
    static void RegisterProperties(TMemBinder<TileResource>& table);

    // The property block only; the chip set is rebuilt by LoadChipFile.
    bool Serialize(IFileIO* writer) override;
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    // "Act::TileResource" (also the root's "TileResource") and "Act::TileInfo".
    HRESULT RegisterScriptClass(HSQUIRRELVM vm) override;
    HRESULT NewSlotInTable(Sqrat::TableBase* table, const char* key) override;  // owning
    HRESULT SetInTable(Sqrat::TableBase* table, const char* key) override;      // owning
    int PushInstance(HSQUIRRELVM vm) override;
    // The fields copied; the chip set is shared.
    std::shared_ptr<Resource> Clone() override;
    std::string GetSourceName() override { return stChipFile; }

    // False (nothing changed) for an empty stChipFile. Otherwise a new chip set becomes current
    // at once and the file folder + stChipFile is read into it; false when that fails (what was
    // read stays).
    virtual bool LoadChipFile(const std::string& baseFolder);
    // False for an empty stChipFile; true without a chip set; else the flagged textures' loads.
    virtual bool LoadTextures(int ignored = 0);
    // Sets or clears the load flag of every texture with that ID; false without a chip set.
    virtual bool SetTextureFlag(int textureID, bool on);

    // The chip's record, or null; valid while the chip set lives.
    TileInfo* GetChipInfo(int chipID) const;
    // The first texture reference with that resourceID, or empty.
    std::shared_ptr<ResourceInfo> GetTextureInfo(int textureID) const;
    // Only bit 0 (of flag0) can be changed: false for another bit, an unknown chip or no chip set.
    bool SetChipFlag(int chipID, int bit, bool on);

    const std::shared_ptr<TileHolder>& ChipSet() const { return chipSet_; }

    std::string stChipFile;
    std::string chipFolder;

private:
    std::shared_ptr<TileHolder> chipSet_;
};

// Registers "Act::TileInfo" in vm (once per VM; later calls reuse it).
void RegisterTileInfoClass(HSQUIRRELVM vm);
// Pushes a handle instance on the chip, or null when the chip set has no such chip.
void PushTileInfo(HSQUIRRELVM vm, const std::shared_ptr<TileHolder>& holder, std::uint32_t chipID);

}  // namespace Act
