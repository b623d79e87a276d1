// The font functions of "libact" under a root script API: a font read from a mounted package and
// found by its family, the default face of string layouts made afterwards, and every error text.
#include "act/content/font_functions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "act/content/default_font.h"
#include "act/content/script_api.h"
#include "act/content/string_layout.h"
#include "act/content/tests/content_fixture.h"
#include "platform/font/font.h"
#include "platform/font/tests/renamed_font.h"

namespace {

// A stream that says it holds bytes and delivers none.
class EmptyHandedStream final : public Act::IFileIO {
public:
    bool Open(const char*) override { return true; }
    bool Read(void*, std::uint32_t) override { return false; }
    bool Write(const void*, std::uint32_t) override { return false; }
    std::uint64_t Seek(std::uint32_t, int) override { return Act::kSeekFailed; }
    void Close() override {}
    bool QueryHandle(const std::type_info&, void**) override { return false; }
    std::int64_t Size() override { return 4096; }
};

class FontFunctionsTest : public acttest::PackageContentTest {
protected:
    void SetUp() override {
        Act::InstallActHost(nullptr);
        platform::font::ResolvedFace installed;
        ASSERT_TRUE(Fonts().Resolve("", 400, &installed));
        Mount({{"fonts/extra.ttf", fonttest::RenamedFont(installed.file, "QvScriptLoadedFace")},
               {"fonts/notes.txt", qvtest::Bytes("not a font")},
               {"fonts/empty.ttf", {}}});
        dir_.Write("fonts/loose.ttf", "a loose file that is not admitted");
        root_ = std::make_unique<Act::ScriptAPI>();
        ASSERT_TRUE(root_->RegisterToVM(vm_, "libact"));
    }
    void TearDown() override {
        root_->Clear();
        CloseVm();
        root_.reset();
        Act::SetDefaultFontName("");
        Act::SetFileIOFactories({}, {});
        PackageContentTest::TearDown();
    }
    static platform::font::FontService& Fonts() { return platform::font::FontService::Instance(); }

    std::unique_ptr<Act::ScriptAPI> root_;
};

TEST_F(FontFunctionsTest, LoadFontRegistersAPackagedFontAndSetDefaultFontNameGivesItToNewLayouts) {
    platform::font::ResolvedFace face;
    ASSERT_TRUE(Fonts().Resolve("QvScriptLoadedFace", 400, &face));
    EXPECT_NE(face.familyUtf8, "QvScriptLoadedFace") << "not known before it is loaded";

    ASSERT_EQ(Exec("libact.LoadFont(\"fonts\\\\EXTRA.ttf\");"), "");
    ASSERT_TRUE(Fonts().Resolve("QvScriptLoadedFace", 400, &face));
    EXPECT_EQ(face.familyUtf8, "QvScriptLoadedFace");

    ASSERT_EQ(Exec("libact.SetDefaultFontName(\"QvScriptLoadedFace\");"), "");
    Act::StringLayout layout;
    EXPECT_EQ(layout.stFontFaceName, "QvScriptLoadedFace");
    ASSERT_TRUE(Fonts().Resolve(layout.stFontFaceName, layout.fontWeight, &face));
    EXPECT_EQ(face.familyUtf8, "QvScriptLoadedFace");

    // A name that is not a string clears the setting: layouts go back to the Gothic face.
    ASSERT_EQ(Exec("libact.SetDefaultFontName(12);"), "");
    EXPECT_EQ(Act::GetDefaultFontName(), "");
    EXPECT_EQ(Act::StringLayout().stFontFaceName, Act::kGothicFaceCp932);
}

TEST_F(FontFunctionsTest, EveryRefusalRaisesItsText) {
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"libact.LoadFont()", "Invalid arguments."},
        {"libact.LoadFont(\"fonts/extra.ttf\", 1)", "Invalid arguments."},
        {"libact.LoadFont(\"fonts/missing.ttf\")", "Can't open file [fonts/missing.ttf]"},
        {"libact.LoadFont(\"fonts/loose.ttf\")", "Can't open file [fonts/loose.ttf]"},
        {"libact.LoadFont(3)", "Can't open file []"},
        {"libact.LoadFont(\"fonts/notes.txt\")", "Can't load font file [fonts/notes.txt]"},
        {"libact.LoadFont(\"fonts/empty.ttf\")", "Can't load font file [fonts/empty.ttf]"},
        {"libact.SetDefaultFontName()", "Invalid arguments."},
        {"libact.SetDefaultFontName(\"a\", \"b\")", "Invalid arguments."},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.call), std::string("error: ") + c.error) << c.call;
    EXPECT_EQ(Act::GetDefaultFontName(), "");

    // A file that opens but whose bytes do not arrive is refused like one that is no font.
    Act::SetFileIOFactories([](const char*) { return new EmptyHandedStream(); }, {});
    EXPECT_EQ(Eval("libact.LoadFont(\"fonts/extra.ttf\")"), "error: Can't load font file [fonts/extra.ttf]");
}

}  // namespace
