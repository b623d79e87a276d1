// Runs the built zqtool program (QV_ZQTOOL) with arguments; stdout and stderr together.
#pragma once

#include <cstdio>
#include <string>

struct ToolRun {
    int status;
    std::string out;
};

inline ToolRun Zqtool(const std::string& args) {
    std::string cmd = std::string(QV_ZQTOOL) + " " + args + " 2>&1";
    ToolRun r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    r.status = pclose(p);
    return r;
}
