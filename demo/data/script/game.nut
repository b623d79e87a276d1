// The frame (shipped as bytecode): the global update function counts the steps, reads the keys
// (Escape ends the game, the window-mode key switches between a window and full screen;
// PrintScreen is the engine's own), turns the input's frame word into the player's velocity and
// dash, runs the actor group and the effects, moves the camera and the HUD, and writes the status
// file save/status.tbl (and the replay) every status_every steps for outside tools.

::demo.keys_down <- {};
::demo.held <- ::demo.players[0].held;   // what the input device says in this step
::demo.updates <- 0;                     // update steps, stepped or not
::demo.ending <- false;                  // [demo] steps reached: the next update ends the game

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

// One update of the input (recorded or played back) and what its frame word says: directions
// and the dash button held. Counters, analog values and the mouse are not read, as a replay
// carries none of them.
function DemoReadInput() {
    local input = ::demo.input;
    input.Update();
    ::demo.replay_frames++;
    DemoReadHeld(input, ::demo.held);
}

// The directions and the dash button of a frame word, as a device shows them, into held.
function DemoReadHeld(device, held) {
    held.left = device.x < 0;
    held.right = device.x > 0;
    held.up = device.y < 0;
    held.down = device.y > 0;
    held.dash = device.b0 > 0;
}

// A player's velocity from the directions held; a dash doubles it, chimes as it starts and (for
// the first player, who carries the effects) shows the afterimage.
function DemoSteer(p) {
    local held = p.held;
    local speed = ::demo.scene.player;
    local dx = (held.right ? 1 : 0) - (held.left ? 1 : 0);
    local dy = (held.down ? 1 : 0) - (held.up ? 1 : 0);
    local dashing = held.dash && (dx != 0 || dy != 0);
    if (dashing && !p.dashing)
        ::DemoChime();
    p.dashing = dashing;
    if (p.actor == ::demo.player)
        ::demo.dashing = dashing;
    local v = dashing ? speed.dash_speed : speed.speed;
    p.actor.vx = dx * v;
    p.actor.vy = dy * v;
}

// The buddy's contact box against the pickups' world boxes, by group masks.
function DemoOnSniff(buddy, pickup, points) {
    ::demo.sniffed++;
}

function DemoTurnPickups() {
    ::demo.pickups.Foreach(function(frame) {
        this.rz = ((frame % 60) - 30) * 0.01;
    }, ::demo.frame);
}

function DemoUpdateEffects() {
    local demo = ::demo;
    demo.aura.Update();
    demo.afterimage.Update();
    local alpha = demo.afterimage.alpha + (demo.dashing ? 1.0 : -1.0) * demo.scene.afterimage.fade;
    demo.afterimage.alpha = alpha < 0.0 ? 0.0 : (alpha > 1.0 ? 1.0 : alpha);
    demo.sensor.Update();
    ::DemoShowSum(DemoSensorSum());
}

// The sensor's centre, inner and outer sums added up.
function DemoSensorSum() {
    local sensor = ::demo.sensor;
    local sum = sensor.GetCenter();
    for (local i = 0; i < 8; i++)
        sum += sensor.GetInner(i) + sensor.GetOuter(i);
    return sum;
}

function DemoWriteStatus() {
    local demo = ::demo;
    local sensor = { center = demo.sensor.GetCenter(), inner = [], outer = [] };
    for (local i = 0; i < 8; i++) {
        sensor.inner.append(demo.sensor.GetInner(i));
        sensor.outer.append(demo.sensor.GetOuter(i));
    }
    local status = {
        frame = demo.frame,
        count = ::GetCount(),
        fps = ::GetFPS(),
        window_mode = ::config_data.window_mode,
        player = { x = demo.player.x, y = demo.player.y, colour = PaletteColour("sun") },
        buddy = { x = demo.buddy.x, y = demo.buddy.y },
        drone = { x = demo.drone.x, y = demo.drone.y, rz = demo.drone.rz, colour = PaletteColour("accent") },
        camera_left = demo.camera.left,
        pickups = demo.collected,
        seen = demo.seen,
        sniffed = demo.sniffed,
        sensor = sensor,
        sensor_sum = DemoSensorSum(),
        replaying = demo.replaying,
        replay_frames = demo.replay_frames,
        replays = demo.replays.len(),
        steps = demo.steps,
        scene = demo.in_force,
        updates = demo.updates,
        title_steps = demo.title_updates,
    };
    if (demo.boxes != null)
        status.boxes <- demo.boxes;
    status.effects <- ::DemoEffectStatus();
    if (demo.net != null)
        status.net <- ::DemoNetStatus();
    varnok.CreateDirectory("save");  // false when it is there already
    varnok.SaveTable("save/status.tbl", status);
}

// Escape, the window-mode key and the first step's window mode; true when the game ends.
function DemoHandleKeys() {
    local demo = ::demo;
    demo.updates++;
    if (demo.updates == 1 && !::config_data.window_mode && !::IsFullScreen())
        DemoSetWindowMode(false);
    if (DemoKeyPressed(demo.scene.keys.exit)) {
        ::DemoSaveReplay();
        ::ExitGame();
        return true;
    }
    if (DemoKeyPressed(demo.scene.keys.window_mode))
        DemoSetWindowMode(::IsFullScreen());
    return false;
}

// One step of the game from what the players hold: steering, the group (moves, sweeps, contacts,
// callbacks), the buddy's contact test, the pickups, the camera and the effects.
function DemoStepWorld() {
    local demo = ::demo;
    foreach (p in demo.players)
        DemoSteer(p);
    demo.group.Update();
    demo.group.CacheContactTest();
    demo.group.ContactTest(demo.bits.buddy, demo.bits.pickup, DemoOnSniff);
    DemoTurnPickups();
    ::DemoFollowCamera(demo.focus.x);
    DemoUpdateEffects();
    demo.manager.Update();
    ::DemoEffectsStep();
}

function DemoUpdate() {
    local demo = ::demo;
    if (demo.ending) {
        ::ExitGame();
        return;
    }
    demo.frame++;
    if (DemoHandleKeys())
        return;
    DemoReadInput();
    DemoStepWorld();
    local last = demo.steps > 0 && demo.frame >= demo.steps;
    if (demo.frame % demo.scene.status_every == 0 || last) {
        DemoWriteStatus();
        ::DemoSaveReplay();
    }
    // The last step's picture is drawn before the game ends (a screenshot at exit shows it).
    if (last)
        demo.ending = true;
    if (demo.frame % 60 == 0)
        ::SetWindowText(demo.scene.title + " - " + ::GetFPS() + " fps");
}

varnok.SetGlobalUpdateFunction(::demo.net != null ? ::DemoNetUpdate
                               : ::demo.in_force == "title" ? ::DemoTitleUpdate : DemoUpdate);
