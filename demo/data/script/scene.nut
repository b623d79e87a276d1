// The scene: the command slots the render function runs, the render target the scene is drawn
// into, and the render function itself (render.nut, in the renderer's own VM).
//
// Slots and orders:
//   background  backdrop, drawn straight to the back buffer
//   scene       0: begin of the scene target   10: 2D camera   20..: actors (controllers)
//               1000: end of the scene target
//   post        0: screen camera   10: the scene target back as a sprite   20: bloom over it
//   ui          frame counter and texts

local renderer = varnok.renderer;
foreach (name in ["background", "scene", "post", "ui"])
    renderer.CreateCommandSlot(name);
local slot = renderer.slot;
local size = ::demo.scene.render_target;

::demo.target <- varnok.RenderTarget();
::demo.target.Create(size.width, size.height);
::demo.target.ConnectRenderSlot(slot.scene, 0, true);
::demo.target.ConnectRenderSlot(slot.scene, 1000, false);

// SCENE 2D camera (Camera2D): the world rectangle ::demo.scene.camera shows, at scene order 10,
// fitted into the scene target (render_target_width/height = size):
//   ::demo.camera <- varnok.Camera2D(); camera.left/top/right/bottom from ::demo.scene.camera;
//   ::demo.camera.UpdateViewProjectionMatrix(); ::demo.camera.ConnectRenderSlot(slot.scene, 10);

// SCENE controllers from take files (Actor2DManager / AnimationSet2D, take files made by
// zqtool take from demo/data/take/*.json): one actor per row of ::demo.actors at scene orders 20..,
// coloured by its palette entry (ColourFloats) and moved to its x, y every frame by game.nut.
//   stencil mask: ::demo.scene.stencil.actor drawn through an AnimationControllerStencil whose
//     "stencil" partner shows data/image/mask.png;
//   trail: ::demo.scene.trail.actor as an AnimationControllerTrail ("length" from the table).

// SCENE renderer sprite + bloom: a screen Camera2D at post order 0; varnok.Sprite() with
// Init(::demo.target, 0, 0, size.width, size.height) at post order 10; varnok.Filter() with
// InitBloom(::demo.target, bloom.width, bloom.levels, bloom.variance, bloom.p1, bloom.p2,
// bloom.threshold) from ::demo.scene.bloom at post order 20.

if (!renderer.CompileFile("data/script/render.nut"))
    throw "data/script/render.nut did not load into the renderer";
renderer.SetRenderFunction("DemoRender");
