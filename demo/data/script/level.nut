// The level: a collision world the size of the level, one actor group (world, camera, update type
// 2: update, move with sweeps, contact tests) and an actor manager that creates every actor from
// the take file. The player sweeps and slides along the walls (static actors with world boxes),
// collects pickups its contact box touches (the group's hit-actor callback), and has a buddy
// riding with it (SetParent), an aura, an afterimage while it dashes and a sensor that weighs the
// pickups and the drone around it (the HUD bar).
//
// Collision bits: every actor's world boxes enter the world with its callbackGroup; a sweep stops
// at boxes sharing a bit with collisionMask, a contact test reports boxes sharing a bit with
// callbackMask.

::demo.bits <- {player = 1, pickup = 2, wall = 4, buddy = 8, drone = 16};
local bits = ::demo.bits;

local scene = ::demo.scene;
local level = scene.level;
local motions = scene.motions;
local slot = ::demo.slot;

::demo.world <- varnok.World2D();
::demo.world.Init(0.0, 0.0, -100.0, level.width.tofloat(), level.height.tofloat(), 100.0);

::demo.group <- varnok.Actor2DGroup();
::demo.group.SetWorld(::demo.world);
::demo.group.SetCamera(::demo.camera);
::demo.group.SetUpdateType(2);

::demo.manager <- varnok.Actor2DManager();
::demo.manager.Init(::demo.group);
if (!::demo.manager.LoadAnimationData(scene.anime, null))
    throw scene.anime + " did not load into the actor manager";

::demo.pickups <- varnok.Actor2DProcGroup();
::demo.collected <- 0;       // pickups the players took
::demo.seen <- 0;            // pickups that came on screen
::demo.sniffed <- 0;         // contacts of the buddy with pickups
::demo.dashing <- false;

// The init function of every actor: motion, colour, collision bits and drawing order.
function DemoSetUpActor(setup) {
    this.SetMotion(setup.motion, 0);
    ::SetColour(this, setup.colour);
    this.callbackGroup = setup.group;
    this.callbackMask = "contacts" in setup ? setup.contacts : 0;
    this.collisionMask = "sweeps" in setup ? setup.sweeps : 0;
    this.ConnectRenderSlot(::demo.slot.scene, setup.order);
}

function DemoCreateActor(x, y, setup) {
    return ::demo.manager.CreateActor2D(x, y, 1.0, DemoSetUpActor, setup);
}

foreach (wall in scene.walls)
    DemoCreateActor(wall[1], wall[2], {motion = wall[0], colour = "wall", group = bits.wall, order = 30});

// Pickups turn a little to and fro (the processing group's Foreach, game.nut) and count once when
// they first come on screen.
function DemoOnScreen() {
    ::demo.seen++;
    return true;
}
foreach (p in scene.pickups) {
    local pickup = DemoCreateActor(p[0], p[1], {motion = motions.pickup, colour = "leaf",
                                                group = bits.pickup, contacts = bits.player, order = 40});
    pickup.SetCallbackOnScreen(DemoOnScreen, 0.0, true);
    ::demo.pickups.Add(pickup);
}

// The drone patrols the bottom of the level, turning at every turn_every steps (a repeat
// callback), facing where it goes (the auto-rotation task), with a ribbon riding on it (a trail
// actor as its child).
local drone = scene.drone;
::demo.drone <- DemoCreateActor(drone.x, drone.y, {motion = motions.drone, colour = "accent",
                                                   group = bits.drone, sweeps = bits.wall, order = 46});
::demo.drone.vx = drone.vx;
::demo.drone.SetTaskAutoRotation();
::demo.drone.SetCallbackRepeat(function() {
    this.vx = -this.vx;
    return false;
}, drone.turn_every);
::demo.drone_trail <- ::demo.manager.CreateActor2DTrail(drone.x, drone.y, 1.0, function(unused) {
    this.SetMotion(::demo.scene.motions.buddy, 0);
    ::SetColour(this.anime, "accent");
    this.anime.width = ::demo.scene.drone.trail_width;
    this.anime.length = ::demo.scene.drone.trail_length;
    this.ConnectRenderSlot(::demo.slot.scene, 45);
}, null);
::demo.drone_trail.SetParent(::demo.drone, 0.0, 0.0);

// The player: moved by the input through vx and vy (game.nut), faded in over its first steps (a
// count callback).
local player = scene.player;
::demo.player <- DemoCreateActor(player.x, player.y, {motion = motions.player, colour = "sun",
                                                      group = bits.player, contacts = bits.pickup,
                                                      sweeps = bits.wall, order = 50});
::demo.player.alpha = 0.0;
::demo.player.SetCallbackCount(function() {
    this.alpha += 1.0 / ::demo.scene.player.fade_in;
    return false;
}, player.fade_in, true);

// The buddy rides with the player at its offset; its contact box sniffs pickups (ContactTest with
// the buddy's and the pickups' groups, game.nut).
local buddy = scene.buddy;
::demo.buddy <- DemoCreateActor(player.x + buddy.dx, player.y + buddy.dy,
                                {motion = motions.buddy, colour = "sea", group = bits.buddy,
                                 contacts = bits.pickup, order = 55});
::demo.buddy.SetParent(::demo.player, buddy.dx, buddy.dy);

// What the game keeps of each player: its actor, the directions and the dash held in this step
// (from its input's frame word), whether it dashes, and the pickups it took. Network play adds a
// second player (net.nut).
function DemoPlayerState(actor) {
    return {
        actor = actor,
        held = {left = false, right = false, up = false, down = false, dash = false},
        dashing = false,
        score = 0,
    };
}
::demo.players <- [DemoPlayerState(::demo.player)];
::demo.focus <- ::demo.player;   // the actor the camera follows

// A player's contact box touching a pickup's world box: the pickup is taken.
function DemoOnHitActor(actor, other, points) {
    if (other.callbackGroup != ::demo.bits.pickup || !other.isActive)
        return;
    foreach (p in ::demo.players) {
        if (p.actor == actor) {
            other.Release();
            p.score++;
            ::demo.collected++;
            ::DemoPickupSound();
            ::DemoEffectPickup(other.x, other.y);
            return;
        }
    }
}
::demo.group.SetOnHitActorCallbackFunction(DemoOnHitActor);

// A halo around the player (drawn under it) and the trace of its recent poses, shown while it
// dashes.
local aura = scene.aura;
::demo.aura <- varnok.Aura();
::demo.aura.Init(::demo.player, aura.count, aura.step, aura.speed);
SetColour(::demo.aura, "sea");
::demo.aura.scale = aura.scale;
::demo.aura.alpha = aura.alpha;
::demo.aura.ConnectRenderSlot(slot.scene, 49);

::demo.afterimage <- varnok.Afterimage();
::demo.afterimage.Init(::demo.player, scene.afterimage.count, scene.afterimage.step);
SetColour(::demo.afterimage, "afterimage");
::demo.afterimage.alpha = 0.0;
::demo.afterimage.ConnectRenderSlot(slot.scene, 48);

// The sensor around the player weighs the pickups and the drone in its sectors; the HUD bar shows
// the sum.
local sensor = scene.sensor;
::demo.sensor <- varnok.Sensor();
::demo.sensor.Init(::demo.player, sensor.centre, sensor.inner, sensor.outer);
::demo.pickups.Foreach(function(target, s) {
    target.Add(this, 0, 0, s.radius, s.pickup_weight);
}, ::demo.sensor, sensor);
::demo.sensor.Add(::demo.drone, 0, 0, sensor.radius, sensor.drone_weight);
