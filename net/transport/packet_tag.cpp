// Packet tags through boost.uuid's name generator.
#include "net/transport/packet_tag.h"

#include <algorithm>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstring>

namespace ZQ4 {

const PacketTag kPacketTagNamespace = {0x7a, 0x4c, 0x1e, 0x52, 0x93, 0xd0, 0x4f, 0x6b,
                                       0x8e, 0x21, 0x5c, 0xb0, 0xa9, 0xf3, 0xd6, 0x17};

PacketTag MakePacketTag(const char* name) {
    // Without a name the tag is the namespace bytes unchanged, so every node opened with a null
    // name shares that one tag.
    if (!name) return kPacketTagNamespace;
    boost::uuids::uuid ns;
    std::copy(kPacketTagNamespace.begin(), kPacketTagNamespace.end(), ns.begin());
    // The SHA-1 name generator hashes the namespace and the name's bytes, leaving out the
    // terminating zero, so equal names always give equal tags.
    const boost::uuids::uuid id = boost::uuids::name_generator_sha1(ns)(name, std::strlen(name));
    PacketTag tag;
    std::copy(id.begin(), id.end(), tag.begin());
    return tag;
}

}  // namespace ZQ4
