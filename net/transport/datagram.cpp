// Datagram writers and readers.
#include "net/transport/datagram.h"

#include <algorithm>
#include <cstring>

#include "framework/byte_source.h"

namespace ZQ4 {
namespace {

// Little-endian: the low byte first.
void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Byte i holds bits 8i to 8i + 7, so 0x01020304 is written as 04 03 02 01.
void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The type byte and zeroed fixed part.
std::uint8_t* Begin(DatagramType type, std::size_t size, std::uint8_t* out) {
    // Zeroes the whole fixed part, so any byte a writer does not set goes out as 0.
    std::memset(out, 0, size);
    out[0] = static_cast<std::uint8_t>(type);
    return out;
}
// Both the exact size and the type byte must match; a datagram one byte short or long is refused.
bool Is(std::span<const std::uint8_t> in, DatagramType type, std::size_t size) {
    return in.size() == size && in[0] == static_cast<std::uint8_t>(type);
}

// Eight bytes: offset, end and total as u16, then index and count.
void PutFragment(std::uint8_t* p, const FragmentHeader& f) {
    PutU16(p, f.offset);
    PutU16(p + 2, f.end);
    PutU16(p + 4, f.total);
    p[6] = f.index;
    p[7] = f.count;
}
FragmentHeader GetFragment(const std::uint8_t* p) {
    return {LoadU16(p), LoadU16(p + 2), LoadU16(p + 4), p[6], p[7]};
}
// A fragment datagram of type `type`: header, then exactly end - offset bytes.
std::optional<FragmentHeader> FragmentOf(std::span<const std::uint8_t> in, DatagramType type,
                                         std::size_t header, std::size_t fragmentAt) {
    // Checks the size before reading the header. It then requires exactly end - offset payload
    // bytes. FragmentFits has already made offset no larger than end, so the subtraction cannot
    // wrap.
    if (in.size() < header || in[0] != static_cast<std::uint8_t>(type)) return std::nullopt;
    const FragmentHeader f = GetFragment(in.data() + fragmentAt);
    if (!FragmentFits(f) || in.size() != header + (f.end - f.offset)) return std::nullopt;
    return f;
}
// Skips memcpy for empty data and returns header plus data size, the datagram's full length.
std::size_t PutData(std::uint8_t* out, std::size_t header, std::span<const std::uint8_t> data) {
    if (!data.empty()) std::memcpy(out + header, data.data(), data.size());
    return header + data.size();
}

}  // namespace

// An empty payload still takes one fragment. Otherwise it rounds up: kFragmentSize + 1 bytes take
// 2.
std::size_t FragmentCount(std::size_t length) { return length == 0 ? 1 : (length + kFragmentSize - 1) / kFragmentSize; }

// Payloads beyond kMaxPayload are cut to it. Fragment k covers k * kFragmentSize up to the next
// boundary or the end, so only the last can be short. A length of 0 gives one fragment with
// offset, end and total all 0.
std::vector<FragmentHeader> Fragments(std::size_t length) {
    length = std::min(length, kMaxPayload);
    const std::size_t count = FragmentCount(length);
    std::vector<FragmentHeader> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t offset = k * kFragmentSize;
        const std::size_t end = std::min(offset + kFragmentSize, length);
        out.push_back({static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(end),
                       static_cast<std::uint16_t>(length), static_cast<std::uint8_t>(k),
                       static_cast<std::uint8_t>(count)});
    }
    return out;
}

// Checks that the fields agree with each other and that count is what FragmentCount gives for
// total; offset is not compared with index * kFragmentSize.
bool FragmentFits(const FragmentHeader& f) {
    return f.offset <= f.end && f.end <= f.total && f.index < f.count && f.count == FragmentCount(f.total);
}

