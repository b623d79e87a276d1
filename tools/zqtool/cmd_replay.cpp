// zqtool replay: writes a replay file from its JSON description, or (--dump) prints one: the id,
// the userdata header as tabledump prints tables, and each stream's words run-length encoded.
// The dump reads through the recorder's own parser, so it refuses what the game refuses.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/input_sound/input_recorder.h"
#include "engine/input_sound/input_recorder_header.h"
#include "framework/byte_source.h"
#include "tools/writers/replay_writer.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/file_io.h"
#include "tools/zqtool/record_dump.h"

namespace zqtool {

namespace {

// Dumps a replay file or builds one from its JSON description. In dump mode the file's magic,
// version and id are checked first, and then the recorder's ParseReplay splits it into the
// userdata header and streams. The header is inflated and printed through DumpRecordList, the same
// printer tabledump uses. Each stream is printed as its word count plus a run-length listing from
// Runs. Every failure returns status 1 through Fail, or status 2 for a bad command line.
int Fail(const std::string& what) {
    std::fprintf(stderr, "zqtool replay: %s\n", what.c_str());
    return 1;
}

// The userdata block: u32 compressed size, u32 record bytes, zlib stream.
std::string DumpUserdata(const std::vector<std::uint8_t>& header) {
    // A replay without userdata has an empty header, and this is not an error.
    if (header.empty()) return "userdata none\n";
    std::vector<std::uint8_t> records;
    if (!Varnok::InflateUserdataHeader(header.data(), header.size(), records)) {
        return "userdata: a header of " + std::to_string(header.size()) +
               " bytes that is not a compressed table\n";
    }
    Varnok::RecordBuffer in(std::move(records));
    std::string out = "userdata ";
    // On failure the partial dump stays in out, followed by the position where parsing stopped.
    if (!DumpRecordList(in, out))
        out += "(malformed record list at byte " + std::to_string(in.Position()) + ")\n";
    return out;
}

// "0x0002 0x0012 x2": each word once, with its run when longer than one.
std::string Runs(const std::vector<std::uint16_t>& words) {
    std::string out;
    // i jumps to the end of each run, so each word is read once. {2, 2, 2, 5} gives " 0x0002 x3
    // 0x0005".
    for (std::size_t i = 0; i < words.size();) {
        std::size_t j = i;
        while (j < words.size() && words[j] == words[i]) ++j;
        char buf[32];
        std::snprintf(buf, sizeof buf, " 0x%04X", words[i]);
        out += buf;
        if (j - i > 1) out += " x" + std::to_string(j - i);
        i = j;
    }
    return out;
}

int Dump(int argc, char** argv) {
    std::string path;
    bool haveId = false;
    std::uint32_t id = 0;
    for (int i = 0; i < argc; ++i) {
        // When --id is the last argument it has no value, so it falls to the unexpected-argument
        // branch.
        if (std::strcmp(argv[i], "--id") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(argv[++i], &end, 10);
            // Base 10 only. An empty value, trailing characters or a value above 32 bits are all
            // rejected.
            if (*argv[i] == '\0' || *end != '\0' || n > 0xFFFFFFFFull)
                return BadCommandLine("replay", "--id needs a number 0-4294967295");
            id = static_cast<std::uint32_t>(n);
            haveId = true;
        } else if (path.empty() && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return BadCommandLine("replay", std::string("unexpected argument \"") + argv[i] + "\"");
        }
    }
    if (path.empty()) return BadCommandLine("replay", "usage: zqtool replay --dump [--id N] FILE");
    std::vector<std::uint8_t> bytes;
    if (!ReadAll(path, bytes)) return Fail("cannot read " + path);
    // The 9-byte minimum covers the 4 magic bytes, the version byte at offset 4 (which must be 0)
    // and the 4-byte id at offset 5.
    if (bytes.size() < 9 || std::memcmp(bytes.data(), ZQ4::kReplayMagic, 4) != 0 || bytes[4] != 0) {
        return Fail(path + ": not a replay file (magic \"ZQRP\", version 0)");
    }
    const std::uint32_t fileId = ZQ4::LoadU32(bytes.data() + 5);
    // A mismatched --id is reported before the body is parsed.
    if (haveId && fileId != id)
        return Fail(path + ": id " + std::to_string(fileId) + ", not " + std::to_string(id));
    ZQ4::ReplayContent content;
    if (!ZQ4::ParseReplay(bytes, fileId, false, content)) return Fail(path + ": malformed replay file");
    std::string out = "id " + std::to_string(content.id) + "\n" + DumpUserdata(content.header);
    out += "streams " + std::to_string(content.streams.size()) + "\n";
    for (std::size_t i = 0; i < content.streams.size(); ++i) {
        const auto& s = content.streams[i];
        // A missing stream prints "empty" rather than "0 words".
        out +=
            std::to_string(i) + ": " + (s ? std::to_string(s->size()) + " words" + Runs(*s) : "empty") + "\n";
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

}  // namespace

int CmdReplay(int argc, char** argv) {
    // --dump is recognised only as the first argument, and the remaining arguments go to Dump.
    if (argc >= 1 && std::strcmp(argv[0], "--dump") == 0) return Dump(argc - 1, argv + 1);
    if (argc != 2)
        return BadCommandLine("replay",
                              "usage: zqtool replay DESCRIPTION.json OUT | replay --dump [--id N] FILE");
    std::string json;
    if (!ReadAll(argv[0], json)) return Fail(std::string("cannot read ") + argv[0]);
    qvtools::ReplaySpec spec;
    // ReplayFromJson reports failure as a non-empty error string.
    if (std::string error = qvtools::ReplayFromJson(json, spec); !error.empty()) {
        return Fail(std::string(argv[0]) + ": " + error);
    }
    if (!WriteAll(argv[1], qvtools::ReplayBytes(spec))) return Fail(std::string("cannot write ") + argv[1]);
    return 0;
}

}  // namespace zqtool
