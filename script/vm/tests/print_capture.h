// What scripts print in a test: print and error output both land in g_out.
#pragma once

#include <gtest/gtest.h>
#include <squirrel.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

std::string g_out;

void Print(HSQUIRRELVM, const SQChar* fmt, ...) {
    char buf[4096];
    va_list vl;
    va_start(vl, fmt);
    vsnprintf(buf, sizeof(buf), fmt, vl);
    va_end(vl);
    g_out += buf;
}

// A fresh VM per test, printing into an emptied g_out.
class PrintingVm : public ::testing::Test {
protected:
    void SetUp() override {
        v = sq_open(1024);
        sq_setprintfunc(v, Print, Print);
        g_out.clear();
    }
    void TearDown() override { sq_close(v); }
    HSQUIRRELVM v = nullptr;
};

}  // namespace
