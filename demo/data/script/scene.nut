// The scene: the command slots the render function runs, the render target the scene is drawn
// into, and the render function itself (render.nut, in the renderer's own VM).
//
// Slots and orders:
//   background  0: screen camera   then the backdrop, straight to the back buffer
//   scene       0: begin of the scene target   10: world camera   15: backdrop   20: stencil mask
//               25: trail   30..: actors   1000: end of the scene target
//   post        0: screen camera   10: the scene target back as a sprite   20: bloom over it
//   ui          0: screen camera   then frame counter and texts

local renderer = varnok.renderer;
foreach (name in ["background", "scene", "post", "ui"])
    renderer.CreateCommandSlot(name);
local slot = renderer.slot;
local size = ::demo.scene.render_target;

::demo.target <- varnok.RenderTarget();
::demo.target.Create(size.width, size.height);
::demo.target.ConnectRenderSlot(slot.scene, 0, true);
::demo.target.ConnectRenderSlot(slot.scene, 1000, false);

// The world camera at scene order 10: the rectangle around ::demo.scene.camera's centre that its
// zoom gives, fitted into the scene target. Everything the scene slot draws after it uses it.
local view = ::demo.scene.camera;
local half_w = size.width / (2.0 * view.zoom);
local half_h = size.height / (2.0 * view.zoom);
::demo.camera <- varnok.Camera2D();
::demo.camera.left = view.x - half_w;
::demo.camera.top = view.y - half_h;
::demo.camera.right = view.x + half_w;
::demo.camera.bottom = view.y + half_h;
::demo.camera.width = size.width;
::demo.camera.height = size.height;
::demo.camera.render_target_width = size.width;
::demo.camera.render_target_height = size.height;
::demo.camera.UpdateViewProjectionMatrix();
::demo.camera.ConnectRenderSlot(slot.scene, 10);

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

// The scene's drawables, from the take file ::demo.scene.anime: the backdrop at scene order 15,
// the trail behind the trail actor at 25, then one controller per actor (in name order from 30)
// playing its motion in its palette colour. game.nut moves them every step.
::demo.anime <- varnok.AnimationSet2D();
if (!::demo.anime.Load(::demo.scene.anime, null))
    throw ::demo.scene.anime + " did not load";

function SetControllerColour(controller, argb) {
    local c = ColourFloats(argb);
    controller.red = c.red;
    controller.green = c.green;
    controller.blue = c.blue;
    controller.alpha = c.alpha;
}

// Puts a controller at x, y (the controller copies the matrix, so one serves every call).
::demo.placing <- varnok.Matrix();
function PlaceController(controller, x, y) {
    ::demo.placing.SetTranslation(x, y, 0.0);
    controller.SetWorldTransform(::demo.placing);
}

// Nothing else clears the scene target: an opaque backdrop covers it first in every frame.
::demo.backdrop <- varnok.AnimationController2D();
::demo.backdrop.Init(::demo.anime);
::demo.backdrop.SetMotion(::demo.scene.backdrop_motion, 0);
PlaceController(::demo.backdrop, 0.0, 0.0);
::demo.backdrop.ConnectRenderSlot(slot.scene, 15);

local trail = ::demo.scene.trail;
local trail_actor = ::demo.actors[trail.actor];
trail_actor.trail <- varnok.AnimationControllerTrail();
trail_actor.trail.Init(::demo.anime);
trail_actor.trail.SetMotion(trail_actor.motion, 0);
trail_actor.trail.width = trail.width;
trail_actor.trail.length = trail.length;
SetControllerColour(trail_actor.trail, ::demo.palette[trail.colour].argb);
trail_actor.trail.ConnectRenderSlot(slot.scene, 25);

local names = [];
foreach (name, actor in ::demo.actors)
    names.append(name);
names.sort();
// The stencil cut: the mask writer (motion mask_motion, riding with the cut actor at its offset
// mask_dx, mask_dy, black at mask_alpha, so
// only the stencil shows it) at scene order 20 marks its opaque texels with this frame's mask
// value; the actor ::demo.scene.stencil.actor then draws only there. Scripts can name a partner
// only as a plain controller, so the tester's partner is the backdrop: a plain controller never
// sets its stencil reference (0), and "not equal to 0" passes exactly where some mask of this
// frame was drawn, as the render step clears the stencil to 0 before every frame.
local stencil = ::demo.scene.stencil;
::demo.mask <- varnok.AnimationControllerStencil();
::demo.mask.Init(::demo.anime);
::demo.mask.SetMotion(stencil.mask_motion, 0);
::demo.mask.is_write = true;
::demo.mask.red = 0.0;
::demo.mask.green = 0.0;
::demo.mask.blue = 0.0;
::demo.mask.alpha = stencil.mask_alpha;
local cut = ::demo.actors[stencil.actor];
PlaceController(::demo.mask, cut.x + stencil.mask_dx, cut.y + stencil.mask_dy);
::demo.mask.ConnectRenderSlot(slot.scene, 20);

foreach (i, name in names) {
    local actor = ::demo.actors[name];
    local controller;
    if (name == stencil.actor) {
        controller = varnok.AnimationControllerStencil();
        controller.is_write = false;
        controller.is_equal = false;
        controller.stencil = ::demo.backdrop;
    } else {
        controller = varnok.AnimationController2D();
    }
    controller.Init(::demo.anime);
    controller.SetMotion(actor.motion, 0);
    SetControllerColour(controller, actor.colour);
    PlaceController(controller, actor.x, actor.y);
    controller.ConnectRenderSlot(slot.scene, 30 + i);
    actor.controller <- controller;
}

// The scene target back on the screen as a renderer sprite at post order 10, and the bloom of
// its bright parts added over it at post order 20 (settings from ::demo.scene.bloom).
::demo.sprite <- varnok.Sprite();
::demo.sprite.Init(::demo.target, 0, 0, size.width, size.height);
::demo.sprite.ConnectRenderSlot(slot.post, 10);
local bloom = ::demo.scene.bloom;
::demo.bloom <- varnok.Filter();
::demo.bloom.InitBloom(::demo.target, bloom.width, bloom.levels, bloom.variance, bloom.p1, bloom.p2,
                       bloom.threshold);
::demo.bloom.ConnectRenderSlot(slot.post, 20);

if (!renderer.CompileFile("data/script/render.nut"))
    throw "data/script/render.nut did not load into the renderer";
renderer.SetRenderFunction("DemoRender");
