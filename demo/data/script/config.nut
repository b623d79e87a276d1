// The player's settings, kept in save/config.tbl. Alt+Enter stores the new window mode in
// config_data.window_mode and calls SaveSystemConfig; the window-mode key does the same (game.nut).

::config_data <- {
    window_mode = true,   // true: a window; false: full screen
    vsync = true,
}
varnok.LoadTable("save/config.tbl", ::config_data);

function SaveSystemConfig() {
    varnok.CreateDirectory("save");  // false when it is there already
    varnok.SaveTable("save/config.tbl", ::config_data);
}
