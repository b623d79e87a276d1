// What scripts print in a test: print and error output both land in g_out.
#pragma once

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

}  // namespace
