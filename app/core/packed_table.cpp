// Record list writer and reader, and the packed (network) form.
#include "app/core/packed_table.h"

#include <cstring>
#include <memory>

#include "framework/zlib_buffer.h"

namespace Varnok {

RecordBuffer::RecordBuffer(const void* data, std::size_t size)
    : bytes_(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size) {}

RecordBuffer::RecordBuffer(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

void RecordBuffer::WriteU32(std::uint32_t value) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    WriteBytes(b, 4);
}

void RecordBuffer::WriteBytes(const void* src, std::size_t n) {
    if (position_ + n > bytes_.size()) bytes_.resize(position_ + n);
    // The n > 0 guard keeps memcpy away from the data pointer of an empty vector, which may be
    // null. The vector grows only when the write runs past its end; after SetPosition to an
    // earlier point, bytes are overwritten in place.
    if (n > 0) std::memcpy(bytes_.data() + position_, src, n);
    position_ += n;
}

bool RecordBuffer::ReadU32(std::uint32_t& out) {
    std::uint8_t b[4];
    if (!ReadBytes(b, 4)) return false;
    // The top byte is widened to an unsigned 32-bit value before the shift by 24, so a set high
    // bit does not land in the sign bit of an int.
    out = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

bool RecordBuffer::ReadI32(std::int32_t& out) {
    std::uint32_t u;
    if (!ReadU32(u)) return false;
    // The bits are reinterpreted, so 0xFFFFFFFF reads back as -1, mirroring WriteI32.
    out = static_cast<std::int32_t>(u);
    return true;
}

bool RecordBuffer::ReadBytes(void* dst, std::size_t n) {
    // Comparing n with Remaining, rather than computing position_ + n, keeps a huge n from
    // wrapping around. On a short read nothing moves.
    if (n > Remaining()) return false;
    if (n > 0) std::memcpy(dst, bytes_.data() + position_, n);
    position_ += n;
    return true;
}

namespace {

// Restores the VM stack top on every way out.
class StackTop {
public:
    // Records the top when built, so every return path of the enclosing scope pops whatever was
    // pushed since.
    explicit StackTop(HSQUIRRELVM v) : v_(v), top_(sq_gettop(v)) {}
    ~StackTop() { sq_settop(v_, top_); }
    StackTop(const StackTop&) = delete;
    StackTop& operator=(const StackTop&) = delete;

private:
    HSQUIRRELVM v_;
    SQInteger top_;
};

void WriteString(RecordBuffer& buffer, HSQUIRRELVM v, SQInteger idx) {
    const SQChar* s = nullptr;
    sq_getstring(v, idx, &s);
    // The real length: a string holding a zero byte keeps its tail.
    const auto n = static_cast<std::uint32_t>(sq_getsize(v, idx));
    // Length prefix, then the raw bytes with no terminator: the same u32 n bytes[n] form the
    // reader takes.
    buffer.WriteU32(n);
    buffer.WriteBytes(s, n);
}

// Only userdata made by the reader (type tag = byte size) can be written back faithfully; the tag of
// any other userdata is a pointer, not a length.
bool IsWritableUserData(HSQUIRRELVM v, SQInteger idx) {
    SQUserPointer data = nullptr;
    SQUserPointer tag = nullptr;
    if (SQ_FAILED(sq_getuserdata(v, idx, &data, &tag))) return false;
    // Reader-made userdata carry their byte size as tag (16 bytes, tag 16), so this equality picks
    // them out.
    return reinterpret_cast<std::uintptr_t>(tag) == static_cast<std::uintptr_t>(sq_getsize(v, idx));
}

bool WriteList(RecordBuffer& buffer, HSQUIRRELVM v, SQInteger objIdx, int depth);

// Writes the value at idx (tag and payload).
bool WriteValue(RecordBuffer& buffer, HSQUIRRELVM v, SQInteger idx, int depth) {
    // Each case writes its tag first and then its payload, in the order ReadValue consumes them.
    switch (sq_gettype(v, idx)) {
        case OT_BOOL: {
            SQBool b = SQFalse;
            sq_getbool(v, idx, &b);
            buffer.WriteU32(kRecordBool);
            const std::uint8_t byte = b ? 1 : 0;
            buffer.WriteBytes(&byte, 1);
            return true;
        }
        case OT_INTEGER: {
            SQInteger i = 0;
            sq_getinteger(v, idx, &i);
            buffer.WriteU32(kRecordInteger);
            buffer.WriteI32(static_cast<std::int32_t>(i));
            return true;
        }
        case OT_FLOAT: {
            SQFloat f = 0;
            sq_getfloat(v, idx, &f);
            // The format holds single-precision floats, so the value is narrowed and its bit
            // pattern written as a u32.
            const float single = static_cast<float>(f);
            std::uint32_t bits;
            std::memcpy(&bits, &single, 4);
            buffer.WriteU32(kRecordFloat);
            buffer.WriteU32(bits);
            return true;
        }
        case OT_STRING:
            buffer.WriteU32(kRecordString);
            WriteString(buffer, v, idx);
            return true;
        case OT_ARRAY: {
            // The count is written even for an empty array. The list follows only when the count
            // is nonzero, which ReadValue mirrors by skipping ReadList when n == 0.
            const auto n = static_cast<std::uint32_t>(sq_getsize(v, idx));
            buffer.WriteU32(kRecordArray);
            buffer.WriteU32(n);
            return n == 0 || WriteList(buffer, v, idx, depth + 1);
        }
        // Depth grows by one per nested table or array. WriteList refuses anything beyond
        // kMaxRecordDepth, which also ends a table that holds itself.
        case OT_TABLE:
            buffer.WriteU32(kRecordTable);
            return WriteList(buffer, v, idx, depth + 1);
        case OT_USERDATA:
            if (IsWritableUserData(v, idx)) {
                SQUserPointer data = nullptr;
                sq_getuserdata(v, idx, &data, nullptr);
                const auto n = static_cast<std::uint32_t>(sq_getsize(v, idx));
                buffer.WriteU32(kRecordUserData);
                buffer.WriteU32(n);
                buffer.WriteBytes(data, n);
                return true;
            }
            // Other userdata keeps its key but gets the null tag, for which the reader stores
            // nothing.
            buffer.WriteU32(kRecordNull);
            return true;
        default:
            // Functions, classes, instances, generators, threads and weak references carry their own
            // type tag and no payload; readers pass over such entries.
            buffer.WriteU32(static_cast<std::uint32_t>(sq_gettype(v, idx)));
            return true;
    }
}

bool WriteList(RecordBuffer& buffer, HSQUIRRELVM v, SQInteger objIdx, int depth) {
    // The check comes before any write, so a refused level adds nothing itself. Outer levels have
    // already written their part.
    if (depth > kMaxRecordDepth) return false;
    // Also restores the stack when the loop returns false mid-iteration with the key and value
    // still pushed.
    StackTop restore(v);
    const SQObjectType type = sq_gettype(v, objIdx);
    if (type == OT_TABLE || type == OT_ARRAY) {
        // A copy of the container goes on top, so its index stays fixed while sq_next keeps the
        // iterator, key and value above it.
        sq_push(v, objIdx);
        const SQInteger obj = sq_gettop(v);
        sq_pushnull(v);
        while (SQ_SUCCEEDED(sq_next(v, obj))) {
            // After sq_next the stack ends with iterator, key, value, so the key sits one below
            // the top.
            const SQInteger key = sq_gettop(v) - 1;
            const SQInteger value = key + 1;
            const SQObjectType keyType = sq_gettype(v, key);
            if (keyType == OT_INTEGER) {
                SQInteger i = 0;
                sq_getinteger(v, key, &i);
                buffer.WriteU32(kRecordInteger);
                buffer.WriteI32(static_cast<std::int32_t>(i));
            } else if (keyType == OT_STRING) {
                buffer.WriteU32(kRecordString);
                WriteString(buffer, v, key);
            } else {
                // Keys of any other type are popped and skipped, leaving no trace in the list.
                sq_pop(v, 2);
                continue;
            }
            if (!WriteValue(buffer, v, value, depth)) return false;
            sq_pop(v, 2);
        }
    }
    // Anything that is not a table or array comes straight here and produces only the terminator.
    buffer.WriteU32(kRecordNull);
    return true;
}

// The reading context shared by every nesting level: one buffer, one VM, and one slot budget that
// all arrays in the list draw from.
struct ReadState {
    RecordBuffer& buffer;
    HSQUIRRELVM v;
    // Array slots still allowed: every real element takes at least 12 bytes of input, so arrays
    // declaring more slots than the input can describe are refused before they are allocated.
    std::size_t slotBudget;
};

bool ReadList(ReadState& st, SQInteger target, int depth);

// Reads one value and pushes it; pushes nothing (and returns true) for tags that carry no value.
bool ReadValue(ReadState& st, std::uint32_t tag, bool& pushed, int depth) {
    HSQUIRRELVM v = st.v;
    RecordBuffer& b = st.buffer;
    // Cleared first, so every early false return reports that nothing was pushed.
    pushed = false;
    switch (tag) {
        case kRecordBool: {
            std::uint8_t byte;
            if (!b.ReadBytes(&byte, 1)) return false;
            sq_pushbool(v, byte != 0 ? SQTrue : SQFalse);
            break;
        }
        case kRecordInteger: {
            std::int32_t i;
            if (!b.ReadI32(i)) return false;
            sq_pushinteger(v, i);
            break;
        }
        case kRecordFloat: {
            std::uint32_t bits;
            if (!b.ReadU32(bits)) return false;
            float f;
            std::memcpy(&f, &bits, 4);
            sq_pushfloat(v, f);
            break;
        }
        case kRecordString: {
            std::uint32_t n;
            // n is checked against the bytes left before anything is pushed, so a declared length
            // of 0xFFFFFFFF in a short input fails instead of reading past the end.
            if (!b.ReadU32(n) || n > b.Remaining()) return false;
            sq_pushstring(v, reinterpret_cast<const SQChar*>(b.Data() + b.Position()), n);
            b.SetPosition(b.Position() + n);
            break;
        }
        case kRecordArray: {
            std::uint32_t n;
            // With 120 bytes of input the budget is 10 slots; an array declaring 11 fails before
            // sq_newarray allocates anything.
            if (!b.ReadU32(n) || n > st.slotBudget) return false;
            st.slotBudget -= n;
            sq_newarray(v, static_cast<SQInteger>(n));
            // Set before ReadList, so a failing nested read still tells the caller that a value
            // lies on the stack; StackTop removes it.
            pushed = true;
            return n == 0 || ReadList(st, sq_gettop(v), depth + 1);
        }
        case kRecordTable:
            sq_newtable(v);
            pushed = true;
            return ReadList(st, sq_gettop(v), depth + 1);
        case kRecordUserData: {
            std::uint32_t n;
            if (!b.ReadU32(n) || n > b.Remaining()) return false;
            auto* data = static_cast<std::uint8_t*>(sq_newuserdata(v, n));
            if (n > 0) std::memcpy(data, b.Data() + b.Position(), n);
            b.SetPosition(b.Position() + n);
            // Tags the userdata with its byte size so that IsWritableUserData will accept it when
            // it is written back.
            sq_settypetag(v, -1, reinterpret_cast<SQUserPointer>(static_cast<std::uintptr_t>(n)));
            break;
        }
        default:
            // Any other tag carries no payload, including the null tag and the type tags
            // WriteValue emits for functions and the like. Nothing is read and nothing is pushed.
            return true;
    }
    pushed = true;
    return true;
}

bool ReadList(ReadState& st, SQInteger target, int depth) {
    // Uses the same limit as the writer, so a list nested deeper than any written list can be is
    // refused.
    if (depth > kMaxRecordDepth) return false;
    HSQUIRRELVM v = st.v;
    RecordBuffer& b = st.buffer;
    const bool isArray = sq_gettype(v, target) == OT_ARRAY;
    for (;;) {
        // Per entry: whatever this record pushed, key and value, stored or not, is gone before the
        // next record is read.
        StackTop restore(v);
        std::uint32_t keyTag;
        if (!b.ReadU32(keyTag)) return false;
        bool fits = true;
        if (keyTag == kRecordInteger) {
            std::int32_t i;
            if (!b.ReadI32(i)) return false;
            // Array indices must lie in [0, size). For a 3-slot array, key 3 or -1 is read but
            // dropped.
            if (isArray && (i < 0 || i >= sq_getsize(v, target))) fits = false;
            sq_pushinteger(v, i);
        } else if (keyTag == kRecordString) {
            std::uint32_t n;
            if (!b.ReadU32(n) || n > b.Remaining()) return false;
            if (isArray) fits = false;
            sq_pushstring(v, reinterpret_cast<const SQChar*>(b.Data() + b.Position()), n);
            b.SetPosition(b.Position() + n);
        } else {
            // The null tag ends the list successfully; any other key tag marks the list as
            // malformed.
            return keyTag == kRecordNull;
        }
        std::uint32_t valueTag;
        if (!b.ReadU32(valueTag)) return false;
        bool pushed = false;
        // The value is complete (nested lists filled) before it is stored; with raw sets nobody can
        // tell the difference, and a record that does not fit is still consumed whole.
        if (!ReadValue(st, valueTag, pushed, depth)) return false;
        // sq_rawset pops both key and value. When nothing was stored, the StackTop above pops them
        // instead.
        if (pushed && fits) sq_rawset(v, target);
    }
}

}  // namespace

bool WriteTableRecords(RecordBuffer& buffer, HSQUIRRELVM v, HSQOBJECT object) {
    StackTop restore(v);
    sq_pushobject(v, object);
    return WriteList(buffer, v, sq_gettop(v), 0);
}

bool ReadTableRecords(RecordBuffer& buffer, HSQUIRRELVM v, HSQOBJECT target) {
    // Checked on the handle alone, before anything is pushed.
    if (target._type != OT_TABLE && target._type != OT_ARRAY) return false;
    StackTop restore(v);
    sq_pushobject(v, target);
    const SQInteger dst = sq_gettop(v);
    // The top level is read into a scratch table and merged only when the whole list is sound, so a
    // damaged list leaves the target as it was.
    sq_newtable(v);
    const SQInteger scratch = sq_gettop(v);
    // Each element needs at least a key tag, a key and a value tag, 4 bytes each, hence the
    // division by 12.
    ReadState st{buffer, v, buffer.Remaining() / 12};
    if (!ReadList(st, scratch, 0)) return false;
    const bool isArray = target._type == OT_ARRAY;
    // For an array target the merge is limited to indices that already exist, so it never grows
    // the array.
    const SQInteger count = isArray ? sq_getsize(v, dst) : 0;
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, scratch))) {
        bool fits = true;
        if (isArray) {
            SQInteger i = -1;
            // Scratch is a table, so it may hold string keys or out-of-range indices that an array
            // target cannot take.
            fits = sq_gettype(v, -2) == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(v, -2, &i)) && i >= 0 && i < count;
        }
        if (fits) {
            // Copies the key, then the value, to the top for sq_rawset, which consumes both. After
            // the first push the value's original sits at -2.
            sq_push(v, -2);
            sq_push(v, -2);
            sq_rawset(v, dst);
        }
        // Removes this round's key and value so that sq_next finds its iterator on top again.
        sq_pop(v, 2);
    }
    return true;
}

