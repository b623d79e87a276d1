// A script VM with a scratch folder: the script global `dir` names it (ending in '/'), and eq(a, b)
// compares tables and arrays deeply. Shared by the tests of the data-file script functions.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "script/sqrat/tests/vm_fixture.h"

namespace Varnok::testing {

class ScriptDirFixture : public ::testing::Test, public Sqrat::testing::VmFixture {
protected:
    // Makes the folder <temp>/<prefix><pid>_<test name> and the script globals.
    void SetUpScriptDir(const std::string& prefix) {
        dir_ = std::filesystem::temp_directory_path() /
               (prefix + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        ASSERT_EQ("", Exec("::dir <- \"" + dir_.string() + "/\";"));
        ASSERT_EQ("", Exec(R"(
            function eq(a, b) {
                if (typeof a != typeof b) return false;
                if (typeof a == "table" || typeof a == "array") {
                    if (a.len() != b.len()) return false;
                    foreach (k, x in a) if (!(k in b) || !eq(x, b[k])) return false;
                    return true;
                }
                return a == b;
            })"));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

}  // namespace Varnok::testing
