// What the demo's end-to-end tests share: the screenshot as RGB pixels, the log's absence of
// script errors and the status file read as a script table.
#pragma once
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/core/table_file.h"
#include "app/main/tests/fixture.h"
#include "script/sqrat/sqrat.h"

namespace demotest {

namespace fs = std::filesystem;
using qavrin::testing::RunResult;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    Rgb At(int x, int y) const {
        const std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Copies these of the build's demo packages into a program folder.
inline void CopyDemoPackages(const fs::path& folder,
                             std::initializer_list<const char*> paks = {"qavrin.pak", "qavrinb.pak"}) {
    for (const char* pak : paks)
        fs::copy_file(fs::path(QV_DEMO_PAKS) / pak, folder / pak, fs::copy_options::overwrite_existing);
}

inline bool ReadJpeg(const fs::path& path, Image* image) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    const bool ok = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
    if (ok) {
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        image->width = static_cast<int>(info.output_width);
        image->height = static_cast<int>(info.output_height);
        image->rgb.resize(std::size_t(image->width) * image->height * 3);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = &image->rgb[std::size_t(info.output_scanline) * image->width * 3];
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return ok;
}

// The exit code and the output (stdout and stderr) of a shell command.
inline std::pair<int, std::string> Shell(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, out};
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

inline void CheckLog(const RunResult& run) {
    // What the program's log says about scripts and start-up problems (other libraries' chatter,
    // such as the GL driver's, may appear too and is no concern here).
    for (const char* bad : {"script compile error", "script runtime error", "CompileFile:",
                            "(the program goes on)", "start-up:", "screenshot:", "could not be created",
                            "could not be saved", "could not be loaded", "its layers draw nothing"})
        EXPECT_EQ(run.output.find(bad), std::string::npos) << bad << " in:\n" << run.output;
    EXPECT_NE(run.output.find("screenshot saved as ss/00001.jpg"), std::string::npos) << run.output;
}

// The status file as a script table, read in its own VM; fields are compared through their text.
class Status {
public:
    explicit Status(const fs::path& file) : v_(sq_open(1024)) {
        sq_newtable(v_);
        table_ = Sqrat::Object::FromStack(v_, -1);
        sq_pop(v_, 1);
        loaded_ = Varnok::LoadTable(file.c_str(), table_, nullptr);
    }
    ~Status() {
        table_.Release();
        sq_close(v_);
    }
    bool Loaded() const { return loaded_; }
    Sqrat::Object Get(const char* path) const {
        Sqrat::Object o = table_;
        std::string rest = path;
        while (!rest.empty()) {
            const std::size_t dot = rest.find('.');
            const std::string key = rest.substr(0, dot);
            // "players.1.x": a number picks an element of an array.
            if (o.GetType() == OT_ARRAY && !key.empty() && key.find_first_not_of("0123456789") == std::string::npos)
                o = o.GetSlot(static_cast<SQInteger>(std::stoi(key)));
            else
                o = o.GetSlot(key.c_str());
            rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
        }
        return o;
    }
    float F(const char* path) const { return Get(path).Cast<float>(); }
    int I(const char* path) const { return Get(path).Cast<int>(); }
    bool B(const char* path) const { return Get(path).Cast<bool>(); }
    std::string S(const char* path) const {
        const Sqrat::Object o = Get(path);
        return o.GetType() == OT_STRING ? o.Cast<std::string>() : "";
    }
    // The length of an array field (-1 when it is not an array).
    int Length(const char* path) const {
        const Sqrat::Object a = Get(path);
        if (a.GetType() != OT_ARRAY) return -1;
        sq_pushobject(v_, a.GetObject());
        const SQInteger size = sq_getsize(v_, -1);
        sq_pop(v_, 1);
        return static_cast<int>(size);
    }
    // The numbers of an array field of the sensor's eight sectors.
    std::vector<int> Sectors(const char* path) const {
        std::vector<int> out;
        const Sqrat::Object a = Get(path);
        for (SQInteger i = 0; a.GetType() == OT_ARRAY && i < 8; ++i) {
            const Sqrat::Object n = a.GetSlot(i);
            if (n.GetType() != OT_INTEGER) break;
            out.push_back(n.Cast<int>());
        }
        return out;
    }

private:
    HSQUIRRELVM v_;
    Sqrat::Object table_;
    bool loaded_ = false;
};

}  // namespace demotest
