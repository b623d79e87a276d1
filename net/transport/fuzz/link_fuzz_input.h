// The input of fuzz_udp_link, written by its seed writer and read by the target.
//
// Byte 0: bits 0-2 the parent state (an index into kLinkFuzzStates), bit 4 no child slots. Then
// records of three bytes h0 h1 h2:
//   h0 bits 0-1 the sender; bits 2-3 the kind:
//   0, 1  a datagram of h2 * 8 + (h1 >> 1) bytes follows; a first byte that is not a link type
//         is mapped onto one; h1 bit 0 fills in the packet tag of handshakes and requests;
//         h0 bits 4-5 how the sink answers a request the datagram completes (kSinkAnswers) and
//         bits 6-7 the size of that answer (kSinkAnswerSizes);
//   2     the caller answers slot h1 % 4 (3 is past the last), accepting when h1 bit 2 is set,
//         with h2 * 9 bytes, or sends the stored answer again when h2 is 255;
//   3     the clock moves 2 * h1 ms.
#pragma once

#include <cstdint>
#include <vector>

#include "net/transport/peer_record.h"

namespace ZQ4::FuzzSupport {

inline constexpr std::uint8_t kLinkFuzzTypes[] = {8, 9, 11, 12, 13};
inline constexpr ParentState kLinkFuzzStates[] = {ParentState::Handshaking, ParentState::Requesting,
                                                  ParentState::Connected,   ParentState::Disconnected,
                                                  ParentState::Failed,      ParentState::Rejected};
enum class SinkAnswer : std::uint8_t { None, Accept, Reject, AcceptEmpty };
inline constexpr std::uint32_t kSinkAnswerSizes[] = {0, 1, 513, 1500};

// Builds inputs record by record.
class LinkFuzzInput {
public:
    LinkFuzzInput(std::uint8_t state, bool noSlots) { bytes_.push_back(static_cast<std::uint8_t>(state | (noSlots ? 0x10 : 0))); }
    LinkFuzzInput& Datagram(std::uint8_t sender, const std::vector<std::uint8_t>& d,
                            SinkAnswer answer = SinkAnswer::None, std::uint8_t answerSize = 0) {
        const std::size_t n = d.size();  // at most 255 * 8 + 127
        bytes_.push_back(static_cast<std::uint8_t>(sender | static_cast<std::uint8_t>(answer) << 4 | answerSize << 6));
        bytes_.push_back(static_cast<std::uint8_t>((n % 8) << 1));
        bytes_.push_back(static_cast<std::uint8_t>(n / 8));
        bytes_.insert(bytes_.end(), d.begin(), d.end());
        return *this;
    }
    // length 255 sends the stored answer again.
    LinkFuzzInput& CallerAnswer(std::uint8_t slot, bool accept, std::uint8_t length) {
        bytes_.insert(bytes_.end(), {std::uint8_t{2 << 2}, static_cast<std::uint8_t>(slot | (accept ? 4 : 0)), length});
        return *this;
    }
    LinkFuzzInput& Wait(std::uint8_t halfMs) {
        bytes_.insert(bytes_.end(), {std::uint8_t{3 << 2}, halfMs, 0});
        return *this;
    }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace ZQ4::FuzzSupport
