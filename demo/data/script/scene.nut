// The scene: the command slots the render function runs, the render target the level is drawn
// into, the cameras, the backdrop, the HUD bar, and the render function itself (render.nut, in
// the renderer's own VM).
//
// Slots and orders:
//   background  0: screen camera
//   backdrop    0: begin of the scene target   10: world camera   15: backdrop
//   scene       10: world camera   30..60: actors and their effects (level.nut)   1000: end of the
//               scene target
//   post        0: screen camera   20: the scene target back with its bloom
//   ui          0: screen camera   10: HUD bar frame   11: HUD bar fill

local renderer = varnok.renderer;
foreach (name in ["background", "backdrop", "scene", "post", "ui"])
    renderer.CreateCommandSlot(name);
local slot = renderer.slot;
::demo.slot <- slot;
local size = ::demo.scene.render_target;

::demo.target <- varnok.RenderTarget();
::demo.target.Create(size.width, size.height);
::demo.target.ConnectRenderSlot(slot.backdrop, 0, true);
::demo.target.ConnectRenderSlot(slot.scene, 1000, false);

// The world camera at order 10 of the backdrop and scene slots: a screen-sized window into the level, its left edge
// following the player (DemoFollowCamera), kept inside the level.
::demo.camera <- varnok.Camera2D();
::demo.camera.width = size.width;
::demo.camera.height = size.height;
::demo.camera.render_target_width = size.width;
::demo.camera.render_target_height = size.height;
::demo.camera.ConnectRenderSlot(slot.backdrop, 10);
::demo.camera.ConnectRenderSlot(slot.scene, 10);

function DemoFollowCamera(x) {
    local level = ::demo.scene.level;
    local camera = ::demo.camera;
    local width = camera.width;
    local left = x - width / 2.0;
    if (left > level.width - width)
        left = level.width - width;
    if (left < 0.0)
        left = 0.0;
    camera.left = left;
    camera.right = left + width;
    camera.top = 0.0;
    camera.bottom = camera.height.tofloat();
    camera.UpdateViewProjectionMatrix();
}
DemoFollowCamera(::demo.scene.player.x);

// The screen camera at order 0 of the other slots: the logical 1280x720 picture on the back
// buffer.
::demo.screen_camera <- varnok.Camera2D();
::demo.screen_camera.width = 1280;
::demo.screen_camera.height = 720;
::demo.screen_camera.right = 1280;
::demo.screen_camera.bottom = 720;
::demo.screen_camera.UpdateViewProjectionMatrix();
foreach (name in ["background", "post", "ui"])
    ::demo.screen_camera.ConnectRenderSlot(slot[name], 0);

// The drawables that are not actors play their own copy of the take file.
::demo.anime <- varnok.AnimationSet2D();
if (!::demo.anime.Load(::demo.scene.anime, null))
    throw ::demo.scene.anime + " did not load";

// Puts a controller at x, y scaled by sx, sy (the controller copies the matrix, so one serves
// every call).
::demo.placing <- varnok.Matrix();
function PlaceController(controller, x, y, sx = 1.0, sy = 1.0) {
    ::demo.placing.SetScaling(sx, sy, 1.0);
    ::demo.placing.Translate(x, y, 0.0);
    controller.SetWorldTransform(::demo.placing);
}

function NewController(motion, name, slot, order) {
    local controller = varnok.AnimationController2D();
    controller.Init(::demo.anime);
    controller.SetMotion(motion, 0);
    SetColour(controller, name);
    controller.ConnectRenderSlot(slot, order);
    return controller;
}

// Nothing else clears the scene target: an opaque backdrop the size of the level covers it first
// in every frame. Its slot of its own lets the render function draw it without blending (the same
// pixels: it is opaque) so the target is not read under it.
::demo.backdrop <- NewController(::demo.scene.motions.backdrop, "hud_back", slot.backdrop, 15);
::demo.backdrop.red = 0.0;
::demo.backdrop.green = 0.0;
::demo.backdrop.blue = 0.0;
PlaceController(::demo.backdrop, 0.0, 0.0);

// The HUD bar: a frame the full width and a fill whose width grows with the sensor's sums
// (DemoShowSensor, game.nut).
local hud = ::demo.scene.hud;
::demo.hud_back <- NewController(::demo.scene.motions.bar, "hud_back", slot.ui, 10);
PlaceController(::demo.hud_back, hud.x, hud.y, hud.width / 16.0, hud.height / 16.0);
::demo.hud_fill <- NewController(::demo.scene.motions.bar, "hud_fill", slot.ui, 11);

// The width of the fill for a sum of sensor weights, at most the frame's width.
function HudFillWidth(sum) {
    local hud = ::demo.scene.hud;
    local width = hud.least + hud.per_unit * sum;
    return width < hud.width ? width : hud.width;
}

function DemoShowSum(sum) {
    local hud = ::demo.scene.hud;
    PlaceController(::demo.hud_fill, hud.x, hud.y, HudFillWidth(sum) / 16.0, hud.height / 16.0);
}
DemoShowSum(0);

// The scene target back on the screen with the bloom of its bright parts, at post order 20
// (settings from ::demo.scene.bloom). The bloom's last pass draws the target itself plus the glow
// over the whole screen in the blend mode current before it (the render function sets replace),
// so no sprite of the target is drawn first: it would be covered pixel for pixel.
local bloom = ::demo.scene.bloom;
::demo.bloom <- varnok.Filter();
::demo.bloom.InitBloom(::demo.target, bloom.width, bloom.levels, bloom.variance, bloom.p1, bloom.p2,
                       bloom.threshold);
::demo.bloom.ConnectRenderSlot(slot.post, 20);

if (!renderer.CompileFile("data/script/render.nut"))
    throw "data/script/render.nut did not load into the renderer";
renderer.SetRenderFunction("DemoRender");
