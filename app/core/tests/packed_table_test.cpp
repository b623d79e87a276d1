/*
 * Checks the record list that tables and arrays are written as, and the packed form built on it.
 * ListBuilder spells expected byte lists by hand; RecordTest runs a script VM, defines a deep eq
 * in script, and moves globals through WriteTableRecords and ReadTableRecords via a RecordBuffer.
 * The tests cover exact bytes for each value kind, round trips, how reading merges into or drops
 * records from a target, refusal of cycles and of hostile or cut lists without touching the
 * target, and PackTable/UnpackTable with their length prefix and zlib stream.
 */
#include "app/core/packed_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/zlib_buffer.h"
#include "script/sqrat/tests/vm_fixture.h"

namespace Varnok {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little helpers to spell record lists in tests.
struct ListBuilder {
    Bytes b;
    // Little-endian, low byte first: 7 becomes 07 00 00 00.
    ListBuilder& U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    // A length word then the bytes themselves with no terminator, so a zero byte inside a string
    // survives.
    ListBuilder& Str(const std::string& s) {
        U32(static_cast<std::uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    ListBuilder& Byte(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    // A key is spelled like a value record: its tag word, then its payload.
    ListBuilder& IntKey(std::int32_t k) { return U32(kRecordInteger).U32(static_cast<std::uint32_t>(k)); }
    ListBuilder& StrKey(const std::string& k) { return U32(kRecordString).Str(k); }
    // The null tag word closes a table's record list.
    ListBuilder& End() { return U32(kRecordNull); }
};

class RecordTest : public ::testing::Test, public Sqrat::testing::VmFixture {
protected:
    void SetUp() override {
        // eq compares types first, so 1 and 1.0 differ, then walks tables and arrays in depth,
        // matching table keys with `in`.
        ASSERT_EQ("", Exec(R"(
            function eq(a, b) {
                if (typeof a != typeof b) return false;
                if (typeof a == "table") {
                    if (a.len() != b.len()) return false;
                    foreach (k, x in a) if (!(k in b) || !eq(x, b[k])) return false;
                    return true;
                }
                if (typeof a == "array") {
                    if (a.len() != b.len()) return false;
                    foreach (i, x in a) if (!eq(x, b[i])) return false;
                    return true;
                }
                return a == b;
            })"));
    }

    Sqrat::Object Global(const char* name) { return Sqrat::RootTable(v).GetSlot(name); }

    // Copies only the Position bytes, those written so far.
    Bytes Write(const char* global) {
        RecordBuffer buffer;
        EXPECT_TRUE(WriteTableRecords(buffer, v, Global(global).GetObject()));
        return Bytes(buffer.Data(), buffer.Data() + buffer.Position());
    }
    bool Read(const Bytes& bytes, const char* global) {
        RecordBuffer buffer(bytes.data(), bytes.size());
        return ReadTableRecords(buffer, v, Global(global).GetObject());
    }
};

TEST_F(RecordTest, GoldenBytesForEveryValueKind) {
    ASSERT_EQ("", Exec("class C {}; function gen() { yield 1; } ::keep <- C();\n"
                       "::src <- [null, true, -2, 1.5, \"a\\x00\" + \"b\", [], {k = 7}, print, 0,\n"
                       "          function() {}, C, C(), gen(), newthread(gen), keep.weakref()];"));
    // A userdata as the reader makes it: type tag = byte size.
    sq_pushobject(v, Global("src").GetObject());
    // Stores a 3-byte userdata at index 8 of src: with src, key and value pushed, sq_rawset pops
    // key and value and sq_poptop then pops src.
    sq_pushinteger(v, 8);
    auto* data = static_cast<std::uint8_t*>(sq_newuserdata(v, 3));
    std::memcpy(data, "xyz", 3);
    sq_settypetag(v, -1, reinterpret_cast<SQUserPointer>(std::uintptr_t{3}));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_rawset(v, -3)));
    sq_poptop(v);

    // Floats are written as their 32-bit float bits, taken here by memcpy.
    float f = 1.5f;
    std::uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    ListBuilder want;
    // -2 is written as its 32-bit two's complement 0xFFFFFFFE, the empty array as a count of 0,
    // and {k = 7} as a string-keyed list closed by End.
    want.IntKey(0).U32(kRecordNull)
        .IntKey(1).U32(kRecordBool).Byte(1)
        .IntKey(2).U32(kRecordInteger).U32(0xFFFFFFFE)
        .IntKey(3).U32(kRecordFloat).U32(fbits)
        .IntKey(4).U32(kRecordString).Str(std::string("a\0b", 3))
        .IntKey(5).U32(kRecordArray).U32(0)
        .IntKey(6).U32(kRecordTable).StrKey("k").U32(kRecordInteger).U32(7).End()
        .IntKey(7).U32(OT_NATIVECLOSURE)  // values of other kinds: their own tag and no payload
        .IntKey(8).U32(kRecordUserData).Str("xyz")
        .IntKey(9).U32(0x08000100)  // closure
        .IntKey(10).U32(0x08004000)  // class
        .IntKey(11).U32(0x0A008000)  // instance
        .IntKey(12).U32(0x08000400)  // generator
        .IntKey(13).U32(0x08001000)  // thread
        .IntKey(14).U32(0x0A008000)  // a weak reference reads as its target
        .End();
    EXPECT_EQ(want.b, Write("src"));

    // And back: the string keeps its zero byte, the userdata its bytes and tag; entries of the other
    // kinds are passed over, so their slots stay null.
    ASSERT_EQ("", Exec("::dst <- array(15);"));
    // dst has 15 slots so every integer key in the list lands in range.
    ASSERT_TRUE(Read(want.b, "dst"));
    EXPECT_EQ("true", Eval("dst[4] == \"a\\x00\" + \"b\" && dst[7] == null && dst[6].k == 7 && dst[5].len() == 0"));
    EXPECT_EQ("true", Eval("dst[9] == null && dst[10] == null && dst[11] == null && dst[12] == null && "
                           "dst[13] == null && dst[14] == null"));
    // Writing the read userdata again gives the same bytes, so the reader kept its size and tag in
    // step.
    ASSERT_EQ("", Exec("::back <- [dst[8]];"));
    ListBuilder userdata;
    userdata.IntKey(0).U32(kRecordUserData).Str("xyz").End();
    EXPECT_EQ(userdata.b, Write("back"));
}

TEST_F(RecordTest, EmptyTableAndItsPackedForm) {
    ASSERT_EQ("", Exec("::src <- {};"));
    // An empty table is only its closing word.
    EXPECT_EQ((Bytes{0x01, 0x00, 0x00, 0x01}), Write("src"));
    Bytes packed;
    // Returns the byte count, equal to the vector's size, or 0 when packing fails.
    const int n = PackTableToVector(Global("src"), packed);
    ASSERT_GT(n, 4);
    ASSERT_EQ(static_cast<std::size_t>(n), packed.size());
    // The first four bytes give the record list's length, 4, little-endian; the rest is the zlib
    // stream that inflates to it.
    EXPECT_EQ((Bytes{4, 0, 0, 0}), Bytes(packed.begin(), packed.begin() + 4));
    std::uint8_t out[8] = {};
    EXPECT_EQ(4u, ZQ4::ZlibUncompress(packed.data() + 4, packed.size() - 4, out, sizeof out));
    EXPECT_EQ(0, std::memcmp(out, "\x01\x00\x00\x01", 4));
}

TEST_F(RecordTest, RoundTripKeepsWhatTheFormCarries) {
    ASSERT_EQ("", Exec(R"(
        ::src <- { a = 1, b = -2.25, s = "text", t = true, f = false, e = "", arr = [1, null, 3],
                   nested = { deep = { deeper = [[], {}, ["x"]] } }, n = null };
        src[1.5] <- "float key"; src[true] <- "bool key"; src[7] <- "int key";
        ::dst <- {};)"));
    ASSERT_TRUE(Read(Write("src"), "dst"));
    // Float and bool keys and null values do not survive; everything else does.
    ASSERT_EQ("", Exec("delete src[1.5]; delete src[true]; delete src.n;"));
    EXPECT_EQ("true", Eval("eq(src, dst)"));
    // The null inside arr keeps its place: the array still has three elements.
    EXPECT_EQ("3", Eval("dst.arr.len()"));
}

TEST_F(RecordTest, LoadingMergesTheTopLevelOnly) {
    ASSERT_EQ("", Exec(R"(
        ::src <- { b = 3, n = { y = 2 } };
        ::dst <- { a = 1, b = 2, n = { x = 1 } };)"));
    ASSERT_TRUE(Read(Write("src"), "dst"));
    // a stays, b is replaced, and n is replaced whole, losing x, since nested tables are not
    // merged.
    EXPECT_EQ("true", Eval("eq(dst, { a = 1, b = 3, n = { y = 2 } })"));
}

TEST_F(RecordTest, RecordsThatDoNotFitAnArrayAreDropped) {
    ListBuilder list;
    // Into a two-element array only index 1 fits: 5 is out of range, -1 and "s" cannot index it,
    // yet the nested table is still read past so the later records line up.
    list.IntKey(5).U32(kRecordInteger).U32(1)
        .IntKey(-1).U32(kRecordTable).StrKey("x").U32(kRecordInteger).U32(1).End()
        .StrKey("s").U32(kRecordInteger).U32(2)
        .IntKey(1).U32(kRecordInteger).U32(9)
        .IntKey(0).U32(0x12345678)  // unknown value tag: consumed, nothing stored
        .End();
    ASSERT_EQ("", Exec("::dst <- [0, 0];"));
    const SQInteger top = sq_gettop(v);
    ASSERT_TRUE(Read(list.b, "dst"));
    // Dropped records leave nothing behind on the VM stack.
    EXPECT_EQ(top, sq_gettop(v));
    EXPECT_EQ("true", Eval("eq(dst, [0, 9])"));
}

TEST_F(RecordTest, ForeignUserDataIsNotWrittenAsBytes) {
    ASSERT_EQ("", Exec("::src <- {};"));
    sq_pushobject(v, Global("src").GetObject());
    sq_pushstring(v, "u", -1);
    sq_newuserdata(v, 16);
    sq_settypetag(v, -1, reinterpret_cast<SQUserPointer>(std::uintptr_t{0x7fff12345678}));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_rawset(v, -3)));
    sq_poptop(v);
    ListBuilder want;
    // Its tag is not its size, so the userdata is written as a null record instead of its 16
    // bytes.
    want.StrKey("u").U32(kRecordNull).End();
    EXPECT_EQ(want.b, Write("src"));
}

TEST_F(RecordTest, WritingACycleFailsInsteadOfRecursingForever) {
    ASSERT_EQ("", Exec("::src <- {}; src.self <- src;"));
    RecordBuffer buffer;
    const SQInteger top = sq_gettop(v);
    // Writing fails instead of recursing, and the stack is back at its old top.
    EXPECT_FALSE(WriteTableRecords(buffer, v, Global("src").GetObject()));
    EXPECT_EQ(top, sq_gettop(v));
    Bytes packed;
    EXPECT_EQ(0, PackTableToVector(Global("src"), packed));
}

TEST_F(RecordTest, HostileListsAreRefusedAndLeaveTheTargetAlone) {
    Bytes deep;
    {
        ListBuilder b;
        // kMaxRecordDepth + 2 nested tables, closed with enough End words that depth is the only
        // fault.
        for (int i = 0; i < kMaxRecordDepth + 2; ++i) b.StrKey("t").U32(kRecordTable);
        for (int i = 0; i < kMaxRecordDepth + 3; ++i) b.End();
        deep = b.b;
    }
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty input", {}},
        {"no terminator", ListBuilder().StrKey("a").U32(kRecordInteger).U32(1).b},
        {"string longer than the data", ListBuilder().StrKey("a").U32(kRecordString).U32(0xFFFFFFF0).b},
        {"key longer than the data", ListBuilder().U32(kRecordString).U32(1000).b},
        {"userdata longer than the data", ListBuilder().StrKey("a").U32(kRecordUserData).U32(0x7FFFFFFF).b},
        {"array count beyond the data", ListBuilder().StrKey("a").U32(kRecordArray).U32(0x10000000).End().End().b},
        {"cut inside a nested table", ListBuilder().StrKey("a").U32(kRecordTable).StrKey("b").U32(kRecordBool).b},
        {"unknown key tag", ListBuilder().StrKey("a").U32(kRecordInteger).U32(1).U32(0).b},
        {"nesting too deep", deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ("", Exec("::dst <- { keep = 1 };"));
        const SQInteger top = sq_gettop(v);
        EXPECT_FALSE(Read(c.bytes, "dst"));
        EXPECT_EQ(top, sq_gettop(v));
        // The target still holds only keep: nothing from the refused list was stored.
        EXPECT_EQ("true", Eval("eq(dst, { keep = 1 })"));
    }
}

TEST_F(RecordTest, EveryCutOfAValidListIsRefused) {
    ASSERT_EQ("", Exec("::src <- { s = \"hello\", a = [1, 2.5, { z = true }] }; ::dst <- {};"));
    const Bytes full = Write("src");
    // Every proper prefix fails, down to the empty one.
    for (std::size_t n = 0; n < full.size(); ++n) {
        EXPECT_FALSE(Read(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)), "dst")) << n;
    }
    // The failed reads left dst empty.
    EXPECT_EQ("0", Eval("dst.len()"));
    EXPECT_TRUE(Read(full, "dst"));
    EXPECT_EQ("true", Eval("eq(src, dst)"));
}

TEST_F(RecordTest, PackedTables) {
    ASSERT_EQ("", Exec("::src <- { name = \"player\", score = 1200, pos = [1.5, 2.5] }; ::arr <- [1]; ::dst <- {};"));
    std::uint8_t out[512];
    const int n = PackTable(Global("src"), out, sizeof out);
    // PackTable returns the bytes used, so n - 1 bytes below is just too small and gives 0.
    ASSERT_GT(n, 4);
    EXPECT_TRUE(UnpackTable(Global("dst"), out, static_cast<std::uint32_t>(n)));
    EXPECT_EQ("true", Eval("eq(src, dst)"));

    // An array is not a table; a form that does not fit is refused rather than sent empty.
    EXPECT_EQ(0, PackTable(Global("arr"), out, sizeof out));
    EXPECT_EQ(0, PackTable(Global("src"), out, n - 1));
    Bytes vec{1, 2, 3};
    // Refusing an array also empties vec.
    EXPECT_EQ(0, PackTableToVector(Global("arr"), vec));
    EXPECT_TRUE(vec.empty());

    ASSERT_EQ("", Exec("::dst <- { keep = 1 };"));
    Bytes bad(out, out + n);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes lie = bad;
    // Flips the low bit of the little-endian length word.
    lie[0] ^= 1;  // declared length differs from what inflates
    Bytes huge = bad;
    // Byte 3 is the top byte of the little-endian length word.
    huge[3] = 0x40;  // 1 GiB declared
    Bytes damaged = bad;
    // Corrupts a byte near the end of the zlib stream.
    damaged[damaged.size() - 2] ^= 0xFF;
    const Case cases[] = {
        {"four bytes", Bytes(bad.begin(), bad.begin() + 4)},
        {"wrong declared length", lie},
        {"declared length over the cap", huge},
        {"damaged stream", damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(UnpackTableFromVector(Global("dst"), c.bytes));
        EXPECT_EQ("true", Eval("eq(dst, { keep = 1 })"));
    }
    // Even the valid packed form is refused for an array target.
    EXPECT_FALSE(UnpackTableFromVector(Global("arr"), bad));
}

}  // namespace
}  // namespace Varnok
