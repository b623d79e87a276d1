// Writer of replay files ("ZQRP") and the readable JSON description zqtool turns into one, with
// the userdata header of the script recorder (a compressed record list). Fixtures of malformed
// files are made by changing the bytes of a valid one.
//
// JSON description (every member optional):
//   { "id": 5,
//     "userdata": { "stage": 3, "name": "ann", "scores": [1, 2.5] },  // a table; absent: no header
//     "streams": [ [2, 18, 18],                                 // frame words
//                  null,                                        // an empty entry
//                  { "runs": [ {"frames": 3, "right": true, "buttons": [0]},
//                              {"frames": 2} ] } ] }            // held directions and buttons
//   Directions: "left", "right", "up", "down"; buttons 0-11. Integers that fit 32 bits are stored
//   as integers, other numbers as floats.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvtools {

struct ReplaySpec {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> header;
    std::vector<std::optional<std::vector<std::uint16_t>>> streams;  // empty optional: empty entry
};

// The file's bytes; each stream compressed at zlib's default level.
std::vector<std::uint8_t> ReplayBytes(const ReplaySpec& spec);

// The record list of a JSON object (a table) or array. Empty on success, else what is wrong.
std::string RecordsFromJson(const picojson::value& value, std::vector<std::uint8_t>& out);
// The userdata header block of a record list: u32 compressed size, u32 raw size, zlib stream.
std::vector<std::uint8_t> UserdataHeader(const std::vector<std::uint8_t>& records);

// The frame word of held directions and buttons (bit 0 left, 1 right, 2 up, 3 down, 4 + i).
std::uint16_t FrameWord(bool left, bool right, bool up, bool down, std::uint16_t buttons);

// Reads a JSON description. Empty on success, else what is wrong.
std::string ReplayFromJson(const std::string& text, ReplaySpec& out);

}  // namespace qvtools
