// Data files of the game's scripts that do not load (CSV, table files, INI files) get one log line
// naming them, missing ones too (an INI file's reader says nothing of a missing one: the script
// function that names the file does).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/core/csv_document.h"
#include "platform/profile/profile.h"
#include "app/core/table_file.h"
#include "platform/log/log.h"
#include "script/sqrat/tests/vm_fixture.h"

namespace Varnok {
namespace {

namespace fs = std::filesystem;

class LoadLog : public ::testing::Test, public Sqrat::testing::VmFixture {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qv_load_log_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder.ini");
        std::ofstream(dir_ / "bad.csv", std::ios::binary)
            << std::string("ZQCS\x01\x10\x00\x00\x00\x10\x00\x00\x00junk", 17);
        std::ofstream(dir_ / "bad.dat", std::ios::binary) << std::string("\x05\x00\x00\x00junk!", 9);
        ASSERT_EQ(::mkfifo((dir_ / "fifo.ini").c_str(), 0600), 0);
        platform::log::SetEnabled(true);
        platform::log::SetSink([this](std::string_view line) { log_ += line; });
    }
    void TearDown() override {
        platform::log::SetSink({});
        platform::log::SetEnabled(false);
        fs::remove_all(dir_);
    }
    std::string P(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
    std::string log_;
};

TEST_F(LoadLog, RefusedDataFilesAreNamedOnce) {
    using Load = std::function<bool(const std::string&)>;
    const Load csv = [](const std::string& p) { return CsvDocument().Load(p.c_str()); };
    const Load table = [this](const std::string& p) {
        Sqrat::Table target(v);
        return LoadTable(p.c_str(), target, nullptr);
    };
    const Load ini = [](const std::string& p) {
        return platform::profile::ReadProfileString(p, "s", "k", "default") != "default";
    };
    const struct {
        const Load* load;
        const char* file;
        const char* line;  // nullptr: nothing is logged
    } cases[] = {
        {&csv, "missing.csv", "CSV file \""},     {&csv, "bad.csv", "CSV file \""},
        {&table, "missing.dat", "table file \""}, {&table, "bad.dat", "table file \""},
        {&ini, "missing.ini", nullptr},           {&ini, "fifo.ini", "INI file \""},
        {&ini, "folder.ini", "INI file \""},
    };
    platform::log::ForgetDataMistakes();
    for (const auto& c : cases) {
        log_.clear();
        EXPECT_FALSE((*c.load)(P(c.file))) << c.file;
        if (c.line == nullptr) {
            EXPECT_EQ(log_, "") << c.file;
            continue;
        }
        EXPECT_EQ(log_.find(std::string(c.line) + P(c.file) + "\""), 0u) << c.file << ": " << log_;
        EXPECT_EQ(std::count(log_.begin(), log_.end(), '\n'), 1) << log_;
        // A script that tries again every step does not repeat the line.
        log_.clear();
        EXPECT_FALSE((*c.load)(P(c.file))) << c.file;
        EXPECT_EQ(log_, "") << c.file;
    }
}

}  // namespace
}  // namespace Varnok
