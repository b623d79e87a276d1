// The title in front of the playable scene: an act (data/act/title.act) whose menu layer holds
// the focus. Up, Down and Return go to the act library's navigation; the menu layer answers
// through DemoTitleChoose. "start" clears the title and starts the playable scene, "exit" ends
// the game, Escape ends it too. Network play (net.ini arranges the match), [demo] title=0 in
// qavrin.ini and a host without the act library start the playable scene at once.

::demo.in_force <- "play";     // the scene in force, "title" or "play" (the status file's "scene")
::demo.title <- null;          // the title act's table while the title shows
::demo.title_choice <- null;   // the entry the menu chose in this step
::demo.title_updates <- 0;     // update steps of the title
::demo.boxes <- null;          // the physics boxes' places at the title's last status

function DemoTitleChoose(entry) {
    ::demo.title_choice = entry;
}

function DemoWantsTitle() {
    if (::demo.net != null || !("libact" in ::getroottable()) || !("LoadAct" in ::libact))
        return false;
    return varnok.GetPrivateProfileString("demo", "title", "1", ::demo.scene.replay.ini) != "0";
}

// Clears the title acts and hands the update to the playable scene (from its next step on).
function DemoStartPlay() {
    local demo = ::demo;
    demo.boxes = DemoTitleBoxes();
    libact.focus = null;
    libact.ClearAct();
    demo.title = null;
    demo.title_map = null;
    demo.in_force = "play";
    varnok.SetGlobalUpdateFunction(::DemoUpdate);
    ::DemoWriteStatus();
}

// One step of the title: Escape and the window-mode key, the menu keys, the menu's choice, the
// status (on the first step, every status_every steps and at the end). [demo] steps counts the
// playable scene's steps only: a game that must end by itself also sets [demo] title=0.
function DemoTitleUpdate() {
    local demo = ::demo;
    demo.title_updates++;
    if (::DemoHandleKeys())
        return;
    local keys = demo.scene.title_menu;
    if (::DemoKeyPressed(keys.up))
        libact.OnPrevItem();
    if (::DemoKeyPressed(keys.down))
        libact.OnNextItem();
    if (::DemoKeyPressed(keys.ok))
        libact.OnOK();
    local choice = demo.title_choice;
    demo.title_choice = null;
    if (choice == "start") {
        DemoStartPlay();
        return;
    }
    local last = choice == "exit";
    if (demo.title_updates == 1 || demo.title_updates % demo.scene.status_every == 0 || last) {
        demo.boxes = DemoTitleBoxes();
        ::DemoWriteStatus();
    }
    if (last)
        ::ExitGame();
}

// The engine's part of the title: a command slot of its own (the act's engine render layout runs
// it through the renderer's DemoTitleEngine, so it is drawn between two act layers) with the
// screen camera and an animated sprite.
function DemoTitleEngine() {
    local menu = ::demo.scene.title_menu;
    local renderer = varnok.renderer;
    renderer.CreateCommandSlot("title");
    ::demo.screen_camera.ConnectRenderSlot(renderer.slot.title, 0);
    ::demo.title_sprite <- ::NewController(::demo.scene.motions.bar, "sun", renderer.slot.title, 10);
    ::PlaceController(::demo.title_sprite, menu.sprite[0], menu.sprite[1], menu.sprite[2] / 16.0, menu.sprite[3] / 16.0);
}

// The act's chip map as the title's backdrop: the engine's Map2D arranges and draws its chips in
// the title slot (act playback itself arranges no chips).
function DemoTitleMap() {
    local map = varnok.Map2D();
    map.left = 0;
    map.top = 0;
    map.right = 1280;
    map.bottom = 720;
    map.ConnectRenderSlot(::demo.title.map, varnok.renderer.slot.title, 5, 0.0, 0.0);
    ::demo.title_map <- map;
}

// Where the boxes of the title's physics layer are (their layers' positions, written back from
// their bodies every update).
function DemoTitleBoxes() {
    local boxes = [];
    local world = ::demo.title.world.script;
    foreach (name in ["box0", "box1", "box2"])
        boxes.append({ x = world[name].x, y = world[name].y });
    return boxes;
}

if (DemoWantsTitle()) {
    DemoTitleEngine();
    ::demo.title = libact.LoadAct(::demo.scene.title_menu.act);
    libact.SetFocus(::demo.title);
    DemoTitleMap();
    ::demo.in_force = "title";
}