// Each writer fills out and returns the bytes written: kSize, or kHeaderSize plus the data for the
// fragment and data types. out must have room for that much.
std::size_t Write(const ParentPong& d, std::uint8_t* out) {
    Begin(d.kType, d.kSize, out);
    PutU32(out + 4, d.linkId);
    PutU32(out + 8, d.time);
    return d.kSize;
}
std::size_t Write(const ChildPong& d, std::uint8_t* out) {
    Begin(d.kType, d.kSize, out);
    // Bytes 2 and 3 stay zero from Begin.
    out[1] = d.childIndex;
    PutU32(out + 4, d.linkId);
    PutU32(out + 8, d.time);
    return d.kSize;
}
std::size_t Write(const ProbeRequest& d, std::uint8_t* out) {
    Begin(d.kType, d.kSize, out);
    d.candidate.Write(out + 4);
    return d.kSize;
}
std::size_t Write(const ProbeRelay& d, std::uint8_t* out) {
    Begin(d.kType, d.kSize, out);
    d.newcomer.Write(out + 4);
    return d.kSize;
}
std::size_t Write(const ProbeAnswer& d, std::uint8_t* out) {
    Begin(d.kType, d.kSize, out);
    return d.kSize;
}
std::size_t Write(const ParentPing& d, std::uint8_t* out) {
    Begin(d.kType, d.kSize, out);
    PutU32(out + 4, d.linkId);
    PutU32(out + 8, d.time);
    return d.kSize;
}
std::size_t Write(const ChildPing& d, std::uint8_t* out) {
    Begin(d.kType, d.kSize, out);
    out[1] = d.childIndex;
    PutU32(out + 4, d.linkId);
    PutU32(out + 8, d.freeSlots);
    PutU32(out + 12, d.subtreeFree);
    PutU32(out + 16, d.time);
    return d.kSize;
}
std::size_t Write(const Introduction& d, std::uint8_t* out) {
    Begin(d.kType, d.kSize, out);
    out[1] = d.step;
    d.peer.Write(out + 4);
    return d.kSize;
}
std::size_t Write(const Handshake& d, std::uint8_t* out) {
    Begin(d.kType, d.kSize, out);
    std::memcpy(out + 1, d.tag.data(), d.tag.size());
    PutU32(out + 20, d.linkId);
    return d.kSize;
}
std::size_t Write(const RequestFragment& d, std::uint8_t* out) {
    Begin(d.kType, d.kHeaderSize, out);
    std::memcpy(out + 1, d.tag.data(), d.tag.size());
    PutU32(out + 20, d.linkId);
    PutU32(out + 24, d.value);
    PutFragment(out + 28, d.fragment);
    // The data follows the header unchanged.
    return PutData(out, d.kHeaderSize, d.data);
}
std::size_t Write(const AcceptFragment& d, std::uint8_t* out) {
    Begin(d.kType, d.kHeaderSize, out);
    out[1] = d.childIndex;
    PutU32(out + 4, d.linkId);
    d.child.Write(out + 8);
    PutU32(out + 36, d.value);
    PutFragment(out + 40, d.fragment);
    return PutData(out, d.kHeaderSize, d.data);
}
std::size_t Write(const RejectFragment& d, std::uint8_t* out) {
    Begin(d.kType, d.kHeaderSize, out);
    PutU32(out + 4, d.code);
    PutFragment(out + 8, d.fragment);
    return PutData(out, d.kHeaderSize, d.data);
}
// Every slot is written, so the size is always kSize. Slots at or past count hold a default
// Endpoint. Endpoints take 28 bytes each, the newcomer at 8 and peer i at 36 + 28i.
std::size_t Write(const PeerList& d, std::uint8_t* out) {
    Begin(d.kType, d.kSize, out);
    PutU32(out + 4, d.count);
    d.newcomer.Write(out + 8);
    for (std::size_t i = 0; i < d.peers.size(); ++i) {
        const Endpoint e = i < d.count ? d.peers[i] : Endpoint{};
        e.Write(out + 36 + 28 * i);
    }
    return d.kSize;
}
std::size_t Write(const Dropped& d, std::uint8_t* out) {
    Begin(d.kType, d.kSize, out);
    PutU32(out + 4, d.linkId);
    out[8] = d.notify;
    return d.kSize;
}
std::size_t Write(const Leave& d, std::uint8_t* out) {
    Begin(d.kType, d.kSize, out);
    PutU32(out + 4, d.linkId);
    out[8] = d.childIndex;
    return d.kSize;
}
std::size_t Write(const ParentData& d, std::uint8_t* out) {
    Begin(d.kType, d.kHeaderSize, out);
    return PutData(out, d.kHeaderSize, d.data);
}
std::size_t Write(const ChildData& d, std::uint8_t* out) {
    Begin(d.kType, d.kHeaderSize, out);
    out[1] = d.childIndex;
    return PutData(out, d.kHeaderSize, d.data);
}

