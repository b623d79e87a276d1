/*
 * Implements the two script functions. Each one requires exactly one argument beyond the implicit
 * first stack slot and reads it as a string. SetDefaultFontNameFunction stores that string as the
 * default face. LoadFont reads the named file whole and hands its bytes to the font service.
 * Failures raise a Squirrel error, and a failed load is also logged.
 */
#include "act/content/font_functions.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "act/content/default_font.h"
#include "act/core/exact_io.h"
#include "act/core/file_io.h"
#include "platform/font/font.h"
#include "platform/log/log.h"

namespace Act {

namespace {

std::string StringArgument(HSQUIRRELVM v, SQInteger idx) {
    const SQChar* text = nullptr;
    // Anything but a string, or a failed read, gives an empty string; sq_getsize keeps any bytes
    // past an embedded NUL.
    if (sq_gettype(v, idx) != OT_STRING || SQ_FAILED(sq_getstring(v, idx, &text))) return {};
    return std::string(text, static_cast<std::size_t>(sq_getsize(v, idx)));
}

// The whole file, or false when its size is unknown, too large for one read or the bytes do not
// all arrive.
bool ReadWholeFile(IFileIO* file, std::vector<std::uint8_t>& out) {
    const std::int64_t size = file->Size();
    if (size < 0 || size > static_cast<std::int64_t>(UINT32_MAX)) return false;
    return ReadBytes(file, static_cast<std::uint32_t>(size), out);
}

}  // namespace

SQInteger SetDefaultFontNameFunction(HSQUIRRELVM v) {
    if (sq_gettop(v) != 2) return sq_throwerror(v, "Invalid arguments.");
    SetDefaultFontName(StringArgument(v, 2));
    return 0;
}

SQInteger LoadFont(HSQUIRRELVM v) {
    if (sq_gettop(v) != 2) return sq_throwerror(v, "Invalid arguments.");
    const std::string path = StringArgument(v, 2);
    FileIOPtr file(OpenFileReader(path.c_str()));
    if (!file) return sq_throwerror(v, ("Can't open file [" + path + "]").c_str());
    std::vector<std::uint8_t> bytes;
    const bool read = ReadWholeFile(file.get(), bytes);
    // The file is closed before registration, and the bytes are moved into the font service.
    file.reset();
    std::vector<std::string> families;
    // This is the reason logged when the read fails; RegisterMemoryFont may replace it with its
    // own.
    std::string why = "the file could not be read";
    if (!read || !platform::font::FontService::Instance().RegisterMemoryFont(std::move(bytes), &families, &why)) {
        platform::log::Write("LoadFont %s: %s\n", path.c_str(), why.c_str());
        return sq_throwerror(v, ("Can't load font file [" + path + "]").c_str());
    }
    return 0;
}

}  // namespace Act
