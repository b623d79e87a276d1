/*
 * Checks the effect record layer from both ends. Default records built for each kind are compared
 * field by field with expected tables, and texture names are turned into ids. Files made by the
 * tools writer are loaded back through cEftResChain. Each test shapes a writer EffectFile, either
 * through named fields or by setting raw bytes, sizes and counts, and WriteEffectFile turns it
 * into the byte image that Load reads. A refused load must leave no params and an entry count of
 * 0, and every truncated prefix of a valid file must be refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "effects/core/effect_params.h"
#include "effects/core/effect_resource.h"
#include "tools/writers/effect_writer.h"

namespace {

using qvtools::EffectFile;
using qvtools::WriteEffectFile;

// Gives the bit pattern of a float, so float defaults can sit in the same uint32 table as integer
// fields and be compared exactly. memcpy copies the bytes without reading the float through an
// integer pointer.
std::uint32_t Bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Picks the accessor by field width. Any width other than 1 or 2 falls through to a 4-byte read,
// so the table only uses widths 1, 2 and 4.
std::uint32_t Read(const Kv::EffectParams& p, std::size_t off, int width) {
    return width == 1 ? p.U8(off) : width == 2 ? p.U16(off) : p.U32(off);
}

// One expected default: the kind number, the byte offset inside the record, the field width in
// bytes, and the value, with floats given as bit patterns through Bits.
struct Expect {
    int kind;
    std::size_t offset;
    int width;
    std::uint32_t value;
};

// Default records, by offset, as the record tables give them.
TEST(EffectParams, DefaultRecordsMatchTheTables) {
    // The rows are grouped by kind. Offset 0 with width 2 holds the record size, for example 240
    // for BLUR and 448 for PARTICLE, and the loop below checks it against recordSize. The rows for
    // kinds other than RING list only the offsets where that kind differs from the common part or
    // has fields of its own.
    const std::vector<Expect> table = {
        // Common part (a RING record: its own table changes none of it).
        {3, 0, 2, 384}, {3, 2, 1, 3}, {3, 4, 4, 0}, {3, 8, 4, 0}, {3, 20, 4, Bits(1.0f)},
        {3, 24, 4, Bits(1.0f)}, {3, 38, 1, 0}, {3, 39, 1, 4}, {3, 40, 1, 4}, {3, 41, 1, 1},
        {3, 44, 4, Bits(1.0f)}, {3, 52, 4, Bits(1.0f)}, {3, 59, 1, 63}, {3, 104, 4, Bits(1.0f)},
        {3, 156, 4, Bits(0.2f)}, {3, 164, 2, 0}, {3, 166, 2, 20}, {3, 168, 2, 20}, {3, 170, 2, 20},
        {3, 172, 4, 0}, {3, 176, 1, 3}, {3, 178, 2, 128}, {3, 180, 4, Bits(1.0f)},
        {3, 192, 4, Bits(1.0f)}, {3, 196, 4, 0}, {3, 216, 4, 0},
        // RING
        {3, 224, 1, 32}, {3, 228, 4, Bits(50.0f)}, {3, 232, 4, Bits(200.0f)}, {3, 236, 1, 0},
        {3, 237, 1, 95}, {3, 240, 4, Bits(100.0f)}, {3, 301, 1, 95}, {3, 304, 4, Bits(1.0f)},
        {3, 328, 4, 0x00FFFFFF}, {3, 336, 4, 0xFFFFFFFF}, {3, 348, 4, 0x00FFFFFF}, {3, 353, 1, 95},
        {3, 354, 2, 360}, {3, 360, 4, Bits(0.5f)}, {3, 376, 1, 2}, {3, 380, 4, 0},
        // SHINE
        {2, 0, 2, 284}, {2, 225, 1, 16}, {2, 228, 4, Bits(100.0f)}, {2, 236, 4, Bits(1.0f)},
        {2, 245, 1, 95}, {2, 268, 4, 0x00FFFFFF}, {2, 277, 1, 95}, {2, 279, 1, 30}, {2, 280, 1, 100},
        // RIPPLE: own changes of the common part, then its fields
        {7, 8, 4, 2}, {7, 166, 2, 0}, {7, 168, 2, 60}, {7, 170, 2, 0}, {7, 176, 1, 2},
        {7, 225, 1, 24}, {7, 252, 4, Bits(0.3f)}, {7, 256, 1, 3}, {7, 257, 1, 95},
        {7, 260, 4, Bits(70.0f)}, {7, 273, 1, 95}, {7, 276, 4, Bits(-0.05f)},
        // BLUR
        {8, 0, 2, 240}, {8, 8, 4, 1}, {8, 176, 1, 2}, {8, 220, 4, 0xE0FFFFFF}, {8, 236, 4, Bits(1.01f)},
        // PARTICLE
        {1, 0, 2, 448}, {1, 166, 2, 0}, {1, 168, 2, 0}, {1, 170, 2, 0}, {1, 220, 2, 16}, {1, 224, 2, 60},
        {1, 227, 1, 4}, {1, 228, 1, 4}, {1, 232, 4, Bits(-1.0f)}, {1, 240, 1, 0x30}, {1, 248, 4, 0},
        {1, 268, 2, 60}, {1, 281, 1, 63}, {1, 317, 1, 63}, {1, 332, 2, 30}, {1, 338, 2, 30},
        {1, 340, 1, 3}, {1, 341, 1, 0x11}, {1, 352, 4, 0xFFFFFFFF}, {1, 356, 1, 2}, {1, 363, 1, 10},
        {1, 364, 4, Bits(8.0f)}, {1, 376, 1, 2}, {1, 396, 4, Bits(20.0f)}, {1, 400, 4, Bits(2.0f)},
        {1, 404, 4, Bits(10.0f)}, {1, 424, 4, Bits(10.0f)}, {1, 429, 1, 63}, {1, 441, 1, 63}, {1, 444, 2, 0},
        // SPARK
        {6, 0, 2, 320}, {6, 168, 2, 0}, {6, 220, 2, 16}, {6, 224, 2, 0}, {6, 226, 1, 16}, {6, 227, 1, 2},
        {6, 228, 1, 4}, {6, 244, 2, 2}, {6, 246, 2, 4}, {6, 248, 2, 4}, {6, 250, 2, 20}, {6, 252, 1, 4},
        {6, 253, 1, 12}, {6, 260, 2, 30}, {6, 262, 2, 75}, {6, 268, 4, Bits(20.0f)},
        {6, 284, 4, Bits(-0.1f)}, {6, 304, 4, 0x00FF9600}, {6, 312, 4, 0xFFFFFA70}, {6, 316, 4, 0xFFFF0000},
        // ELECT: no duration of its own
        {5, 0, 2, 300}, {5, 166, 2, 0}, {5, 168, 2, 0}, {5, 170, 2, 0}, {5, 220, 2, 2}, {5, 224, 2, 60},
        {5, 226, 1, 1}, {5, 227, 1, 2}, {5, 228, 1, 2}, {5, 232, 4, Bits(-1.0f)}, {5, 240, 2, 1},
        {5, 246, 2, 2}, {5, 252, 2, 180}, {5, 260, 4, Bits(300.0f)}, {5, 264, 4, Bits(45.0f)},
        {5, 272, 4, Bits(10.0f)}, {5, 280, 4, Bits(5.0f)}, {5, 296, 4, 0x00FFFFFF},
        // SPIRAL
        {4, 0, 2, 344}, {4, 166, 2, 20}, {4, 220, 2, 6}, {4, 227, 1, 10}, {4, 228, 1, 10},
        {4, 232, 4, Bits(-1.0f)}, {4, 252, 4, Bits(360.0f)}, {4, 260, 4, Bits(360.0f)}, {4, 264, 1, 16},
        {4, 265, 1, 16}, {4, 266, 1, 1}, {4, 276, 4, Bits(50.0f)}, {4, 280, 4, Bits(200.0f)},
        {4, 296, 4, Bits(8.0f)}, {4, 316, 4, Bits(15.0f)}, {4, 325, 1, 95}, {4, 332, 4, 0x00FFFFFF},
        // ZANPLU
        {10, 0, 2, 272}, {10, 224, 1, 16}, {10, 228, 4, Bits(1.0f)}, {10, 244, 4, 0xFFFFFFFF},
        {10, 248, 4, 0x00FFFFFF}, {10, 268, 4, 0x00FFFFFF},
        // ZANBBD
        {9, 0, 2, 256}, {9, 224, 1, 16}, {9, 225, 1, 1}, {9, 228, 4, Bits(30.0f)},
        {9, 244, 4, 0x00FFFFFF}, {9, 252, 4, 0},
    };
    // Each row builds a fresh default record for its kind. The failure message names the kind and
    // offset, so a mismatch points at a single field.
    for (const Expect& e : table) {
        const Kv::EffectParams p = Kv::CreateEffectParams(e.kind);
        EXPECT_EQ(Read(p, e.offset, e.width), e.value) << "kind " << e.kind << " offset " << e.offset;
    }
    // For every kind from 1 to kEffectKindCount, FindKind must know the kind. The created record
    // must be exactly recordSize bytes long and must also store that size in its first U16, so
    // every default record states its own length.
    for (int kind = 1; kind <= Kv::kEffectKindCount; ++kind) {
        const Kv::KindDesc* desc = Kv::FindKind(kind);
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(Kv::CreateEffectParams(kind).Size(), desc->recordSize);
        EXPECT_EQ(Kv::CreateEffectParams(kind).U16(0), desc->recordSize);
    }
    // Kind 0 and kind 11 are not kinds. CreateEffectParams gives an empty record for them instead
    // of failing.
    EXPECT_EQ(Kv::CreateEffectParams(0).Size(), 0u);
    EXPECT_EQ(Kv::CreateEffectParams(11).Size(), 0u);
    // For BLUR, the second argument is stored as a U16 at offset 178. This replaces the common
    // default there, which the RING rows give as 128.
    EXPECT_EQ(Kv::CreateEffectParams(8, 40).U16(178), 40);
}

// The empty name gives 0. The two screen names give the fixed ids 1 and 2. Every other name is
// hashed after a case fold.
TEST(EffectParams, TextureIdFromName) {
    EXPECT_EQ(Kv::TextureIdFromName(""), 0u);
    EXPECT_EQ(Kv::TextureIdFromName("FB"), 1u);
    EXPECT_EQ(Kv::TextureIdFromName("RS"), 2u);
    EXPECT_EQ(Kv::TextureIdFromName("SPARK01"), 0x950088A5u);  // FNV-1, multiply then XOR
    // The upper-case and lower-case spellings give the same id, so the fold happens before hashing
    // and the stored spelling of a name does not matter.
    EXPECT_EQ(Kv::TextureIdFromName("spark01"), 0x950088A5u);
    EXPECT_NE(Kv::TextureIdFromName("fb"), 1u);  // the screen names are matched exactly
    // Each byte is mapped on its own, a trail byte in a-z included; bytes above 0x7F never change,
    // whatever the process's locale.
    EXPECT_EQ(Kv::TextureIdFromName("\x83\x61"), Kv::TextureIdFromName("\x83\x41"));
    // 0xE0 and 0xC0 differ by the same 0x20 that separates upper and lower ASCII letters. Their
    // ids differ, so the fold leaves bytes above 0x7F alone.
    EXPECT_NE(Kv::TextureIdFromName("\xE0"), Kv::TextureIdFromName("\xC0"));
}

// Every kind in one file, with a field and a texture set: the loaded records are the written ones.
EffectFile AllKinds() {
    // The header carries hue shift 7, camera mask 5, and a float written at header offset 16.
    // RoundTripsAllKinds reads that float back as SizeScale 2.5.
    EffectFile file;
    file.SetHueShift(7);
    file.SetCameraMask(0x5);
    file.SetHeaderFloat(16, 2.5f);
    // These are the writer's kind names, one for each of the ten kinds. Their order here is the
    // entry order that RoundTripsAllKinds checks by index.
    const char* kinds[] = {"PARTICLE", "SHINE", "RING", "SPIRAL", "ELECT",
                           "SPARK", "RIPPLE", "BLUR", "ZANBBD", "ZANPLU"};
    int i = 0;
    for (const char* name : kinds) {
        qvtools::EffectEntry* e = file.Add(name);
        // An empty string returned from SetEffectField means the field was set. Entry i gets
        // startDelay i and a position with z equal to i. The round trip reads these back as
        // S16(164) and F32(204).
        EXPECT_TRUE(qvtools::SetEffectField(e->record, "startDelay", {double(i)}).empty());
        EXPECT_TRUE(qvtools::SetEffectField(e->record, "position", {1, 2, double(i)}).empty());
        // Layer 2 alternates between the two names: even entries get "glow" and odd entries get
        // "SPARK01". The loader then lists them as {"glow", "SPARK01"}, in the order they first
        // appear.
        EXPECT_TRUE(qvtools::SetEffectTexture(file, e->record, 2, i % 2 ? "SPARK01" : "glow").empty());
        ++i;
    }
    return file;
}

TEST(EffectResource, RoundTripsAllKinds) {
    const EffectFile file = AllKinds();
    Kv::cEftResChain res;
    // Error() explains why a load was refused; it is streamed only when the assertion fails.
    ASSERT_TRUE(res.Load(WriteEffectFile(file))) << res.Error();
    EXPECT_EQ(res.EntryCount(), 10);
    EXPECT_EQ(res.HueShift(), 7);
    EXPECT_EQ(res.CameraMask(), 5u);
    // The header float comes back bit for bit. No colour multiplier was written, so
    // ColourMultiplier(2) falls back to 1.0.
    EXPECT_EQ(res.SizeScale(), 2.5f);
    EXPECT_EQ(res.ColourMultiplier(2), 1.0f);
    ASSERT_EQ(res.Params().size(), 10u);
    // Each loaded record must equal its written record byte for byte, so a valid entry is neither
    // rewritten nor padded by the loader.
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(res.Params()[i].Bytes(), file.entries[i].record.Bytes()) << "entry " << i;
        EXPECT_EQ(res.Params()[i].S16(164), static_cast<int>(i));
        EXPECT_EQ(res.Params()[i].F32(204), static_cast<float>(i));
    }
    EXPECT_EQ(res.TextureNames(), (std::vector<std::string>{"glow", "SPARK01"}));
    // Entry 1 is odd and uses "SPARK01". Its layer 2 id at offset 60 is the hash of the name, not
    // an index into the name list, and the lower-case spelling gives the same id.
    EXPECT_EQ(res.Params()[1].U32(60), Kv::TextureIdFromName("spark01"));
}

TEST(EffectResource, OneEntryFileBytes) {
    EffectFile file;
    file.Add("BLUR");
    const auto bytes = WriteEffectFile(file);
    // The file is a 32-byte header, one BLUR entry of 240 bytes, and a single name-count byte: 32
    // + 240 + 1 = 273 bytes.
    ASSERT_EQ(bytes.size(), 32u + 240u + 1u);
    // Header byte 0 is the header size and byte 1 the entry count.
    EXPECT_EQ(bytes[0], 32);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[32] | bytes[33] << 8, 240);  // entry size
    EXPECT_EQ(bytes[34], 8);                      // kind
    // This matches the BLUR default row {8, 8, 4, 1}, written at the entry's own offset 8.
    EXPECT_EQ(bytes[32 + 8], 1);                  // first layer's texture: the screen copy "FB"
    EXPECT_EQ(bytes[32 + 220 + 3], 0xE0);         // quad colour's alpha
    EXPECT_EQ(bytes.back(), 0);                   // no names
}

TEST(EffectResource, HeaderAndEntryEdges) {
    {  // Header size 2: only the size and the count come from the file.
        EffectFile file;
        file.SetHueShift(9);
        file.SetHeaderFloat(16, 3.0f);
        // With a declared header size of 2, the hue shift and the float written further in lie
        // outside the header. The loader uses 0 and 1.0 instead.
        file.headerSize = 2;
        Kv::cEftResChain res;
        ASSERT_TRUE(res.Load(WriteEffectFile(file))) << res.Error();
        EXPECT_EQ(res.Header()[0], 2);
        EXPECT_EQ(res.HueShift(), 0);
        EXPECT_EQ(res.SizeScale(), 1.0f);
        EXPECT_EQ(res.ColourMultiplier(0), 1.0f);
    }
    // For n = 0 the file is the single byte {0}: the header size is 0, so that same byte is read
    // as a name count of 0. For n = 1 the file is {1, 0}: the name count is read at offset 1. In
    // both cases the entry-count byte lies outside the header, so the count stays 0.
    for (std::uint8_t n : {0, 1}) {  // the names begin at offset n, the entry count stays 0
        Kv::cEftResChain res;
        std::vector<std::uint8_t> data = {n, 0};
        // first(n + 1) cuts the buffer to exactly the header plus the one name-count byte.
        ASSERT_TRUE(res.Load(std::span(data).first(n + 1u))) << int(n) << res.Error();
        EXPECT_EQ(res.EntryCount(), 0);
        EXPECT_TRUE(res.Params().empty());
    }
    {  // Header size above 32: 32 bytes kept, entries after the padding.
        EffectFile file;
        // The writer pads the header to 40 bytes. The loader keeps only 32 of them and still finds
        // the entry at offset 40.
        file.headerSize = 40;
        file.Add("BLUR");
        Kv::cEftResChain res;
        ASSERT_TRUE(res.Load(WriteEffectFile(file))) << res.Error();
        EXPECT_EQ(res.Params().size(), 1u);
    }
    {  // No entries, no names.
        EffectFile file;
        Kv::cEftResChain res;
        ASSERT_TRUE(res.Load(WriteEffectFile(file)));
        EXPECT_TRUE(res.Params().empty());
        EXPECT_TRUE(res.TextureNames().empty());
    }
    {  // s = 8 keeps every default beyond the flags; a longer entry keeps only the record's bytes.
        EffectFile file;
        // The ZANBBD entry declares only 8 bytes, so the written headWidth of 99 is not read.
        // Offset 228 keeps the table default of 30, while U16(0) keeps the file's 8 instead of the
        // record size.
        qvtools::SetEffectField(file.Add("ZANBBD")->record, "headWidth", {99});
        file.entries[0].size = 8;
        qvtools::SetEffectField(file.Add("BLUR")->record, "flags", {1});
        // The BLUR entry declares 300 bytes. Only 240 become the record, and the other 60 are
        // skipped, so the RING entry that follows is still found; Kind() of 3 shows this.
        file.entries[1].size = 300;
        file.Add("RING");
        Kv::cEftResChain res;
        ASSERT_TRUE(res.Load(WriteEffectFile(file))) << res.Error();
        ASSERT_EQ(res.Params().size(), 3u);
        EXPECT_EQ(res.Params()[0].F32(228), 30.0f);
        EXPECT_EQ(res.Params()[0].U16(0), 8);
        EXPECT_EQ(res.Params()[1].Size(), 240u);
        EXPECT_EQ(res.Params()[1].Flags(), 1u);  // disabled entries load like any other
        EXPECT_EQ(res.Params()[2].Kind(), 3);
    }
}

// One hostile-file case: a description, a function that shapes the file, and the expected error
// text, where an empty string means the load must succeed. When kind is non-zero, the last loaded
// record must have that kind and must hold value at offset.
struct Hostile {
    const char* what;
    void (*make)(EffectFile&);
    const char* error;  // empty: loads
    int kind = 0;       // with a clamp: the kind and offset of the clamped byte and its value
    std::size_t offset = 0;
    int value = 0;
};

// Adds one entry of the given kind and sets one field on it. ASSERT_TRUE inside a void helper
// returns only from the helper, so the test itself continues.
void Set(EffectFile& f, const char* kind, const char* field, double v) {
    ASSERT_TRUE(qvtools::SetEffectField(f.Add(kind)->record, field, {v}).empty()) << field;
}

TEST(EffectResource, HostileFiles) {
    // The size limits work out as follows. A spiral needs 12 x 15 x pool indices: a pool of 364
    // gives 65520, which fits under 65535, while 365 gives 65700. For sparks, 11 x 993 x 2 = 21846
    // indices as lines, but as ribbons three times that is 65538, over the limit, while 992
    // ribbons take 65472. For ZANBBD, 21 x 255 = 5355 points need 12 x 5354 = 64248 indices, and
    // 22 x 255 = 5610 points need 67308.
    const Hostile cases[] = {
        {"kind 0", [](EffectFile& f) { f.Add("BLUR")->rawKind = 0; }, "kind 0 outside 1 to 10"},
        {"kind 11", [](EffectFile& f) { f.Add("BLUR")->rawKind = 11; }, "kind 11 outside 1 to 10"},
        {"entry size 7", [](EffectFile& f) { f.Add("BLUR")->size = 7; }, "entry size below 8"},
        {"entry size 0", [](EffectFile& f) { f.Add("BLUR")->size = 0; }, "entry size below 8"},
        {"count above entries", [](EffectFile& f) { f.Add("BLUR"), f.entryCount = 2; }, "entry 1: file ends inside"},
        {"entry past the end", [](EffectFile& f) { f.Add("BLUR")->size = 2000; f.cutTo = 32 + 240 + 1; }, "file ends inside the entry"},
        {"header past the end", [](EffectFile& f) { f.headerSize = 200; f.cutTo = 100; }, "inside the header"},
        {"no name count", [](EffectFile& f) { f.Add("BLUR"); f.cutTo = 32 + 240; }, "before the name count"},
        {"name count above names", [](EffectFile& f) { f.names = {"a"}; f.nameCount = 2; }, "name 1: file ends inside"},
        {"cell mode without columns", [](EffectFile& f) { auto* e = f.Add("RING");
              // Cell mode 2 with 0 columns is refused, and the error names the layer.
              qvtools::SetEffectField(e->record, "layer2.cellMode", {2}); qvtools::SetEffectField(e->record, "layer2.columns", {0}); }, "layer2 cell mode 2 with 0 columns"},
        {"cell mode without rows", [](EffectFile& f) { auto* e = f.Add("BLUR");
              // On BLUR, cell mode 3 with 0 rows is refused.
              qvtools::SetEffectField(e->record, "layer3.cellMode", {3}); qvtools::SetEffectField(e->record, "layer3.rows", {0}); }, "layer3 cell mode 3"},
        {"cell mode 4 without columns loads", [](EffectFile& f) { auto* e = f.Add("BLUR");
              // Cell mode 4 with 0 columns loads, so the column check does not cover mode 4.
              qvtools::SetEffectField(e->record, "layer1.cellMode", {4}); qvtools::SetEffectField(e->record, "layer1.columns", {0}); }, ""},
        {"emission interval reversed", [](EffectFile& f) { auto* e = f.Add("SPARK");
              // An interval minimum of 3 above a maximum of 2 is refused.
              qvtools::SetEffectField(e->record, "intervalMin", {3}); qvtools::SetEffectField(e->record, "intervalMax", {2}); }, "emission interval minimum above maximum"},
        {"elect hold reversed", [](EffectFile& f) { Set(f, "ELECT", "boltHoldMin", 5); }, "bolt duration minimum above maximum"},
        {"spiral points reversed", [](EffectFile& f) { Set(f, "SPIRAL", "pointsMin", 17); }, "trail points minimum above maximum"},
        {"spiral 1 point", [](EffectFile& f) { Set(f, "SPIRAL", "pointsMin", 1); }, "fewer than 2 trail points"},
        // 12 x 15 x pool indices: a pool of 364 fits, 365 does not.
        {"spiral pool 364", [](EffectFile& f) { Set(f, "SPIRAL", "poolSize", 364); }, ""},
        {"spiral pool 365", [](EffectFile& f) { Set(f, "SPIRAL", "poolSize", 365); }, "trail capacities above 65535"},
        {"particle pool 5120", [](EffectFile& f) { Set(f, "PARTICLE", "poolSize", 5120); }, ""},
        {"particle pool 5121", [](EffectFile& f) { Set(f, "PARTICLE", "poolSize", 5121); }, "pool size above"},
        {"particle primitive 4", [](EffectFile& f) { Set(f, "PARTICLE", "primitive", 4); }, "primitive type above 3"},
        {"particle orientation 4", [](EffectFile& f) { Set(f, "PARTICLE", "orientation", 4); }, "orientation above 3"},
        {"particle shape 6", [](EffectFile& f) { Set(f, "PARTICLE", "shape", 6); }, "emitter shape above 5"},
        {"circle plane 6", [](EffectFile& f) { Set(f, "PARTICLE", "circlePlane", 6); f.entries[0].record.SetU8(240, 0x32); }, "circle plane above 5"},
        // Direction types above 9 are warned about at each birth, not refused.
        {"particle direction 15", [](EffectFile& f) { Set(f, "PARTICLE", "direction", 15); }, "", 1, 240, 0xF0},
        {"line direction 9", [](EffectFile& f) { Set(f, "PARTICLE", "direction", 9); f.entries[0].record.SetU8(240, 0x91); }, "", 1, 240, 0x91},
        {"point with byte 249 at 6", [](EffectFile& f) { Set(f, "PARTICLE", "circlePlane", 6); }, ""},
        {"particle hold reversed", [](EffectFile& f) { Set(f, "PARTICLE", "particleHoldMin", 31); }, "particle duration minimum above maximum"},
        {"spark fade-out reversed", [](EffectFile& f) { Set(f, "SPARK", "sparkFadeOutMin", 21); }, "spark duration minimum above maximum"},
        {"spark points reversed", [](EffectFile& f) { Set(f, "SPARK", "pointsMin", 13); }, "trail points minimum above maximum"},
        {"spark 1 point", [](EffectFile& f) { Set(f, "SPARK", "pointsMax", 1); f.entries[0].record.SetU8(252, 1); }, "trail points maximum below 2"},
        // 11 x count x 2 indices as lines, x 3 more as ribbons: 993 sparks of 12 points fit only as lines.
        {"spark 993 lines", [](EffectFile& f) { Set(f, "SPARK", "poolSize", 993); }, ""},
        {"spark 993 textured", [](EffectFile& f) { Set(f, "SPARK", "poolSize", 993); f.entries[0].record.SetU32(8, 9); }, "spark budgets above 65535"},
        {"spark 993 screen ribbon", [](EffectFile& f) { Set(f, "SPARK", "poolSize", 993); f.entries[0].record.SetU32(8, 1); }, "spark budgets above 65535"},
        {"spark 993 second layer textured", [](EffectFile& f) { Set(f, "SPARK", "poolSize", 993); f.entries[0].record.SetU32(60, 9); }, ""},
        {"spark 993 ribbons", [](EffectFile& f) { Set(f, "SPARK", "poolSize", 993); f.entries[0].record.SetF32(300, 1.0f); }, "spark budgets above 65535"},
        {"spark 992 ribbons", [](EffectFile& f) { Set(f, "SPARK", "poolSize", 992); f.entries[0].record.SetF32(300, 1.0f); }, ""},
        {"ripple 1 ring vertex", [](EffectFile& f) { Set(f, "RIPPLE", "ringVertices", 1); }, "ring vertex count outside 2 to 32"},
        {"ripple 33 ring vertices", [](EffectFile& f) { Set(f, "RIPPLE", "ringVertices", 33); }, "ring vertex count outside 2 to 32"},
        {"ripple 32 ring vertices", [](EffectFile& f) { Set(f, "RIPPLE", "ringVertices", 32); }, "", 7, 225, 32},
        {"ripple plane 7", [](EffectFile& f) { Set(f, "RIPPLE", "plane", 7); }, "plane mode above 6"},
        {"zanbbd history 0", [](EffectFile& f) { Set(f, "ZANBBD", "history", 0); }, "history or samples 0"},
        {"zanbbd samples 0", [](EffectFile& f) { Set(f, "ZANBBD", "samples", 0); }, "history or samples 0"},
        {"zanbbd counts above 16 bits", [](EffectFile& f) { Set(f, "ZANBBD", "samples", 255); f.entries[0].record.SetU8(224, 255); }, "above 65535"},
        // 12 x (points - 1) indices: 21 x 255 samples fit, 22 x 255 do not.
        {"zanbbd 21 x 255 fits", [](EffectFile& f) { Set(f, "ZANBBD", "samples", 255); f.entries[0].record.SetU8(224, 21); }, "", 9, 224, 21},
        {"zanbbd 22 x 255 refused", [](EffectFile& f) { Set(f, "ZANBBD", "samples", 255); f.entries[0].record.SetU8(224, 22); }, "above 65535"},
        // Nothing adds lines to a line trail: its counts size nothing.
        {"zanplu history 0", [](EffectFile& f) { Set(f, "ZANPLU", "history", 0); }, "", 10, 224, 0},
        {"zanplu samples 0", [](EffectFile& f) { Set(f, "ZANPLU", "samples", 0); }, "", 10, 225, 0},
        {"ring 255 segments", [](EffectFile& f) { Set(f, "RING", "segments", 255); }, "", 3, 224, 65},
        {"ring 65 segments", [](EffectFile& f) { Set(f, "RING", "segments", 65); }, "", 3, 224, 65},
        {"shine 0 rim vertices", [](EffectFile& f) { Set(f, "SHINE", "rimCount", 0); }, "", 2, 225, 2},
        {"shine 1 rim vertex", [](EffectFile& f) { Set(f, "SHINE", "rimCount", 1); }, "", 2, 225, 2},
        {"shine 200 rim vertices", [](EffectFile& f) { Set(f, "SHINE", "rimCount", 200); }, "", 2, 225, 32},
    };
    // Each case gets a fresh file and a fresh loader, so no case sees state left by an earlier
    // one.
    for (const Hostile& c : cases) {
        EffectFile file;
        c.make(file);
        Kv::cEftResChain res;
        const bool ok = res.Load(WriteEffectFile(file));
        // The error text only has to contain the expected substring. A refused load must also drop
        // everything it read. For example, "count above entries" has a valid entry 0 and still
        // ends with no params and a count of 0.
        if (*c.error) {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_NE(res.Error().find(c.error), std::string::npos) << c.what << ": " << res.Error();
            EXPECT_TRUE(res.Params().empty()) << c.what;
            EXPECT_EQ(res.EntryCount(), 0) << c.what;
        } else {
            EXPECT_TRUE(ok) << c.what << ": " << res.Error();
            // When a kind is given, the last record shows what the loader stored. RING segments
            // 255 and 65 are both stored as 65. SHINE rim counts 0 and 1 become 2, and 200 becomes
            // 32. Particle direction 0xF0 and the other listed bytes are kept as written.
            if (c.kind) {
                ASSERT_FALSE(res.Params().empty()) << c.what;
                EXPECT_EQ(res.Params().back().Kind(), c.kind) << c.what;
                EXPECT_EQ(res.Params().back().U8(c.offset), c.value) << c.what;
            }
        }
    }
}

// Any prefix of a file fails cleanly (ASan sees any over-read); the whole file loads.
TEST(EffectResource, CutAtEveryLength) {
    // The full file with all ten kinds and two names, so that cuts fall inside the header, inside
    // entries and inside the name list.
    const auto bytes = WriteEffectFile(AllKinds());
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        Kv::cEftResChain res;
        // Each cut is copied into its own buffer of exactly n bytes, so any read past the cut
        // leaves the allocation where a sanitizer can see it.
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(res.Load(cut)) << n;
    }
    Kv::cEftResChain res;
    EXPECT_TRUE(res.Load(bytes));
}

TEST(EffectWriter, UnknownNamesAreErrors) {
    EffectFile file;
    // An unknown kind name gives a null entry instead of an entry of some default kind.
    EXPECT_EQ(file.Add("SMOKE"), nullptr);
    auto* e = file.Add("BLUR");
    // An unknown field comes back as a message that quotes the name. segments is a RING field, so
    // BLUR does not accept it.
    EXPECT_EQ(qvtools::SetEffectField(e->record, "segments", {3}), "unknown field \"segments\"");
    // Layer 4 is refused when setting a texture, while the other tests use layers 1 to 3.
    EXPECT_FALSE(qvtools::SetEffectTexture(file, e->record, 4, "x").empty());
}

}  // namespace
