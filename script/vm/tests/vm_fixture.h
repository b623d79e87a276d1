// A VM per test with print output captured, and a runner for script source.
#pragma once

#include <gtest/gtest.h>
#include <squirrel.h>

#include "script/vm/tests/print_capture.h"

#include <string>

namespace {

class Vm : public ::testing::Test {
protected:
    void SetUp() override {
        v = sq_open(1024);
        sq_setprintfunc(v, Print, Print);
        g_out.clear();
    }
    void TearDown() override {
        if (v) sq_close(v);
    }
    // Compiles and runs src with the root table as `this`; leaves nothing on the stack.
    bool Run(const std::string& src) {
        SQInteger top = sq_gettop(v);
        if (SQ_FAILED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "test", SQFalse))) return false;
        sq_pushroottable(v);
        bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse));
        sq_settop(v, top);
        return ok;
    }
    // What src prints; an error that escapes it is printed as "ERR " and its text.
    std::string Output(const std::string& src) {
        g_out.clear();
        if (!Run("try {\n" + src + "\n} catch (e) { print(\"ERR \" + e); }")) g_out += "<error>";
        return g_out;
    }
    std::string LastError() {
        sq_getlasterror(v);
        const SQChar* s = "";
        sq_getstring(v, -1, &s);
        std::string r = s;
        sq_pop(v, 1);
        return r;
    }
    HSQUIRRELVM v = nullptr;
};

}  // namespace
