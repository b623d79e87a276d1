/*
 * Standard Base64. The encoder packs each three input bytes into a 24-bit group and emits four
 * alphabet characters, with "=" for the missing positions of a short last group. The decoder
 * collects six bits per alphabet character and writes three bytes for every four characters.
 */
#include "act/content/base64.h"

namespace Act {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string EncodeBase64(const std::uint8_t* data, std::size_t size) {
    std::string out;
    // Four characters for each started group of three bytes: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t n = size - i < 3 ? size - i : 3;
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (n > 1) group |= std::uint32_t{data[i + 1]} << 8;
        if (n > 2) group |= data[i + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        // Example: a last group of the single byte 0x4D gives group 0x4D0000, whose top two
        // sextets are 19 and 16, so the output is "TQ==".
        out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::vector<std::uint8_t> DecodeBase64(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        // Everything after the first "=" is ignored, including any data that follows it.
        if (c == '=') break;
        const int v = Sextet(c);
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Two leftover characters hold 12 bits and make one byte: "TQ" gives 19 << 6 | 16 = 1232, and
    // 1232 >> 4 = 0x4D. Three characters hold 18 bits: the first byte is bits >> 10, and the
    // second is bits >> 2 cut to 8 bits.
    if (count >= 2) out.push_back(static_cast<std::uint8_t>(bits >> (count * 6 - 8)));
    if (count == 3) out.push_back(static_cast<std::uint8_t>(bits >> 2));
    return out;
}

}  // namespace Act
