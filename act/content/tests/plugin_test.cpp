// Plug-ins: the test plug-in (tests/plugin/test_plugin.cpp, a module built like any plug-in) loaded
// from a package in memory and from a disk folder, driven by the API's Update, pruned, cleared
// from its own update_frame, and released; refused names, a module with a symbol no program has
// and a file that is no shared object fail with the load error and leave nothing behind; the log
// names each refused file once, with what is wrong with it.
#include "act/content/plugin.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "act/content/tests/content_fixture.h"
#include "platform/log/tests/log_capture.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

const std::string kPluginDir = QV_TEST_PLUGIN_DIR;

// 4 KB that are no module, and the test plug-in cut short after its first 4 KB (its loaded
// contents go on past the end).
std::string Noise() {
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}
std::string Cut() {
    return ReadFile(kPluginDir + "/qv_test_plugin.so").substr(0, 4096);
}

// The test plug-in with its header changed: the processor, word size and byte order it names, or
// where its program headers or its first loaded segment say they lie (sums past 2^64).
#if defined(__aarch64__)
constexpr unsigned kOtherMachine = EM_X86_64;
const std::string kOtherMachineText = "x86-64, 64-bit, little-endian";
const std::string kThisMachineText = "AArch64, 64-bit, little-endian";
#else
constexpr unsigned kOtherMachine = EM_AARCH64;
const std::string kOtherMachineText = "AArch64, 64-bit, little-endian";
const std::string kThisMachineText = "x86-64, 64-bit, little-endian";
#endif
std::string Patched(const std::function<void(ElfW(Ehdr)&, ElfW(Phdr)&)>& change) {
    std::string bytes = ReadFile(kPluginDir + "/qv_test_plugin.so");
    ElfW(Ehdr) header;
    std::memcpy(&header, bytes.data(), sizeof header);
    ElfW(Phdr) load{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        at = header.e_phoff + i * sizeof load;
        std::memcpy(&load, bytes.data() + at, sizeof load);
        if (load.p_type == PT_LOAD) break;
    }
    change(header, load);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + at, &load, sizeof load);
    return bytes;
}
std::string OtherMachine() {
    return Patched([](ElfW(Ehdr)& h, ElfW(Phdr)&) { h.e_machine = kOtherMachine; });
}
std::string Bits32() {
    return Patched([](ElfW(Ehdr)& h, ElfW(Phdr)&) {
        h.e_ident[EI_CLASS] = ELFCLASS32;
        h.e_machine = EM_386;
    });
}
std::string BigEndian() {
    return Patched([](ElfW(Ehdr)& h, ElfW(Phdr)&) {
        h.e_ident[EI_DATA] = ELFDATA2MSB;
        h.e_machine = EM_PPC64 << 8;  // read in the file's byte order
    });
}
// Kind bytes that name no class or byte order: damaged, whatever the rest says.
std::string KindByte(int index, unsigned char value) {
    return Patched([=](ElfW(Ehdr)& h, ElfW(Phdr)&) { h.e_ident[index] = value; });
}
std::string WrappedHeaders() {
    return Patched([](ElfW(Ehdr)& h, ElfW(Phdr)&) { h.e_phoff = ~ElfW(Off){0} - 7; });
}
std::string WrappedContents() {
    return Patched([](ElfW(Ehdr)&, ElfW(Phdr)& load) { load.p_offset = ~ElfW(Off){0} - 15; });
}

const std::vector<std::pair<std::string, std::string (*)()>> kPatchedFiles = {
    {"arm", OtherMachine},
    {"bits32", Bits32},
    {"bigendian", BigEndian},
    {"wrappedheaders", WrappedHeaders},
    {"wrappedcontents", WrappedContents},
    {"class0", [] { return KindByte(EI_CLASS, 0); }},
    {"class3", [] { return KindByte(EI_CLASS, 3); }},
    {"class255", [] { return KindByte(EI_CLASS, 255); }},
    {"order0", [] { return KindByte(EI_DATA, 0); }},
    {"order3", [] { return KindByte(EI_DATA, 3); }},
    {"order255", [] { return KindByte(EI_DATA, 255); }}};

