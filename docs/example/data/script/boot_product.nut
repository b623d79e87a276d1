// The boot script: qavrin runs it once at start-up. It sets the scene up, names the render
// function and hands every update step to Update.

// Where things are drawn: a command slot, and a camera that makes one unit one pixel of the
// 1280x720 screen, (0, 0) at the top left.
local renderer = varnok.renderer;
renderer.CreateCommandSlot("main");
::camera <- varnok.Camera2D();
::camera.width = 1280;
::camera.height = 720;
::camera.right = 1280;
::camera.bottom = 720;
::camera.UpdateViewProjectionMatrix();
::camera.ConnectRenderSlot(renderer.slot.main, 0);

// The ball: motion 1 of the take file, drawn in the slot after the camera.
::anime <- varnok.AnimationSet2D();
if (!::anime.Load("data/anime/ball.tak", null))
    throw "data/anime/ball.tak did not load";
::ball <- varnok.AnimationController2D();
::ball.Init(::anime);
::ball.SetMotion(1, 0);
::ball.ConnectRenderSlot(renderer.slot.main, 10);
::x <- 640.0;
::y <- 360.0;
::place <- varnok.Matrix();

// The chime, played on Space.
::chime <- varnok.SoundPlayer();
::chime.Open("data/sound/chime.wav");

// Save data: a table file in the program folder, read at start and written at once whenever it
// changes. The program calls no script when it ends (closing the window, --frames), so what is
// not written by then is lost.
::save <- { chimes = 0 };
varnok.LoadTable("save/example.tbl", ::save);  // false the first time: no file yet
varnok.CreateDirectory("save");  // false when it is there already
libact.Echo("chimes so far: " + ::save.chimes + "\n");  // a line on stdout
function Save() {
    if (!varnok.SaveTable("save/example.tbl", ::save))
        libact.Echo("save/example.tbl could not be written\n");
}

// Text on screen: an act (data/act/hud.act) whose layer "count" is a text layer. The program
// draws acts over the engine's picture; keep the act's table, or the act goes.
::hud <- libact.LoadAct("data/act/hud.act");
function ShowCount() {
    ::hud.count.layout.SetText("chimes: " + ::save.chimes);
}
ShowCount();

// The render function runs in the renderer's own VM: compile it there and name it.
if (!renderer.CompileFile("data/script/render.nut"))
    throw "data/script/render.nut did not load";
renderer.SetRenderFunction("Render");

// Keys by DirectInput code.
const KEY_ESCAPE = 0x01;
const KEY_SPACE = 0x39;
const KEY_LEFT = 0xCB;
const KEY_RIGHT = 0xCD;
const KEY_UP = 0xC8;
const KEY_DOWN = 0xD0;
::space_was_down <- false;

// One update step (60 a second).
function Update() {
    if (varnok.IsKeyDown(KEY_ESCAPE)) {
        ExitGame();  // nothing to save: the save file is up to date
        return;
    }
    local speed = 6.0;
    if (varnok.IsKeyDown(KEY_LEFT)) ::x -= speed;
    if (varnok.IsKeyDown(KEY_RIGHT)) ::x += speed;
    if (varnok.IsKeyDown(KEY_UP)) ::y -= speed;
    if (varnok.IsKeyDown(KEY_DOWN)) ::y += speed;
    local space = varnok.IsKeyDown(KEY_SPACE);
    if (space && !::space_was_down) {
        ::chime.Play(true);
        ::save.chimes++;
        ::Save();
        ::ShowCount();
    }
    ::space_was_down = space;
    ::place.SetTranslation(::x, ::y, 0.0);
    ::ball.SetWorldTransform(::place);
}
varnok.SetGlobalUpdateFunction(Update);
