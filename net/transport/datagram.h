// The transport's datagrams: one record, one writer and one reader per type. Integers are
// little-endian except inside endpoints; pad bytes are written as zero and ignored. A reader
// accepts only the exact length of its type (header plus payload for the fragment and data
// types) and returns nothing otherwise. Shared by the transport, its tests and fuzz targets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "net/transport/endpoint.h"
#include "net/transport/packet_tag.h"

namespace ZQ4 {

enum class DatagramType : std::uint8_t {
    ParentPong = 0,
    ChildPong = 1,
    ProbeRequest = 2,
    ProbeRelay = 3,
    ProbeAnswer = 4,
    ParentPing = 5,
    ChildPing = 6,
    Introduction = 7,
    Handshake = 8,
    RequestFragment = 9,
    AcceptFragment = 11,
    RejectFragment = 12,
    PeerList = 13,
    Dropped = 15,
    Leave = 16,
    ParentData = 18,
    ChildData = 19,
};

// Raw messages carry fewer than this many bytes; fragments at most kFragmentSize.
constexpr std::size_t kRawMessageLimit = 1280;
constexpr std::size_t kFragmentSize = 512;
constexpr std::size_t kMaxPayload = 65535;  // of a whole request or answer
// The receive and send buffers; no datagram of the transport comes near it.
constexpr std::size_t kDatagramBuffer = 65537;

// A pong echoes the pinger's time: ParentPong (parent to child) and ChildPong (child to parent,
// with the child's index).
struct ParentPong {
    static constexpr DatagramType kType = DatagramType::ParentPong;
    static constexpr std::size_t kSize = 12;
    std::uint32_t linkId = 0;
    std::uint32_t time = 0;
};
struct ChildPong {
    static constexpr DatagramType kType = DatagramType::ChildPong;
    static constexpr std::size_t kSize = 12;
    std::uint8_t childIndex = 0;
    std::uint32_t linkId = 0;
    std::uint32_t time = 0;
};
// Connecting node to its introducer: please relay to this candidate.
struct ProbeRequest {
    static constexpr DatagramType kType = DatagramType::ProbeRequest;
    static constexpr std::size_t kSize = 32;
    Endpoint candidate;
};
// Introducer to a candidate: the connecting node, as the introducer saw it.
struct ProbeRelay {
    static constexpr DatagramType kType = DatagramType::ProbeRelay;
    static constexpr std::size_t kSize = 32;
    Endpoint newcomer;
};
struct ProbeAnswer {
    static constexpr DatagramType kType = DatagramType::ProbeAnswer;
    static constexpr std::size_t kSize = 1;
};
struct ParentPing {
    static constexpr DatagramType kType = DatagramType::ParentPing;
    static constexpr std::size_t kSize = 12;
    std::uint32_t linkId = 0;
    std::uint32_t time = 0;
};
struct ChildPing {
    static constexpr DatagramType kType = DatagramType::ChildPing;
    static constexpr std::size_t kSize = 20;
    std::uint8_t childIndex = 0;
    std::uint32_t linkId = 0;
    std::uint32_t freeSlots = 0;
    std::uint32_t subtreeFree = 0;
    std::uint32_t time = 0;
};
enum class IntroductionStep : std::uint8_t { Introduce = 0, Hello = 1, Confirm = 2 };
struct Introduction {
    static constexpr DatagramType kType = DatagramType::Introduction;
    static constexpr std::size_t kSize = 32;
    std::uint8_t step = 0;  // an IntroductionStep; other values are read and ignored by the handler
    Endpoint peer;
};
struct Handshake {
    static constexpr DatagramType kType = DatagramType::Handshake;
    static constexpr std::size_t kSize = 24;
    PacketTag tag{};
    std::uint32_t linkId = 0;
};

// Where one fragment lies in a request or answer of `total` bytes.
struct FragmentHeader {
    std::uint16_t offset = 0;
    std::uint16_t end = 0;
    std::uint16_t total = 0;
    std::uint8_t index = 0;
    std::uint8_t count = 0;
    bool operator==(const FragmentHeader&) const = default;
};
// ceil(length / 512); an empty payload still travels as one empty fragment.
std::size_t FragmentCount(std::size_t length);
// The fragments of a payload of `length` bytes (at most kMaxPayload), in order.
std::vector<FragmentHeader> Fragments(std::size_t length);
// Whether a received header fits its own payload: offset <= end <= total, index < count and
// count = FragmentCount(total).
bool FragmentFits(const FragmentHeader& f);

struct RequestFragment {
    static constexpr DatagramType kType = DatagramType::RequestFragment;
    static constexpr std::size_t kHeaderSize = 36;
    PacketTag tag{};
    std::uint32_t linkId = 0;
    std::uint32_t value = 0;
    FragmentHeader fragment;
    std::span<const std::uint8_t> data;  // end - offset bytes
};
struct AcceptFragment {
    static constexpr DatagramType kType = DatagramType::AcceptFragment;
    static constexpr std::size_t kHeaderSize = 48;
    std::uint8_t childIndex = 0;
    std::uint32_t linkId = 0;
    Endpoint child;  // as the parent sees it
    std::uint32_t value = 0;
    FragmentHeader fragment;
    std::span<const std::uint8_t> data;
};
struct RejectFragment {
    static constexpr DatagramType kType = DatagramType::RejectFragment;
    static constexpr std::size_t kHeaderSize = 16;
    std::uint32_t code = 0;
    FragmentHeader fragment;
    std::span<const std::uint8_t> data;
};
// A full node's children, offered to a newcomer; count is 1 to 4.
struct PeerList {
    static constexpr DatagramType kType = DatagramType::PeerList;
    static constexpr std::size_t kSize = 148;
    std::uint32_t count = 0;
    Endpoint newcomer;  // as the sender sees it
    std::array<Endpoint, 4> peers{};
};
struct Dropped {
    static constexpr DatagramType kType = DatagramType::Dropped;
    static constexpr std::size_t kSize = 12;
    std::uint32_t linkId = 0;
    std::uint8_t notify = 0;
};
struct Leave {
    static constexpr DatagramType kType = DatagramType::Leave;
    static constexpr std::size_t kSize = 12;
    std::uint32_t linkId = 0;
    std::uint8_t childIndex = 0;
};
// Raw messages: fewer than kRawMessageLimit bytes of data.
struct ParentData {
    static constexpr DatagramType kType = DatagramType::ParentData;
    static constexpr std::size_t kHeaderSize = 1;
    std::span<const std::uint8_t> data;
};
struct ChildData {
    static constexpr DatagramType kType = DatagramType::ChildData;
    static constexpr std::size_t kHeaderSize = 2;
    std::uint8_t childIndex = 0;
    std::span<const std::uint8_t> data;
};

// Writers: `out` holds at least the datagram's size (kDatagramBuffer always does); each returns
// the number of bytes written.
std::size_t Write(const ParentPong& d, std::uint8_t* out);
std::size_t Write(const ChildPong& d, std::uint8_t* out);
std::size_t Write(const ProbeRequest& d, std::uint8_t* out);
std::size_t Write(const ProbeRelay& d, std::uint8_t* out);
std::size_t Write(const ProbeAnswer& d, std::uint8_t* out);
std::size_t Write(const ParentPing& d, std::uint8_t* out);
std::size_t Write(const ChildPing& d, std::uint8_t* out);
std::size_t Write(const Introduction& d, std::uint8_t* out);
std::size_t Write(const Handshake& d, std::uint8_t* out);
std::size_t Write(const RequestFragment& d, std::uint8_t* out);
std::size_t Write(const AcceptFragment& d, std::uint8_t* out);
std::size_t Write(const RejectFragment& d, std::uint8_t* out);
std::size_t Write(const PeerList& d, std::uint8_t* out);
std::size_t Write(const Dropped& d, std::uint8_t* out);
std::size_t Write(const Leave& d, std::uint8_t* out);
std::size_t Write(const ParentData& d, std::uint8_t* out);
std::size_t Write(const ChildData& d, std::uint8_t* out);

// The datagram as a new byte vector.
template <class D>
std::vector<std::uint8_t> Encode(const D& d) {
    std::vector<std::uint8_t> out(kDatagramBuffer);
    out.resize(Write(d, out.data()));
    return out;
}

// Readers: the datagram's record when its type byte and length are right. Fragment readers also
// require FragmentFits; data spans point into `in`.
std::optional<ParentPong> ReadParentPong(std::span<const std::uint8_t> in);
std::optional<ChildPong> ReadChildPong(std::span<const std::uint8_t> in);
std::optional<ProbeRequest> ReadProbeRequest(std::span<const std::uint8_t> in);
std::optional<ProbeRelay> ReadProbeRelay(std::span<const std::uint8_t> in);
std::optional<ProbeAnswer> ReadProbeAnswer(std::span<const std::uint8_t> in);
std::optional<ParentPing> ReadParentPing(std::span<const std::uint8_t> in);
std::optional<ChildPing> ReadChildPing(std::span<const std::uint8_t> in);
std::optional<Introduction> ReadIntroduction(std::span<const std::uint8_t> in);
std::optional<Handshake> ReadHandshake(std::span<const std::uint8_t> in);
std::optional<RequestFragment> ReadRequestFragment(std::span<const std::uint8_t> in);
std::optional<AcceptFragment> ReadAcceptFragment(std::span<const std::uint8_t> in);
std::optional<RejectFragment> ReadRejectFragment(std::span<const std::uint8_t> in);
std::optional<PeerList> ReadPeerList(std::span<const std::uint8_t> in);
std::optional<Dropped> ReadDropped(std::span<const std::uint8_t> in);
std::optional<Leave> ReadLeave(std::span<const std::uint8_t> in);
std::optional<ParentData> ReadParentData(std::span<const std::uint8_t> in);
std::optional<ChildData> ReadChildData(std::span<const std::uint8_t> in);

}  // namespace ZQ4
