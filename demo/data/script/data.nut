// The game's data: the scene table (sizes, keys, camera, effect settings) and the two CSV files
// (actors with their start positions, speeds, colours and motions; the palette the colours come
// from).

local scene = {};
if (!varnok.LoadTableEx("data/table/scene.tbl", scene, true))
    throw "data/table/scene.tbl is missing";
::demo.scene = scene;

if (!varnok.LoadCSVtoTable("data/csv/palette.csv", ::demo.palette))
    throw "data/csv/palette.csv is missing";

local rows = {};
if (!varnok.LoadCSVtoTable("data/csv/actors.csv", rows))
    throw "data/csv/actors.csv is missing";
foreach (name, row in rows) {
    if (!(row.colour in ::demo.palette))
        throw "actor " + name + " has the unknown colour " + row.colour;
    ::demo.actors[name] <- {
        x = row.x, y = row.y, vx = row.vx, vy = row.vy,
        colour = ::demo.palette[row.colour].argb,
        motion = row.motion,
    };
}

// The colour bytes of 0xAARRGGBB as floats 0..1 (for sprite colours).
function ColourFloats(argb) {
    return {
        red = ((argb >> 16) & 0xff) / 255.0,
        green = ((argb >> 8) & 0xff) / 255.0,
        blue = (argb & 0xff) / 255.0,
        alpha = ((argb >> 24) & 0xff) / 255.0,
    };
}
