// The device states a layout's draw changes and puts back afterwards: the blend factors and
// operation (render states 19, 20, 171), alpha blending switched on (27), lighting switched off
// (137) where asked, and the three filters of sampler 0 (5, 6, 7), set to linear or point.
//
// Threads: the game thread.
#pragma once

#include <cstdint>

#include "act/content/graphics.h"

namespace Act {

class LayoutDrawStates {
public:
    LayoutDrawStates(IGraphics& g, bool linearFilter, bool lightingOff) : g_(g), lightingOff_(lightingOff) {
        srcBlend_ = g.GetRenderState(19);
        dstBlend_ = g.GetRenderState(20);
        blendOp_ = g.GetRenderState(171);
        alphaBlend_ = g.SetRenderState(27, 1);
        if (lightingOff_) lighting_ = g.SetRenderState(137, 0);
        for (int i = 0; i < 3; ++i) filters_[i] = g.GetSamplerState(0, kFilters[i]);
        for (std::uint32_t s : kFilters) g.SetSamplerState(0, s, linearFilter ? 2 : 1);
    }
    ~LayoutDrawStates() {
        g_.SetRenderState(19, srcBlend_);
        g_.SetRenderState(20, dstBlend_);
        g_.SetRenderState(171, blendOp_);
        g_.SetRenderState(27, alphaBlend_);
        if (lightingOff_) g_.SetRenderState(137, lighting_);
        for (int i = 0; i < 3; ++i) g_.SetSamplerState(0, kFilters[i], filters_[i]);
    }
    LayoutDrawStates(const LayoutDrawStates&) = delete;
    LayoutDrawStates& operator=(const LayoutDrawStates&) = delete;

private:
    static constexpr std::uint32_t kFilters[3] = {5, 6, 7};  // magnification, minification, mip filter
    IGraphics& g_;
    bool lightingOff_;
    std::uint32_t srcBlend_ = 0, dstBlend_ = 0, blendOp_ = 0, alphaBlend_ = 0, lighting_ = 0;
    std::uint32_t filters_[3] = {};
};

}  // namespace Act
