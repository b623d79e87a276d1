/*
 * Gives scripts the "FileReader" class, a package reader opened from disk or from the packages. It
 * reads 32-bit integers and floats, one-byte bools, strings and delimited lines. When the
 * underlying read fails, each read returns a neutral value instead, so scripts get 0, 0.0, false
 * or empty text rather than an error. RegisterFileReader binds these methods under their script
 * names into the given table.
 */
#include "app/core/script_file_reader.h"

#include <cstdint>
#include <cstring>

#include "platform/text/text.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

bool SqFileReader::OpenDisk(const std::string& path) {
    return PackageReader::Open(path.c_str(), nullptr);
}

bool SqFileReader::OpenPackaged(const std::string& path) {
    return PackageReader::OpenFromPackage(path);
}

int SqFileReader::ReadInt() {
    std::uint32_t word = 0;
    if (!ReadU32(word)) return 0;
    // The unsigned word converts to a signed int, so a word of 4294967295 comes out as -1.
    return static_cast<int>(word);
}

float SqFileReader::ReadFloat() {
    std::uint32_t word = 0;
    if (!ReadU32(word)) return 0.0f;
    float f;
    // memcpy moves the word's bits into the float without the aliasing a pointer cast would break.
    std::memcpy(&f, &word, sizeof f);
    return f;
}

bool SqFileReader::ReadBool() {
    std::uint8_t b = 0;
    return ReadByte(b) && b != 0;
}

std::string SqFileReader::ReadText() {
    std::string s;
    if (!ReadString(s)) return std::string();
    return s;
}

std::string SqFileReader::Fgets(const std::string& delimiters) {
    std::string line;
    std::uint8_t b = 0;
    while (ReadByte(b)) {
        // A lead byte and the byte after it are kept together even when the second matches a
        // delimiter, so a two-byte character never ends the line early.
        if (platform::text::IsLeadByte(b)) {
            line.push_back(static_cast<char>(b));
            if (ReadByte(b)) line.push_back(static_cast<char>(b));
            continue;
        }
        if (delimiters.find(static_cast<char>(b)) != std::string::npos) break;
        line.push_back(static_cast<char>(b));
    }
    return line;
}

void RegisterFileReader(Sqrat::Table& table) {
    Sqrat::Class<SqFileReader> reader(table.GetVM(), "FileReader");
    reader.Func("Open", &SqFileReader::OpenDisk)
        .Func("OpenFromPackage", &SqFileReader::OpenPackaged)
        .Func("ReadInt", &SqFileReader::ReadInt)
        .Func("ReadFloat", &SqFileReader::ReadFloat)
        .Func("ReadBool", &SqFileReader::ReadBool)
        .Func("ReadString", &SqFileReader::ReadText)
        .Func("fgets", &SqFileReader::Fgets);
    table.Bind("FileReader", reader);
}

}  // namespace Varnok
