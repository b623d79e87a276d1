// The qavrin program started headless in fixture program folders.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>

#include "app/main/tests/fixture.h"
#include "platform/lock/instance_lock.h"
#include "updater/file_install.h"
#include "updater/updater_settings.h"

namespace qavrin {
namespace {

using namespace qavrin::testing;

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = NewFolder(info->name());
        InstallProgram(folder_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder_);
    }
    void Package(const char* name, const std::map<std::string, std::string>& files) {
        std::string error;
        ASSERT_TRUE(WritePackage(folder_ / name, files, &error)) << error;
    }
    fs::path folder_;
};

TEST_F(ProgramTest, RunsTheUpdateFunctionEveryStepUntilFrames) {
    Package("qavrin.pak", {{"data/script/boot_product.nut", CountingBootScript(0)}});
    RunResult r = RunProgramIn(folder_, {"--log", "--frames", "12"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The script's count runs one ahead of GetCount, which grows after the update signal.
    EXPECT_EQ(ReadText(folder_ / "steps.txt"), "12 11") << r.output;
    EXPECT_FALSE(fs::exists(folder_ / "ss"));
}

TEST_F(ProgramTest, ExitGameEndsTheProgram) {
    Package("qavrin.pak", {{"data/script/boot_product.nut", "::from_a <- 1;"}});
    // The second package overrides the first.
    Package("qavrinb.pak", {{"data/script/boot_product.nut", CountingBootScript(5)}});
    RunResult r = RunProgramIn(folder_, {"--log"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadText(folder_ / "steps.txt"), "5 4") << r.output;
}

TEST_F(ProgramTest, WithoutTheFirstPackageNothingRuns) {
    Package("qavrinb.pak", {{"data/script/boot_product.nut", CountingBootScript(1)}});
    RunResult r = RunProgramIn(folder_, {"--log", "--frames", "3"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(fs::exists(folder_ / "steps.txt"));
    EXPECT_NE(r.output.find("qavrin.pak did not mount"), std::string::npos) << r.output;
}

TEST_F(ProgramTest, FifoInPlaceOfThePackageEndsTheProgramAtOnce) {
    ASSERT_EQ(::mkfifo((folder_ / "qavrin.pak").c_str(), 0600), 0);
    RunResult r = RunProgramIn(folder_, {"--log", "--frames", "3"}, 20);
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("qavrin.pak did not mount: not a regular file"), std::string::npos) << r.output;
}

TEST_F(ProgramTest, SecondInstanceIsRefused) {
    Package("qavrin.pak", {{"data/script/boot_product.nut", CountingBootScript(1)}});
    std::unique_ptr<platform::InstanceLock> lock;
    ASSERT_EQ(platform::InstanceLock::TryAcquire("qavrin", folder_, &lock), platform::InstanceLock::Result::Acquired);
    RunResult r = RunProgramIn(folder_, {"--frames", "3"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(fs::exists(folder_ / "steps.txt"));
    // Headless, the player's box gives way to the one line on stderr.
    const std::string line =
        "qavrin: start-up failed: the game or the updater already runs from " + folder_.string() + "\n";
    EXPECT_EQ(r.output, line);
    // Where a display is named, the box is shown, and the line comes before it (a real box waits for
    // a click). This display is not there, so the box's text falls back to stderr after the line.
    r = RunProgramIn(folder_, {"--frames", "3"}, 60,
                     {"SDL_VIDEODRIVER=x11", "DISPLAY=:59999", "WAYLAND_DISPLAY="});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, line + "Error: ゲームまたはアップデーターが既に起動しています。\n");
    lock.reset();
    // Once the first instance is gone the program starts.
    r = RunProgramIn(folder_, {"--frames", "2"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadText(folder_ / "steps.txt"), "1 0") << r.output;
}

// Start-up that cannot go on ends with exit code 1 and one line on stderr naming the cause, with
// or without --log (after the lines naming mistakes in the game's data that led to it); a game
// that ends itself or by --frames ends with 0 and says nothing (with --log too).
class StartUpTest : public ProgramTest {
protected:
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // qavrin.pak's files; none: no qavrin.pak
        bool otherKey;
        std::vector<std::string> args;
        int exitCode;
        const char* cause;  // in the one stderr line; null: nothing on stderr
        bool alsoWithLog;
        const char* logged = nullptr;  // with --log: all before the line, or all there is (null: not checked)
        const char* printed = "";      // without --log: what comes before the line (mistakes in the data)
        std::string packagePub = {};   // the key file beside the program; empty: none
    };
    void Run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            for (bool log : {false, true}) {
                if (log && !c.alsoWithLog) continue;
                SCOPED_TRACE(std::string(c.what) + (log ? " with --log" : ""));
                fs::remove(folder_ / "qavrin.pak");
                fs::remove(folder_ / "package.pub");
                if (!c.packagePub.empty()) std::ofstream(folder_ / "package.pub") << c.packagePub;
                if (!c.files.empty()) {
                    std::string error;
                    if (c.otherKey) {
                        std::vector<qvtools::PackageFile> list;
                        for (const auto& [path, text] : c.files)
                            list.push_back({path, std::vector<std::uint8_t>(text.begin(), text.end())});
                        std::vector<std::uint8_t> bytes;
                        ASSERT_TRUE(qvtools::BuildPackage(list, qvtools::GenerateKey(512, 99), 7, bytes, &error))
                            << error;
                        std::ofstream(folder_ / "qavrin.pak", std::ios::binary)
                            .write(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<std::streamsize>(bytes.size()));
                    } else {
                        ASSERT_TRUE(WritePackage(folder_ / "qavrin.pak", c.files, &error)) << error;
                    }
                }
                std::vector<std::string> args = c.args;
                if (log) args.push_back("--log");
                const RunResult r = RunProgramIn(folder_, args);
                ASSERT_FALSE(r.timedOut) << r.output;
                EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
                const std::string prefix = "qavrin: start-up failed: ";
                const std::size_t at = r.output.find(prefix);
                if (c.cause == nullptr) {
                    EXPECT_EQ(at, std::string::npos) << r.output;
                    if (!log) {
                        EXPECT_EQ(r.output, "");
                    } else if (c.logged != nullptr) {
                        EXPECT_EQ(r.output, c.logged);
                    }
                    continue;
                }
                ASSERT_NE(at, std::string::npos) << r.output;
                const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
                EXPECT_NE(line.find(c.cause), std::string::npos) << line;
                // Without --log the line is all there is; with it, the log's lines come before.
                if (log) {
                    EXPECT_EQ(r.output.size(), at + line.size() + 1) << r.output;
                    if (c.logged != nullptr) {
                        EXPECT_EQ(r.output.substr(0, at), c.logged);
                    }
                } else {
                    EXPECT_EQ(r.output, c.printed + line + "\n");
                }
            }
        }
    }
    const std::string boot_ = "data/script/boot_product.nut";
    const std::string damaged_ = "ZQ\x01\x02 cut short";
};

TEST_F(StartUpTest, NoUsablePackageExitsWithOne) {
    Run({
        {"no qavrin.pak", {}, false, {}, 1, "qavrin.pak did not mount: no such file", true},
        {"signed by another key", {{boot_, CountingBootScript(1)}}, true, {}, 1,
         "qavrin.pak did not mount: not a package this program reads", false},
    });
}

// A key file that is not the packages' public key is named in the line with the cause, so the
// game maker can tell the wrong key from a damaged package.
TEST_F(StartUpTest, AKeyFileThatIsNotThePackagesPublicKeyExitsWithOne) {
    std::ifstream devKey(std::string(QV_SOURCE_DIR) + "/tools/keys/dev-package.key");
    const std::string privateKey((std::istreambuf_iterator<char>(devKey)), std::istreambuf_iterator<char>());
    ASSERT_NE(privateKey.find("\nd="), std::string::npos);
    // The program names the file in its own folder as /proc/self/exe gives it.
    const std::string pub = (fs::canonical(folder_) / "package.pub").string();
    const std::string keyFile = "qavrin.pak did not mount: the package key file " + pub;
    const std::string copied = keyFile +
                               " holds a private key (d=): only NAME.pub, the key pair's public half, " +
                               "belongs beside the program";
    const std::string unparsed = keyFile + " does not parse as a key file (one name=hex line per value)";
    const std::string wrong =
        "qavrin.pak did not mount: not a package this program reads (damaged, cut short " +
        std::string("or signed with another key than the package key file ") + pub + ")";
    const std::string copiedLog = "start-up: " + copied + "\n";
    const std::string wrongLog = "start-up: " + wrong + "\n";
    const std::map<std::string, std::string> game = {{boot_, CountingBootScript(1)}};
    const std::string otherPub = qvtools::FormatPublicKey(qvtools::GenerateKey(512, 99));
    Run({
        {"a .key file beside", game, false, {}, 1, copied.c_str(), true, copiedLog.c_str(), "", privateKey},
        {"a key file that does not parse", game, false, {}, 1, unparsed.c_str(), false, nullptr, "", "n=zz\n"},
        {"another public key", game, false, {}, 1, wrong.c_str(), true, wrongLog.c_str(), "", otherPub},
    });
    EXPECT_FALSE(fs::exists(folder_ / "steps.txt"));
}

TEST_F(StartUpTest, AGameThatEndsSaysNothingAndExitsWithZero) {
    Run({
        // --log writes no progress lines: a run where nothing goes wrong prints nothing.
        {"the game ends itself", {{boot_, CountingBootScript(2)}}, false, {}, 0, nullptr, true, ""},
        {"--frames", {{boot_, CountingBootScript(0)}}, false, {"--frames", "2"}, 0, nullptr, false},
    });
}

TEST_F(StartUpTest, AFailingBootScriptExitsWithOne) {
    Run({
        {"boot script does not compile", {{boot_, "function {"}}, false, {}, 1,
         "the boot script data/script/boot_product.nut does not compile: data/script/boot_product.nut:1:10: ",
         true},
        {"boot script raises", {{boot_, "::a <- 1;\nthrow \"no stage\";"}}, false, {}, 1,
         "the boot script data/script/boot_product.nut failed: data/script/boot_product.nut:2: no stage", true,
         // One report with its stack; no "CompileFile" line, the game called none.
         "script runtime error: no stage\n  at main (data/script/boot_product.nut:2)\n"},
        {"boot script's function raises",
         {{boot_, "function Stage() {\n  return ::nothere;\n}\n::s <- Stage();"}}, false, {}, 1,
         "failed: data/script/boot_product.nut:2: the index 'nothere' does not exist", true},
        // The update function given by name, as the render function is: no updates would run.
        {"boot script gives the update function by name",
         {{boot_, "function Update() {}\nvarnok.SetGlobalUpdateFunction(\"Update\");"}}, false, {}, 1,
         "the boot script data/script/boot_product.nut failed: data/script/boot_product.nut:2: "
         "wrong type (function expected, got string)",
         true},
    });
}

TEST_F(StartUpTest, ADamagedFileThatFailsTheBootScriptExitsWithOne) {
    Run({
        {"damaged act", {{boot_, "::stage <- libact.LoadAct(\"data/act/stage.act\");"}, {"data/act/stage.act", damaged_}},
         false, {}, 1, "Faild to load act. [data/act/stage.act]", false},
        {"damaged effect",
         {{boot_, "if (!varnok.effect.LoadEffect(\"data/effect/ring.eft\", 1)) throw \"the ring did not load\";"},
          {"data/effect/ring.eft", damaged_}},
         false, {}, 1, "failed: data/script/boot_product.nut:1: the ring did not load", false, nullptr,
         "effect file \"data/effect/ring.eft\" did not load: file ends inside the header\n"},
        {"damaged take",
         {{boot_, "if (!varnok.AnimationSet2D().Load(\"data/anime/a.take\", null)) throw \"the take did not load\";"},
          {"data/anime/a.take", damaged_}},
         false, {}, 1, "failed: data/script/boot_product.nut:1: the take did not load", false, nullptr,
         "take file \"data/anime/a.take\" did not load: damaged, cut short or not a take file this program "
         "reads\n"},
    });
}

TEST_F(ProgramTest, HelpPrintsTheOptionsAndStartsNothing) {
    Package("qavrin.pak", {{"data/script/boot_product.nut", CountingBootScript(1)}});
    const RunResult r = RunProgramIn(folder_, {"--frames", "3", "--help"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.rfind("usage: qavrin [--log]", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("--effect-processors N"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(folder_ / "steps.txt"));
}

// An update of the game's package cut short at the third step of a kind: before anything mounts,
// the program rolls back an uncommitted installation or finishes a committed one.
class InterruptedUpdateTest : public ProgramTest {
protected:
    void KillAndStart(updater::InstallStep step, const char* counted, int version) {
        struct Killed {};
        Package("qavrin.pak", {{"data/script/boot_product.nut", CountingBootScript(1)}});
        Package("new.pak", {{"data/script/boot_product.nut", CountingBootScript(2)}});
        std::ofstream(folder_ / "config.ini") << "[updater]\nversion=3\n";
        updater::StagingFolder staging(folder_);
        std::string error;
        ASSERT_TRUE(staging.Open(&error)) << error;
        std::vector<updater::InstallItem> items;
        for (const char* target : {"qavrin.pak", "extra.txt"}) {
            std::string name;
            const int fd = staging.Create(&name);
            ASSERT_GE(fd, 0);
            ::close(fd);
            if (items.empty()) fs::rename(folder_ / "new.pak", staging.Path(name));
            items.push_back({name, target});
        }
        int seen = 0;
        EXPECT_THROW(updater::InstallStagedFiles(staging, items, 9, &error,
                                                 [&](updater::InstallStep s) {
                                                     if (s == step && ++seen == 3) throw Killed{};
                                                     return true;
                                                 }),
                     Killed);
        ASSERT_TRUE(fs::exists(folder_ / updater::kStagingFolderName / updater::kInstallJournalName));

        RunResult r = RunProgramIn(folder_, {"--log", "--frames", "5"});
        ASSERT_FALSE(r.timedOut) << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(ReadText(folder_ / "steps.txt"), counted) << r.output;
        EXPECT_EQ(updater::ReadUpdaterSettings(folder_).version, version);
        EXPECT_EQ(fs::exists(folder_ / "extra.txt"), version == 9);
        EXPECT_FALSE(fs::exists(folder_ / updater::kStagingFolderName));
    }
};

TEST_F(InterruptedUpdateTest, KilledBetweenTheRenamesTheOldGameRuns) {
    KillAndStart(updater::InstallStep::Rename, "1 0", 3);
}

TEST_F(InterruptedUpdateTest, KilledBeforeTheVersionIsRecordedTheNewGameRuns) {
    KillAndStart(updater::InstallStep::Write, "2 1", 9);
}

// A link in the staging folder's place holds no update: the game runs, and the log says what is there.
TEST_F(ProgramTest, ALinkInTheStagingFolderPlaceIsNamedAndTheGameRuns) {
    Package("qavrin.pak", {{"data/script/boot_product.nut", CountingBootScript(0)}});
    fs::create_directory(folder_ / "elsewhere");
    fs::create_directory_symlink(folder_ / "elsewhere", folder_ / updater::kStagingFolderName);
    RunResult r = RunProgramIn(folder_, {"--log", "--frames", "3"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("is a symbolic link, not a folder"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::is_symlink(folder_ / updater::kStagingFolderName));
}

TEST_F(ProgramTest, ScreenshotAtWritesTheBackBufferAsJpeg) {
    Package("qavrin.pak", {{"data/script/boot_product.nut", CountingBootScript(0)}});
    ASSERT_FALSE(fs::exists(folder_ / "ss"));  // the option makes the folder
    RunResult r = RunProgramIn(folder_, {"--log", "--screenshot-at", "3", "--frames", "5"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const fs::path shot = folder_ / "ss/00001.jpg";
    ASSERT_TRUE(fs::exists(shot)) << r.output;
    EXPECT_FALSE(fs::exists(folder_ / "ss/00002.jpg"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "ss"), fs::directory_iterator()), 1);  // no leftovers

    std::FILE* f = std::fopen(shot.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
    jpeg_start_decompress(&info);
    EXPECT_EQ(info.output_width, 1280u);
    EXPECT_EQ(info.output_height, 720u);
    std::vector<std::uint8_t> row(std::size_t(info.output_width) * info.output_components);
    int bright = 0;
    while (info.output_scanline < info.output_height) {
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&info, &p, 1);
        for (std::uint8_t c : row) bright += c > 16;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    // Nothing but the black clear was drawn.
    EXPECT_EQ(bright, 0);
}

TEST_F(ProgramTest, AFailingRenderFunctionIsLoggedAndTheGameGoesOn) {
    Package("qavrin.pak",
            {{"data/script/boot_product.nut",
              std::string(kWriteText) +
                  "varnok.renderer.CompileFile(\"data/script/render.nut\");\n"
                  "varnok.renderer.SetRenderFunction(\"Throws\");\n"
                  "::steps <- 0;\n"
                  "varnok.SetGlobalUpdateFunction(function() {\n"
                  "  ::steps++;\n"
                  // From the fourth step on, a render function that takes a parameter.
                  "  if (::steps == 4) varnok.renderer.SetRenderFunction(\"TakesAnArgument\");\n"
                  "  writeText(\"steps.txt\", \"\" + ::steps + \" \" + GetCount());\n"
                  "});\n"},
             {"data/script/render.nut",
              "function Throws() {\n"
              "  throw \"render failed\";\n"
              "}\n"
              "function TakesAnArgument(a) {}\n"}});
    RunResult r = RunProgramIn(folder_, {"--log", "--frames", "8"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadText(folder_ / "steps.txt"), "8 7") << r.output;
    // The script error, where the call came from and its call stack, in one block.
    EXPECT_NE(r.output.find("script runtime error: render failed\n"
                            "error in the render function \"Throws\" (the program goes on)\n"
                            "  at Throws (data/script/render.nut:2)\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("error in the render function \"TakesAnArgument\" (the program goes on): "
                            "wrong number of parameters"),
              std::string::npos)
        << r.output;
}

// An update function that raises every step: the first of each distinct error (message and place)
// on stderr with its stack, with or without --log; with it, the repeats as counts; the game goes on.
TEST_F(ProgramTest, ARepeatedRuntimeErrorIsPrintedOnceAndCountedWithTheLog) {
    Package("qavrin.pak", {{"data/script/boot_product.nut",
                            "::steps <- 0;\n"
                            "varnok.SetGlobalUpdateFunction(function() {\n"
                            "  ::steps++;\n"
                            "  if (::steps == 5) throw \"only once\";\n"
                            "  ::missing_slot.x <- 1;\n"
                            "});\n"}});
    auto count = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    const std::string where = "error in the global update function (the program goes on)\n";
    const std::string first = "script runtime error: the index 'missing_slot' does not exist\n" + where +
                              "  at unknown (data/script/boot_product.nut:5)\n";
    const std::string once =
        "script runtime error: only once\n" + where + "  at unknown (data/script/boot_product.nut:4)\n";
    RunResult r = RunProgramIn(folder_, {"--frames", "30"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, first + once);

    r = RunProgramIn(folder_, {"--log", "--frames", "30"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(count(r.output, first), 1) << r.output;
    EXPECT_EQ(count(r.output, once), 1) << r.output;
    EXPECT_EQ(count(r.output, where), 2) << r.output;
    // 29 raises of the first (step 5 raises the other): the 10th counts nine repeats, the end the
    // other nineteen.
    const std::string again = "script runtime error: the index 'missing_slot' does not exist "
                              "(data/script/boot_product.nut:5) again ";
    EXPECT_EQ(count(r.output, again), 2) << r.output;
    EXPECT_NE(r.output.find(again + "9 times\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(again + "19 times\n"), std::string::npos) << r.output;
    EXPECT_EQ(count(r.output, "missing_slot"), 3) << r.output;
}

TEST_F(ProgramTest, EveryClassOfTheRegistrationOrderIsInVarnok) {
    // System::RegisterClasses's order, as far as its classes are built, then start-up's Map2D.
    const std::vector<std::string> classes = {
        "Vector3", "IndexVector3", "D3DMatrix", "Matrix", "Rect", "FileReader",  // value classes
        "DeviceMapping", "InputState", "InputGlobal", "InputSingle", "InputMulti", "InputRecorder",  // input classes
        "AnimationControllerTrail", "AnimationControllerTrim", "AnimationControllerDynamic",
        "AnimationControllerStencil", "AnimationController2D", "Animation2DProperty", "AnimationSet2D",
        "AnimationController3D", "AnimationSet3D", "Actor2D", "Actor2DGroup", "Actor2DManager",
        "Afterimage", "Aura",  // actor and animation classes
        "World2D",                        // the 2D collision world
        "Camera2D", "Camera3D",           // cameras
        "DirectoryWatchDog",              // last
        "Map2D",                          // start-up's own step, after the engine object's classes
    };
    std::string list;
    for (const auto& name : classes) list += (list.empty() ? "\"" : ", \"") + name + "\"";
    Package("qavrin.pak", {{"data/script/boot_product.nut",
                            std::string(kWriteText) + "local found = \"\";\n"
                                                      "foreach (name in [" + list + "])\n"
                                                      "  found += name + \"=\" + typeof varnok.rawget(name) + \"\\n\";\n"
                                                      "writeText(\"classes.txt\", found);\n"
                                                      "ExitGame();\n"}});
    RunResult r = RunProgramIn(folder_, {"--log", "--frames", "2"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string expected;
    for (const auto& name : classes) expected += name + "=class\n";
    EXPECT_EQ(ReadText(folder_ / "classes.txt"), expected) << r.output;
}

TEST_F(ProgramTest, InputEventsReachTheScriptsAsKeysPadsAndTheMouse) {
    Package("qavrin.pak",
            {{"data/script/boot_product.nut",
              std::string(kWriteText) +
                  "::pad <- varnok.InputSingle(); pad.SetDeviceAssignDefault(0);\n"
                  "::global <- varnok.InputGlobal(); global.EnableMouse(true);\n"
                  "::steps <- 0; ::key <- -1; ::button <- -1; ::held <- 0; ::wheel <- 0;\n"
                  "varnok.SetGlobalUpdateFunction(function() {\n"
                  "  ::steps++;\n"
                  "  pad.Update(); global.Update();\n"
                  "  if (::key < 0) ::key = varnok.GetKeyboardState();\n"
                  "  if (::button < 0) ::button = varnok.GetJoyButtonState();\n"
                  "  if (pad.b1 > ::held) ::held = pad.b1;\n"
                  "  if (global.my != 0) ::wheel = global.my;\n"
                  "  if ((::key >= 0 && ::button >= 0 && ::held >= 3 && ::wheel != 0) || ::steps == 300) {\n"
                  "    writeText(\"input.txt\", varnok.GetJoyNum() + \" \" + ::key + \" \" + ::button + \" \" +\n"
                  "              (::held >= 3) + \" \" + ::wheel + \" \" + global.mz + \" \" + global.mx);\n"
                  "    ExitGame();\n"
                  "  }\n"
                  "});\n"}});
    std::ofstream(folder_ / "events.txt") << "pad controller\n"
                                             "pad joystick 2 40 1\n"
                                             "3 key Z down\n"
                                             "3 pad 0 button b down\n"
                                             "4 mouse move 300 200\n"
                                             "4 mouse wheel 2\n";
    RunResult r = RunProgramIn(folder_, {"--log", "--frames", "400", "--input-events", (folder_ / "events.txt").string()});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Two pads; Z (44) and the controller's B (button 1) held; the wheel's two notches; the cursor.
    EXPECT_EQ(ReadText(folder_ / "input.txt"), "2 44 1 true 240 300 200") << r.output;

    // A bad file ends the program at once with the line that is wrong.
    std::ofstream(folder_ / "events.txt") << "pad controller\n3 pad 1 button 0 down\n";
    r = RunProgramIn(folder_, {"--input-events", (folder_ / "events.txt").string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("line 2: pad 1 is not attached on an earlier line"), std::string::npos) << r.output;
}

// Taps two steps apart (each tap's press and release in one step), a held key and hat taps shorter
// than a tick: each tap is one press read as down for one step, the held key one press read down
// for as long as it is held.
TEST_F(ProgramTest, EveryTapThroughInputEventsIsOnePress) {
    Package("qavrin.pak",
            {{"data/script/boot_product.nut",
              std::string(kWriteText) +
                  "local m = varnok.DeviceMapping(); m.device = 0;\n"
                  "m.up = 524; m.right = 525; m.down = 526; m.left = 527;\n"
                  "::hat <- varnok.InputSingle(); hat.SetDeviceAssign(m);\n"
                  "::steps <- 0; ::z <- [0, 0, false]; ::up <- [0, 0, false];\n"
                  "function count(c, down) { if (down && !c[2]) c[0]++; if (down) c[1]++; c[2] = down; }\n"
                  "varnok.SetGlobalUpdateFunction(function() {\n"
                  "  ::steps++;\n"
                  "  hat.Update();\n"
                  "  count(::z, varnok.IsKeyDown(44));\n"
                  "  count(::up, hat.y < 0);\n"
                  "  if (::steps == 170) {\n"
                  "    writeText(\"taps.txt\", ::z[0] + \" \" + ::z[1] + \" \" +\n"
                  "              ::up[0] + \" \" + ::up[1]);\n"
                  "    ExitGame();\n"
                  "  }\n"
                  "});\n"}});
    std::string events = "pad joystick 0 0 1\n";
    for (int step = 20; step <= 98; step += 2)
        events += std::to_string(step) + " key Z down\n" + std::to_string(step) + " key Z up\n";
    events += "110 key Z down\n130 key Z up\n";
    for (int step = 140; step <= 158; step += 2)
        events += std::to_string(step) + " pad 0 hat 0 up\n" +
                  std::to_string(step) + " pad 0 hat 0 centred\n";
    std::ofstream(folder_ / "events.txt") << events;
    RunResult r =
        RunProgramIn(folder_, {"--log", "--frames", "400", "--input-events", (folder_ / "events.txt").string()});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Z: 40 taps and the hold (20 steps); the hat: 10 taps.
    EXPECT_EQ(ReadText(folder_ / "taps.txt"), "41 60 10 10") << r.output;
}

TEST_F(ProgramTest, AFailedSaveLeavesTheOldSaveIntact) {
    Package("qavrin.pak",
            {{"data/script/boot_product.nut",
              std::string(kWriteText) +
                  "varnok.CreateDirectory(\"save\");\n"
                  "local first = varnok.SaveTable(\"save/game.tbl\", { level = 3, name = \"hero\" });\n"
                  // Nested deeper than a table file can hold: this save fails.
                  "local deep = {}; local t = deep;\n"
                  "for (local i = 0; i < 300; i++) { t.next <- {}; t = t.next; }\n"
                  "local second = varnok.SaveTable(\"save/game.tbl\", deep);\n"
                  "local back = {};\n"
                  "local loaded = varnok.LoadTable(\"save/game.tbl\", back);\n"
                  "writeText(\"result.txt\", first + \" \" + second + \" \" + loaded + \" \" + back.level + \" \" +\n"
                  "          back.name + \" \" + (\"next\" in back));\n"
                  "ExitGame();\n"}});
    RunResult r = RunProgramIn(folder_, {"--log", "--frames", "2"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadText(folder_ / "result.txt"), "true false true 3 hero false") << r.output;
    // Nothing but the save itself is left in its folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_ / "save")) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"game.tbl"});
}

}  // namespace
}  // namespace qavrin
