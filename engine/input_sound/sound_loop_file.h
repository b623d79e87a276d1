// Loop files (".sfl" beside a sound file): RIFF WAVE files whose cue chunk gives the loop start and
// whose associated-data list gives the loop length, both in samples. Only those two values are
// read, by a scan of every byte: the u32 16 bytes after any "cue" is the start, the u32 16 bytes
// after any "adtl" the length; a later occurrence wins, one whose value would cross the end of
// the file is not used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ZQ4 {

class PackageSet;

struct LoopScan {
    std::optional<std::uint32_t> start;
    std::optional<std::uint32_t> length;
};

// The scan over a file fed in pieces of any size.
class LoopScanner {
public:
    void Feed(const std::uint8_t* data, std::size_t size);
    const LoopScan& Result() const { return scan_; }

    // Bytes from an occurrence to the end of its value.
    static constexpr std::size_t kReach = 20;

private:
    std::vector<std::uint8_t> window_;  // bytes whose positions are not yet scanned
    LoopScan scan_;
};

LoopScan ScanLoopBytes(const std::uint8_t* data, std::size_t size);

// Loop points in seconds: start / rate and (start + length) / rate.
struct LoopPoints {
    double start = 0.0;
    double end = 0.0;
};
// Only when both values were found and neither is 0.
std::optional<LoopPoints> LoopPointsOf(const LoopScan& scan, std::uint32_t rate);

// The path with its extension (if any) replaced by ".sfl".
std::string LoopFilePath(const std::string& path);
// Reads and scans a loop file through the package reader; nothing when it cannot be read or
// holds no loop points.
std::optional<LoopPoints> ReadLoopPoints(const std::string& loopPath, std::uint32_t rate,
                                         const PackageSet* set);

}  // namespace ZQ4
