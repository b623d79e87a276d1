// Boot script of the qavrin demo: loads the game's modules in order. Each module adds its part of
// the root table; game.nut (shipped as bytecode) then starts the frame.

::demo <- {
    frame = 0,       // update steps the demo has seen
    scene = null,    // the scene table (data/table/scene.tbl)
    palette = {},    // colour name -> 0xAARRGGBB
}

foreach (module in ["config", "data", "scene", "level", "effects", "sound", "net", "replay", "title", "game"]) {
    local path = "data/script/" + module + ".nut";
    if (!varnok.CompileFile(path, this))
        throw "the module " + path + " did not load";
}
