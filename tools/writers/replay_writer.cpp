// The replay writer.
#include "tools/writers/replay_writer.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "framework/zlib_buffer.h"
#include "tools/writers/json_text.h"
#include "tools/writers/le_bytes.h"

namespace qvtools {

namespace {

// Type tags written as a u32 before each value of a record list; PutList also writes kNull as the
// end of each list.
constexpr std::uint32_t kNull = 0x01000001, kBool = 0x01000008, kInteger = 0x05000002, kFloat = 0x05000004,
                        kString = 0x08000010, kArray = 0x08000040, kTable = 0x0A000020;
// The deepest nesting PutList accepts before it returns an error.
constexpr int kMaxDepth = 128;

// Compresses into a buffer of the bound's size, then shrinks it to the length ZlibCompress
// returns.
std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> packed(ZQ4::ZlibCompressBound(raw.size()));
    packed.resize(ZQ4::ZlibCompress(raw.data(), raw.size(), packed.data(), packed.size()));
    return packed;
}

// Length-prefixed text: a u32 byte count, then the bytes.
void PutString(std::vector<std::uint8_t>& out, const std::string& s) {
    PutU32(out, static_cast<std::uint32_t>(s.size()));
    PutText(out, s);
}

std::string PutList(const picojson::value& value, int depth, std::vector<std::uint8_t>& out);

// Writes one value as a tag followed by its payload, and returns empty or the first error from a
// nested list. Booleans take one byte.
std::string PutValue(const picojson::value& v, int depth, std::vector<std::uint8_t>& out) {
    if (v.is<bool>()) {
        PutU32(out, kBool);
        PutU8(out, v.get<bool>() ? 1 : 0);
    } else if (v.is<double>()) {
        const double d = v.get<double>();
        // Whole numbers within int32 become integers in two's complement, so -1 is stored as
        // 0xFFFFFFFF; anything else, such as 2.5 or 3e9, is narrowed to a float and stored by its
        // bits.
        if (std::trunc(d) == d && d >= std::numeric_limits<std::int32_t>::min() &&
            d <= std::numeric_limits<std::int32_t>::max()) {
            PutU32(out, kInteger);
            PutU32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(d)));
        } else {
            const float f = static_cast<float>(d);
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            PutU32(out, kFloat);
            PutU32(out, bits);
        }
    } else if (v.is<std::string>()) {
        PutU32(out, kString);
        PutString(out, v.get<std::string>());
    } else if (v.is<picojson::array>()) {
        PutU32(out, kArray);
        PutU32(out, static_cast<std::uint32_t>(v.get<picojson::array>().size()));
        // An empty array is written as its tag and a count of 0, with no entries and no
        // terminator; an object always gets its pairs and a terminator.
        if (!v.get<picojson::array>().empty()) return PutList(v, depth + 1, out);
    } else if (v.is<picojson::object>()) {
        PutU32(out, kTable);
        return PutList(v, depth + 1, out);
    } else {
        // picojson null, and any kind not matched above, becomes kNull.
        PutU32(out, kNull);
    }
    return {};
}

// Writes the key/value pairs of an array or object, then kNull. Array entries are keyed by their
// index from 0, so [7] inside a table gives kArray, 1, kInteger 0, kInteger 7, kNull; object
// members follow picojson's key order.
std::string PutList(const picojson::value& value, int depth, std::vector<std::uint8_t>& out) {
    // depth rises by one for each nested array or object, so this check bounds the recursion
    // between PutValue and PutList.
    if (depth > kMaxDepth) return "userdata nested too deeply";
    if (value.is<picojson::array>()) {
        const auto& items = value.get<picojson::array>();
        for (std::size_t i = 0; i < items.size(); ++i) {
            PutU32(out, kInteger);
            PutU32(out, static_cast<std::uint32_t>(i));
            if (std::string e = PutValue(items[i], depth, out); !e.empty()) return e;
        }
    } else if (value.is<picojson::object>()) {
        for (const auto& [key, item] : value.get<picojson::object>()) {
            PutU32(out, kString);
            PutString(out, key);
            if (std::string e = PutValue(item, depth, out); !e.empty()) return e;
        }
    } else {
        return "userdata must be an object or an array";
    }
    PutU32(out, kNull);
    return {};
}

// A whole number in [lo, hi].
bool Whole(const picojson::value& v, double lo, double hi, double& out) {
    if (!v.is<double>()) return false;
    out = v.get<double>();
    // out receives the number even when it is fractional or out of range; callers use it only
    // after a true result.
    return std::trunc(out) == out && out >= lo && out <= hi;
}

