// The frame (shipped as bytecode): the global update function counts the steps, reads the keys
// (Escape ends the game, the window-mode key switches between a window and full screen;
// PrintScreen is the engine's own), steers one actor, moves the actors, keeps the frame rate in
// the window title and
// writes the status file save/status.tbl every status_every steps for outside tools.

::demo.keys_down <- {};
// Every pad and the keyboard as one device: the arrow keys or a stick steer one actor.
::demo.input <- varnok.InputGlobal();

// True in the step in which the key goes down.
function DemoKeyPressed(code) {
    local down = varnok.IsKeyDown(code);
    local was = ::demo.keys_down.rawin(code) && ::demo.keys_down[code];
    ::demo.keys_down[code] <- down;
    return down && !was;
}

function DemoSetWindowMode(windowed) {
    ::SetWindowMode(1280, 720, !windowed, ::config_data.vsync, false);
    ::config_data.window_mode = windowed;
    ::SaveSystemConfig();
}

// The steered actor goes with the stick (or the arrow keys) on top of its own motion.
function DemoSteer() {
    local input = ::demo.input;
    local steer = ::demo.scene.steer;
    input.Update();
    local actor = ::demo.actors[steer.actor];
    actor.x += input.ax * steer.speed;
    actor.y += input.ay * steer.speed;
}

// Actors move in a straight line and bounce off the edges of the field; the ball chimes when it
// bounces.
function DemoMoveActors() {
    local field = ::demo.scene.field;
    local stencil = ::demo.scene.stencil;
    local cut = ::demo.actors[stencil.actor];
    foreach (name, actor in ::demo.actors) {
        actor.x += actor.vx;
        actor.y += actor.vy;
        local bounced = false;
        if (actor.x < 0 || actor.x > field.width) {
            actor.x = actor.x < 0 ? -actor.x : 2 * field.width - actor.x;
            actor.vx = -actor.vx;
            bounced = true;
        }
        if (actor.y < 0 || actor.y > field.height) {
            actor.y = actor.y < 0 ? -actor.y : 2 * field.height - actor.y;
            actor.vy = -actor.vy;
            bounced = true;
        }
        if (bounced && name == "ball")
            ::DemoChime();
        PlaceController(actor.controller, actor.x, actor.y);
        actor.controller.Update();
        if (actor == cut)
            PlaceController(::demo.mask, actor.x + stencil.mask_dx, actor.y + stencil.mask_dy);
        if ("trail" in actor) {
            PlaceController(actor.trail, actor.x, actor.y);
            actor.trail.Update();
        }
    }
}

function DemoWriteStatus() {
    local status = {
        frame = ::demo.frame,
        count = ::GetCount(),
        fps = ::GetFPS(),
        window_mode = ::config_data.window_mode,
        actors = {},
    };
    foreach (name, actor in ::demo.actors)
        status.actors[name] <- { x = actor.x, y = actor.y, colour = actor.colour };
    varnok.CreateDirectory("save");  // false when it is there already
    varnok.SaveTable("save/status.tbl", status);
}

function DemoUpdate() {
    local demo = ::demo;
    demo.frame++;
    if (demo.frame == 1 && !::config_data.window_mode && !::IsFullScreen())
        DemoSetWindowMode(false);
    if (DemoKeyPressed(demo.scene.keys.exit)) {
        ::ExitGame();
        return;
    }
    if (DemoKeyPressed(demo.scene.keys.window_mode))
        DemoSetWindowMode(::IsFullScreen());
    DemoSteer();
    DemoMoveActors();
    if (demo.frame % demo.scene.status_every == 0)
        DemoWriteStatus();
    if (demo.frame % 60 == 0)
        ::SetWindowText(demo.scene.title + " - " + ::GetFPS() + " fps");
}

varnok.SetGlobalUpdateFunction(DemoUpdate);