class PluginTest : public acttest::PackageContentTest {
protected:
    void SetUp() override {
        std::vector<qvtools::PackageFile> files = {
            {"data/plugin/qv_test_plugin.so", qvtest::Bytes(ReadFile(kPluginDir + "/qv_test_plugin.so"))},
            {"data/plugin/qv_test_plugin_unresolved.so",
             qvtest::Bytes(ReadFile(kPluginDir + "/qv_test_plugin_unresolved.so"))},
            {"data/plugin/junk.so", qvtest::Bytes("no shared object")},
            {"data/plugin/noise.so", qvtest::Bytes(Noise())},
            {"data/plugin/cut.so", qvtest::Bytes(Cut())}};
        for (const auto& [name, bytes] : kPatchedFiles)
            files.push_back({"data/plugin/" + name + ".so", qvtest::Bytes(bytes())});
        Mount(files);
        Act::InstallActHost(nullptr);
        ASSERT_TRUE(api_.RegisterToVM(vm_, "libact"));
        api_.pluginFolders = {"data/plugin"};
        api_.loadPluginsFromMemory = true;
        ASSERT_EQ(Exec("::pluginLog <- \"" + dir_.Path("plugin.log") + "\"; ::pluginClearOnUpdate <- \"\";"), "");
    }
    void TearDown() override {
        try {
            api_.Clear();
        } catch (const std::exception&) {
        }
        api_.Release();
        Act::SetFileIOFactories({}, {});
        PackageContentTest::TearDown();
    }
    std::string Log() { return dir_.Read("plugin.log"); }
    std::string Load(const std::string& slot, const std::string& tag, const std::string& name = "qv_test_plugin") {
        return Exec("::pluginTag <- \"" + tag + "\"; ::" + slot + " <- libact.LoadPlugin(\"" + name + "\");");
    }

    Act::ScriptAPI api_;
};

TEST_F(PluginTest, APackagedPlugInRunsFromMemoryUntilItsTableIsDropped) {
    const int descriptors = OpenDescriptors();
    const std::size_t draws = rec_.recorder->Draws().size();
    ASSERT_EQ(Exec("::pluginFile <- \"written.txt\";"), "");
    ASSERT_EQ(Load("a", "a"), "");
    EXPECT_EQ(Eval("typeof a + \" \" + typeof a.instance"), "table Act::ScriptAPI::PluginHolder");
    EXPECT_EQ(Log(), "init program a\n");
    EXPECT_EQ(dir_.Read("written.txt"), "written by a");             // through the writer factory
    EXPECT_EQ(rec_.recorder->Draws().size(), draws + 1);             // the rectangle, through g_ActGraphics
    EXPECT_EQ(OpenDescriptors(), descriptors + 1);                   // the memory file, while loaded

    api_.Update();
    api_.Update();
    EXPECT_EQ(Eval("PluginFrames_a()"), "2");
    // The plug-in's function goes with its module; the table dropped, the next Update lets it go.
    ASSERT_EQ(Exec("delete ::PluginFrames_a; ::a <- null;"), "");
    api_.Update();
    EXPECT_EQ(Log(), "init program a\nupdate a\nupdate a\nupdate a\nrelease a\n");
    EXPECT_TRUE(api_.plugins.empty());
    EXPECT_EQ(OpenDescriptors(), descriptors);
    api_.Update();
    EXPECT_EQ(Log(), "init program a\nupdate a\nupdate a\nupdate a\nrelease a\n");
}