// Parses one stream. Null leaves out as it was, which ReplayFromJson has just made an empty
// optional, so the entry is written as an empty one.
std::string StreamFromJson(const picojson::value& v, std::optional<std::vector<std::uint16_t>>& out) {
    if (v.is<picojson::null>()) return {};
    std::vector<std::uint16_t> words;
    if (v.is<picojson::array>()) {
        for (const auto& w : v.get<picojson::array>()) {
            double d;
            if (!Whole(w, 0, 65535, d)) return "a frame word must be an integer 0-65535";
            words.push_back(static_cast<std::uint16_t>(d));
        }
    } else if (v.is<picojson::object>() && v.contains("runs") && v.get("runs").is<picojson::array>()) {
        for (const auto& run : v.get("runs").get<picojson::array>()) {
            if (!run.is<picojson::object>()) return "a run must be an object";
            double frames = 0;
            // A run may have 0 frames, which adds no words.
            if (!Whole(run.get("frames"), 0, 1 << 24, frames))
                return "\"frames\" must be an integer 0-16777216";
            // A direction counts as held when it is present and truthy by picojson's
            // evaluate_as_boolean, so non-boolean values are accepted as well.
            auto held = [&run](const char* name) {
                return run.contains(name) && run.get(name).evaluate_as_boolean();
            };
            std::uint16_t buttons = 0;
            if (run.contains("buttons")) {
                if (!run.get("buttons").is<picojson::array>()) return "\"buttons\" must be an array";
                for (const auto& b : run.get("buttons").get<picojson::array>()) {
                    double i;
                    if (!Whole(b, 0, 11, i)) return "a button must be an integer 0-11";
                    // A repeated button number sets the same bit again, so duplicates change
                    // nothing.
                    buttons = static_cast<std::uint16_t>(buttons | (1u << static_cast<int>(i)));
                }
            }
            // For example, {"frames": 3, "right": true, "buttons": [0]} gives 2 | (1 << 4) = 18,
            // appended three times.
            const std::uint16_t word =
                FrameWord(held("left"), held("right"), held("up"), held("down"), buttons);
            words.insert(words.end(), static_cast<std::size_t>(frames), word);
        }
    } else {
        return "a stream must be null, an array of words or an object with \"runs\"";
    }
    // out is written only after every word has been read without error.
    out = std::move(words);
    return {};
}

}  // namespace

// Layout: "ZQRP", one zero byte, u32 id, u32 header length and the header, u32 stream count, then
// for each stream a u32 compressed size, a u32 raw size and the zlib data. An empty optional is
// written as two zero sizes with no data.
std::vector<std::uint8_t> ReplayBytes(const ReplaySpec& spec) {
    std::vector<std::uint8_t> out;
    PutText(out, "ZQRP");
    PutU8(out, 0);
    PutU32(out, spec.id);
    PutU32(out, static_cast<std::uint32_t>(spec.header.size()));
    PutBytes(out, spec.header);
    PutU32(out, static_cast<std::uint32_t>(spec.streams.size()));
    for (const auto& stream : spec.streams) {
        if (!stream) {
            PutU32(out, 0);
            PutU32(out, 0);
            continue;
        }
        std::vector<std::uint8_t> raw;
        // The raw size is two bytes per word.
        for (std::uint16_t w : *stream) PutU16(raw, w);
        const std::vector<std::uint8_t> packed = Deflate(raw);
        PutU32(out, static_cast<std::uint32_t>(packed.size()));
        PutU32(out, static_cast<std::uint32_t>(raw.size()));
        PutBytes(out, packed);
    }
    return out;
}

// Starts at depth 0; a top-level value that is neither an array nor an object is rejected by
// PutList.
std::string RecordsFromJson(const picojson::value& value, std::vector<std::uint8_t>& out) {
    return PutList(value, 0, out);
}

// Compresses the record list and prefixes the compressed size, then the raw size.
std::vector<std::uint8_t> UserdataHeader(const std::vector<std::uint8_t>& records) {
    const std::vector<std::uint8_t> packed = Deflate(records);
    std::vector<std::uint8_t> out;
    PutU32(out, static_cast<std::uint32_t>(packed.size()));
    PutU32(out, static_cast<std::uint32_t>(records.size()));
    PutBytes(out, packed);
    return out;
}

std::uint16_t FrameWord(bool left, bool right, bool up, bool down, std::uint16_t buttons) {
    // Buttons are masked to 12 bits and shifted above the four direction bits: left and up with
    // buttons 0b101 give 1 | 4 | (5 << 4) = 85.
    return static_cast<std::uint16_t>((left ? 1 : 0) | (right ? 2 : 0) | (up ? 4 : 0) | (down ? 8 : 0) |
                                      ((buttons & 0xFFF) << 4));
}

// Builds into a local spec, so out keeps its old value on every error.
std::string ReplayFromJson(const std::string& text, ReplaySpec& out) {
    picojson::value root;
    if (std::string e = ParseJson(root, text); !e.empty()) return e;
    if (!root.is<picojson::object>()) return "the description must be an object";
    ReplaySpec spec;
    if (root.contains("id")) {
        double id;
        // Covers the full u32 range; fractional and negative ids are rejected.
        if (!Whole(root.get("id"), 0, 4294967295.0, id)) return "\"id\" must be an integer 0-4294967295";
        spec.id = static_cast<std::uint32_t>(id);
    }
    if (root.contains("userdata")) {
        // Only an object is accepted here, although RecordsFromJson also takes arrays. An absent
        // key leaves the header empty.
        if (!root.get("userdata").is<picojson::object>()) return "\"userdata\" must be an object";
        std::vector<std::uint8_t> records;
        if (std::string e = RecordsFromJson(root.get("userdata"), records); !e.empty()) return e;
        spec.header = UserdataHeader(records);
    }
    if (root.contains("streams")) {
        if (!root.get("streams").is<picojson::array>()) return "\"streams\" must be an array";
        for (const auto& s : root.get("streams").get<picojson::array>()) {
            // The entry is added before it is parsed, so its index can name the failing stream in
            // the message, as in "stream 1: a run must be an object".
            spec.streams.emplace_back();
            if (std::string e = StreamFromJson(s, spec.streams.back()); !e.empty()) {
                return "stream " + std::to_string(spec.streams.size() - 1) + ": " + e;
            }
        }
    }
    out = std::move(spec);
    return {};
}

}  // namespace qvtools
