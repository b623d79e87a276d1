// Kv::tEftBlur (kind 8, "BLUR"): a quad over the whole screen in screen space, untextured (a wash
// of the record's colour) or sampling a screen texture, pushed beyond the screen edges by four
// scale factors so that a copy of the screen lies over itself slightly enlarged.
//
// Threads: Render on the game thread; Update as a job of the sweep pass.
#pragma once

#include <cstdint>

#include "effects/kinds/effect_task.h"

namespace Kv {

namespace blur {
constexpr std::size_t kColour = 220;
constexpr std::size_t kLeftScale = 224;  // then top 228, right 232, bottom 236
}  // namespace blur

class tEftBlur : public tEftBase {
public:
    using tEftBase::tEftBase;

    // The base update, then (running) the fade.
    void Update() override;
    std::uint8_t GetKind() const override { return 8; }
    // The material, then the quad drawn as a two-triangle strip: untextured always; over a screen
    // texture only while the texture hook gives one; other textures draw nothing.
    void Render() override;
    bool IsScreenSpace() const override { return true; }

    // The four vertices (top left, bottom left, top right, bottom right) at out: format 4, or 12
    // with the screen texture's coordinates and the edges pushed out.
    void WriteBlurQuad(std::uint8_t* out, bool textured) const;
};

tEftBase* CreateBlurTask(const EffectParams* record, cEftGroup* group);

}  // namespace Kv
