// The script record "Animation2DProperty".
#include "engine/scene/animation2d_property.h"

#include "script/sqrat/class.h"

namespace Varnok {

void RegisterAnimation2DProperty(Sqrat::Table& table) {
    Sqrat::Class<Animation2DProperty> record(table.GetVM(), "Animation2DProperty");
    // Several fields are bound twice, under a camelCase and a snake_case name, so either name
    // reaches the same member; "isLoop" and "is_loop" both map to loop, and "enable_src" maps to
    // keepSource.
    record.Var("textureName", &Animation2DProperty::textureName)
        .Var("texture_name", &Animation2DProperty::textureName)
        .Var("paletteName", &Animation2DProperty::paletteName)
        .Var("palette_name", &Animation2DProperty::paletteName)
        .Var("id", &Animation2DProperty::id)
        .Var("left", &Animation2DProperty::left)
        .Var("top", &Animation2DProperty::top)
        .Var("width", &Animation2DProperty::width)
        .Var("height", &Animation2DProperty::height)
        .Var("offset_x", &Animation2DProperty::offsetX)
        .Var("offset_y", &Animation2DProperty::offsetY)
        .Var("blend", &Animation2DProperty::blend)
        .Var("isLoop", &Animation2DProperty::loop)
        .Var("is_loop", &Animation2DProperty::loop)
        .Var("enable_src", &Animation2DProperty::keepSource)
        .Var("index", &Animation2DProperty::index)
        .Var("frame", &Animation2DProperty::frame)
        .Var("regex", &Animation2DProperty::regex);
    // Scripts find the record under "Animation2DProperty" in table only after this Bind.
    table.Bind("Animation2DProperty", record);
}

}  // namespace Varnok
