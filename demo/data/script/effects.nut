// The scene's effects (the table "effect"): effect textures and files from data/effect/ (made at
// build time), the world camera bound to the effects, and what starts them: a fountain and a lamp
// (a shine and a discharge) at fixed places, a ring shockwave and a burst at every pickup taken, a
// spiral circling the last pickup left, a wash over the scene when it is taken, sparks where the
// player runs into a wall and a trail following the player. Effects draw in the "scene" slot at
// the orders of the scene table, inside the render target, so the bloom takes them in.
//
// A host without the effect module (its table "effect" empty) runs the scene without effects.
//
// The game only starts effects; it never reads their state, so a replay plays the same game. The
// counts of started effects, the last ones started (step, name, place) and the trail's place go to
// the status file (DemoEffectStatus).

local settings = ::demo.scene.effect;

::demo.fx <- {
    enabled = ("effect" in varnok) && ("LoadEffect" in varnok.effect),
    started = {},          // effect name -> effects started
    log = [],              // [step, effect name, x, y] of the last log_kept effects started
    spiral = null,         // the EffectActor circling the last pickup left
    trail = null,          // the EffectActor following the player
    last = null,           // the player's place before this step's move
    blocked_x = false,     // whether the player was held up by a wall in the last step, per axis
    blocked_y = false,
    at = varnok.Vector3(), // the place handed to "Create"
    turn = varnok.Vector3(),
};
foreach (name, id in settings.ids)
    ::demo.fx.started[name] <- 0;

if (::demo.fx.enabled) {
    local effect = varnok.effect;
    effect.LoadTexture(settings.textures, settings.prefix);   // false in every case
    foreach (name, id in settings.ids) {
        local path = settings.folder + "/" + name + ".eft";
        if (!effect.LoadEffect(path, id))
            throw "the effect " + path + " did not load";
    }
    effect.SetCamera(::demo.camera);
}

function DemoLogEffect(name, x, y) {
    local log = ::demo.fx.log;
    log.append([::demo.frame, name, x, y]);
    if (log.len() > ::demo.scene.effect.log_kept)
        log.remove(0);
    ::demo.fx.started[name]++;
}

// Starts the named effect at x, y, turned by rx, ry (radians) when turn is true.
function DemoStartEffect(name, x, y, turn = false, rx = 0.0, ry = 0.0) {
    local fx = ::demo.fx;
    if (!fx.enabled)
        return;
    local settings = ::demo.scene.effect;
    fx.at.x = x;
    fx.at.y = y;
    fx.at.z = 0.0;
    local rotation = null;
    if (turn) {
        fx.turn.x = rx;
        fx.turn.y = ry;
        fx.turn.z = 0.0;
        rotation = fx.turn;
    }
    varnok.effect.Create(settings.ids[name], fx.at, rotation, ::demo.slot.scene, settings.orders[name]);
    DemoLogEffect(name, x, y);
}

// An effect on its own actor (kept by the caller), drawn in the scene slot; null without effects.
function DemoStartEffectActor(name, x, y) {
    local fx = ::demo.fx;
    if (!fx.enabled)
        return null;
    local settings = ::demo.scene.effect;
    fx.at.x = x;
    fx.at.y = y;
    fx.at.z = 0.0;
    local actor = varnok.effect.CreateActor(settings.ids[name], fx.at);
    if (actor == null)
        throw "the effect " + name + " is not loaded";
    actor.ConnectRenderSlot(::demo.slot.scene, settings.orders[name]);
    DemoLogEffect(name, x, y);
    return actor;
}

DemoStartEffect("fountain", settings.fountain[0], settings.fountain[1]);
DemoStartEffect("lamp", settings.lamp[0], settings.lamp[1]);

// The trail rides on the player: its point follows the player's position.
::demo.fx.trail = DemoStartEffectActor("trail", ::demo.player.x, ::demo.player.y);
if (::demo.fx.trail != null)
    ::demo.fx.trail.SetParent(::demo.player, 0.0, 0.0, false);

// The pickups not taken yet, as actors.
function DemoPickupsLeft() {
    local left = [];
    ::demo.pickups.Foreach(function(out) {
        if (this.isActive)
            out.append(this);
    }, left);
    return left;
}

// A pickup at x, y was taken (level.nut's hit callback, before the actor goes): a shockwave and a
// burst there; the spiral marks the last one left, and taking that one washes the scene.
function DemoEffectPickup(x, y) {
    local fx = ::demo.fx;
    DemoStartEffect("ring", x, y);
    DemoStartEffect("burst", x, y);
    local left = ::demo.scene.pickups.len() - ::demo.collected;
    if (fx.spiral != null && left == 0) {
        fx.spiral.Release();
        fx.spiral = null;
    }
    if (left == 1) {
        foreach (pickup in DemoPickupsLeft()) {
            if (pickup.x != x || pickup.y != y)
                fx.spiral = DemoStartEffectActor("spiral", pickup.x, pickup.y);
        }
    }
    if (left == 0)
        DemoStartEffect("wash", 0.0, 0.0);
}

// Sparks where the player runs into a wall: on the step a move along an axis is first held up,
// sprayed back from the player's leading edge.
function DemoEffectWalls() {
    local fx = ::demo.fx;
    local player = ::demo.player;
    local half = ::demo.scene.effect.player_half;
    if (fx.last != null) {
        local dx = player.x - fx.last[0];
        local dy = player.y - fx.last[1];
        local blocked_x = player.vx != 0 && dx * dx < player.vx * player.vx * 0.25;
        local blocked_y = player.vy != 0 && dy * dy < player.vy * player.vy * 0.25;
        local half_turn = 1.5707963;
        if (blocked_x && !fx.blocked_x) {
            local side = player.vx > 0 ? 1.0 : -1.0;
            DemoStartEffect("sparks", player.x + side * (half + 2.0), player.y, true, 0.0, -side * half_turn);
        }
        if (blocked_y && !fx.blocked_y) {
            local side = player.vy > 0 ? 1.0 : -1.0;
            DemoStartEffect("sparks", player.x, player.y + side * (half + 2.0), true, side * half_turn, 0.0);
        }
        fx.blocked_x = blocked_x;
        fx.blocked_y = blocked_y;
    }
    fx.last = [player.x, player.y];
}

// One step of the effects, after the actors moved (game.nut's DemoStepWorld).
function DemoEffectsStep() {
    DemoEffectWalls();
    if (::demo.fx.enabled)
        varnok.effect.Update();
}

function DemoEffectStatus() {
    local fx = ::demo.fx;
    local started = {};
    foreach (name, count in fx.started)
        started[name] <- count;
    local trail = fx.trail != null ? { x = fx.trail.x, y = fx.trail.y } : null;
    return { started = started, trail = trail, log = clone fx.log };
}
