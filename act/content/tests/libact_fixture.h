// A script VM with the root "libact" table registered, and a temporary folder for files.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "act/content/script_api.h"
#include "act/core/tests/vm_fixture.h"
#include "framework/tests/temp_dir.h"

namespace acttest {

class LibactTest : public ::testing::Test {
protected:
    LibactTest() { EXPECT_TRUE(api_.RegisterToVM(vm_.v, "libact")); }
    ~LibactTest() override {
        try {
            api_.Clear();
        } catch (const std::exception&) {
        }
        vm_.Close();
    }
    std::string Path(const std::string& name) { return dir_.Path(name); }
    // A script string literal of any bytes.
    static std::string Quoted(const std::string& bytes) {
        std::string out = "\"";
        for (unsigned char c : bytes) {
            static const char* kHex = "0123456789abcdef";
            if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }

    qvtest::TempDir dir_;
    Act::ScriptAPI api_;
    Vm vm_;
};

}  // namespace acttest
