// Network messages: the payloads of the transport's raw messages, byte 0 the kind. One record, one
// writer and one reader per kind. Integers are little-endian; pad bytes are written as zero and
// ignored. A reader accepts only a message whose length fits its kind exactly (fixed kinds) or
// whose length agrees with the counts it carries (variable kinds), and returns nothing otherwise.
// The player count of a session is not in every message: the session checks it where it matters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Varnok {

enum class MessageKind : std::uint8_t {
    TableAck = 0,
    TableDelta = 1,
    InputJoin = 4,
    InputFrames = 7,
    PlayerDropped = 9,
    StreamRequest = 10,
    StreamStart = 11,
    StreamFrames = 12,
    StreamDone = 13,
    UserMessage = 14,
    UserAck = 15,
};

// A message of this many bytes or more is never sent by the transport.
constexpr std::size_t kMessageLimit = 1280;
// Every message the game thread builds is built in a send buffer of this size.
constexpr std::size_t kSendBufferSize = 16384;
constexpr std::size_t kMessageHeader = 8;
// Largest chunk of stream start data and most frame words in one StreamFrames entry.
constexpr std::size_t kMaxStartChunk = 512;
constexpr std::uint32_t kMaxFramesPerEntry = 24;

struct TableAck {
    static constexpr MessageKind kKind = MessageKind::TableAck;
    std::uint32_t version = 0;
};
struct TableDelta {
    static constexpr MessageKind kKind = MessageKind::TableDelta;
    std::uint32_t version = 0;
    std::span<const std::uint8_t> delta;
};
struct InputJoin {
    static constexpr MessageKind kKind = MessageKind::InputJoin;
    std::uint8_t playerCount = 0;
    std::uint8_t playerIndex = 0;
    std::uint32_t sessionId = 0;
};
struct InputFrames {
    static constexpr MessageKind kKind = MessageKind::InputFrames;
    std::uint8_t playerIndex = 0;
    std::array<std::uint16_t, 5> frames{};
    std::uint32_t sessionId = 0;
    std::vector<std::uint32_t> counts;  // one per player: n = (length - 16) / 4
};
struct PlayerDropped {
    static constexpr MessageKind kKind = MessageKind::PlayerDropped;
    std::uint32_t sessionId = 0;
    std::uint32_t peerIndex = 0;
};
struct StreamRequest {
    static constexpr MessageKind kKind = MessageKind::StreamRequest;
    std::uint32_t sessionId = 0;
    std::uint8_t chunksHeld = 0;        // with session id 0
    std::vector<std::uint32_t> frames;  // with another id: frames held per player
};
struct StreamStart {
    static constexpr MessageKind kKind = MessageKind::StreamStart;
    std::uint8_t playerCount = 0;
    std::uint32_t sessionId = 0;
    std::uint8_t chunkIndex = 0;
    std::uint8_t chunkCount = 0;
    std::uint16_t offset = 0;
    std::uint16_t end = 0;
    std::uint16_t total = 0;
    std::span<const std::uint8_t> data;  // end - offset bytes
};
struct StreamFrames {
    static constexpr MessageKind kKind = MessageKind::StreamFrames;
    struct Entry {
        std::uint32_t first = 0;
        std::uint32_t end = 0;
        std::vector<std::uint16_t> words;  // end - first
    };
    std::uint8_t playerCount = 0;
    std::uint32_t sessionId = 0;
    std::vector<Entry> entries;  // playerCount of them
};
struct StreamDone {
    static constexpr MessageKind kKind = MessageKind::StreamDone;
    std::uint32_t sessionId = 0;
};
struct UserMessage {
    static constexpr MessageKind kKind = MessageKind::UserMessage;
    std::uint32_t sequence = 0;           // 0: unreliable
    std::span<const std::uint8_t> table;  // a packed table
};
struct UserAck {
    static constexpr MessageKind kKind = MessageKind::UserAck;
    std::uint32_t sequence = 0;
};

// Writers append the whole message to `out`.
void Write(const TableAck& m, std::vector<std::uint8_t>& out);
void Write(const TableDelta& m, std::vector<std::uint8_t>& out);
void Write(const InputJoin& m, std::vector<std::uint8_t>& out);
void Write(const InputFrames& m, std::vector<std::uint8_t>& out);
void Write(const PlayerDropped& m, std::vector<std::uint8_t>& out);
void Write(const StreamRequest& m, std::vector<std::uint8_t>& out);
void Write(const StreamStart& m, std::vector<std::uint8_t>& out);
void Write(const StreamFrames& m, std::vector<std::uint8_t>& out);
void Write(const StreamDone& m, std::vector<std::uint8_t>& out);
void Write(const UserMessage& m, std::vector<std::uint8_t>& out);
void Write(const UserAck& m, std::vector<std::uint8_t>& out);

// The 8-byte header of the kinds whose key sits at offset 4 (every kind but InputFrames).
void WriteHeader(MessageKind kind, std::uint32_t key, std::uint8_t* out);

// Readers: nothing unless the bytes are a whole, well-formed message of that kind. Spans in the
// result point into `in`.
std::optional<TableAck> ReadTableAck(std::span<const std::uint8_t> in);
std::optional<TableDelta> ReadTableDelta(std::span<const std::uint8_t> in);
std::optional<InputJoin> ReadInputJoin(std::span<const std::uint8_t> in);
std::optional<InputFrames> ReadInputFrames(std::span<const std::uint8_t> in);
std::optional<PlayerDropped> ReadPlayerDropped(std::span<const std::uint8_t> in);
std::optional<StreamRequest> ReadStreamRequest(std::span<const std::uint8_t> in);
std::optional<StreamStart> ReadStreamStart(std::span<const std::uint8_t> in);
std::optional<StreamFrames> ReadStreamFrames(std::span<const std::uint8_t> in);
std::optional<StreamDone> ReadStreamDone(std::span<const std::uint8_t> in);
std::optional<UserMessage> ReadUserMessage(std::span<const std::uint8_t> in);
std::optional<UserAck> ReadUserAck(std::span<const std::uint8_t> in);

// Whether the bytes are a well-formed message of their kind byte (unknown kinds are not).
bool IsWellFormed(std::span<const std::uint8_t> in);

}  // namespace Varnok
