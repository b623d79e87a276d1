// Resource references: path resolution, the texture candidates over a fixture package, the
// stored form, the mesh lists and the Base64 text of textures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "act/content/render_target.h"
#include "act/content/resource_info.h"
#include "act/content/tests/content_fixture.h"
#include "act/core/exact_io.h"
#include "act/core/memory_file_io.h"
#include "framework/d3d9_resource.h"
#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"
#include "tools/writers/image_writers.h"

namespace {

using acttest::ContentTest;

// Serializes the object into a memory writer and hands back its bytes, so a test can feed them to
// a MemoryFileIO reader; a failed Serialize is recorded but whatever bytes were written are still
// returned.
std::vector<std::uint8_t> Stored(Act::ISerializable& object) {
    auto writer = Act::MemoryFileIO::Writer();
    EXPECT_TRUE(object.Serialize(writer.get()));
    return writer->Bytes();
}

// The level-0 bytes of a texture handle (rows as the format counts them).
std::vector<std::uint8_t> LevelBytes(Act::IGraphics& g, const Act::TexturePtr& t) {
    // Returns an empty vector when there is no texture, its level description fails or the lock
    // fails.
    gfx::D3DSURFACE_DESC desc{};
    if (!t || gfx::Failed(gfx::AsTexture(t.Get())->GetLevelDesc(0, &desc))) return {};
    int pitch = 0;
    auto bits = g.LockTexture(t, 0, nullptr, 0, &pitch);
    if (!bits) return {};
    const auto* p = static_cast<const std::uint8_t*>(bits.get());
    // The count covers whole pitches, padding included, so two levels compare equal only if their
    // padding bytes match too.
    return {p, p + std::size_t{gfx::RowCount(desc.Format, desc.Height)} * static_cast<std::size_t>(pitch)};
}

// The program folder is set to a temporary root so that a null or empty base resolves under it;
// each row is base, path and the stored result.
TEST(ResourcePaths, ResolvePathTable) {
    qvtest::TempDir program;
    ZQ4::SetProgramFolder(program.Root());
    struct Case {
        const char* base;
        const char* path;
        std::string expected;
    } cases[] = {
        {"data/act/title", "img\\a.png", "data/act/title/img/a.png"},
        {"data\\act", "a.png", "data/act/a.png"},
        {"data/act/title", "C:\\x\\a.png", "C:/x/a.png"},
        {nullptr, "C:\\x\\a.png", "C:/x/a.png"},
        {nullptr, "a.png", program.Root() + "/a.png"},
        {"", "img\\..\\b\\.\\a.png", program.Root() + "/b/a.png"},
        {"data", "/abs/a.png", "/abs/a.png"},
        {nullptr, "", ""},
        // The second byte of a CP932 character may be 0x5C: it is not a separator.
        {"d", "\x95\x5C.png", "d/\x95\x5C.png"},
    };
    // ResolvePath rewrites stFilePath in place: backslashes become slashes, drive and "/" paths
    // ignore the base, and "img\..\b\.\a.png" with an empty base collapses to root/b/a.png.
    for (const Case& c : cases) {
        Act::TextureResourceInfo info;
        info.stFilePath = c.path;
        info.ResolvePath(c.base);
        EXPECT_EQ(info.stFilePath, c.expected) << (c.base ? c.base : "(null)") << " + " << c.path;
    }
    // Resets the program folder so later tests do not resolve against this test's temporary root.
    ZQ4::SetProgramFolder("");
}

// Load tries these candidates first to last. The first joins base and path even when the path
// already starts with the base; the dot in "x.y" is not taken as an extension; with no base the
// first is the path itself.
TEST(ResourcePaths, TextureCandidatesTable) {
    struct Case {
        const char* base;
        const char* path;
        std::vector<std::string> expected;
    } cases[] = {
        {"data/act/title",
         "data/act/title/img/a.png",
         {"data/act/title/data/act/title/img/a.png", "data/act/title/img/a.dds", "data/act/title/img/a.png",
          "data/act/title/img/a.bmp", "data/act/title/img/a"}},
        {"data/act/title",
         "data/act/title/a.png",
         {"data/act/title/data/act/title/a.png", "data/act/title/a.png.dds", "data/act/title/a.png.png",
          "data/act/title/a.png.bmp", "data/act/title/a.png"}},
        {"data\\act\\", "data/act/x.y/img", {"data/act/data/act/x.y/img", "data/act/x.y/img.dds",
                                              "data/act/x.y/img.png", "data/act/x.y/img.bmp", "data/act/x.y/img"}},
        {nullptr, "/p/a.png", {"/p/a.png", "/p/a.dds", "/p/a.png", "/p/a.bmp", "/p/a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Act::TextureLoadCandidates(c.base, c.path), c.expected) << c.path;
}

// One 5x3 PNG in a mounted package, found only through base "data/act/title" plus a relative path.
class TextureLoadTest : public acttest::PackageContentTest {
protected:
    void SetUp() override { Mount({{"data/act/title/img/a.png", Png(5, 3)}}); }
};

TEST_F(TextureLoadTest, LoadTriesTheCandidatesAndKeepsALoadedTexture) {
    Act::TextureResourceInfo info;
    EXPECT_FALSE(info.Unload());  // nothing held
    info.stFilePath = "img\\a.png";
    ASSERT_TRUE(info.Load("data/act/title", false));
    EXPECT_EQ(info.stFilePath, "data/act/title/img/a.png");
    EXPECT_EQ(info.GetWidth(), info.handle.info.width);
    // The handle's width may exceed the image's, so only imageWidth is pinned to 5.
    EXPECT_GE(info.GetWidth(), 5u);
    EXPECT_EQ(info.handle.info.imageWidth, 5u);
    EXPECT_EQ(info.format, static_cast<std::uint32_t>(info.handle.info.format));

    // Without reload a loaded texture stays (the path is still resolved against the base).
    const auto loaded = info.handle.Get();
    // Clearing the recorder makes the CreateTexture count cover only the second Load.
    rec_.recorder->Clear();
    EXPECT_TRUE(info.Load("data/act/title", false));
    EXPECT_EQ(rec_.recorder->Count("CreateTexture"), 0u);
    EXPECT_EQ(info.handle.Get(), loaded);
    // The path already resolved is taken as relative again, so the base is prepended a second
    // time.
    EXPECT_EQ(info.stFilePath, "data/act/title/data/act/title/img/a.png");

    // With reload the reference unloads first; a path no candidate yields leaves it empty.
    info.stFilePath = "img/missing.png";
    // Reload true unloads first, so failing to find "img/missing.png" leaves no handle behind.
    EXPECT_FALSE(info.Load("data/act/title", true));
    EXPECT_FALSE(info.handle);
    EXPECT_GE(info.GetWidth(), 5u);  // sizes are kept
    // Unload returns false when nothing is held.
    EXPECT_FALSE(info.Unload());
}

TEST_F(ContentTest, StoredReferencesHaveNoFlagByteAndReadAnyVersion) {
    Act::TextureResourceInfo info;
    info.resourceID = 7;
    info.stFilePath = "C:\\art\\a.png";
    info.stFileExt = "png";
    const std::vector<std::uint8_t> bytes = Stored(info);
    ASSERT_GE(bytes.size(), 4u);
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data(), 4);
    // The same bytes are then read back under every version from 0 to 3 with the same result.
    EXPECT_EQ(count, 3u);  // the schema's property count comes first
    for (int version : {0, 1, 2, 3}) {
        Act::TextureResourceInfo back;
        auto reader = Act::MemoryFileIO::Reader(bytes);
        ASSERT_TRUE(back.Deserialize(reader.get(), version)) << version;
        EXPECT_EQ(back.resourceID, 7u);
        EXPECT_EQ(back.stFilePath, "C:/art/a.png");  // written resolved
        EXPECT_EQ(back.stFileExt, "png");
    }
}

TEST_F(ContentTest, MeshReferenceListsRoundTripAndCutsFail) {
    Act::IFSResourceInfo mesh;
    mesh.stFilePath = "/m.ifs";
    mesh.vertices = {{1, 2, 3}, {4, 5, 6}, {-7, 8.5f, 9}};
    mesh.indices = {0, 1, 2, 2, 1, 0};
    const std::vector<std::uint8_t> bytes = Stored(mesh);
    {
        Act::IFSResourceInfo back;
        auto reader = Act::MemoryFileIO::Reader(bytes);
        ASSERT_TRUE(back.Deserialize(reader.get(), 1));
        ASSERT_EQ(back.vertices.size(), 3u);
        EXPECT_EQ(back.vertices[2].x, -7.0f);
        EXPECT_EQ(back.vertices[2].y, 8.5f);
        EXPECT_EQ(back.indices, mesh.indices);
    }
    // Every prefix shorter than the full stream must fail, including the empty one at cut 0.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        Act::IFSResourceInfo back;
        auto reader = Act::MemoryFileIO::Reader(std::span(bytes.data(), cut));
        EXPECT_FALSE(back.Deserialize(reader.get(), 1)) << cut;
    }
    // Counts beyond the bytes left, on streams that know their size and on those that do not.
    std::vector<std::uint8_t> absurd(bytes.begin(), bytes.end() - (4 + 6 * 4 + 4 + 3 * 12));
    // The cut drops 4 + 6 * 4 + 4 + 3 * 12 = 68 bytes and appends a 4-byte little-endian count in
    // their place; 0x15555556 times 12 is 0x100000008, which passes 32 bits, and 0xFFFFFFFF is the
    // largest count.
    for (std::uint32_t count : {0x15555556u, 0xFFFFFFFFu, 1000000u}) {
        std::vector<std::uint8_t> data = absurd;
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
        // With the size hidden, Deserialize must still fail, so it cannot rest on comparing the
        // count with the bytes left.
        for (bool hide : {false, true}) {
            auto reader = Act::MemoryFileIO::Reader(data);
            if (hide) reader->HideSize();
            Act::IFSResourceInfo back;
            EXPECT_FALSE(back.Deserialize(reader.get(), 1)) << count;
        }
    }
    Act::IFSResourceInfo sized;
    // ResizeBuffer sets both lists to the given lengths, the indices zero-filled.
    EXPECT_TRUE(sized.ResizeBuffer(4, 6));
    EXPECT_EQ(sized.vertices.size(), 4u);
    EXPECT_EQ(sized.indices, std::vector<std::uint32_t>(6, 0));
    // Load with a null base succeeds here, and Unload succeeds and empties the vertices.
    EXPECT_TRUE(sized.Load(nullptr, true));
    EXPECT_TRUE(sized.Unload());
    EXPECT_TRUE(sized.vertices.empty());
}

TEST_F(ContentTest, Base64DumpOfOnePixel) {
    Act::TextureResourceInfo info;
    info.handle = Texture(1, 1);
    info.format = 21;
    const std::string text = info.DumpBase64();
    // Eight Base64 characters ending in "==" carry 4 bytes: one full group of 3 gives 4
    // characters, the last byte gives 2 plus "==", so the text is "1,1,21," (7) plus 8.
    ASSERT_EQ(text.size(), 7u + 8u) << text;
    EXPECT_EQ(text.substr(0, 7), "1,1,21,");
    EXPECT_EQ(text.substr(13), "==");
    // Without a texture DumpBase64 returns an empty string, not null.
    EXPECT_STREQ(Act::TextureResourceInfo().DumpBase64(), "");  // no texture
}

// Each case dumps a texture, restores the text into a fresh reference and compares size, format
// and level-0 bytes; restoring also clears the old file path.
TEST_F(ContentTest, Base64RoundTrips) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        gfx::D3DFORMAT format;
        bool renderTarget;
    } cases[] = {
        {"A8R8G8B8", 3, 2, gfx::D3DFMT_A8R8G8B8, false},
        {"DXT1", 8, 12, gfx::D3DFMT_DXT1, false},
        {"DXT5", 4, 4, gfx::D3DFMT_DXT5, false},
        {"render target", 4, 3, gfx::D3DFMT_A8R8G8B8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        std::vector<std::uint8_t> before;
        if (c.renderTarget) {
            auto* target = new Act::RenderTarget();
            std::shared_ptr<Act::Resource> keep = target->SelfReference();
            target->Release();
            target->CreateBuffer(static_cast<int>(c.w), static_cast<int>(c.h), 21);
            int pitch = 0;
            {
                auto bits = act_.LockTexture(target->handle, 0, nullptr, 0, &pitch);
                ASSERT_TRUE(bits);
                // A varied byte pattern (i * 3, cut to 8 bits) makes a mismatch in any row or
                // padding byte show.
                for (int i = 0; i < pitch * static_cast<int>(c.h); ++i) static_cast<std::uint8_t*>(bits.get())[i] = static_cast<std::uint8_t>(i * 3);
            }
            // The braces end the write lock before LevelBytes takes its own.
            before = LevelBytes(act_, target->handle);
            text = target->DumpBase64();
        } else {
            Act::TextureResourceInfo info;
            info.handle = Texture(c.w, c.h, c.format, 5);
            info.format = static_cast<std::uint32_t>(c.format);
            before = LevelBytes(act_, info.handle);
            text = info.DumpBase64();
        }
        ASSERT_FALSE(text.empty());
        Act::TextureResourceInfo back;
        back.stFilePath = "old.png";
        ASSERT_TRUE(back.RestoreBase64(text.c_str()));
        EXPECT_EQ(back.GetWidth(), c.w);
        EXPECT_EQ(back.GetHeight(), c.h);
        EXPECT_EQ(back.format, static_cast<std::uint32_t>(c.format));
        EXPECT_EQ(back.stFilePath, "");
        EXPECT_EQ(LevelBytes(act_, back.handle), before);
    }
}

TEST_F(ContentTest, RefusedBase64TextsChangeNothing) {
    // Null, empty, missing fields, zero, negative, too large or overflowing sizes, empty data for
    // a large level and unknown formats are all refused.
    const char* texts[] = {
        nullptr, "", "1,1,21", "1,1", "0,1,21,AAAA", "1,0,21,AAAA", "-4,4,21,AAAA", "16385,1,21,AAAA",
        "99999999999999,1,21,AAAA", "8192,4096,21,", "1,1,999,AAAA", "1,1,0,AAAA", "1,1,75,AAAA",
    };
    Act::TextureResourceInfo info;
    info.handle = Texture(2, 2);
    info.stFilePath = "kept.png";
    const auto held = info.handle.Get();
    // A refused text leaves both the held handle and the file path as they were.
    for (const char* text : texts) {
        EXPECT_FALSE(info.RestoreBase64(text)) << (text ? text : "(null)");
        EXPECT_EQ(info.handle.Get(), held);
        EXPECT_EQ(info.stFilePath, "kept.png");
    }
    // A text shorter than the level fills what it has; a longer one stops at the level's end.
    EXPECT_TRUE(info.RestoreBase64("2,2,21,/////w=="));
    EXPECT_EQ(LevelBytes(act_, info.handle)[0], 0xFF);
    // 4000 characters decode to 3000 bytes, far past one pixel; the extra is dropped and the
    // restore still succeeds.
    EXPECT_TRUE(info.RestoreBase64(("1,1,21," + std::string(4000, 'A')).c_str()));
}

}  // namespace
