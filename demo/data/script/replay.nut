// Replays: every run records the player's input device (one frame word per update step) into
// save/last.rep, with the level, the steps and the pickups as its userdata. When qavrin.ini names
// a replay ([demo] replay=...), the game plays that file instead of live input and records
// nothing. The game logic reads only what the frame word carries (directions and buttons held),
// so a replay gives the run again step for step.

// Every pad and the keyboard as one device: the arrow keys or a stick move, Z or the first button
// dashes.
::demo.input <- varnok.InputGlobal();
::demo.recorder <- varnok.InputRecorder();
::demo.replaying <- false;
::demo.replay_frames <- 0;   // frame words recorded or played so far

local replay = ::demo.scene.replay;
local wanted = varnok.GetPrivateProfileString("demo", "replay", "", replay.ini);
if (wanted != "") {
    if (::demo.recorder.Load(wanted, replay.id)) {
        ::demo.replaying = true;
        print("replay: playing " + wanted + "\n");
    } else {
        print("replay: " + wanted + " could not be loaded; live input\n");
    }
}
// Network play has its own recorder (the session's): nothing is recorded here then.
::demo.recording <- !::demo.replaying && ::demo.net == null;
::demo.recorder.SetDevice(0, ::demo.input);
if (::demo.replaying)
    ::demo.recorder.BeginPlay(0);
else if (::demo.recording)
    ::demo.recorder.BeginRecord(0);

// The saved replays with their userdata (read with a recorder of their own, so the one in use
// keeps its header).
function DemoListReplays() {
    local replay = ::demo.scene.replay;
    local list = [];
    varnok.InputRecorder().EnumFile(replay.folder, "*.rep", replay.id, list);
    return list;
}
::demo.replays <- DemoListReplays();
foreach (entry in ::demo.replays) {
    local text = "replay: saved " + entry.filename;
    if ("steps" in entry)
        text += " (level " + entry.level + ", " + entry.steps + " steps, " + entry.pickups + " pickups)";
    print(text + "\n");
}

// Saves what was recorded so far (the game may end at any step, so this runs with every status).
function DemoSaveReplay() {
    if (!::demo.recording)
        return;
    local replay = ::demo.scene.replay;
    ::demo.recorder.userdata = {
        level = ::demo.scene.level.id,
        steps = ::demo.replay_frames,  // the frame words saved (Escape ends a step before its input)
        pickups = ::demo.collected,
    };
    varnok.CreateDirectory(replay.folder);  // false when it is there already
    if (!::demo.recorder.Save(replay.path, replay.id))
        print("replay: " + replay.path + " could not be saved\n");
}
