// Replicated tables: the source and its deltas, the mirrors, their script classes and the node's
// table hooks.
#include "net/session/network_table.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "app/core/registration_hooks.h"
#include "app/core/system.h"
#include "framework/byte_source.h"
#include "framework/zlib_buffer.h"
#include "net/session/network_node.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

const char* TypeName(SQObjectType type) {
    switch (type) {
        case OT_NULL: return "null";
        case OT_TABLE: return "table";
        case OT_ARRAY: return "array";
        case OT_INSTANCE: return "instance";
        case OT_CLASS: return "class";
        case OT_CLOSURE:
        case OT_NATIVECLOSURE: return "function";
        case OT_GENERATOR: return "generator";
        case OT_USERDATA:
        case OT_USERPOINTER: return "userdata";
        case OT_THREAD: return "thread";
        case OT_WEAKREF: return "weakref";
        default: return "value";
    }
}

// The bytes of a script string (zero bytes included).
std::string StringOf(const Sqrat::Object& value) {
    HSQUIRRELVM v = value.GetVM();
    Sqrat::detail::StackGuard guard(v);
    sq_pushobject(v, value.GetObject());
    const SQChar* s = nullptr;
    sq_getstring(v, -1, &s);
    return std::string(s, static_cast<std::size_t>(sq_getsize(v, -1)));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t FloatBits(SQFloat f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// The script language's "==" for the values a table holds: raw equality within a type (float
// bits), integers and floats compared as floats, other mixes unequal.
bool SameValue(const Sqrat::Object& a, const Sqrat::Object& b) {
    HSQOBJECT x = a.GetObject(), y = b.GetObject();
    const SQObjectType tx = x._type, ty = y._type;
    if (tx == OT_INTEGER && ty == OT_FLOAT)
        return static_cast<SQFloat>(sq_objtointeger(&x)) == sq_objtofloat(&y);
    if (tx == OT_FLOAT && ty == OT_INTEGER)
        return sq_objtofloat(&x) == static_cast<SQFloat>(sq_objtointeger(&y));
    if (tx != ty) return false;
    switch (tx) {
        case OT_INTEGER: return sq_objtointeger(&x) == sq_objtointeger(&y);
        case OT_FLOAT: return FloatBits(sq_objtofloat(&x)) == FloatBits(sq_objtofloat(&y));
        case OT_BOOL: return (sq_objtobool(&x) != 0) == (sq_objtobool(&y) != 0);
        case OT_STRING: return StringOf(a) == StringOf(b);
        default: return false;
    }
}

// The type and wire form of a value; throws for values that cannot travel.
void WireForm(const Sqrat::Object& value, TableValueType& type, std::vector<std::uint8_t>& bytes) {
    HSQOBJECT o = value.GetObject();
    bytes.clear();
    switch (o._type) {
        case OT_INTEGER:
            type = TableValueType::Integer;
            PutU32(bytes, static_cast<std::uint32_t>(sq_objtointeger(&o)));
            return;
        case OT_FLOAT:
            type = TableValueType::Float;
            PutU32(bytes, FloatBits(sq_objtofloat(&o)));
            return;
        case OT_BOOL:
            type = TableValueType::Bool;
            PutU32(bytes, sq_objtobool(&o) ? 1u : 0u);
            return;
        case OT_STRING: {
            const std::string s = StringOf(value);
            if (s.size() > kTableMaxBytes)
                throw std::invalid_argument("a string in a network table is longer than 255 bytes");
            type = TableValueType::String;
            // The wire carries a string up to its first zero byte.
            bytes.assign(s.begin(), std::find(s.begin(), s.end(), '\0'));
            return;
        }
        default:
            throw std::invalid_argument(std::string("a network table holds integers, floats, bools and strings, not ") +
                                        TypeName(o._type));
    }
}

void CheckKey(const std::string& key) {
    if (key.size() > kTableMaxBytes) throw std::invalid_argument("a key of a network table is longer than 255 bytes");
}

// Bytes of one entry in the unpacked delta.
void PutEntry(std::vector<std::uint8_t>& out, const std::string& name, const NetworkTableSrc::Entry& e) {
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(static_cast<std::uint8_t>(e.type));
    if (e.type == TableValueType::String) out.push_back(static_cast<std::uint8_t>(e.bytes.size()));
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
}

}  // namespace

// --- the source ---

// Deltas are compressed at zlib's default level, one stream that finishes in one call; the stream's
// state is made once and reset for each delta instead of being allocated every time.
struct NetworkTableSrc::Deflater {
    z_stream zs{};
    bool ready = false;
    Deflater() { ready = deflateInit(&zs, Z_DEFAULT_COMPRESSION) == Z_OK; }
    ~Deflater() {
        if (ready) deflateEnd(&zs);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    // The compressed size, or 0 when zlib fails or the stream does not fit.
    std::size_t Compress(std::uint8_t* src, std::size_t size, std::uint8_t* dst, std::size_t capacity) {
        if (!ready || deflateReset(&zs) != Z_OK) return 0;
        zs.next_in = src;
        zs.avail_in = static_cast<uInt>(size);
        zs.next_out = dst;
        zs.avail_out = static_cast<uInt>(capacity);
        return deflate(&zs, Z_FINISH) == Z_STREAM_END ? static_cast<std::size_t>(zs.total_out) : 0;
    }
};

NetworkTableSrc::NetworkTableSrc() : deflater_(std::make_unique<Deflater>()) {}

NetworkTableSrc::~NetworkTableSrc() = default;

void NetworkTableSrc::NewSlot(const std::string& key, const Sqrat::Object& value) {
    Store(key, value, false);
}

void NetworkTableSrc::Set(const std::string& key, const Sqrat::Object& value) {
    Store(key, value, true);
}

void NetworkTableSrc::Store(const std::string& key, const Sqrat::Object& value, bool onlyWhenDifferent) {
    CheckKey(key);
    TableValueType type;
    std::vector<std::uint8_t> bytes;
    WireForm(value, type, bytes);
    {
        std::lock_guard lock(lock_);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            if (onlyWhenDifferent && SameValue(it->second.value, value)) return;
            byStamp_.erase(it->second.stamp);
        } else {
            it = entries_.emplace(key, Entry{}).first;
        }
        Entry& e = it->second;
        e.stamp = ++version_;
        e.value = value;
        e.type = type;
        e.bytes = std::move(bytes);
        byStamp_.emplace(e.stamp, it);
    }
    if (changeFunction) changeFunction();
}

Sqrat::Object NetworkTableSrc::Get(const std::string& key) const {
    std::lock_guard lock(lock_);
    const auto it = entries_.find(key);
    return it != entries_.end() ? it->second.value : Sqrat::Object();
}

std::uint32_t NetworkTableSrc::Version() const {
    std::lock_guard lock(lock_);
    return version_;
}

TableWireEntries NetworkTableSrc::WireEntries() const {
    std::lock_guard lock(lock_);
    TableWireEntries out;
    for (const auto& [name, e] : entries_) out.emplace(name, TableWire{static_cast<std::uint8_t>(e.type), e.bytes});
    return out;
}

std::size_t NetworkTableSrc::CompressPrefix(std::size_t count, std::uint32_t version) {
    // The prefix is the version, `count` entries and the end byte, written over the next entry's
    // first byte for the call and put back afterwards.
    const std::size_t end = ends_[count];
    std::uint8_t* data = unpacked_.data();
    for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(version >> (8 * i));
    const std::uint8_t saved = data[end];
    data[end] = kTableDeltaEnd;
    packed_.resize(ZQ4::ZlibCompressBound(end + 1));
    const std::size_t size = deflater_->Compress(data, end + 1, packed_.data(), packed_.size());
    data[end] = saved;
    return size;
}

std::size_t NetworkTableSrc::SerializeDelta(std::uint8_t* output, std::size_t capacity, std::uint32_t since,
                                            std::uint32_t* through) {
    std::lock_guard lock(lock_);
    if (capacity < 3) return 0;
    const std::size_t room = capacity - 2;

    // Unpacked: version, then the pending entries in stamp order while 65535 bytes hold them.
    unpacked_.assign(4, 0);
    ends_.assign(1, 4);
    stamps_.clear();
    for (auto it = byStamp_.upper_bound(since); it != byStamp_.end(); ++it) {
        const std::size_t before = unpacked_.size();
        PutEntry(unpacked_, it->second->first, it->second->second);
        if (unpacked_.size() + 1 > kTableMaxUnpacked) {
            unpacked_.resize(before);
            break;
        }
        ends_.push_back(unpacked_.size());
        stamps_.push_back(it->first);
    }
    unpacked_.push_back(kTableDeltaEnd);
    const std::size_t pending = static_cast<std::size_t>(std::distance(byStamp_.upper_bound(since), byStamp_.end()));
    auto versionOf = [&](std::size_t count) {
        return count == pending ? version_ : (count == 0 ? since : stamps_[count - 1]);
    };

    // The longest prefix that fits: all of it when it does, else a search that starts from the
    // compression ratio seen and settles for a delta that fills most of the room.
    std::size_t fitting = 0, fittingSize = 0;
    std::vector<std::uint8_t>& best = best_;
    std::size_t lo = 0, hi = stamps_.size() + 1;  // lo fits (nothing), hi does not
    std::size_t probe = stamps_.size();
    while (probe > lo && probe < hi) {
        const std::size_t size = CompressPrefix(probe, versionOf(probe));
        if (size != 0 && size <= room) {
            lo = probe;
            fitting = probe;
            fittingSize = size;
            best.assign(packed_.begin(), packed_.begin() + static_cast<std::ptrdiff_t>(size));
            if (probe == stamps_.size() || size * 8 >= room * 7) break;
            probe = lo + (hi - lo) / 2;
        } else {
            hi = probe;
            // The entries whose unpacked bytes, at the ratio of this probe, fill nine tenths of the room.
            const double ratio = size != 0 ? static_cast<double>(size) / static_cast<double>(ends_[probe] + 1) : 1.0;
            const double target = static_cast<double>(room) * 0.9 / ratio;
            std::size_t guess = static_cast<std::size_t>(
                std::upper_bound(ends_.begin(), ends_.end(), static_cast<std::size_t>(target)) - ends_.begin());
            guess = guess > 0 ? guess - 1 : 0;
            probe = guess > lo && guess < hi ? guess : lo + (hi - lo) / 2;
        }
    }
    if (fitting == 0 && pending != 0) return 0;
    if (fitting == 0) {
        const std::size_t size = CompressPrefix(0, version_);
        if (size == 0 || size > room) return 0;
        best.assign(packed_.begin(), packed_.begin() + static_cast<std::ptrdiff_t>(size));
        fittingSize = size;
    }
    const std::size_t length = ends_[fitting] + 1;
    output[0] = static_cast<std::uint8_t>(length);
    output[1] = static_cast<std::uint8_t>(length >> 8);
    std::memcpy(output + 2, best.data(), fittingSize);
    if (through != nullptr) *through = versionOf(fitting);
    return 2 + fittingSize;
}

// --- the mirror ---

NetworkTableDst::~NetworkTableDst() = default;

NetworkTableDst::Result NetworkTableDst::ApplyDelta(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length < 2) return Result::Broken;
    const std::size_t declared = static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8;
    if (declared < 4) return Result::Broken;
    std::vector<std::uint8_t> unpacked(declared, 0);
    if (ZQ4::ZlibUncompress(data + 2, length - 2, unpacked.data(), unpacked.size()) != declared)
        return Result::Broken;

    // Walked twice: once to check that no entry runs past the end (a delta that does changes
    // nothing), then to store the entries.
    const std::uint8_t* p = unpacked.data();
    auto walk = [&](auto&& visit) {
        std::size_t at = 4;
        auto left = [&] { return declared - at; };
        while (at < declared) {
            // The end byte is the last byte; elsewhere a 5 is a name length like any other.
            if (p[at] == kTableDeltaEnd && at + 1 == declared) break;
            const std::size_t nameLength = p[at++];
            if (left() < nameLength + 1) return false;
            const std::uint8_t* name = p + at;
            at += nameLength;
            const std::uint8_t type = p[at++];
            std::size_t size = 0;
            if (type <= 2) {
                size = 4;
            } else if (type == 3) {
                if (left() < 1) return false;
                size = p[at++];
            }
            if (left() < size) return false;
            visit(name, nameLength, type, p + at, size);
            at += size;
            if (type == kTableDeltaEnd) break;
        }
        return true;
    };
    if (!walk([](const std::uint8_t*, std::size_t, std::uint8_t, const std::uint8_t*, std::size_t) {}))
        return Result::Broken;

    const std::uint32_t version = ZQ4::LoadU32(p);
    std::lock_guard lock(lock_);
    // Deltas of one neighbour carry ever newer values as their versions grow, so one older than
    // a delta already applied would only put old values back.
    if (version < applied_) return Result::Stale;
    applied_ = version;
    std::string key;
    walk([&](const std::uint8_t* name, std::size_t nameLength, std::uint8_t type, const std::uint8_t* value,
             std::size_t size) {
        key.assign(reinterpret_cast<const char*>(name), nameLength);
        Entry& e = entries_[key];
        e.type = type;
        e.bytes.assign(value, value + size);
    });
    return Result::Applied;
}

