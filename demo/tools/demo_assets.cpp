// demo_assets: makes the demo's binary data at build time from readable JSON descriptions.
//
//   demo_assets table IN.json OUT    a table file as "SaveTable" writes it: objects become tables,
//                                    arrays arrays, whole numbers integers, other numbers floats
//   demo_assets image IN.json OUT    an RGBA PNG drawn from shapes:
//                                    {"width": w, "height": h, "background": "#RRGGBB[AA]",
//                                     "shapes": [{"rect": [x, y, w, h], "colour": "#..."},
//                                                {"circle": [cx, cy, r], "colour": "#..."}]}
//
// Strings are UTF-8 in the description and code page 932 in the table, as the game reads them.
// Integers and floats are told apart by picojson's 64-bit integer mode, so nothing else that
// reads JSON with picojson in its default mode may be linked into this program.
#define PICOJSON_USE_INT64
#include <picojson.h>
#include <squirrel.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "app/core/table_file.h"
#include "platform/text/text.h"
#include "script/sqrat/object.h"
#include "tools/writers/image_writers.h"

namespace {

// Prints the reason with the program's name to stderr and returns 1, so a caller can write `return
// Fail(...)` and hand the failure straight on as the exit code.
int Fail(const std::string& what) {
    std::fprintf(stderr, "demo_assets: %s\n", what.c_str());
    return 1;
}

bool ReadJson(const char* path, picojson::value* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = std::string("cannot read ") + path;
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // picojson::parse returns an empty string on success and the parser's message otherwise; that
    // message is prefixed with the path so the build log names the bad file.
    const std::string why = picojson::parse(*out, text);
    if (!why.empty()) {
        *error = std::string(path) + ": " + why;
        return false;
    }
    return true;
}

// Pushes the script form of value; false with the reason (and nothing pushed) when it has none.
bool PushValue(HSQUIRRELVM v, const picojson::value& value, const std::string& where, std::string* error) {
    // Every branch keeps one rule: on success exactly one value is left pushed, and on failure the
    // stack is as it was, so the recursive calls below can undo their own work.
    if (value.is<picojson::null>()) {
        sq_pushnull(v);
    } else if (value.is<bool>()) {
        sq_pushbool(v, value.get<bool>() ? SQTrue : SQFalse);
    } else if (value.is<std::int64_t>()) {
        const std::int64_t i = value.get<std::int64_t>();
        if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max()) {
            *error = where + ": " + std::to_string(i) + " does not fit a script integer";
            return false;
        }
        sq_pushinteger(v, static_cast<SQInteger>(i));
    } else if (value.is<double>()) {
        sq_pushfloat(v, static_cast<SQFloat>(value.get<double>()));
    } else if (value.is<std::string>()) {
        // The conversion yields nothing when a character has no code page 932 form, and the whole
        // file then fails rather than storing altered text.
        const auto text = platform::text::Utf8ToCp932(value.get<std::string>());
        if (!text) {
            *error = where + ": text has no code page 932 form";
            return false;
        }
        sq_pushstring(v, text->data(), static_cast<SQInteger>(text->size()));
    } else if (value.is<picojson::array>()) {
        sq_newarray(v, 0);
        const auto& items = value.get<picojson::array>();
        for (std::size_t i = 0; i < items.size(); ++i) {
            // A failed element has pushed nothing, so popping one value removes just the
            // half-built array; a successful element is appended to the array, which then sits at
            // -2.
            if (!PushValue(v, items[i], where + "[" + std::to_string(i) + "]", error)) {
                sq_pop(v, 1);
                return false;
            }
            sq_arrayappend(v, -2);
        }
    } else {
        // Only objects remain here, since every other JSON type is tested above. The error path
        // names the key in its UTF-8 form, as written in the description.
        sq_newtable(v);
        for (const auto& [key, item] : value.get<picojson::object>()) {
            const auto name = platform::text::Utf8ToCp932(key);
            if (!name) {
                *error = where + ": key has no code page 932 form";
                sq_pop(v, 1);
                return false;
            }
            sq_pushstring(v, name->data(), static_cast<SQInteger>(name->size()));
            if (!PushValue(v, item, where + "." + key, error)) {
                // Drops the key pushed above and the table; sq_newslot below pops key and value on
                // success, leaving the table on top.
                sq_pop(v, 2);
                return false;
            }
            sq_newslot(v, -3, SQFalse);
        }
    }
    return true;
}

int MakeTable(const char* in, const char* out) {
    picojson::value doc;
    std::string error;
    if (!ReadJson(in, &doc, &error)) return Fail(error);
    // A bare number, string or null at the top level is refused, since the table file needs a
    // container.
    if (!doc.is<picojson::object>() && !doc.is<picojson::array>())
        return Fail(std::string(in) + ": not an object or array");
    // A private VM exists only to build the table and is closed on every path after this point.
    HSQUIRRELVM v = sq_open(1024);
    int rc = 0;
    if (!PushValue(v, doc, in, &error)) {
        rc = Fail(error);
    } else {
        // The result is saved from the top of the stack, then popped before the VM is closed.
        const bool saved = Varnok::SaveTable(out, Sqrat::Object::FromStack(v, -1));
        sq_pop(v, 1);
        if (!saved) rc = Fail(std::string("cannot write ") + out);
    }
    sq_close(v);
    return rc;
}

