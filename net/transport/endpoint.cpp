// Endpoint wire form and checks.
#include "net/transport/endpoint.h"

#include <cstring>

namespace ZQ4 {

bool Endpoint::IsUnicastWithPort() const {
    const bool multicast = (address >> 28) == 0xE;
    return family == kFamilyIPv4 && port != 0 && address != 0 && address != 0xFFFFFFFFu && !multicast;
}

// Zeroing all 28 bytes first leaves the trailing 20 as zero; port 10800 (0x2A30) becomes
// out[2]=0x2A, out[3]=0x30.
void Endpoint::Write(std::uint8_t* out) const {
    std::memset(out, 0, kWireSize);
    out[0] = static_cast<std::uint8_t>(family);
    out[1] = static_cast<std::uint8_t>(family >> 8);
    out[2] = static_cast<std::uint8_t>(port >> 8);
    out[3] = static_cast<std::uint8_t>(port);
    out[4] = static_cast<std::uint8_t>(address >> 24);
    out[5] = static_cast<std::uint8_t>(address >> 16);
    out[6] = static_cast<std::uint8_t>(address >> 8);
    out[7] = static_cast<std::uint8_t>(address);
}

// Reads only bytes 0 to 7 and checks nothing, so any family is kept as read.
Endpoint Endpoint::Read(const std::uint8_t* in) {
    Endpoint e;
    e.family = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
    e.port = static_cast<std::uint16_t>((in[2] << 8) | in[3]);
    e.address = (std::uint32_t{in[4]} << 24) | (std::uint32_t{in[5]} << 16) | (std::uint32_t{in[6]} << 8) | in[7];
    return e;
}

// The family is not printed.
std::string Endpoint::ToString() const {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF) + ":" + std::to_string(port);
}

}  // namespace ZQ4
