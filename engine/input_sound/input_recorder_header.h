// The userdata header block of a replay file: deflated table records behind their two sizes.
// Apart from the recorder's script class so that readers of replay files (zqtool) take only this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Varnok {

// The record bytes of a header block; false for anything that is not one (nothing past size is
// read).
bool InflateUserdataHeader(const std::uint8_t* header, std::size_t size, std::vector<std::uint8_t>& records);

}  // namespace Varnok