// "#RRGGBB" or "#RRGGBBAA" as R, G, B, A bytes.
bool ParseColour(const picojson::value& value, std::uint8_t rgba[4]) {
    if (!value.is<std::string>()) return false;
    const std::string& s = value.get<std::string>();
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return false;
    // Alpha defaults to opaque for the short form; "#FF8800" gives 255, 136, 0, 255. Pairs start
    // at 1, 3, 5 and 7, and (i - 1) / 2 maps them to bytes 0 to 3.
    rgba[3] = 0xFF;
    for (std::size_t i = 1; i < s.size(); i += 2) {
        unsigned byte = 0;
        if (std::sscanf(s.substr(i, 2).c_str(), "%2x", &byte) != 1) return false;
        rgba[(i - 1) / 2] = static_cast<std::uint8_t>(byte);
    }
    return true;
}

// Requires exactly count numbers. Whole numbers also pass is<double> in this mode, so [0, 0, 10,
// 10] is accepted. On failure, out may already be partly filled.
bool Numbers(const picojson::value& value, std::size_t count, double* out) {
    if (!value.is<picojson::array>() || value.get<picojson::array>().size() != count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& n = value.get<picojson::array>()[i];
        if (!n.is<double>()) return false;
        out[i] = n.get<double>();
    }
    return true;
}

int MakeImage(const char* in, const char* out) {
    picojson::value doc;
    std::string error;
    if (!ReadJson(in, &doc, &error)) return Fail(error);
    if (!doc.is<picojson::object>()) return Fail(std::string(in) + ": not an object");
    const auto& width = doc.get("width");
    const auto& height = doc.get("height");
    if (!width.is<std::int64_t>() || !height.is<std::int64_t>() || width.get<std::int64_t>() <= 0 ||
        height.get<std::int64_t>() <= 0 || width.get<std::int64_t>() > 4096 ||
        height.get<std::int64_t>() > 4096)
        return Fail(std::string(in) + ": width and height must be whole numbers from 1 to 4096");
    qvtools::PngSpec png;
    // PNG colour type 6 is truecolour with alpha, which matches the four bytes per pixel filled
    // below.
    png.colorType = 6;
    png.width = static_cast<std::uint32_t>(width.get<std::int64_t>());
    png.height = static_cast<std::uint32_t>(height.get<std::int64_t>());
    // Without a "background" key the image starts fully transparent black.
    std::uint8_t background[4] = {0, 0, 0, 0};
    if (doc.contains("background") && !ParseColour(doc.get("background"), background))
        return Fail(std::string(in) + ": background is not a #RRGGBB[AA] colour");
    png.pixels.resize(std::size_t(png.width) * png.height * 4);
    // i % 4 picks the R, G, B or A byte of each pixel from the background colour.
    for (std::size_t i = 0; i < png.pixels.size(); ++i) png.pixels[i] = background[i % 4];

    // A missing key reads as null, so an image without "shapes" is just its background.
    const auto& shapes = doc.get("shapes");
    if (!shapes.is<picojson::null>() && !shapes.is<picojson::array>())
        return Fail(std::string(in) + ": shapes is not a list");
    if (shapes.is<picojson::array>()) {
        for (const auto& shape : shapes.get<picojson::array>()) {
            std::uint8_t colour[4];
            if (!shape.is<picojson::object>() || !ParseColour(shape.get("colour"), colour))
                return Fail(std::string(in) + ": a shape needs a #RRGGBB[AA] colour");
            double n[4];
            // The rectangle form is tried first, so a shape that has both keys is drawn as a
            // rectangle; a circle fills only the first three numbers.
            const bool rect = Numbers(shape.get("rect"), 4, n);
            if (!rect && !Numbers(shape.get("circle"), 3, n))
                return Fail(std::string(in) + ": a shape is a rect [x, y, w, h] or a circle [cx, cy, r]");
            // Shapes are painted in list order, each one replacing the pixels it covers with no
            // blending, so later shapes cover earlier ones.
            for (std::uint32_t y = 0; y < png.height; ++y) {
                for (std::uint32_t x = 0; x < png.width; ++x) {
                    // Pixel centres decide coverage, as the renderer samples them.
                    const double px = x + 0.5, py = y + 0.5;
                    // The rectangle [2, 2, 3, 3] covers pixels 2 to 4 on each axis, because
                    // centres 2.5 to 4.5 lie below 5. A circle covers a pixel when the centre's
                    // distance from (cx, cy) is at most r.
                    const bool inside =
                        rect ? (px >= n[0] && px < n[0] + n[2] && py >= n[1] && py < n[1] + n[3])
                             : ((px - n[0]) * (px - n[0]) + (py - n[1]) * (py - n[1]) <= n[2] * n[2]);
                    if (!inside) continue;
                    std::uint8_t* p = &png.pixels[(std::size_t(y) * png.width + x) * 4];
                    for (int c = 0; c < 4; ++c) p[c] = colour[c];
                }
            }
        }
    }
    const auto bytes = qvtools::WritePNG(png);
    if (bytes.empty()) return Fail(std::string(in) + ": the PNG could not be made");
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened also leaves the stream not good, so both cases give this
    // message.
    if (!o.good()) return Fail(std::string("cannot write ") + out);
    return 0;
}

}  // namespace

// Exit code 0 means success, 1 means a failure reported by Fail, and 2 means the arguments were
// not understood.
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "table") return MakeTable(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "image") return MakeImage(argv[2], argv[3]);
    std::fprintf(stderr, "usage: demo_assets table|image IN.json OUT\n");
    return 2;
}
