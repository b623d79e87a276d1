// Replicated tables. Every node shares one table of its own ("table_this", a NetworkTableSrc)
// with its parent and children; each neighbour keeps a read-only mirror of it ("table_parent",
// the elements of "table_child", NetworkTableDst). Only integers, floats, bools and strings of at
// most 255 bytes travel; keys are strings of at most 255 bytes.
//
// Every change stamps the entry with the next version. A neighbour is sent the entries stamped
// after the version it acknowledged last, in stamp order, as a table delta:
//
//   u16 L (unpacked length) | zlib stream of: u32 version | entries | byte 5
//   entry: u8 name length N | N name bytes | u8 type | value
//   value: types 0 (integer), 1 (float), 2 (bool: u32 1 or 0): 4 bytes little-endian;
//          type 3 (string): u8 length S | S bytes
//
// A delta that would not fit its message stops after the last entry that fits; its version is
// then the stamp of that entry, so the neighbour's acknowledgement moves exactly that far.
//
// Threads: the source is used on the game thread only. A mirror is written on the transport's
// receive thread and read on the game thread; its lock guards both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "script/sqrat/object.h"
#include "script/sqrat/table.h"

namespace Varnok {

// Value types of the delta.
enum class TableValueType : std::uint8_t { Integer = 0, Float = 1, Bool = 2, String = 3 };
// The byte that ends a delta's entry list.
constexpr std::uint8_t kTableDeltaEnd = 5;
// Longest key and string value a replicated table takes (their wire lengths are one byte).
constexpr std::size_t kTableMaxBytes = 255;
// Longest unpacked delta (its length field is 16 bits).
constexpr std::size_t kTableMaxUnpacked = 65535;

// One value as the delta carries it: its type byte and its bytes.
struct TableWire {
    std::uint8_t type = 0;  // 0 to 3; other types come only from malformed deltas
    std::vector<std::uint8_t> bytes;
    bool operator==(const TableWire&) const = default;
};
using TableWireEntries = std::map<std::string, TableWire>;

class NetworkTableSrc : public std::enable_shared_from_this<NetworkTableSrc> {
public:
    struct Entry {
        std::uint32_t stamp = 0;
        Sqrat::Object value;
        TableValueType type = TableValueType::Integer;
        std::vector<std::uint8_t> bytes;  // the value's wire form
    };

    NetworkTableSrc();
    virtual ~NetworkTableSrc();

    // Script "<-": stores and stamps the value even when it is unchanged. Script "=": only a new
    // key or a value that differs by the script language's "==" (1 == 1.0). Both throw
    // std::invalid_argument (a script error) for a key or string over 255 bytes and for values
    // that are not integers, floats, bools or strings; the table is then unchanged.
    void NewSlot(const std::string& key, const Sqrat::Object& value);
    void Set(const std::string& key, const Sqrat::Object& value);
    // The stored value; null when the key is absent.
    Sqrat::Object Get(const std::string& key) const;

    std::uint32_t Version() const;
    // Every entry's type and wire form, as a mirror that received all of them holds them.
    TableWireEntries WireEntries() const;

    // Writes into `output` the delta of the entries stamped after `since`, in stamp order, as many
    // as fit into `capacity` bytes (and 65535 unpacked bytes). Returns its length, 0 when not even
    // the first pending entry fits. `through` receives the version the delta brings a neighbour to:
    // the source's version when every pending entry went in, else the last stamp written.
    std::size_t SerializeDelta(std::uint8_t* output, std::size_t capacity, std::uint32_t since,
                               std::uint32_t* through = nullptr);

    // Runs after every change (game thread, outside the lock): starts replication.
    std::function<void()> changeFunction;

private:
    using Entries = std::map<std::string, Entry>;
    struct Deflater;

    void Store(const std::string& key, const Sqrat::Object& value, bool onlyWhenDifferent);
    // Compresses the first `count` pending entries of scratch_ into scratch output; its size.
    std::size_t CompressPrefix(std::size_t count, std::uint32_t version);

    mutable std::mutex lock_;
    std::uint32_t version_ = 0;
    Entries entries_;
    std::map<std::uint32_t, Entries::iterator> byStamp_;  // each entry under its stamp
    // SerializeDelta's buffers: unpacked entries with the offset after each, compressed output.
    std::vector<std::uint8_t> unpacked_;
    std::vector<std::size_t> ends_;
    std::vector<std::uint32_t> stamps_;
    std::vector<std::uint8_t> packed_;
    std::vector<std::uint8_t> best_;
    std::unique_ptr<Deflater> deflater_;  // one zlib stream, reset for every delta
};

class NetworkTableDst : public std::enable_shared_from_this<NetworkTableDst> {
public:
    using Entry = TableWire;

    // What became of a delta.
    enum class Result {
        Applied,
        Stale,   // older than a delta already applied (reordered or resent): nothing changes
        Broken,  // does not inflate to its declared length or ends inside an entry: nothing changes
    };

    virtual ~NetworkTableDst();

    // Applies a delta (the bytes behind a TableDelta's header) as a whole or not at all. Applied
    // and stale deltas are acknowledged; broken ones are not, so the sender offers them again.
    Result ApplyDelta(const std::uint8_t* data, std::size_t length);
    // A new neighbour on the link: its versions start again, so none of them is stale.
    void Restart();

    // Pushes the value of `key` as its type (a string of exactly the stored bytes), or null for a
    // key that is absent or of an unknown type.
    void Push(HSQUIRRELVM v, const std::string& key) const;
    TableWireEntries Entries() const;

private:
    mutable std::mutex lock_;
    TableWireEntries entries_;
    std::uint32_t applied_ = 0;  // version of the newest delta applied
};

// Script classes without a script-visible name: "Init" makes their instances.
void RegisterNetworkTableSrc(Sqrat::Table& table);
void RegisterNetworkTableDst(Sqrat::Table& table);
// Installs both at their class registration steps and the node's table hooks.
void InstallNetworkTables();

}  // namespace Varnok
