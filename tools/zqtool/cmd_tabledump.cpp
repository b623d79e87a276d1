// zqtool tabledump: prints the record list inside a table file (saved by "SaveTable") or, with
// --packed, a packed table as network play sends it. Reads without a script VM and refuses
// malformed data the way the game does.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/packed_table.h"
#include "app/core/table_file.h"
#include "framework/zlib_buffer.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/file_io.h"
#include "tools/zqtool/record_dump.h"

namespace zqtool {

namespace {

using Varnok::RecordBuffer;

// Prints the record list stored in a table file, or in a packed table with --packed. Both start
// with a 4-byte little-endian length. In a table file that length is the size of the compressed
// stream. In a packed table it is the exact size after inflation. DumpList and DumpValue call each
// other to walk the list: keys are read by DumpList, values by DumpValue, and each nested array or
// table adds one level of depth and indentation. Replay dumps reach the same walk through
// DumpRecordList. Any short read or unknown key tag stops the walk with false.
int Fail(const std::string& what) {
    std::fprintf(stderr, "zqtool tabledump: %s\n", what.c_str());
    return 1;
}

// Printable ASCII passes through, with '"' and '\' backslash-escaped, and every other byte becomes
// \xNN. The bytes a, ", 0x0A print as "a\"\x0A".
std::string Quote(const std::uint8_t* p, std::size_t n) {
    std::string s = "\"";
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        }
    }
    return s + "\"";
}

// Declared ahead because DumpValue and DumpList recurse into each other.
bool DumpList(RecordBuffer& in, int depth, std::string& out);

// Reads the payload for tag from in and appends one printed value. It returns false only when the
// payload is cut short.
bool DumpValue(RecordBuffer& in, std::uint32_t tag, int depth, std::string& out) {
    std::uint32_t n = 0;
    switch (tag) {
        case Varnok::kRecordBool: {
            std::uint8_t b;
            if (!in.ReadBytes(&b, 1)) return false;
            // Any nonzero byte prints as true.
            out += b ? "true\n" : "false\n";
            return true;
        }
        case Varnok::kRecordInteger: {
            std::int32_t i;
            if (!in.ReadI32(i)) return false;
            out += std::to_string(i) + "\n";
            return true;
        }
        case Varnok::kRecordFloat: {
            std::uint32_t bits;
            if (!in.ReadU32(bits)) return false;
            float f;
            std::memcpy(&f, &bits, 4);
            char buf[64];
            // %.9g gives enough significant digits to reproduce any float exactly.
            std::snprintf(buf, sizeof buf, "%.9g\n", static_cast<double>(f));
            out += buf;
            return true;
        }
        case Varnok::kRecordString:
        case Varnok::kRecordUserData:
            // The length is checked against the remaining bytes before the bytes are read in place
            // and skipped.
            if (!in.ReadU32(n) || n > in.Remaining()) return false;
            out += (tag == Varnok::kRecordUserData ? "userdata " : "") + Quote(in.Data() + in.Position(), n) + "\n";
            in.SetPosition(in.Position() + n);
            return true;
        case Varnok::kRecordArray:
            if (!in.ReadU32(n)) return false;
            // The count is only printed. The elements themselves follow as a nested key/value list
            // ended by a null tag, like a table.
            out += "array(" + std::to_string(n) + ")";
            if (n == 0) {
                out += "\n";
                return true;
            }
            out += " ";
            return DumpList(in, depth + 1, out);
        case Varnok::kRecordTable:
            out += "table ";
            return DumpList(in, depth + 1, out);
        // Null and unknown tags consume no payload and print without failing.
        case Varnok::kRecordNull:
            out += "null (not stored)\n";
            return true;
        default: {
            char buf[48];
            std::snprintf(buf, sizeof buf, "tag 0x%08X (not stored)\n", tag);
            out += buf;
            return true;
        }
    }
}

