// Files of the game's data that are there but do not load get one line naming them and what they
// were read as, with or without the log (a mistake the game maker must fix); files that are not
// there say nothing (callers look for files that may be missing).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "framework/bitmap_image.h"
#include "framework/image_decoder.h"
#include "framework/material.h"
#include "framework/mesh.h"
#include "framework/package_set.h"
#include "framework/palette.h"
#include "framework/take.h"
#include "framework/tests/package_fixture.h"
#include "platform/log/log.h"

namespace {

using qvtest::Bytes;

// Collects every log line into log_ so that a test can compare what the loaders wrote.
class LoadLog : public ::testing::Test {
protected:
    void SetUp() override {
        platform::log::SetEnabled(true);
        platform::log::SetSink([this](std::string_view line) { log_ += line; });
    }
    // Clears the global package set, the sink, the enabled flag and the remembered data mistakes,
    // so no state carries over into later tests.
    void TearDown() override {
        ZQ4::SetPackageSet(nullptr);
        platform::log::SetSink({});
        platform::log::SetEnabled(false);
        platform::log::ForgetDataMistakes();
    }
    std::string log_;
};

TEST_F(LoadLog, RefusedFilesAreNamedOnce) {
    qvtest::PackageFolder dir;
    dir.Pack("qavrin.pak", {{"data/bad.msh", Bytes("junk")},
                            {"data/bad.mat", Bytes("junk")},
                            {"data/bad.tak", Bytes("junk")},
                            {"data/bad.png", Bytes("junk")},
                            {"data/bad.zqpa", Bytes("junk")}});
    ZQ4::PackageSet set;
    const auto key = qvtest::DevPublicKey();
    ASSERT_TRUE(set.Mount("qavrin.pak", &key));
    // The mesh, material and take loaders receive only a path, so they find the package through
    // this global set; the image and palette loaders are handed the set directly.
    ZQ4::SetPackageSet(&set);
    using Load = std::function<bool(const char*)>;
    const Load mesh = [](const char* p) { return ZQ4::LoadMesh(p) != nullptr; };
    const Load material = [](const char* p) { return ZQ4::Material().Load(p); };
    const Load take = [](const char* p) { return ZQ4::LoadTake(p) != nullptr; };
    const Load image = [&](const char* p) {
        ZQ4::BitmapImage out;
        return ZQ4::LoadImage(out, p, false, &set);
    };
    const Load palette = [&](const char* p) {
        ZQ4::Palette out;
        return ZQ4::LoadPalette(out, p, &set);
    };
    // Each case pairs a loader, wrapped to return success, with the word its log line must start
    // with and the junk file it is fed.
    const struct {
        const Load* load;
        const char* kind;
        const char* bad;
    } cases[] = {
        {&mesh, "mesh", "data/bad.msh"},        {&material, "material", "data/bad.mat"},
        {&take, "take", "data/bad.tak"},        {&image, "image", "data/bad.png"},
        {&palette, "palette", "data/bad.zqpa"},
    };
    for (const auto& c : cases) {
        for (bool logOn : {true, false}) {
            // Forgetting remembered mistakes before each pass lets every pass expect its own line,
            // and the pass with logging off must still report the bad file.
            platform::log::ForgetDataMistakes();
            platform::log::SetEnabled(logOn);
            log_.clear();
            // A missing file fails without writing anything.
            EXPECT_FALSE((*c.load)("data/missing.bin")) << c.kind;
            EXPECT_EQ(log_, "") << c.kind;
            // Loading the same junk twice must still yield one line, starting for example with
            // mesh "data/bad.msh" did not load, holding exactly one newline.
            EXPECT_FALSE((*c.load)(c.bad)) << c.kind;
            EXPECT_FALSE((*c.load)(c.bad)) << c.kind;
            EXPECT_EQ(log_.find(std::string(c.kind) + " \"" + c.bad + "\" did not load"), 0u)
                << c.kind << " log " << logOn << ": " << log_;
            EXPECT_EQ(std::count(log_.begin(), log_.end(), '\n'), 1) << log_;
        }
    }
}

}  // namespace
