// The act host set-up: the back end built once and published, and the stream adapters over the
// framework's package reader and file writer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "act/content/act_dx_zq_common.h"
#include "act/content/act_host.h"
#include "act/core/exact_io.h"
#include "framework/d3d9_resource.h"
#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"
#include "platform/gfx/recording/recording_device.h"
#include "tools/writers/image_writers.h"

namespace {

// Tests set up the act host: InstallActHost publishes one back end in Act::g_ActGraphics along
// with the file reader and writer factories, and OpenFileReader and OpenFileWriter wrap the
// framework's package reader and atomic file writer as Act::IFileIO. Each test starts from
// InstallActHost with no device, which changes only the factories, and ends by unsetting the
// package set and clearing the factories. Mount packs the given files into qavrin.pak in the test
// folder, mounts it with the development key and makes it the current package set, so readers see
// the packaged files.
class ActHostTest : public ::testing::Test {
protected:
    void SetUp() override { Act::InstallActHost(nullptr); }
    void TearDown() override {
        ZQ4::SetPackageSet(nullptr);
        Act::SetFileIOFactories({}, {});
    }
    void Mount(const std::vector<qvtools::PackageFile>& files) {
        dir_.Pack("qavrin.pak", files);
        ASSERT_TRUE(set_.Mount("qavrin.pak", &key_));
        ZQ4::SetPackageSet(&set_);
    }
    qvtest::PackageFolder dir_;
    ZQ4::PackageSet set_;
    ZQ4::PackageKey key_ = qvtest::DevPublicKey();
};

TEST_F(ActHostTest, PackagedFilesAreReadThroughTheReaderFactory) {
    Mount({{"data/act/a.bin", qvtest::Bytes("packed bytes")}});
    dir_.Write("data/act/loose.bin", "not admitted");
    // Backslashes and upper case still find data/act/a.bin.
    std::unique_ptr<Act::IFileIO> reader(Act::OpenFileReader("data\\act\\A.BIN"));
    ASSERT_TRUE(reader);
    // 12 is the length of the packed text.
    EXPECT_EQ(reader->Size(), 12);
    std::string text(12, '\0');
    EXPECT_TRUE(Act::ReadExact(reader.get(), text.data(), 12));
    EXPECT_EQ(text, "packed bytes");
    // Seek answers the new position, 7 here, or kSeekFailed when it fails.
    EXPECT_EQ(reader->Seek(7, 0), 7u);
    EXPECT_EQ(reader->Seek(0x80000000u, 0), Act::kSeekFailed);  // never a backward move
    EXPECT_FALSE(reader->Write("x", 1));

    // QueryHandle matches the reader's own dynamic type only.
    void* out = nullptr;
    EXPECT_TRUE(reader->QueryHandle(typeid(ZQ4::PackageReader), &out));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(static_cast<ZQ4::PackageReader*>(out)->GetSize(), 12u);
    void* untouched = &out;
    // A type that does not match leaves the out pointer as it was.
    EXPECT_FALSE(reader->QueryHandle(typeid(ZQ4::FileReader), &untouched));
    EXPECT_EQ(untouched, &out);

    // Neither packaged nor admitted: null (ASan sees the stream freed).
    EXPECT_EQ(Act::OpenFileReader("data/act/missing.bin"), nullptr);
    // The loose file lies in the folder, but only packaged or admitted files open.
    EXPECT_EQ(Act::OpenFileReader("data/act/loose.bin"), nullptr);
}

TEST_F(ActHostTest, WriterFactoryWritesWholeFilesOnly) {
    const std::string path = dir_.Path("out.act");
    {
        std::unique_ptr<Act::IFileIO> writer(Act::OpenFileWriter(path.c_str()));
        ASSERT_TRUE(writer);
        EXPECT_TRUE(writer->Write("abc", 3));
        // Size stays 0 while writing, and reading is refused.
        EXPECT_EQ(writer->Size(), 0);
        char c;
        EXPECT_FALSE(writer->Read(&c, 1));
        void* out = nullptr;
        EXPECT_TRUE(writer->QueryHandle(typeid(ZQ4::AtomicFileWriter), &out));
        EXPECT_FALSE(writer->QueryHandle(typeid(ZQ4::FileWriter), &out));
        EXPECT_EQ(dir_.Read("out.act"), "");  // nothing at the target until closed
    }
    // Leaving the block destroys the writer, which puts the whole file in place.
    EXPECT_EQ(dir_.Read("out.act"), "abc");
    // A missing folder gives no writer.
    EXPECT_EQ(Act::OpenFileWriter(dir_.Path("no/such/folder.act").c_str()), nullptr);
}

TEST_F(ActHostTest, LoadTextureGoesThroughTheFrameworkLoader) {
    qvtools::PngSpec png;
    png.width = 3;
    png.height = 2;
    // 3 x 2 pixels of 3 bytes each, all 0x80.
    png.pixels.assign(3 * 2 * 3, 0x80);
    Mount({{"data/a.png", qvtools::WritePNG(png)}});
    auto rec = gfx::recording::CreateDevice();
    // LoadTexture goes through the framework loader, which needs this resource factory on the
    // device.
    ASSERT_TRUE(ZQ4::InitResourceFactory(rec.device));
    {
        // The back end and its texture live in this block, so they are gone before the factory
        // shuts down.
        Act::CActDX_ZQCommon act(rec.device);
        Act::TexturePtr t = act.LoadTexture("data/a.png");
        ASSERT_TRUE(t);
        gfx::D3DSURFACE_DESC desc{};
        ASSERT_EQ(gfx::AsTexture(t.Get())->GetLevelDesc(0, &desc), gfx::D3D_OK);
        EXPECT_EQ(t.info.width, desc.Width);
        EXPECT_EQ(t.info.height, desc.Height);
        // The asked image size stays 3 x 2 even where the device pads the texture.
        EXPECT_EQ(t.info.imageWidth, 3u);
        EXPECT_EQ(t.info.imageHeight, 2u);
        EXPECT_EQ(t.info.format, desc.Format);
        EXPECT_FALSE(t.info.depthSurface);
        EXPECT_FALSE(act.LoadTexture("data/missing.png"));
    }
    ZQ4::ShutdownResourceFactory();
}

TEST_F(ActHostTest, InstallBuildsOneBackEndOnTheFirstDevice) {
    auto first = gfx::recording::CreateDevice();
    auto second = gfx::recording::CreateDevice();
    Act::IGraphics* before = Act::g_ActGraphics;
    EXPECT_TRUE(Act::InstallActHost(nullptr));
    EXPECT_EQ(Act::g_ActGraphics, before);  // without a device only the factories change
    EXPECT_TRUE(Act::InstallActHost(first.device));
    Act::IGraphics* built = Act::g_ActGraphics;
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(Act::InstallActHost(second.device));
    // A second device does not replace the back end built on the first.
    EXPECT_EQ(Act::g_ActGraphics, built);
    EXPECT_EQ(&Act::GetActGraphics(), &Act::g_ActGraphics);
    auto* backend = dynamic_cast<Act::CActDX_ZQCommon*>(built);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->Device(), first.device);
    EXPECT_NE(dynamic_cast<Act::IGraphicsShape*>(built), nullptr);
    EXPECT_NE(dynamic_cast<Act::IGraphicsShader*>(built), nullptr);
    EXPECT_NE(dynamic_cast<Act::IGraphics3D*>(built), nullptr);
    // The device goes: the back end fails its calls instead of reaching a dead device.
    first = {};
    EXPECT_EQ(built->GetRenderTargetSize(), (Act::Size{-1, -1}));
    EXPECT_EQ(built->BeginScene(0, -1, -1), gfx::E_FAIL);
    // A later device gets a back end of its own.
    EXPECT_TRUE(Act::InstallActHost(second.device));
    backend = dynamic_cast<Act::CActDX_ZQCommon*>(Act::g_ActGraphics);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->Device(), second.device);
}

}  // namespace
