// Image resources and render targets: loading, the full-image rule in stored blocks, clones that
// share or own their texture, buffers, capture, and the system-memory copy across a device reset.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "act/content/image_resource.h"
#include "act/content/render_target.h"
#include "act/content/tests/content_fixture.h"
#include "act/core/memory_file_io.h"
#include "framework/d3d9_resource.h"
#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"
#include "tools/writers/act_writer.h"
#include "tools/writers/image_writers.h"

namespace {

using acttest::ContentTest;
using acttest::Fresh;

// A version-1 image block with a 100 by 50 image and a zero origin, whose source size comes from
// the arguments; SortedByName puts the properties in name order before they are written.
std::vector<std::uint8_t> ImageBlock(float srcWidth, float srcHeight) {
    std::vector<std::uint8_t> out;
    qvtools::PutPropertyBlock(out, qvtools::SortedByName({
                                       qvtools::ActInt("resourceID", 4),
                                       qvtools::ActString("stName", "pic"),
                                       qvtools::ActString("stTextureName", "img/a.png"),
                                       qvtools::ActInt("image_width", 100),
                                       qvtools::ActInt("image_height", 50),
                                       qvtools::ActFloat("src_x", 0),
                                       qvtools::ActFloat("src_y", 0),
                                       qvtools::ActFloat("src_width", srcWidth),
                                       qvtools::ActFloat("src_height", srcHeight),
                                   }));
    return out;
}

// Reads a block into a new object of class T, writes it again and reads that into another one.
template <class T>
std::shared_ptr<T> ReadBack(Act::ISerializable& from) {
    // The EXPECTs record a failed write or read but do not stop the helper, so a failure still
    // returns an object and the caller's own checks report on it.
    auto writer = Act::MemoryFileIO::Writer();
    EXPECT_TRUE(from.Serialize(writer.get()));
    auto back = Fresh<T>();
    auto reader = Act::MemoryFileIO::Reader(writer->Bytes());
    EXPECT_TRUE(back->Deserialize(reader.get(), 1));
    return back;
}

class ImageTest : public acttest::PackageContentTest {
protected:
    // A 100 by 50 PNG mounted at data/act/img/a.png, so LoadTexture("data/act") on the name
    // "img/a.png" finds it and gives those sizes.
    void SetUp() override { Mount({{"data/act/img/a.png", Png(100, 50)}}); }
};

TEST_F(ImageTest, LoadingSizesTheImageAndItsSourceRectangle) {
    auto image = Fresh<Act::ImageResource>();
    // A new image starts at width 256 with a zero source width, so the values checked after the
    // load can only come from the file.
    EXPECT_EQ(image->image_width, 256);
    EXPECT_EQ(image->src_width, 0.0f);
    EXPECT_FALSE(image->LoadTexture("data/act"));  // no name: nothing changes
    image->stTextureName = "img/a.png";
    // The load sets the image size, the base size and a source rectangle that covers the whole
    // image, here 100 by 50.
    ASSERT_TRUE(image->LoadTexture("data/act"));
    EXPECT_EQ(image->image_width, 100);
    EXPECT_EQ(image->image_height, 50);
    EXPECT_EQ(image->src_width, 100.0f);
    EXPECT_EQ(image->src_height, 50.0f);
    EXPECT_EQ(image->baseWidth, 100);
    EXPECT_EQ(image->baseHeight, 50);
    EXPECT_EQ(image->GetSourceName(), "img/a.png");

    // A run-time image keeps the full-image flag: a rectangle set by a script is replaced at the
    // next load and stored as -1.0.
    image->src_width = 10.0f;
    ASSERT_TRUE(image->LoadTexture("data/act"));
    EXPECT_EQ(image->src_width, 100.0f);
    image->src_width = 10.0f;
    // The stored copy has -1.0 as its source width because the full-image flag is set, even though
    // the object in memory has 10.
    EXPECT_EQ(ReadBack<Act::ImageResource>(*image)->src_width, -1.0f);
    EXPECT_EQ(image->src_width, 10.0f);  // memory keeps the value
}

TEST_F(ImageTest, StoredSourceSizesTable) {
    // Each row gives the stored source width and height, whether that marks a full-image source,
    // and the source size after the load; only the row where both are -1 is filled out to 100 by
    // 50, while {32, -1} keeps its -1 height.
    struct Case {
        float width, height;
        bool fullImage;
        float loadedWidth, loadedHeight;
    } cases[] = {
        {-1.0f, -1.0f, true, 100.0f, 50.0f},
        {32.0f, -1.0f, false, 32.0f, -1.0f},
        {16.0f, 8.0f, false, 16.0f, 8.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        auto image = Fresh<Act::ImageResource>();
        const auto block = ImageBlock(c.width, c.height);
        auto reader = Act::MemoryFileIO::Reader(block);
        ASSERT_TRUE(image->Deserialize(reader.get(), 1));
        EXPECT_EQ(image->fullImageSource, c.fullImage);
        // Deserialize clears fitSourceOnLoad in every row; only fullImageSource follows the stored
        // sizes.
        EXPECT_FALSE(image->fitSourceOnLoad);
        // The base size comes from image_width in the block before any texture is loaded.
        EXPECT_EQ(image->baseWidth, 100);
        ASSERT_TRUE(image->LoadTexture("data/act"));
        EXPECT_EQ(image->src_width, c.loadedWidth);
        EXPECT_EQ(image->src_height, c.loadedHeight);
        auto back = ReadBack<Act::ImageResource>(*image);
        // A block is written back with the values it was read with: in the first row the loaded
        // 100 is still stored as -1.
        EXPECT_EQ(back->src_width, c.width);  // written as read
        EXPECT_EQ(back->src_height, c.height);
        EXPECT_EQ(back->stName, "pic");
        auto other = Fresh<Act::ImageResource>();
        auto again = Act::MemoryFileIO::Reader(block);
        // The same bytes read as version 2 fail, since Deserialize takes only version 1.
        EXPECT_FALSE(other->Deserialize(again.get(), 2));  // version 1 only
    }
}

TEST_F(ImageTest, ClonesShareTheHolderUntilOneReleasesIt) {
    auto image = Fresh<Act::ImageResource>();
    image->stTextureName = "img/a.png";
    ASSERT_TRUE(image->LoadTexture("data/act"));
    auto clone = acttest::Adopt<Act::ImageResource>(image->Clone());
    EXPECT_EQ(clone->stTextureName, "img/a.png");
    EXPECT_EQ(clone->image_width, 100);
    // SharesCellWith shows the clone and the source hold one shared holder, not two loads of the
    // same file.
    EXPECT_TRUE(clone->handle.SharesCellWith(image->handle));
    // Releasing through the clone empties only the clone's handle; the source still holds the
    // texture.
    EXPECT_TRUE(clone->ReleaseTexture());
    EXPECT_FALSE(clone->handle);
    EXPECT_TRUE(image->handle);  // the source keeps its texture

    auto second = acttest::Adopt<Act::ImageResource>(image->Clone());
    second->stTextureName = "img/missing.png";
    EXPECT_FALSE(second->LoadTexture("data/act"));
    // The second clone shares the source's holder, and its failed load of a missing file empties
    // that holder for the source too, while its own sizes stay at 100.
    EXPECT_FALSE(image->handle);  // a failed load empties every copy of the shared holder
    EXPECT_EQ(second->image_width, 100);
}

TEST_F(ImageTest, ScriptClassMembers) {
    auto image = Fresh<Act::ImageResource>();
    image->stTextureName = "img/a.png";
    Sqrat::RootTable root(vm_);
    ASSERT_EQ(image->SetInTable(&root, "img"), Act::S_OK);
    EXPECT_EQ(Eval("::img.LoadTexture(\"data/act\")"), "true");
    EXPECT_EQ(Eval("::img.image_width"), "100");
    // st_texture_path and stTextureName reach the same string, so a write through one reads back
    // through the other.
    EXPECT_EQ(Exec("::img.st_texture_path = \"x.png\";"), "");
    EXPECT_EQ(Eval("::img.stTextureName"), "x.png");
    // x.png is not mounted, so this load fails.
    EXPECT_EQ(Eval("::img.LoadTexture(\"data/act\")"), "false");
    // After a restore from a comma-separated string the width reads 1, and DumpBase64 gives back
    // the same string.
    EXPECT_EQ(Eval("::img.RestoreBase64(\"1,1,21,AAAA/w==\")"), "true");
    EXPECT_EQ(Eval("::img.image_width"), "1");
    EXPECT_EQ(Eval("::img.DumpBase64()"), "1,1,21,AAAA/w==");
    // A string with only two fields fails, yet the width still reads 1: the sizes are taken from
    // whatever handle is left.
    EXPECT_EQ(Eval("::img.RestoreBase64(\"1,1\")"), "false");
    EXPECT_EQ(Eval("::img.image_width"), "1");  // the sizes follow the handle whatever the result
    // An empty path returns false; a path in the fixture's temp folder writes a file.
    EXPECT_EQ(Eval("::img.SaveTexture(\"\", 0)"), "false");
    const std::string path = dir_.Path("saved.bmp");
    EXPECT_EQ(Eval("::img.SaveTexture(\"" + path + "\", 0)"), "true");
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(Eval("::img.DumpBase64(1)"), "error: wrong number of parameters");
}

// --- render targets ------------------------------------------------------------------------

std::vector<std::string> CallNames(const gfx::recording::Recorder& r, const std::string& prefix) {
    // The names of recorded calls in the order they were made, keeping those that start with the
    // prefix plus every Clear and StretchRect.
    std::vector<std::string> names;
    for (const auto& c : r.Calls())
        if (c.name.rfind(prefix, 0) == 0 || c.name == "Clear" || c.name == "StretchRect") names.push_back(c.name);
    return names;
}

TEST_F(ContentTest, CreateBufferSizesTheTargetAndClearsItOnce) {
    auto target = Fresh<Act::RenderTarget>();
    // Defaults before any buffer exists: width 256 and format 21.
    EXPECT_EQ(target->image_width, 256);
    EXPECT_EQ(target->format, 21);
    // CreateBuffer sets the image and source sizes to the buffer's size, makes the texture and
    // marks a clear as pending.
    EXPECT_TRUE(target->CreateBuffer(640, 360, 21));
    EXPECT_EQ(target->image_width, 640);
    EXPECT_EQ(target->image_height, 360);
    EXPECT_EQ(target->src_width, 640.0f);
    EXPECT_EQ(target->src_height, 360.0f);
    EXPECT_FALSE(target->fitSourceOnLoad);
    ASSERT_TRUE(target->handle);
    EXPECT_TRUE(target->clearPending);
    rec_.recorder->Clear();
    // Two draws give SetRenderTarget, Clear, SetRenderTarget: the first draw uses up the pending
    // clear and the second only sets the target.
    target->BeginDraw();
    target->BeginDraw();
    const std::vector<std::string> once = {"SetRenderTarget", "Clear", "SetRenderTarget"};
    EXPECT_EQ(CallNames(*rec_.recorder, "SetRenderTarget"), once);

    // A format the device refuses: true, no texture, and the next draw clears nothing.
    EXPECT_TRUE(target->CreateBuffer(8, 8, 999));
    // When the device refuses the format, CreateBuffer still returns true but leaves no texture,
    // and the next draw drops the pending clear without a Clear call.
    EXPECT_FALSE(target->handle);
    rec_.recorder->Clear();
    target->BeginDraw();
    EXPECT_EQ(rec_.recorder->Count("Clear"), 0u);
    EXPECT_FALSE(target->clearPending);
}

TEST_F(ContentTest, CaptureCopiesTheBackBufferOnlyForSnapshots) {
    auto scripted = Fresh<Act::RenderTarget>();
    // A target made with CreateBuffer gets no back-buffer copy even after SetCapture, because
    // captureEnabled is set only by MakeBackBufferSnap.
    scripted->CreateBuffer(16, 16, 21);
    scripted->SetCapture();
    rec_.recorder->Clear();
    scripted->BeginDraw();
    EXPECT_EQ(rec_.recorder->Count("StretchRect"), 0u);

    auto snap = Fresh<Act::RenderTarget>();
    snap->stTextureName = "x";
    // MakeBackBufferSnap clears the texture name, sizes the target to the fixture's 64 by 32 back
    // buffer and turns capture on.
    EXPECT_TRUE(snap->MakeBackBufferSnap());
    EXPECT_EQ(snap->stTextureName, "");
    EXPECT_EQ(snap->image_width, 64);  // the back buffer's size
    EXPECT_EQ(snap->image_height, 32);
    EXPECT_TRUE(snap->captureEnabled);
    rec_.recorder->Clear();
    snap->BeginDraw();
    EXPECT_EQ(rec_.recorder->Count("StretchRect"), 0u);  // nothing requested yet
    snap->SetCapture();
    // One request gives one StretchRect over two draws: the first draw uses up the request and the
    // second copies nothing.
    snap->BeginDraw();
    snap->BeginDraw();
    EXPECT_EQ(rec_.recorder->Count("StretchRect"), 1u);
    const auto held = snap->handle.Get();
    EXPECT_TRUE(snap->MakeBackBufferSnap());  // a target with a texture keeps it
    EXPECT_EQ(snap->handle.Get(), held);
}

std::vector<std::uint8_t> Fill(Act::IGraphics& g, const Act::TexturePtr& t, std::uint8_t seed) {
    int pitch = 0;
    auto bits = g.LockTexture(t, 0, nullptr, 0, &pitch);
    // The size is pitch times height, so padding at the end of each row is filled and compared as
    // well.
    const auto size = static_cast<std::size_t>(pitch) * t.info.height;
    auto* p = static_cast<std::uint8_t*>(bits.get());
    // Byte i gets seed + i modulo 256, so with seed 9 the bytes run 9, 10, 11 and so on.
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(seed + i);
    return {p, p + size};
}

std::vector<std::uint8_t> Read(Act::IGraphics& g, const Act::TexturePtr& t) {
    int pitch = 0;
    auto bits = g.LockTexture(t, 0, nullptr, 0, &pitch);
    // A failed lock returns an empty vector, which can never equal filled contents.
    if (!bits) return {};
    const auto* p = static_cast<const std::uint8_t*>(bits.get());
    return {p, p + static_cast<std::size_t>(pitch) * t.info.height};
}

TEST_F(ContentTest, DeviceResetRestoresASavedCopyWithoutClearingIt) {
    struct Case {
        bool saved;
        bool clearAfterReset;
    } cases[] = {{true, false}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        auto target = Fresh<Act::RenderTarget>();
        target->CreateBuffer(4, 4, 21);
        // This draw uses up the clear pending since CreateBuffer, so clearPending after the reset
        // shows only what the reset did.
        target->BeginDraw();
        const auto contents = Fill(act_, target->handle, 9);
        if (c.saved) {
            EXPECT_TRUE(target->SaveToSystemMemory());
            ASSERT_TRUE(target->systemMemoryCopy);
        }
        // A copy of the handle made before the reset, standing for a layout that shows the target.
        Act::TexturePtr layoutCopy = target->handle;  // a layout showing the target
        // The reset's console output is captured and thrown away so it stays out of the test log.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(rec_.device->Reset(acttest::ContentParams()));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(layoutCopy);  // every copy sees the new buffer
        // The copy points to the same new texture as the target, so holders of the handle need no
        // update after a reset.
        EXPECT_EQ(layoutCopy.Get(), target->handle.Get());
        EXPECT_EQ(target->clearPending, c.clearAfterReset);
        if (c.saved) {
            EXPECT_EQ(Read(act_, target->handle), contents);
        }
    }
}

TEST_F(ContentTest, ClonedTargetsGetTheirOwnBufferAndLeaveTheSourceAlone) {
    auto target = Fresh<Act::RenderTarget>();
    target->CreateBuffer(8, 4, 21);
    // The draw uses up the pending clear and the save makes a copy in system memory, so the checks
    // below can tell what the clone got and what it left.
    target->BeginDraw();
    target->SaveToSystemMemory();
    const auto saved = target->systemMemoryCopy.Get();
    ASSERT_TRUE(saved);
    auto clone = acttest::Adopt<Act::RenderTarget>(target->Clone());
    ASSERT_TRUE(clone->handle);
    // The clone's texture is new: a different pointer and no shared holder, with the A8R8G8B8
    // format and a clear pending.
    EXPECT_NE(clone->handle.Get(), target->handle.Get());
    EXPECT_FALSE(clone->handle.SharesCellWith(target->handle));
    EXPECT_EQ(clone->image_width, 8);
    EXPECT_EQ(clone->handle.info.format, gfx::D3DFMT_A8R8G8B8);
    EXPECT_TRUE(clone->clearPending);
    // The clone gets no system-memory copy, and the source keeps its copy and its cleared state.
    EXPECT_FALSE(clone->systemMemoryCopy);
    EXPECT_EQ(target->systemMemoryCopy.Get(), saved);  // the source keeps its saved contents
    EXPECT_FALSE(target->clearPending);

    // The clone outlives its source: the device callbacks it copied find no source.
    target.reset();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rec_.device->Reset(acttest::ContentParams()));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(clone->handle);
}

TEST_F(ContentTest, RenderTargetStoredBlockAndScriptClass) {
    auto target = Fresh<Act::RenderTarget>();
    target->CreateBuffer(20, 10, 21);
    target->fullImageSource = true;
    auto back = ReadBack<Act::RenderTarget>(*target);
    // A target writes its real source width of 20 even with fullImageSource set, because the -1.0
    // rule is applied only to images.
    EXPECT_EQ(back->src_width, 20.0f);  // no full-image rule for targets
    EXPECT_FALSE(back->fitSourceOnLoad);

    Sqrat::RootTable root(vm_);
    ASSERT_EQ(target->SetInTable(&root, "rt"), Act::S_OK);
    // typeof gives the registered class name, Act::RenderTarget.
    EXPECT_EQ(Eval("typeof ::rt"), "Act::RenderTarget");
    EXPECT_EQ(Eval("::rt.CreateBuffer(32, 16, 21)"), "true");
    EXPECT_EQ(target->image_width, 32);
    EXPECT_EQ(Eval("::rt.SaveToSystemMemory()"), "true");
    // SetCapture returns null to the script and sets captureRequested.
    EXPECT_EQ(Eval("::rt.SetCapture()"), "null");
    EXPECT_TRUE(target->captureRequested);
    // CreateBuffer needs all three arguments from a script.
    EXPECT_EQ(Eval("::rt.CreateBuffer(32, 16)"), "error: wrong number of parameters");
    // The render-target class has no DumpBase64 member.
    EXPECT_EQ(Eval("\"DumpBase64\" in ::rt"), "false");
}

}  // namespace
