// Varnok::Animation2DProperty, the script record "Animation2DProperty": the parameters of
// AnimationSet2D::Create (the image or directory, the cells, their durations and the layer set-up).
//
// Threads: game thread (it holds script values).
#pragma once

#include <cstdint>
#include <string>

#include "script/sqrat/object.h"
#include "script/sqrat/table.h"

namespace Varnok {

struct Animation2DProperty {
    std::string textureName;  // an image, or a directory of images
    std::string paletteName;  // empty: none
    std::uint32_t id = 0;     // the motion id the new take is entered under
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    std::uint32_t blend = 1;
    bool loop = true;
    bool keepSource = false;  // each layer gets a LayerSource with its rectangle
    Sqrat::Object index;      // null, an integer count or an array of cells
    Sqrat::Object frame;      // an integer duration or an array of durations, in frames
    Sqrat::Object regex;      // directory form: a string the file names must match
};

// The script class "Animation2DProperty" in table.
void RegisterAnimation2DProperty(Sqrat::Table& table);

}  // namespace Varnok