void NetworkTableDst::Restart() {
    std::lock_guard lock(lock_);
    applied_ = 0;
}

void NetworkTableDst::Push(HSQUIRRELVM v, const std::string& key) const {
    std::lock_guard lock(lock_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) {
        sq_pushnull(v);
        return;
    }
    const Entry& e = it->second;
    const std::uint32_t word = e.type <= 2 && e.bytes.size() == 4 ? ZQ4::LoadU32(e.bytes.data()) : 0;
    switch (e.type) {
        case 0: sq_pushinteger(v, static_cast<SQInteger>(word)); break;
        case 1: {
            SQFloat f;
            std::memcpy(&f, &word, 4);
            sq_pushfloat(v, f);
            break;
        }
        case 2: sq_pushbool(v, word != 0 ? SQTrue : SQFalse); break;
        case 3:
            sq_pushstring(v, reinterpret_cast<const SQChar*>(e.bytes.data()), static_cast<SQInteger>(e.bytes.size()));
            break;
        default: sq_pushnull(v);
    }
}

TableWireEntries NetworkTableDst::Entries() const {
    std::lock_guard lock(lock_);
    return entries_;
}

// --- script classes ---

namespace {

using SrcClass = Sqrat::Class<NetworkTableSrc, Sqrat::SharedPoolAllocator<NetworkTableSrc>>;
using DstClass = Sqrat::Class<NetworkTableDst, Sqrat::SharedPoolAllocator<NetworkTableDst>>;

SQInteger MirrorGet(HSQUIRRELVM v) {
    auto* mirror = Sqrat::GetInstance<NetworkTableDst>(v, 1);
    if (mirror == nullptr) return sq_throwerror(v, "a network table mirror was expected");
    mirror->Push(v, Sqrat::detail::GetString(v, 2, false));
    return 1;
}

template <class T>
Sqrat::Object InstanceOf(HSQUIRRELVM v, const std::shared_ptr<T>& object) {
    Sqrat::detail::StackGuard guard(v);
    Sqrat::PushVar(v, object);
    return Sqrat::Object::FromStack(v, -1);
}

// The node's table hooks: table objects for "Init", deltas for the mirrors, replication after a
// script accepted a child.
class ReplicatedTables final : public INetworkTables {
public:
    std::pair<Sqrat::Object, std::shared_ptr<NetworkTableSrc>> CreateSource(NetworkNode& node) override {
        auto system = GetSystem();
        if (!system || system->GetVM() == nullptr) return {};
        auto source = Sqrat::SharedPoolAllocator<NetworkTableSrc>::Make();
        source->changeFunction = [weak = std::weak_ptr<NetworkNode>(node.GetSharedThis())] {
            if (auto n = weak.lock()) n->StartTableTask();
        };
        return {InstanceOf(system->GetVM(), source), source};
    }
    std::pair<Sqrat::Object, std::shared_ptr<NetworkTableDst>> CreateMirror(NetworkNode&) override {
        auto system = GetSystem();
        if (!system || system->GetVM() == nullptr) return {};
        auto mirror = Sqrat::SharedPoolAllocator<NetworkTableDst>::Make();
        return {InstanceOf(system->GetVM(), mirror), mirror};
    }
    bool ApplyDelta(NetworkNode& node, int link, std::uint32_t, std::span<const std::uint8_t> delta) override {
        NetworkNode::PeerLink* peer = node.Link(link);
        if (peer == nullptr || !peer->mirror) return false;
        return peer->mirror->ApplyDelta(delta.data(), delta.size()) != NetworkTableDst::Result::Broken;
    }
    void SourceChanged(NetworkNode& node) override { node.StartTableTask(); }
};

}  // namespace