namespace {

bool WriteTableOnly(const Sqrat::Object& table, RecordBuffer& records) {
    // Only tables are packed. An array, or a handle without a VM, gives nothing.
    if (table.GetType() != OT_TABLE || table.GetVM() == nullptr) return false;
    return WriteTableRecords(records, table.GetVM(), table.GetObject());
}

void StoreU32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace

int PackTable(const Sqrat::Object& table, std::uint8_t* output, int capacity) {
    // The first four bytes hold the length prefix, so a capacity of 4 or less leaves no room for
    // any stream.
    if (output == nullptr || capacity <= 4) return 0;
    RecordBuffer records;
    // Uses the same cap UnpackTable enforces, so a packed list never declares more than the reader
    // accepts.
    if (!WriteTableOnly(table, records) || records.Position() > kMaxPackedRecordBytes) return 0;
    const std::size_t c =
        ZQ4::ZlibCompress(records.Data(), records.Position(), output + 4, static_cast<std::size_t>(capacity) - 4);
    // A stream that does not fit would arrive as an empty table: refuse, so the caller does not send.
    if (c == 0) return 0;
    // The prefix is the uncompressed list length, which UnpackTable uses to size its buffer and to
    // check the inflated size.
    StoreU32(output, static_cast<std::uint32_t>(records.Position()));
    return static_cast<int>(c + 4);
}

int PackTableToVector(const Sqrat::Object& table, std::vector<std::uint8_t>& output) {
    output.clear();
    RecordBuffer records;
    if (!WriteTableOnly(table, records) || records.Position() > kMaxPackedRecordBytes) return 0;
    // Room for the prefix plus the compress bound of the list, so the output space never limits
    // the stream. The vector is trimmed to the real size afterwards.
    output.resize(4 + ZQ4::ZlibCompressBound(records.Position()));
    const std::size_t c = ZQ4::ZlibCompress(records.Data(), records.Position(), output.data() + 4, output.size() - 4);
    if (c == 0) {
        output.clear();
        return 0;
    }
    StoreU32(output.data(), static_cast<std::uint32_t>(records.Position()));
    output.resize(c + 4);
    output.shrink_to_fit();
    return static_cast<int>(c + 4);
}

bool UnpackTable(const Sqrat::Object& table, const std::uint8_t* input, std::uint32_t length) {
    if (input == nullptr || length <= 4 || table.GetType() != OT_TABLE || table.GetVM() == nullptr) return false;
    const std::uint32_t declared = input[0] | (input[1] << 8) | (input[2] << 16) |
                                   (static_cast<std::uint32_t>(input[3]) << 24);
    // A zero length cannot hold even the terminator, and the cap bounds what a peer can make this
    // allocate to 1 MiB.
    if (declared == 0 || declared > kMaxPackedRecordBytes) return false;
    std::vector<std::uint8_t> raw(declared);
    const std::size_t got = ZQ4::ZlibUncompress(input + 4, length - 4, raw.data(), raw.size());
    // Any result other than exactly the declared size, whether short or failed, is refused before
    // anything is read into the table.
    if (got != declared) return false;
    RecordBuffer records(std::move(raw));
    return ReadTableRecords(records, table.GetVM(), table.GetObject());
}

bool UnpackTableFromVector(const Sqrat::Object& table, const std::vector<std::uint8_t>& input) {
    // Sizes beyond the u32 range could not be passed on as the length.
    if (input.size() <= 4 || input.size() > 0xFFFFFFFFu) return false;
    return UnpackTable(table, input.data(), static_cast<std::uint32_t>(input.size()));
}

}  // namespace Varnok