// Each reader returns nullopt on any mismatch. Data fields are subspans of in and stay valid only
// while its buffer lives.
std::optional<ParentPong> ReadParentPong(std::span<const std::uint8_t> in) {
    if (!Is(in, ParentPong::kType, ParentPong::kSize)) return std::nullopt;
    return ParentPong{LoadU32(&in[4]), LoadU32(&in[8])};
}
std::optional<ChildPong> ReadChildPong(std::span<const std::uint8_t> in) {
    if (!Is(in, ChildPong::kType, ChildPong::kSize)) return std::nullopt;
    return ChildPong{in[1], LoadU32(&in[4]), LoadU32(&in[8])};
}
std::optional<ProbeRequest> ReadProbeRequest(std::span<const std::uint8_t> in) {
    if (!Is(in, ProbeRequest::kType, ProbeRequest::kSize)) return std::nullopt;
    return ProbeRequest{Endpoint::Read(&in[4])};
}
std::optional<ProbeRelay> ReadProbeRelay(std::span<const std::uint8_t> in) {
    if (!Is(in, ProbeRelay::kType, ProbeRelay::kSize)) return std::nullopt;
    return ProbeRelay{Endpoint::Read(&in[4])};
}
std::optional<ProbeAnswer> ReadProbeAnswer(std::span<const std::uint8_t> in) {
    if (!Is(in, ProbeAnswer::kType, ProbeAnswer::kSize)) return std::nullopt;
    return ProbeAnswer{};
}
std::optional<ParentPing> ReadParentPing(std::span<const std::uint8_t> in) {
    if (!Is(in, ParentPing::kType, ParentPing::kSize)) return std::nullopt;
    return ParentPing{LoadU32(&in[4]), LoadU32(&in[8])};
}
std::optional<ChildPing> ReadChildPing(std::span<const std::uint8_t> in) {
    if (!Is(in, ChildPing::kType, ChildPing::kSize)) return std::nullopt;
    return ChildPing{in[1], LoadU32(&in[4]), LoadU32(&in[8]), LoadU32(&in[12]), LoadU32(&in[16])};
}
std::optional<Introduction> ReadIntroduction(std::span<const std::uint8_t> in) {
    if (!Is(in, Introduction::kType, Introduction::kSize)) return std::nullopt;
    return Introduction{in[1], Endpoint::Read(&in[4])};
}
std::optional<Handshake> ReadHandshake(std::span<const std::uint8_t> in) {
    if (!Is(in, Handshake::kType, Handshake::kSize)) return std::nullopt;
    Handshake d;
    std::memcpy(d.tag.data(), &in[1], d.tag.size());
    d.linkId = LoadU32(&in[20]);
    return d;
}
std::optional<RequestFragment> ReadRequestFragment(std::span<const std::uint8_t> in) {
    const auto f = FragmentOf(in, RequestFragment::kType, RequestFragment::kHeaderSize, 28);
    if (!f) return std::nullopt;
    RequestFragment d;
    std::memcpy(d.tag.data(), &in[1], d.tag.size());
    d.linkId = LoadU32(&in[20]);
    d.value = LoadU32(&in[24]);
    d.fragment = *f;
    d.data = in.subspan(RequestFragment::kHeaderSize);
    return d;
}
std::optional<AcceptFragment> ReadAcceptFragment(std::span<const std::uint8_t> in) {
    const auto f = FragmentOf(in, AcceptFragment::kType, AcceptFragment::kHeaderSize, 40);
    if (!f) return std::nullopt;
    AcceptFragment d;
    d.childIndex = in[1];
    d.linkId = LoadU32(&in[4]);
    d.child = Endpoint::Read(&in[8]);
    d.value = LoadU32(&in[36]);
    d.fragment = *f;
    d.data = in.subspan(AcceptFragment::kHeaderSize);
    return d;
}
std::optional<RejectFragment> ReadRejectFragment(std::span<const std::uint8_t> in) {
    const auto f = FragmentOf(in, RejectFragment::kType, RejectFragment::kHeaderSize, 8);
    if (!f) return std::nullopt;
    RejectFragment d;
    d.code = LoadU32(&in[4]);
    d.fragment = *f;
    d.data = in.subspan(RejectFragment::kHeaderSize);
    return d;
}
std::optional<PeerList> ReadPeerList(std::span<const std::uint8_t> in) {
    // The type is a whole u32 here: 13 and three zero bytes.
    if (in.size() != PeerList::kSize || LoadU32(&in[0]) != static_cast<std::uint32_t>(PeerList::kType))
        return std::nullopt;
    PeerList d;
    d.count = LoadU32(&in[4]);
    // A count of 0, or one above the array's size, is refused, so the loop stays within peers and
    // never reads past kSize.
    if (d.count < 1 || d.count > d.peers.size()) return std::nullopt;
    d.newcomer = Endpoint::Read(&in[8]);
    // Only the first count slots are read; the rest keep their defaults.
    for (std::size_t i = 0; i < d.count; ++i) d.peers[i] = Endpoint::Read(&in[36 + 28 * i]);
    return d;
}
std::optional<Dropped> ReadDropped(std::span<const std::uint8_t> in) {
    if (!Is(in, Dropped::kType, Dropped::kSize)) return std::nullopt;
    return Dropped{LoadU32(&in[4]), in[8]};
}
std::optional<Leave> ReadLeave(std::span<const std::uint8_t> in) {
    if (!Is(in, Leave::kType, Leave::kSize)) return std::nullopt;
    return Leave{LoadU32(&in[4]), in[8]};
}
std::optional<ParentData> ReadParentData(std::span<const std::uint8_t> in) {
    // A payload of kRawMessageLimit bytes or more is refused, so the largest accepted is one byte
    // below the limit.
    if (in.size() < ParentData::kHeaderSize || in[0] != static_cast<std::uint8_t>(ParentData::kType) ||
        in.size() - ParentData::kHeaderSize >= kRawMessageLimit)
        return std::nullopt;
    return ParentData{in.subspan(ParentData::kHeaderSize)};
}
std::optional<ChildData> ReadChildData(std::span<const std::uint8_t> in) {
    if (in.size() < ChildData::kHeaderSize || in[0] != static_cast<std::uint8_t>(ChildData::kType) ||
        in.size() - ChildData::kHeaderSize >= kRawMessageLimit)
        return std::nullopt;
    return ChildData{in[1], in.subspan(ChildData::kHeaderSize)};
}

}  // namespace ZQ4