void RegisterNetworkTableSrc(Sqrat::Table& table) {
    SrcClass cls(table.GetVM(), "NetworkTableSrc");
    cls.Func("_newslot", [](NetworkTableSrc& t, std::string key, Sqrat::Object value) { t.NewSlot(key, value); })
        .Func("_set", [](NetworkTableSrc& t, std::string key, Sqrat::Object value) { t.Set(key, value); })
        .Func("_get", [](NetworkTableSrc& t, std::string key) { return t.Get(key); });
}

void RegisterNetworkTableDst(Sqrat::Table& table) {
    DstClass cls(table.GetVM(), "NetworkTableDst");
    // Scripts read a mirror; what they write into it is ignored.
    cls.SquirrelFunc("_get", MirrorGet, 2)
        .Func("_newslot", [](NetworkTableDst&, Sqrat::Object, Sqrat::Object) {})
        .Func("_set", [](NetworkTableDst&, Sqrat::Object, Sqrat::Object) {});
}

void InstallNetworkTables() {
    SetClassRegistration(ClassStep::NetworkTableSrc, RegisterNetworkTableSrc);
    SetClassRegistration(ClassStep::NetworkTableDst, RegisterNetworkTableDst);
    SetNetworkTables(std::make_shared<ReplicatedTables>());
}

}  // namespace Varnok
