// Writes the seed corpus of fuzz_udp_link with the transport's own datagram writers: requests
// completed in fragments and answered by the sink or the caller, repeated fragments around the
// resend interval, peer lists and answers while connecting. Usage: make_link_seeds DIR (creates
// DIR/fuzz_udp_link/).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/transport/datagram.h"
#include "net/transport/fuzz/link_fuzz_input.h"
#include "net/transport/packet_tag.h"

namespace {

using namespace ZQ4;
using FuzzSupport::LinkFuzzInput;
using FuzzSupport::SinkAnswer;

constexpr std::uint8_t kHandshaking = 0, kRequesting = 1, kConnected = 2;
constexpr std::uint32_t kAttemptLink = 1;  // the link id the target gives its own attempt

std::vector<std::uint8_t> Payload(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 13);
    return out;
}

// Fragment k of a request of `payload`.
std::vector<std::uint8_t> Request(const std::vector<std::uint8_t>& payload, std::size_t k, std::uint32_t link) {
    const FragmentHeader f = Fragments(payload.size())[k];
    return Encode(RequestFragment{MakePacketTag(nullptr), link, 5, f,
                                  std::span(payload.data() + f.offset, f.end - f.offset)});
}

std::vector<std::uint8_t> Accept(const std::vector<std::uint8_t>& payload, std::size_t k) {
    const FragmentHeader f = Fragments(payload.size())[k];
    return Encode(AcceptFragment{2, kAttemptLink, Endpoint::Loopback(4000), 9, f,
                                 std::span(payload.data() + f.offset, f.end - f.offset)});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "fuzz_udp_link";
    std::filesystem::create_directories(dir);
    const PacketTag tag = MakePacketTag(nullptr);
    const auto big = Payload(1025, 1), small = Payload(1, 2), empty = Payload(0, 0), answer = Payload(600, 3);
    const auto list = Encode(PeerList{2, Endpoint::Loopback(4000), {Endpoint::Loopback(4001), Endpoint::Loopback(4002)}});

    std::vector<LinkFuzzInput> seeds;
    // A node with slots: newcomers handshake, requests complete out of order and are answered
    // by the sink and by the caller; repeats before and after the resend interval.
    seeds.emplace_back(kHandshaking, false);
    seeds.back()
        .Datagram(1, Encode(Handshake{tag, 77}))
        .Datagram(1, Request(big, 2, 77))
        .Datagram(1, Request(big, 0, 77))
        .Datagram(1, Request(big, 1, 77), SinkAnswer::Accept, 2)
        .Datagram(1, Request(big, 1, 77))
        .Wait(100)
        .Datagram(1, Request(big, 1, 77))
        .CallerAnswer(0, true, 255)
        .CallerAnswer(0, false, 3)
        .Datagram(2, Encode(Handshake{tag, 78}))
        .Datagram(2, Request(empty, 0, 78), SinkAnswer::Reject, 1)
        .Datagram(3, Request(small, 0, 79))
        .CallerAnswer(2, true, 120)
        .Datagram(3, Encode(Handshake{tag, 80}));
    // Connecting: a peer list from the target and one from an outsider.
    seeds.emplace_back(kHandshaking, true);
    seeds.back().Datagram(0, list).Datagram(3, list).Datagram(0, Encode(Handshake{tag, 1}));
    // Requesting: an answer in two fragments, last first; a reject; a peer list mid-answer.
    seeds.emplace_back(kRequesting, true);
    seeds.back().Datagram(0, Accept(answer, 1)).Datagram(0, Accept(answer, 0));
    seeds.emplace_back(kRequesting, false);
    seeds.back()
        .Datagram(0, Encode(RejectFragment{4, Fragments(0)[0], {}}))
        .Datagram(0, Accept(answer, 0));
    seeds.emplace_back(kRequesting, false);
    seeds.back().Datagram(0, Accept(answer, 0)).Datagram(0, list).Datagram(0, Accept(answer, 1));
    // Connected, no slots: requests and handshakes go unanswered.
    seeds.emplace_back(kConnected, true);
    seeds.back().Datagram(1, Encode(Handshake{tag, 5})).Datagram(1, Request(small, 0, 5), SinkAnswer::Accept, 1);

    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const auto& bytes = seeds[i].Bytes();
        std::ofstream(dir / ("seed" + std::to_string(i)), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
