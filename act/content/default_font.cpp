/*
 * Keeps the default face in a function-local static string, created on first use and empty until
 * SetDefaultFontName runs; DefaultFaceOrGothic returns a copy, falling back to the constant while
 * it is empty.
 */
#include "act/content/default_font.h"

namespace Act {

const std::string_view kGothicFaceCp932 = "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e";

namespace {

std::string& DefaultFace() {
    static std::string face;
    return face;
}

}  // namespace

const std::string& GetDefaultFontName() { return DefaultFace(); }

void SetDefaultFontName(std::string_view faceCp932) { DefaultFace().assign(faceCp932); }

std::string DefaultFaceOrGothic() {
    const std::string& face = DefaultFace();
    return face.empty() ? std::string(kGothicFaceCp932) : face;
}

}  // namespace Act
