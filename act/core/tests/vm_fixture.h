// A script VM per test, with helpers to run text and read the root table.
#pragma once

#include <squirrel.h>

#include <string>

#include "script/sqrat/sqrat.h"

namespace acttest {

class Vm {
public:
    Vm() : v(sq_open(1024)) {}
    ~Vm() { Close(); }
    Vm(const Vm&) = delete;
    Vm& operator=(const Vm&) = delete;

    void Close() {
        if (v != nullptr) sq_close(v);
        v = nullptr;
    }
    // Runs statements with the root table as this; "" or the error text.
    std::string Exec(const std::string& source) {
        Sqrat::Script s(v);
        std::string error;
        if (!s.CompileString(source, error, "test") || !s.Run(error)) return error;
        return {};
    }
    // The string form of an expression, or "error: <text>".
    std::string Eval(const std::string& expr) {
        const std::string error = Exec("try { local r = (" + expr +
                                       "); ::__result <- (r == null ? \"null\" : r.tostring()); } "
                                       "catch (e) { ::__result <- \"error: \" + e; }");
        if (!error.empty()) return "run failed: " + error;
        std::string out;
        Sqrat::RootTable(v).GetValue("__result", out);
        return out;
    }

    HSQUIRRELVM v;
};

}  // namespace acttest
