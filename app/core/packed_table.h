// The record list: one byte form for script tables and arrays, shared by table files, packed
// tables (network play) and replay headers. Game thread only (uses the game VM).
//
//   list  := entry* u32 0x01000001
//   entry := key value
//   key   := u32 0x05000002 i32 | u32 0x08000010 u32 n bytes[n]
//   value := u32 tag payload   (payload by tag: bool u8, int i32, float f32, string u32 n bytes[n],
//                               array u32 count [list when count > 0], table list,
//                               userdata u32 n bytes[n], any other tag: nothing)
//
// Everything is little-endian. Reading never trusts a length: every count is checked against the
// bytes that are really there, nesting is limited, and a bad list is reported, not guessed at.
#pragma once

#include <squirrel.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/sqrat/object.h"

namespace Varnok {

// Tags are the VM's own object type codes.
constexpr std::uint32_t kRecordNull = 0x01000001;
constexpr std::uint32_t kRecordBool = 0x01000008;
constexpr std::uint32_t kRecordInteger = 0x05000002;
constexpr std::uint32_t kRecordFloat = 0x05000004;
constexpr std::uint32_t kRecordString = 0x08000010;
constexpr std::uint32_t kRecordArray = 0x08000040;
constexpr std::uint32_t kRecordTable = 0x0A000020;
constexpr std::uint32_t kRecordUserData = 0x0A000080;

// Tables and arrays nested deeper than this are refused on both sides (a table that holds itself
// would otherwise never end).
constexpr int kMaxRecordDepth = 128;
// Largest uncompressed record list a peer may declare in a packed table.
constexpr std::uint32_t kMaxPackedRecordBytes = 1u << 20;

// The byte buffer both directions work on. Writing appends at the position and grows the vector;
// reading takes bytes from [position, limit) and never grows anything.
class RecordBuffer {
public:
    RecordBuffer() = default;
    // For reading: the first `size` bytes of data (copied).
    RecordBuffer(const void* data, std::size_t size);
    explicit RecordBuffer(std::vector<std::uint8_t> bytes);

    // Presizes the storage for writing without changing what is written.
    void Reserve(std::size_t n) { bytes_.reserve(n); }

    void WriteU32(std::uint32_t value);
    void WriteI32(std::int32_t value) { WriteU32(static_cast<std::uint32_t>(value)); }
    void WriteBytes(const void* src, std::size_t n);

    // False, without moving, when fewer than the needed bytes remain.
    bool ReadU32(std::uint32_t& out);
    bool ReadI32(std::int32_t& out);
    bool ReadBytes(void* dst, std::size_t n);

    std::size_t Position() const { return position_; }
    void SetPosition(std::size_t p) { position_ = p < bytes_.size() ? p : bytes_.size(); }
    std::size_t Remaining() const { return bytes_.size() - position_; }
    // The bytes written so far (writing) or the whole input (reading).
    const std::uint8_t* Data() const { return bytes_.data(); }
    std::size_t Size() const { return bytes_.size(); }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Appends the record list of the table or array held in `object` (anything else: the terminator
// alone). Entries with keys that are neither integers nor strings are left out; values of other
// kinds (functions, classes, instances, ...) are written as key and their own type tag, and userdata
// whose type tag is not its byte size as key and null tag (the reader stores nothing for either). False when nesting exceeds kMaxRecordDepth; the buffer then
// holds a partial list that must not be used. The VM stack is left as it was.
bool WriteTableRecords(RecordBuffer& buffer, HSQUIRRELVM v, HSQOBJECT object);

// Reads one record list from the buffer's position into the table or array `target` with raw
// sets: existing keys the list names are replaced, others stay; nested tables and arrays replace
// what the target held. Records that do not fit their target (a string key or an index outside
// the count for an array) are dropped. False, with the target untouched, when the list is cut short
// or malformed or the target is neither a table nor an array. The VM stack is left as it was.
bool ReadTableRecords(RecordBuffer& buffer, HSQUIRRELVM v, HSQOBJECT target);

// Packed table: u32 record-list length, then the zlib stream of the list. Returns the packed size,
// or 0 (nothing usable written) when the object is not a table, nesting is too deep or the packed
// form does not fit `capacity` bytes: the caller must not send it.
int PackTable(const Sqrat::Object& table, std::uint8_t* output, int capacity);
// The same into `output`, sized to the result; 0 and an empty vector on failure.
int PackTableToVector(const Sqrat::Object& table, std::vector<std::uint8_t>& output);
// Reads a packed table into `table`. The declared length is capped at kMaxPackedRecordBytes and
// must match the inflated size. False, with nothing stored, when the form is refused.
bool UnpackTable(const Sqrat::Object& table, const std::uint8_t* input, std::uint32_t length);
bool UnpackTableFromVector(const Sqrat::Object& table, const std::vector<std::uint8_t>& input);

}  // namespace Varnok
