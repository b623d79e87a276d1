// The loop-file scan.
#include "engine/input_sound/sound_loop_file.h"

#include <cstring>

#include "framework/byte_source.h"
#include "framework/package_reader.h"
#include "platform/text/text.h"

namespace ZQ4 {

void LoopScanner::Feed(const std::uint8_t* data, std::size_t size) {
    window_.insert(window_.end(), data, data + size);
    // With fewer than kReach bytes, no position can be read whole, so they wait for the next Feed.
    // A file shorter than 20 bytes finds nothing.
    if (window_.size() < kReach) return;
    // For example, with 100 bytes held, last is 80, and the value at position 80 spans bytes 96 to
    // 99.
    const std::size_t last = window_.size() - kReach;  // last position whose value is all here
    const std::uint8_t* w = window_.data();
    for (std::size_t i = 0; i <= last; ++i) {
        // Both tags are tested at every position, and a later match overwrites an earlier value.
        if (std::memcmp(w + i, "cue", 3) == 0) scan_.start = LoadU32(w + i + 16);
        if (std::memcmp(w + i, "adtl", 4) == 0) scan_.length = LoadU32(w + i + 16);
    }
    // Scanned positions are dropped, leaving the last kReach - 1 bytes (19 of 100). A tag split
    // across two Feed calls is then found on the next call.
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(last + 1));
}

LoopScan ScanLoopBytes(const std::uint8_t* data, std::size_t size) {
    LoopScanner scanner;
    scanner.Feed(data, size);
    return scanner.Result();
}

std::optional<LoopPoints> LoopPointsOf(const LoopScan& scan, std::uint32_t rate) {
    if (!scan.start || !scan.length || *scan.start == 0 || *scan.length == 0 || rate == 0)
        return std::nullopt;
    LoopPoints p;
    // For example, a start of 44100 and a length of 88200 at a rate of 44100 give a start of 1.0 s
    // and an end of 3.0 s.
    p.start = static_cast<double>(*scan.start) / rate;
    p.end = (static_cast<double>(*scan.start) + static_cast<double>(*scan.length)) / rate;
    return p;
}

std::string LoopFilePath(const std::string& path) {
    // The last dot after the last separator; a 0x5C that trails a lead byte is no separator.
    std::size_t dot = std::string::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        // The byte after a lead byte is skipped, so a trailing 0x5C is never taken as a separator.
        // This applies only when another byte follows.
        if (platform::text::IsLeadByte(c) && i + 1 < path.size()) {
            ++i;
        } else if (c == '/' || c == '\\') {
            // A separator forgets any earlier dot: "dir.a/bgm" becomes "dir.a/bgm.sfl", while
            // "bgm.ogg" becomes "bgm.sfl".
            dot = std::string::npos;
        } else if (c == '.') {
            dot = i;
        }
    }
    return (dot == std::string::npos ? path : path.substr(0, dot)) + ".sfl";
}

std::optional<LoopPoints> ReadLoopPoints(const std::string& loopPath, std::uint32_t rate,
                                         const PackageSet* set) {
    PackageReader reader;
    if (!reader.Open(loopPath.c_str(), set)) return std::nullopt;
    LoopScanner scanner;
    std::vector<std::uint8_t> chunk(FileReader::kBufferSize);
    for (;;) {
        reader.Read(chunk.data(), static_cast<unsigned>(chunk.size()));
        const unsigned got = reader.GetReadCount();
        if (got == 0) break;
        scanner.Feed(chunk.data(), got);
        // A short read counts as the end of the file. A full chunk reads again, and that loop
        // stops on a read of 0.
        if (got < chunk.size()) break;
    }
    reader.Close();
    return LoopPointsOf(scanner.Result(), rate);
}

}  // namespace ZQ4
