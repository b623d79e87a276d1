// The scene: the command slots the render function runs, the render target the scene is drawn
// into, and the render function itself (render.nut, in the renderer's own VM).
//
// Slots and orders:
//   background  0: screen camera   then the backdrop, straight to the back buffer
//   scene       0: begin of the scene target   10: world camera   20..: actors (controllers)
//               1000: end of the scene target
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

// SCENE controllers from the take file ::demo.scene.anime (data/anime/actors.tak, made from
// actors.take.json): an Actor2DManager (or AnimationSet2D) loads it; one actor per entry of
// ::demo.actors at scene orders 20.., playing its motion (SetMotion(actor.motion, 0)), coloured by
// ColourFloats(actor.colour) and moved to actor.x, actor.y every step by game.nut.
//   stencil: ::demo.scene.stencil.actor through an AnimationControllerStencil whose "stencil"
//     partner plays motion ::demo.scene.stencil.mask_motion (the mask, upper half of 128x128);
//   trail: ::demo.scene.trail.actor as an AnimationControllerTrail ("length" from the table).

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
