// The act library's process-wide default face name: set by scripts, read by string layouts when
// they are made and when they are read from act files. Game thread.
#pragma once

#include <string>
#include <string_view>

namespace Act {

// "ＭＳ ゴシック" in CP932: the face a layout takes when no default face is set.
extern const std::string_view kGothicFaceCp932;

// The face set last; empty while none is set.
const std::string& GetDefaultFontName();
void SetDefaultFontName(std::string_view faceCp932);
// The face a new layout starts with: the default face, or "ＭＳ ゴシック" while none is set.
std::string DefaultFaceOrGothic();

}  // namespace Act
