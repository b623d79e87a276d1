// The game's data: the scene table (sizes, keys, level layout, effect settings) and the palette
// the colours come from (data/csv/palette.csv; the patch package replaces "accent").

local scene = {};
if (!varnok.LoadTableEx("data/table/scene.tbl", scene, true))
    throw "data/table/scene.tbl is missing";
::demo.scene = scene;

// [demo] steps=N in qavrin.ini ends the game after N steps (0: it runs until Escape), so a game
// started without arguments (by the updater, say) can end itself; in network play it is the
// length of the match.
::demo.steps <- 0;
try {
    ::demo.steps = varnok.GetPrivateProfileString("demo", "steps", "0", scene.replay.ini).tointeger();
} catch (e) {
    throw "qavrin.ini: [demo] steps is not a whole number";
}

if (!varnok.LoadCSVtoTable("data/csv/palette.csv", ::demo.palette))
    throw "data/csv/palette.csv is missing";

// The colour of a palette name as 0xAARRGGBB.
function PaletteColour(name) {
    if (!(name in ::demo.palette))
        throw "the palette has no colour " + name;
    return ::demo.palette[name].argb;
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

// Gives anything with red, green, blue and alpha (controllers, actors, effects) a palette colour.
function SetColour(target, name) {
    local c = ColourFloats(PaletteColour(name));
    target.red = c.red;
    target.green = c.green;
    target.blue = c.blue;
    target.alpha = c.alpha;
}
