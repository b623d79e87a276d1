// Tile resources: chip files of every version and record size, cut and hostile files, the chip
// set's texture flags, chip flags, the script classes and their handles, documents resolving them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "act/content/tests/act_doc_fixture.h"
#include "act/content/tile_resource.h"
#include "act/core/memory_file_io.h"
#include "tools/writers/chip_writer.h"

namespace {

using acttest::ActDocTest;
using qvtools::ChipFileSpec;
using qvtools::ChipRecordSpec;

// Builds a chip record with a distinct value in most fields, so a test can tell which bytes a load
// kept; the two tail bytes land where the reader takes shortRecord and rest[0].
ChipRecordSpec Chip(std::uint32_t id, std::int32_t texture = 1, std::int16_t width = 32, std::int16_t height = 16) {
    ChipRecordSpec c;
    c.chipID = id;
    c.textureID = texture;
    c.left = 4;
    c.top = 8;
    c.width = width;
    c.height = height;
    c.flag0 = 0x10;
    c.flag1 = 0x20;
    c.boundType = 3;
    c.boundLeft = 1;
    c.boundTop = 2;
    c.boundWidth = 30;
    c.boundHeight = 14;
    c.drawOffsetX = -5;
    c.drawOffsetY = 7;
    c.tail[0] = 0;   // byte 52
    c.tail[1] = 0xAB;  // byte 53
    return c;
}

// Two chips, IDs 5 and 9 with textures 1 and 2, plus two texture entries whose IDs match them;
// most tests start from this file.
ChipFileSpec TwoChips(std::uint32_t version = 1) {
    ChipFileSpec spec;
    spec.version = version;
    spec.chips = {Chip(5), Chip(9, 2)};
    spec.textures = {{1, "img/a.png", {}}, {2, "img/b.png", {}}};
    return spec;
}

class TileResourceTest : public ActDocTest {
protected:
    // A fresh tile resource that names its chip file; it has no chip set until LoadChipFile runs.
    std::shared_ptr<Act::TileResource> Tile(const std::string& chipFile = "chips.2dmc") {
        auto tile = acttest::Fresh<Act::TileResource>();
        tile->stChipFile = chipFile;
        return tile;
    }
    // Writes the file as act/<name> and loads it into a new tile resource.
    std::shared_ptr<Act::TileResource> Loaded(const qvtools::Bytes& bytes, bool* ok = nullptr) {
        // Every call overwrites the same file, so each load sees only the bytes passed in.
        dir_.Write("act/chips.2dmc", acttest::AsText(bytes));
        auto tile = Tile();
        const bool loaded = tile->LoadChipFile(dir_.Path("act"));
        if (ok != nullptr) *ok = loaded;
        return tile;
    }
};

// A 44-byte record stops before the draw offsets, so they read as zero and shortRecord keeps the 1
// the reader presets; 120- and 200-byte records carry them, and the surplus bytes of a 200-byte
// record must be skipped for the textures to be found.
TEST_F(TileResourceTest, RecordsOfEverySize) {
    struct Case {
        std::uint32_t recordSize;
        bool offsetsKept;  // bytes 44..52 from the file
    };
    for (const Case c : {Case{44, false}, Case{120, true}, Case{200, true}}) {
        SCOPED_TRACE(c.recordSize);
        ChipFileSpec spec = TwoChips();
        spec.recordSize = c.recordSize;
        bool ok = false;
        auto tile = Loaded(qvtools::WriteChipFile(spec), &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(tile->ChipSet()->chips.size(), 2u);
        const Act::TileInfo* chip = tile->GetChipInfo(9);
        ASSERT_NE(chip, nullptr);
        EXPECT_EQ(chip->textureID, 2);
        EXPECT_EQ(chip->left, 4);
        EXPECT_EQ(chip->height, 16);
        EXPECT_EQ(chip->flag1, 0x20u);
        EXPECT_TRUE(chip->visible);
        EXPECT_EQ(chip->boundHeight, 14);
        EXPECT_EQ(chip->drawOffsetX, c.offsetsKept ? -5 : 0);
        EXPECT_EQ(chip->drawOffsetY, c.offsetsKept ? 7 : 0);
        EXPECT_EQ(chip->shortRecord, c.offsetsKept ? 0 : 1);  // 1 when the record was too short
        EXPECT_EQ(chip->rest[0], c.offsetsKept ? 0xAB : 0);
        // The textures after the records were found: the record size was honoured.
        EXPECT_EQ(tile->ChipSet()->textures.size(), 2u);
        // ToRecord writes the whole layout, so the buffer is larger than the 44 bytes compared;
        // only bytes every record size shares are checked, because the draw offsets differ between
        // cases.
        std::uint8_t record[120];
        chip->ToRecord(record);
        const qvtools::Bytes stored = qvtools::ChipRecordBytes(Chip(9, 2));
        EXPECT_EQ(qvtools::Bytes(record, record + 44), qvtools::Bytes(stored.begin(), stored.begin() + 44));
    }
}

// Chip 5 and texture ID 4 each appear twice: the chip map keeps the first chip 5, while both
// texture entries stay in the list (three in all) and lookups return the earlier one.
TEST_F(TileResourceTest, DuplicatesKeepTheFirst) {
    ChipFileSpec spec = TwoChips();
    spec.chips.push_back(Chip(5, 7));  // a second chip 5
    spec.textures = {{4, "first.png", {}}, {4, "second.png", {}}, {6, "other.png", {}}};
    auto tile = Loaded(qvtools::WriteChipFile(spec));
    EXPECT_EQ(tile->GetChipInfo(5)->textureID, 1);
    ASSERT_TRUE(tile->GetTextureInfo(4));
    EXPECT_EQ(tile->GetTextureInfo(4)->stFilePath, "first.png");
    EXPECT_EQ(tile->GetTextureInfo(4)->resourceID, 4u);
    EXPECT_FALSE(tile->GetTextureInfo(5));
    // Flags are set per entry, so both entries with ID 4 turn on, giving {true, true, false}.
    EXPECT_TRUE(tile->SetTextureFlag(4, true));
    EXPECT_EQ(tile->ChipSet()->textureLoadFlags, (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(tile->SetTextureFlag(99, true));  // none matched: still true
    EXPECT_TRUE(tile->SetTextureFlag(4, false));
    EXPECT_EQ(tile->ChipSet()->textureLoadFlags, (std::vector<bool>{false, false, false}));
    // Right after loading no flag is set: nothing loads, and that is a success.
    EXPECT_TRUE(tile->LoadTextures());
    for (const auto& texture : tile->ChipSet()->textures)
        EXPECT_FALSE(std::static_pointer_cast<Act::TextureResourceInfo>(texture)->handle);
}

// A resource that names a chip file but has no chip set: flag setters fail, lookups find nothing,
// and LoadTextures succeeds with nothing to do; an empty chip file name fails both loads outright.
TEST_F(TileResourceTest, ChipFlagsAndNoChipSet) {
    auto empty = Tile();
    EXPECT_FALSE(empty->SetChipFlag(5, 0, true));
    EXPECT_FALSE(empty->SetTextureFlag(1, true));
    EXPECT_TRUE(empty->LoadTextures());
    EXPECT_EQ(empty->GetChipInfo(5), nullptr);
    EXPECT_FALSE(Tile("")->LoadTextures());
    EXPECT_FALSE(Tile("")->LoadChipFile(dir_.Root()));

    auto tile = Loaded(qvtools::WriteChipFile(TwoChips()));
    // Only bit 0 is accepted, and it is the low bit of flag0: 0x10 becomes 0x11 and then 0x10
    // again, while bit 1, bit 32 and the absent chip 6 fail and flag1 stays 0x20.
    EXPECT_TRUE(tile->SetChipFlag(5, 0, true));
    EXPECT_EQ(tile->GetChipInfo(5)->flag0, 0x11u);
    EXPECT_FALSE(tile->SetChipFlag(5, 1, true));
    EXPECT_FALSE(tile->SetChipFlag(5, 32, true));
    EXPECT_FALSE(tile->SetChipFlag(6, 0, true));
    EXPECT_TRUE(tile->SetChipFlag(5, 0, false));
    EXPECT_EQ(tile->GetChipInfo(5)->flag0, 0x10u);
    EXPECT_EQ(tile->GetChipInfo(5)->flag1, 0x20u);
}

// chipFolder records the base as joined: "act" gains a "/", and a base already ending in a
// separator is kept unchanged.
TEST_F(TileResourceTest, FoldersAreJoined) {
    const qvtools::Bytes bytes = qvtools::WriteChipFile(TwoChips());
    dir_.Write("act/chips.2dmc", acttest::AsText(bytes));
    struct Case {
        std::string base, folder;
        bool ok;
    };
    // A backslash-ended folder is taken as it is (no "/" is added).
    for (const Case& c : {Case{dir_.Path("act"), dir_.Path("act/"), true}, Case{dir_.Path("act/"), dir_.Path("act/"), true},
                          Case{dir_.Path("act\\"), dir_.Path("act\\"), true}}) {
        auto tile = Tile();
        EXPECT_EQ(tile->LoadChipFile(c.base), c.ok) << c.base;
        EXPECT_EQ(tile->chipFolder, c.folder);
    }
    // An empty folder opens the chip file name alone.
    auto bare = Tile(dir_.Path("act/chips.2dmc"));
    // With an empty base the folder stays empty, so the chip file name, here a full path, is
    // opened on its own.
    EXPECT_TRUE(bare->LoadChipFile(""));
    EXPECT_EQ(bare->chipFolder, "");
}

TEST_F(TileResourceTest, VersionsAndAttachedObjects) {
    // A texture reference as the attached object of chip 5 (read with the file's version), an
    // unknown class skipped by its size on chip 9, and texture references in the class-hash form.
    const qvtools::Bytes reference = qvtools::TextureReferenceObject(42, "door.png");
    // The reference without its first four bytes: for an attached object the record's
    // attachedClass names the class, while the texture entries below put a class hash in front of
    // these bytes themselves.
    const qvtools::Bytes layout(reference.begin() + 4, reference.end());
    // Versions other than 1 read texture entries as class-hashed objects; the three-byte extension
    // is skipped by its size in every version.
    for (std::uint32_t version : {0u, 2u, 3u}) {
        SCOPED_TRACE(version);
        ChipFileSpec spec = TwoChips(version);
        spec.extension = {1, 2, 3};
        spec.chips[0].attachedClass = qvtools::ActClassHash("TextureResourceInfo");
        spec.chips[0].objectBytes = layout;
        spec.chips[1].attachedClass = qvtools::ActClassHash("NoSuchClass");
        spec.chips[1].objectBytes = {9, 9, 9, 9, 9};
        bool ok = false;
        auto tile = Loaded(qvtools::WriteChipFile(spec), &ok);
        ASSERT_TRUE(ok);
        auto* attached = dynamic_cast<Act::TextureResourceInfo*>(tile->GetChipInfo(5)->attached.get());
        ASSERT_NE(attached, nullptr);
        EXPECT_EQ(attached->resourceID, 42u);
        // Chip 9's class has no binder, so its five bytes are skipped by the attached size and no
        // object is made.
        EXPECT_EQ(tile->GetChipInfo(9)->attached, nullptr);
        ASSERT_EQ(tile->ChipSet()->textures.size(), 2u);
        EXPECT_EQ(tile->GetTextureInfo(2)->resourceID, 2u);
        EXPECT_NE(std::dynamic_pointer_cast<Act::TextureResourceInfo>(tile->GetTextureInfo(2)), nullptr);
    }
    // A texture entry of no known class fails the load.
    for (const char* cls : {"NoSuchClass"}) {
        ChipFileSpec spec = TwoChips(2);
        spec.textures[1].object.clear();
        qvtools::PutClassHash(spec.textures[1].object, cls);
        spec.textures[1].object.insert(spec.textures[1].object.end(), layout.begin(), layout.end());
        bool ok = true;
        auto tile = Loaded(qvtools::WriteChipFile(spec), &ok);
        EXPECT_FALSE(ok) << cls;
        EXPECT_EQ(tile->ChipSet()->chips.size(), 2u);  // what was read stays
        EXPECT_EQ(tile->ChipSet()->textures.size(), 1u);
    }
}

// The good file carries a three-byte object of an unknown class on chip 5, so the skip path lies
// inside every cut below.
TEST_F(TileResourceTest, BadAndCutFilesFailCleanly) {
    ChipFileSpec spec = TwoChips();
    spec.chips[0].attachedClass = qvtools::ActClassHash("NoSuchClass");
    spec.chips[0].objectBytes = {1, 2, 3};
    const qvtools::Bytes good = qvtools::WriteChipFile(spec);
    bool ok = false;
    Loaded(good, &ok);
    ASSERT_TRUE(ok);
    // Every proper prefix, from the empty file to one byte short, must fail.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        Loaded(qvtools::Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)), &ok);
        EXPECT_FALSE(ok) << cut;
    }
    struct Case {
        const char* what;
        std::function<void(qvtools::Bytes&)> change;
    };
    // Offsets follow the version-1 layout: magic at 0, version at 4, extension size at 8, chip
    // count at 12, record size at 16, then the chips from 20, each a 120-byte record and a 4-byte
    // attached size.
    const std::vector<Case> cases = {
        {"magic", [](qvtools::Bytes& b) { b[0] = 'X'; }},
        {"version 4", [](qvtools::Bytes& b) { b[4] = 4; }},
        {"huge extension", [](qvtools::Bytes& b) { b[8] = b[9] = b[10] = b[11] = 0xFF; }},
        {"huge chip count", [](qvtools::Bytes& b) { b[12] = b[13] = b[14] = b[15] = 0xFF; }},
        {"huge record size", [](qvtools::Bytes& b) { b[16] = b[17] = b[18] = b[19] = 0xFF; }},
        {"huge attached size", [](qvtools::Bytes& b) { b[20 + 120] = b[20 + 121] = 0xFF; }},
        {"huge texture count", [](qvtools::Bytes& b) {
             // Chip 5 takes 124 bytes plus its 3 attached bytes and chip 9 another 124, so the
             // texture count starts at 20 + 124 + 3 + 124 = 271.
             const std::size_t at = 20 + 2 * 124 + 3;
             b[at] = b[at + 1] = b[at + 2] = b[at + 3] = 0xFF;
         }},
        {"huge path", [](qvtools::Bytes& b) {
             // Past the texture count and the first entry's resource ID, four bytes each, lies the
             // path length; setting its last byte to 0x7F asks for far more bytes than the file
             // holds.
             const std::size_t at = 20 + 2 * 124 + 3 + 4 + 4;
             b[at + 3] = 0x7F;
         }},
    };
    for (const Case& c : cases) {
        qvtools::Bytes bytes = good;
        c.change(bytes);
        Loaded(bytes, &ok);
        EXPECT_FALSE(ok) << c.what;
    }
    // LoadChipFile puts a new chip set in place before it opens the file, so a missing file still
    // leaves an empty set current.
    auto missing = Tile("none.2dmc");
    EXPECT_FALSE(missing->LoadChipFile(dir_.Root()));
    EXPECT_NE(missing->ChipSet(), nullptr);  // the new, empty chip set is current anyway
}

// Serialize writes resourceID, stName and stChipFile; Deserialize accepts only version 1, so
// reading the same bytes as version 2 fails.
TEST_F(TileResourceTest, StoredClonedAndResolvedByTheDocument) {
    auto tile = Tile();
    tile->resourceID = 3;
    tile->stName = "map";
    auto writer = Act::MemoryFileIO::Writer();
    ASSERT_TRUE(tile->Serialize(writer.get()));
    auto read = Tile("");
    auto reader = Act::MemoryFileIO::Reader(writer->Bytes());
    ASSERT_TRUE(read->Deserialize(reader.get(), 1));
    EXPECT_EQ(read->stChipFile, "chips.2dmc");
    EXPECT_EQ(read->stName, "map");
    EXPECT_EQ(read->GetSourceName(), "chips.2dmc");
    auto again = Act::MemoryFileIO::Reader(writer->Bytes());
    EXPECT_FALSE(read->Deserialize(again.get(), 2));
    void* out = nullptr;
    EXPECT_TRUE(read->QueryType(typeid(Act::TileResource), &out));
    EXPECT_FALSE(read->QueryType(typeid(Act::Resource), &out));

    // The document loads chip files from its base path; device loss and reset keep them.
    dir_.Write("act/chips.2dmc", acttest::AsText(qvtools::WriteChipFile(TwoChips())));
    Act::ActData act;
    act.resources.push_back(tile);
    // ResolveResources gives the chip file the folder "act" as its base, so chips.2dmc is read
    // from there.
    EXPECT_TRUE(act.ResolveResources(dir_.Path("act").c_str(), false));
    ASSERT_NE(tile->GetChipInfo(5), nullptr);
    const auto chipSet = tile->ChipSet();
    // Device loss and reset leave the very same chip set object in place.
    EXPECT_TRUE(act.OnDeviceLost());
    EXPECT_TRUE(act.OnDeviceReset());
    EXPECT_EQ(tile->ChipSet(), chipSet);

    // Clone copies the chip set pointer, so both resources share one set instead of each holding a
    // copy.
    auto clone = acttest::Adopt<Act::TileResource>(tile->Clone());
    EXPECT_EQ(clone->ChipSet(), chipSet);
    EXPECT_EQ(clone->chipFolder, tile->chipFolder);
    EXPECT_EQ(clone->resourceID, 3);
    act.resources.clear();
}

TEST_F(TileResourceTest, ScriptClassesAndChipHandles) {
    auto tile = Loaded(qvtools::WriteChipFile(TwoChips()));
    Sqrat::RootTable root(vm_);
    ASSERT_EQ(tile->SetInTable(&root, "tiles"), Act::S_OK);
    EXPECT_EQ(Eval("::TileResource == ::tiles.getclass()"), "true");
    EXPECT_EQ(Eval("::tiles.SetChipFlag(5, 0, true)"), "true");
    EXPECT_EQ(Eval("::tiles.SetChipFlag(5, 1, true)"), "false");
    // SetChipFlag is bound with three parameters, so a call with two raises the binder's
    // parameter-count error.
    EXPECT_EQ(Eval("::tiles.SetChipFlag(5, 0)"), "error: wrong number of parameters");
    // An ID that is not in the chip set gives null rather than a handle.
    EXPECT_EQ(Eval("::tiles.GetChipInfo(77)"), "null");
    ASSERT_EQ(Exec("::info <- ::tiles.GetChipInfo(9);"), "");
    EXPECT_EQ(Eval("::info.chipID"), "9");
    // On a chip handle, resourceID is bound to textureID, so chip 9 reads 2.
    EXPECT_EQ(Eval("::info.resourceID"), "2");
    EXPECT_EQ(Eval("::info.flag0"), "16");
    EXPECT_EQ(Eval("::info.visible"), "true");
    EXPECT_EQ(Eval("::info.boundWidth"), "30");
    EXPECT_EQ(Exec("::info.width = 70000; ::info.textureID = 4; ::info.visible = false;"), "");
    // width is a 16-bit field: 70000 wraps to 70000 - 65536 = 4464.
    EXPECT_EQ(tile->GetChipInfo(9)->width, static_cast<std::int16_t>(70000));  // 16 bits kept
    EXPECT_EQ(tile->GetChipInfo(9)->textureID, 4);
    EXPECT_FALSE(tile->GetChipInfo(9)->visible);
    // The resource's own resourceID was never set in this test; it reads -1.
    EXPECT_EQ(Eval("::tiles.resourceID"), "-1");

    // A new chip set: the old handle reads null and its writes go nowhere.
    ASSERT_TRUE(tile->LoadChipFile(dir_.Path("act")));
    EXPECT_EQ(Eval("::info.width"), "null");
    EXPECT_EQ(Exec("::info.width = 3;"), "");
    // The write through the stale handle did not reach the new record, which keeps the file's
    // width of 32.
    EXPECT_EQ(tile->GetChipInfo(9)->width, 32);
    EXPECT_EQ(Eval("::tiles.GetChipInfo(9).width"), "32");
}

// Chip files and their textures from a package. The chip file name and its version-1 texture
// paths are both taken against the folder the chip file is loaded with (the act's resource base
// path; none for "LoadAct", which means the program folder), never against the chip file's own
// folder.
class TilePackageTest : public acttest::PackageContentTest {
protected:
    void SetUp() override { ASSERT_TRUE(Act::InstallActHost(nullptr)); }  // act files through the package set
    // Clears the file IO factories that the host installed before the base class tears down.
    void TearDown() override {
        Act::SetFileIOFactories({}, {});
        PackageContentTest::TearDown();
    }
};

// Texture paths resolve against the base folder: "data/act" plus "tiles.png" finds
// data/act/tiles.png, while beside.2dmc's "other.png" exists only next to the chip file, so that
// load fails and the texture keeps no handle and zero width.
TEST_F(TilePackageTest, TexturesResolveAgainstTheLoadFolder) {
    auto chipFile = [](const std::string& texture) {
        ChipFileSpec spec;
        spec.chips = {Chip(5)};
        spec.textures = {{1, texture, {}}};
        return qvtools::WriteChipFile(spec);
    };
    Mount({{"data/act/maps/program.2dmc", chipFile("data/act/tiles.png")},
           {"data/act/maps/base.2dmc", chipFile("tiles.png")},
           {"data/act/maps/beside.2dmc", chipFile("other.png")},
           {"data/act/tiles.png", Png(24, 8)},
           {"data/act/maps/other.png", Png(8, 8)}});
    struct Case {
        std::string base, chipFile;
        bool loads;
    };
    // "data/act" and "data/act/" join to the same folder, so both base.2dmc cases load the same
    // texture.
    for (const Case& c : {Case{"", "data/act/maps/program.2dmc", true}, Case{"data/act", "maps/base.2dmc", true},
                          Case{"data/act/", "maps/base.2dmc", true}, Case{"data/act", "maps/beside.2dmc", false}}) {
        SCOPED_TRACE(c.base + " " + c.chipFile);
        auto tile = acttest::Fresh<Act::TileResource>();
        tile->stChipFile = c.chipFile;
        ASSERT_TRUE(tile->LoadChipFile(c.base));
        ASSERT_TRUE(tile->SetTextureFlag(1, true));
        EXPECT_EQ(tile->LoadTextures(), c.loads);
        const auto texture = std::static_pointer_cast<Act::TextureResourceInfo>(tile->GetTextureInfo(1));
        EXPECT_EQ(static_cast<bool>(texture->handle), c.loads);
        EXPECT_EQ(texture->width, c.loads ? 24u : 0u);
    }
}

}  // namespace
