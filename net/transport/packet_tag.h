// The packet tag: 16 bytes every node of one protocol puts in its handshakes and requests. It is
// the name-based (SHA-1, version 5) UUID of the name given to Open under the project's namespace
// UUID, or the namespace UUID itself without a name.
#pragma once

#include <array>
#include <cstdint>

namespace ZQ4 {

using PacketTag = std::array<std::uint8_t, 16>;

// The namespace UUID, the same in every node: 7a4c1e52-93d0-4f6b-8e21-5cb0a9f3d617.
extern const PacketTag kPacketTagNamespace;

PacketTag MakePacketTag(const char* name);

}  // namespace ZQ4