TEST_F(PluginTest, ClearPluginFromUpdateFrameEndsThatFramesWalk) {
    // Two memory files are two modules, each with its own state.
    ASSERT_EQ(Load("a", "a"), "");
    ASSERT_EQ(Load("b", "b"), "");
    api_.Update();
    EXPECT_EQ(Eval("PluginFrames_a() + \" \" + PluginFrames_b()"), "1 1");
    ASSERT_EQ(Exec("delete ::PluginFrames_a; delete ::PluginFrames_b; ::pluginClearOnUpdate = \"a\";"), "");
    api_.Update();
    const std::string log = Log();
    EXPECT_EQ(log.substr(0, log.find("release")), "init program a\ninit program b\nupdate a\nupdate b\nupdate a\n");
    EXPECT_NE(log.find("release a\n"), std::string::npos);
    EXPECT_NE(log.find("release b\n"), std::string::npos);
    EXPECT_TRUE(api_.plugins.empty());
}

TEST_F(PluginTest, DiskFoldersOnlyAndBrokenModulesFailCleanly) {
    api_.loadPluginsFromMemory = false;
    api_.pluginFolders = {"missing", "disk"};
    dir_.MakeDir("disk");
    std::filesystem::copy_file(kPluginDir + "/qv_test_plugin.so", dir_.Path("disk/qv_test_plugin.so"));
    std::filesystem::copy_file(kPluginDir + "/qv_test_plugin_unresolved.so",
                               dir_.Path("disk/qv_test_plugin_unresolved.so"));
    dir_.Write("disk/junk.so", "no shared object");
    const int descriptors = OpenDescriptors();

    ASSERT_EQ(Load("a", "a"), "");
    api_.Update();
    void* loaded = dlopen(dir_.Path("disk/qv_test_plugin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr);
    if (loaded != nullptr) dlclose(loaded);
    // ClearPlugin: the next Update still calls it once, then releases and unloads it.
    ASSERT_EQ(Exec("delete ::PluginFrames_a; libact.ClearPlugin();"), "");
    api_.Update();
    EXPECT_EQ(Log(), "init program a\nupdate a\nupdate a\nrelease a\n");
    EXPECT_EQ(dlopen(dir_.Path("disk/qv_test_plugin.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

    for (const bool memory : {false, true}) {
        api_.loadPluginsFromMemory = memory;
        api_.pluginFolders = {memory ? "data/plugin" : "disk"};
        for (const std::string name : {"qv_test_plugin_unresolved", "junk", "../disk/qv_test_plugin",
                                       "disk/qv_test_plugin", "disk\\\\qv_test_plugin", "", "nothing"}) {
            EXPECT_EQ(Exec("libact.LoadPlugin(\"" + name + "\");"), "Faild to load plugin. [" +
                      (name == "disk\\\\qv_test_plugin" ? std::string("disk\\qv_test_plugin") : name) + "]")
                << name << (memory ? " in memory" : " on disk");
        }
    }
    EXPECT_EQ(Exec("libact.LoadPlugin();"), "Faild to load plugin. Invalid arguments.");
    EXPECT_TRUE(api_.plugins.empty());
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(Log(), "init program a\nupdate a\nupdate a\nrelease a\n");
}

// A damaged, cut short, foreign or unloadable plug-in file is a line of the log naming the file
// (not the memory file it was copied to) and what is wrong, once however often a script asks; a
// file cut short is refused before it is mapped (loading it would end the program), a module for
// another processor, word size or byte order is named as such, not as missing, and one whose class
// or byte-order byte names neither kind as damaged, not as of a kind it does not claim.
TEST_F(PluginTest, RefusedFilesAreNamedOnceWithWhatIsWrong) {
    dir_.MakeDir("disk");
    dir_.Write("disk/junk.so", "no shared object");
    dir_.Write("disk/noise.so", Noise());
    dir_.Write("disk/cut.so", Cut());
    std::filesystem::copy_file(kPluginDir + "/qv_test_plugin_unresolved.so",
                               dir_.Path("disk/qv_test_plugin_unresolved.so"));
    for (const auto& [name, bytes] : kPatchedFiles) dir_.Write("disk/" + name + ".so", bytes());
    const std::string cut = std::to_string(Cut().size()) + " bytes, its contents end at byte ";
    const std::string size = std::to_string(OtherMachine().size()) + " bytes, ";
    const std::string foreign = " did not load: built for another machine: ";
    const std::string here = " (this one is " + kThisMachineText + ")\n";
    const std::vector<std::pair<std::string, std::string>> patched = {
        {"arm", foreign + kOtherMachineText + here},
        {"bits32", foreign + "x86, 32-bit, little-endian" + here},
        {"bigendian", foreign + "PowerPC 64, 64-bit, big-endian" + here},
        {"wrappedheaders",
         " did not load: damaged or cut short (" + size + "its headers end past 2^64 bytes)\n"},
        {"wrappedcontents",
         " did not load: damaged or cut short (" + size + "its contents end past 2^64 bytes)\n"},
        {"class0", " did not load: damaged (its ELF class byte is 0, neither 32- nor 64-bit)\n"},
        {"class3", " did not load: damaged (its ELF class byte is 3, neither 32- nor 64-bit)\n"},
        {"class255", " did not load: damaged (its ELF class byte is 255, neither 32- nor 64-bit)\n"},
        {"order0", " did not load: damaged (its ELF byte-order byte is 0, neither little- nor big-endian)\n"},
        {"order3", " did not load: damaged (its ELF byte-order byte is 3, neither little- nor big-endian)\n"},
        {"order255",
         " did not load: damaged (its ELF byte-order byte is 255, neither little- nor big-endian)\n"}};
    for (const bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "in memory" : "on disk");
        api_.loadPluginsFromMemory = memory;
        const std::string folder = memory ? "data/plugin" : "disk";
        api_.pluginFolders = {folder};
        qvtest::LogCapture log;
        std::vector<std::string> names = {"junk", "noise", "cut", "qv_test_plugin_unresolved", "none"};
        for (const auto& [name, line] : patched) names.push_back(name);
        for (int step = 0; step < 3; ++step) {
            for (const std::string& name : names)
                EXPECT_EQ(Exec("libact.LoadPlugin(\"" + name + "\");"),
                          "Faild to load plugin. [" + name + "]");
        }
        const std::string plugin = "libact: plug-in " + folder + "/";
        const std::vector<std::string>& lines = log.Lines();
        ASSERT_EQ(lines.size(), names.size()) << ::testing::PrintToString(lines);
        const std::string damaged = " did not load: damaged, cut short or not a plug-in for this machine (";
        EXPECT_EQ(lines[0], plugin + "junk.so" + damaged + "file too short)\n");
        EXPECT_EQ(lines[1], plugin + "noise.so" + damaged + "invalid ELF header)\n");
        EXPECT_EQ(lines[2].substr(0, (plugin + "cut.so did not load: damaged or cut short (" + cut).size()),
                  plugin + "cut.so did not load: damaged or cut short (" + cut);
        EXPECT_EQ(lines[3], plugin +
                                "qv_test_plugin_unresolved.so did not load: undefined symbol: "
                                "qv_no_such_function_anywhere\n");
        EXPECT_EQ(lines[4], plugin + "none.so cannot be read: " +
                                (memory ? "not in the packages\n" : "no such file\n"));
        for (std::size_t i = 0; i < patched.size(); ++i)
            EXPECT_EQ(lines[5 + i], plugin + patched[i].first + ".so" + patched[i].second);
        for (const std::string& line : lines) EXPECT_EQ(line.find("/proc/"), std::string::npos) << line;
    }
    EXPECT_TRUE(api_.plugins.empty());
}

TEST(PluginNames, SeparatorsAndParentsAreRefused) {
    EXPECT_TRUE(Act::IsAcceptablePluginName("sound_ext"));
    EXPECT_TRUE(Act::IsAcceptablePluginName("\x95\x5C"));  // a double-byte character, not a separator
    for (const std::string& bad : std::vector<std::string>{"", "a/b", "a\\b", "..", "a..b", std::string("a\0b", 3)})
        EXPECT_FALSE(Act::IsAcceptablePluginName(bad)) << bad;
}

}  // namespace
