// Network message writers and readers.
#include "net/session/network_message.h"

#include "framework/byte_source.h"

namespace Varnok {

namespace {

using ZQ4::LoadU16;
using ZQ4::LoadU32;

void PutU8(std::vector<std::uint8_t>& out, std::uint8_t v) {
    out.push_back(v);
}
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Bytes go out low byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutBytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
// Kind, three zero bytes, the key.
void PutHeader(std::vector<std::uint8_t>& out, MessageKind kind, std::uint32_t key) {
    // The kind is widened to 32 bits, so bytes 1..3 come out zero and the key lands at offset 4.
    // This matches WriteHeader's 8-byte layout.
    PutU32(out, static_cast<std::uint8_t>(kind));
    PutU32(out, key);
}

bool IsKind(std::span<const std::uint8_t> in, MessageKind kind, std::size_t minimum) {
    // This checks only the minimum length and the kind byte; each reader adds its own exact-length
    // checks.
    return in.size() >= minimum && in[0] == static_cast<std::uint8_t>(kind);
}

}  // namespace

void WriteHeader(MessageKind kind, std::uint32_t key, std::uint8_t* out) {
    // The caller must provide 8 writable bytes at out.
    out[0] = static_cast<std::uint8_t>(kind);
    out[1] = out[2] = out[3] = 0;
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(key >> (8 * i));
}

void Write(const TableAck& m, std::vector<std::uint8_t>& out) {
    PutHeader(out, m.kKind, m.version);
}

void Write(const TableDelta& m, std::vector<std::uint8_t>& out) {
    PutHeader(out, m.kKind, m.version);
    PutBytes(out, m.delta);
}

void Write(const InputJoin& m, std::vector<std::uint8_t>& out) {
    // Kind, count, index and a pad byte, then the id: 8 bytes, which is exactly what ReadInputJoin
    // requires.
    PutU8(out, static_cast<std::uint8_t>(m.kKind));
    PutU8(out, m.playerCount);
    PutU8(out, m.playerIndex);
    PutU8(out, 0);
    PutU32(out, m.sessionId);
}

void Write(const InputFrames& m, std::vector<std::uint8_t>& out) {
    // Kind and index, then five words at offsets 2..11, the id at 12, and one count per player
    // from 16. Two players give 24 bytes.
    PutU8(out, static_cast<std::uint8_t>(m.kKind));
    PutU8(out, m.playerIndex);
    for (std::uint16_t w : m.frames) PutU16(out, w);
    PutU32(out, m.sessionId);
    for (std::uint32_t c : m.counts) PutU32(out, c);
}

void Write(const PlayerDropped& m, std::vector<std::uint8_t>& out) {
    PutHeader(out, m.kKind, m.sessionId);
    PutU32(out, m.peerIndex);
}

void Write(const StreamRequest& m, std::vector<std::uint8_t>& out) {
    PutHeader(out, m.kKind, m.sessionId);
    // With id 0 the message is 12 bytes, and chunksHeld fills a 32-bit slot. Otherwise a zero word
    // sits at offset 8 and the per-player frame counts start at 12.
    if (m.sessionId == 0) {
        PutU32(out, m.chunksHeld);
        return;
    }
    PutU32(out, 0);
    for (std::uint32_t f : m.frames) PutU32(out, f);
}

void Write(const StreamStart& m, std::vector<std::uint8_t>& out) {
    // The 16-byte header is kind, count, pad, id, chunk index, chunk count, offset, end and total,
    // followed by the data. The reader accepts only data of exactly end - offset bytes.
    PutU8(out, static_cast<std::uint8_t>(m.kKind));
    PutU8(out, m.playerCount);
    PutU16(out, 0);
    PutU32(out, m.sessionId);
    PutU8(out, m.chunkIndex);
    PutU8(out, m.chunkCount);
    PutU16(out, m.offset);
    PutU16(out, m.end);
    PutU16(out, m.total);
    PutBytes(out, m.data);
}

void Write(const StreamFrames& m, std::vector<std::uint8_t>& out) {
    PutU8(out, static_cast<std::uint8_t>(m.kKind));
    PutU8(out, m.playerCount);
    PutU16(out, 0);
    PutU32(out, m.sessionId);
    // Each entry takes 8 bytes plus 2 per word.
    for (const StreamFrames::Entry& e : m.entries) {
        PutU32(out, e.first);
        PutU32(out, e.end);
        for (std::uint16_t w : e.words) PutU16(out, w);
    }
}

void Write(const StreamDone& m, std::vector<std::uint8_t>& out) {
    PutHeader(out, m.kKind, m.sessionId);
}

void Write(const UserMessage& m, std::vector<std::uint8_t>& out) {
    PutHeader(out, m.kKind, m.sequence);
    PutBytes(out, m.table);
}

void Write(const UserAck& m, std::vector<std::uint8_t>& out) {
    PutHeader(out, m.kKind, m.sequence);
}

std::optional<TableAck> ReadTableAck(std::span<const std::uint8_t> in) {
    if (!IsKind(in, MessageKind::TableAck, 8) || in.size() != 8) return std::nullopt;
    return TableAck{LoadU32(&in[4])};
}

std::optional<TableDelta> ReadTableDelta(std::span<const std::uint8_t> in) {
    if (!IsKind(in, MessageKind::TableDelta, 8)) return std::nullopt;
    // Any length of 8 or more is accepted; the delta is the rest of the buffer and points into in.
    return TableDelta{LoadU32(&in[4]), in.subspan(8)};
}

std::optional<InputJoin> ReadInputJoin(std::span<const std::uint8_t> in) {
    if (!IsKind(in, MessageKind::InputJoin, 8) || in.size() != 8) return std::nullopt;
    return InputJoin{in[1], in[2], LoadU32(&in[4])};
}

std::optional<InputFrames> ReadInputFrames(std::span<const std::uint8_t> in) {
    // The message must be at least 16 bytes, with a remainder that is a multiple of 4. For
    // example, 24 bytes give two counts, and exactly 16 bytes give none.
    if (!IsKind(in, MessageKind::InputFrames, 16) || (in.size() - 16) % 4 != 0) return std::nullopt;
    InputFrames m;
    m.playerIndex = in[1];
    for (std::size_t i = 0; i < m.frames.size(); ++i) m.frames[i] = LoadU16(&in[2 + 2 * i]);
    m.sessionId = LoadU32(&in[12]);
    for (std::size_t at = 16; at < in.size(); at += 4) m.counts.push_back(LoadU32(&in[at]));
    return m;
}

std::optional<PlayerDropped> ReadPlayerDropped(std::span<const std::uint8_t> in) {
    if (!IsKind(in, MessageKind::PlayerDropped, 12) || in.size() != 12) return std::nullopt;
    return PlayerDropped{LoadU32(&in[4]), LoadU32(&in[8])};
}

std::optional<StreamRequest> ReadStreamRequest(std::span<const std::uint8_t> in) {
    if (!IsKind(in, MessageKind::StreamRequest, 12)) return std::nullopt;
    StreamRequest m;
    m.sessionId = LoadU32(&in[4]);
    if (m.sessionId == 0) {
        if (in.size() != 12) return std::nullopt;
        // Only byte 8 is read, so the upper three bytes of the written 32-bit value are ignored.
        m.chunksHeld = in[8];
        return m;
    }
    // Any nonzero id takes the frame-count layout.
    if ((in.size() - 12) % 4 != 0) return std::nullopt;
    for (std::size_t at = 12; at < in.size(); at += 4) m.frames.push_back(LoadU32(&in[at]));
    return m;
}

std::optional<StreamStart> ReadStreamStart(std::span<const std::uint8_t> in) {
    if (!IsKind(in, MessageKind::StreamStart, 16)) return std::nullopt;
    StreamStart m;
    m.playerCount = in[1];
    m.sessionId = LoadU32(&in[4]);
    m.chunkIndex = in[8];
    m.chunkCount = in[9];
    m.offset = LoadU16(&in[10]);
    m.end = LoadU16(&in[12]);
    m.total = LoadU16(&in[14]);
    // End is checked against offset first, so the unsigned sizes below cannot wrap. For example,
    // offset 100, end 300 and total 400 mean 200 data bytes, so the message must be 216 bytes.
    if (m.end < m.offset || m.end > m.total || static_cast<std::size_t>(m.end - m.offset) > kMaxStartChunk)
        return std::nullopt;
    if (in.size() != 16u + (m.end - m.offset)) return std::nullopt;
    m.data = in.subspan(16);
    return m;
}

std::optional<StreamFrames> ReadStreamFrames(std::span<const std::uint8_t> in) {
    if (!IsKind(in, MessageKind::StreamFrames, 8)) return std::nullopt;
    StreamFrames m;
    m.playerCount = in[1];
    m.sessionId = LoadU32(&in[4]);
    std::size_t at = 8;
    // There is one entry per player count, so a count of 0 requires exactly 8 bytes.
    for (std::uint32_t i = 0; i < m.playerCount; ++i) {
        // Since at never passes in.size(), in.size() - at never underflows, and each field is read
        // only after its bytes are known to exist.
        if (in.size() - at < 8) return std::nullopt;
        StreamFrames::Entry e;
        e.first = LoadU32(&in[at]);
        e.end = LoadU32(&in[at + 4]);
        at += 8;
        // Rejecting end < first stops end - first from wrapping. For example, first 10 and end 14
        // give 4 words, which is 8 bytes.
        if (e.end < e.first || e.end - e.first > kMaxFramesPerEntry) return std::nullopt;
        const std::size_t k = e.end - e.first;
        if (in.size() - at < 2 * k) return std::nullopt;
        for (std::size_t w = 0; w < k; ++w, at += 2) e.words.push_back(LoadU16(&in[at]));
        m.entries.push_back(std::move(e));
    }
    // Trailing bytes after the last entry make the message malformed.
    if (at != in.size()) return std::nullopt;
    return m;
}

std::optional<StreamDone> ReadStreamDone(std::span<const std::uint8_t> in) {
    if (!IsKind(in, MessageKind::StreamDone, 8) || in.size() != 8) return std::nullopt;
    return StreamDone{LoadU32(&in[4])};
}

std::optional<UserMessage> ReadUserMessage(std::span<const std::uint8_t> in) {
    if (!IsKind(in, MessageKind::UserMessage, 8)) return std::nullopt;
    return UserMessage{LoadU32(&in[4]), in.subspan(8)};
}

std::optional<UserAck> ReadUserAck(std::span<const std::uint8_t> in) {
    if (!IsKind(in, MessageKind::UserAck, 8) || in.size() != 8) return std::nullopt;
    return UserAck{LoadU32(&in[4])};
}

bool IsWellFormed(std::span<const std::uint8_t> in) {
    if (in.empty()) return false;
    // Each known kind is checked by running its full reader.
    switch (static_cast<MessageKind>(in[0])) {
        case MessageKind::TableAck:
            return ReadTableAck(in).has_value();
        case MessageKind::TableDelta:
            return ReadTableDelta(in).has_value();
        case MessageKind::InputJoin:
            return ReadInputJoin(in).has_value();
        case MessageKind::InputFrames:
            return ReadInputFrames(in).has_value();
        case MessageKind::PlayerDropped:
            return ReadPlayerDropped(in).has_value();
        case MessageKind::StreamRequest:
            return ReadStreamRequest(in).has_value();
        case MessageKind::StreamStart:
            return ReadStreamStart(in).has_value();
        case MessageKind::StreamFrames:
            return ReadStreamFrames(in).has_value();
        case MessageKind::StreamDone:
            return ReadStreamDone(in).has_value();
        case MessageKind::UserMessage:
            return ReadUserMessage(in).has_value();
        case MessageKind::UserAck:
            return ReadUserAck(in).has_value();
    }
    // Any kind byte with no case here, such as 2, 3, 5, 6 or 8, is not well-formed.
    return false;
}

}  // namespace Varnok
