// A VM per test, with helpers to run script text and read its result or error.
#pragma once

#include <squirrel.h>

#include <string>

#include "script/sqrat/sqrat.h"

namespace Sqrat::testing {

class VmFixture {
public:
    VmFixture() : v(sq_open(1024)) {}
    ~VmFixture() {
        if (v != nullptr) sq_close(v);
    }
    VmFixture(const VmFixture&) = delete;
    VmFixture& operator=(const VmFixture&) = delete;

    // Runs statements; returns "" or the error text.
    std::string Exec(const std::string& source) {
        Script s(v);
        std::string error;
        if (!s.CompileString(source, error, "test") || !s.Run(error)) return error;
        return {};
    }
    // The string form of an expression, or "error: <text>" when it raises.
    std::string Eval(const std::string& expr) {
        std::string src = "try { local r = (" + expr +
                          "); ::__result <- (r == null ? \"null\" : r.tostring()); } "
                          "catch (e) { ::__result <- \"error: \" + e; }";
        std::string error = Exec(src);
        if (!error.empty()) return "run failed: " + error;
        std::string out;
        RootTable(v).GetValue("__result", out);
        return out;
    }
    void Close() {
        sq_close(v);
        v = nullptr;
    }

    HSQUIRRELVM v;
};

}  // namespace Sqrat::testing
