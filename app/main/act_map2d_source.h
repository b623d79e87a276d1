// The engine's Map2D over the act library's chip maps: a script value that is an act layer
// ("Act::Layer") whose current layout is a chip map layout becomes a Map2D source. Its placements
// are the layout's map chips, its tiles the chip definitions of the layer's tile resource, and its
// prepare and draw the layout's Arrange and Draw.
#pragma once

namespace Varnok {

// Installs the resolver Map2D turns script "layer" values with.
void InstallActMap2DSource();

}  // namespace Varnok