bool DumpList(RecordBuffer& in, int depth, std::string& out) {
    // Each nested array or table raises depth by one, so the limit bounds recursion on hostile
    // nesting.
    if (depth > Varnok::kMaxRecordDepth) return false;
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    out += "{\n";
    for (;;) {
        std::uint32_t tag;
        if (!in.ReadU32(tag)) return false;
        // Keys may be integers or strings. A null tag closes the list, and any other tag is
        // malformed.
        if (tag == Varnok::kRecordInteger) {
            std::int32_t k;
            if (!in.ReadI32(k)) return false;
            out += indent + "  [" + std::to_string(k) + "] = ";
        } else if (tag == Varnok::kRecordString) {
            std::uint32_t n;
            if (!in.ReadU32(n) || n > in.Remaining()) return false;
            out += indent + "  " + Quote(in.Data() + in.Position(), n) + " = ";
            in.SetPosition(in.Position() + n);
        } else if (tag == Varnok::kRecordNull) {
            out += indent + "}\n";
            return true;
        } else {
            return false;
        }
        std::uint32_t valueTag;
        // The value is printed at this list's depth, and a nested list inside it goes one level
        // deeper.
        if (!in.ReadU32(valueTag) || !DumpValue(in, valueTag, depth, out)) return false;
    }
}

std::uint32_t U32At(const std::vector<std::uint8_t>& b) {
    // Little-endian, read from the first four bytes, so the caller must ensure at least four. For
    // example, 0x10 0x01 0x00 0x00 gives 0x110 = 272. The last byte is widened before the shift by
    // 24 so the result does not go through a signed int.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

}  // namespace

// Starts at depth 0, as a whole table file does.
bool DumpRecordList(Varnok::RecordBuffer& in, std::string& out) { return DumpList(in, 0, out); }

int CmdTableDump(int argc, char** argv) {
    bool packed = false;
    std::string path;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--packed") == 0) {
            packed = true;
        } else if (path.empty() && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return BadCommandLine("tabledump", std::string("unexpected argument \"") + argv[i] + "\"");
        }
    }
    if (path.empty()) return BadCommandLine("tabledump", "usage: zqtool tabledump [--packed] FILE");
    std::vector<std::uint8_t> file;
    if (!ReadAll(path, file)) return Fail("cannot read \"" + path + "\"");
    if (file.size() < 4) return Fail(path + ": shorter than its 4-byte length");
    const std::uint32_t n = U32At(file);
    std::vector<std::uint8_t> raw;
    if (packed) {
        // For a packed table the length is the inflated size, so zero is rejected and the size is
        // capped before allocating.
        if (n == 0 || n > Varnok::kMaxPackedRecordBytes) return Fail(path + ": declared length out of range");
        raw.resize(n);
        // The stream must inflate to exactly n bytes, no more and no fewer.
        if (ZQ4::ZlibUncompress(file.data() + 4, file.size() - 4, raw.data(), n) != n) {
            return Fail(path + ": stream does not inflate to the declared length");
        }
    } else if (n == 0) {
        raw = {0x01, 0x00, 0x00, 0x01};
    } else {
        // For a table file the length counts the compressed bytes that follow it, and the inflated
        // size only has a cap.
        if (n > file.size() - 4) return Fail(path + ": stream cut short");
        if (!Varnok::InflateGrowing(file.data() + 4, n, Varnok::kMaxTableFileRecordBytes, raw)) {
            return Fail(path + ": stream does not inflate");
        }
    }
    RecordBuffer records(std::move(raw));
    std::string out;
    const bool ok = DumpList(records, 0, out);
    // The text is printed even when the walk failed, so the partial dump shows where the problem
    // lies.
    std::fputs(out.c_str(), stdout);
    if (!ok) return Fail(path + ": malformed record list at byte " + std::to_string(records.Position()));
    // Bytes left after the closing null are reported but do not fail the command.
    if (records.Remaining() > 0) std::printf("(%zu bytes after the list)\n", records.Remaining());
    return 0;
}

}  // namespace zqtool
