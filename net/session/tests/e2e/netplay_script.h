// The boot script of the network-play fixture package: two players moved only by the per-player
// devices of a lockstep session, one line "frame hash" per stepped frame in hashes.txt. The role
// comes from qavrin.ini ([net] role, port, target, frames, grace, replay):
//   server     plays its replay as player 0, publishes the stream, ends it `grace` updates after
//              its last frame and a spectator's arrival, and exits `grace` updates later
//   client     connects to port `target`, plays its replay as player 1, exits `grace` updates
//              after its last frame (still exchanging, so the server gets every frame)
//   spectator  connects to port `target` (the server refuses it until the game runs: it then
//              tries again ten updates later), watches the server's stream and exits on
//              StreamDone, writing "done"
#pragma once

inline const char* kNetplayBootScript = R"(
local ini = "qavrin.ini";
local function Setting(key, def) { return varnok.GetPrivateProfileString("net", key, def, ini); }
::role <- Setting("role", "");
::frames <- Setting("frames", "60").tointeger();
::grace <- Setting("grace", "60").tointeger();
::out <- file("hashes.txt", "w");
::players <- [[100, 100], [300, 100]];
::hash <- 17;
::played <- 0;
::after <- 0;
::ended <- false;
::watchers <- 0;
::retry <- 0;

function Write(line) {
    local b = blob(0);
    foreach (c in line) b.writen(c, 'b');
    ::out.writeblob(b);
    ::out.flush();
}

function StepGame(devices) {
    foreach (i, d in devices) {
        d.Update();
        local p = ::players[i];
        p[0] += d.x > 0 ? 2 : (d.x < 0 ? -2 : 0);
        p[1] += d.y > 0 ? 2 : (d.y < 0 ? -2 : 0);
        if (d.b0 > 0) p[1] += 5;
    }
    ::hash = (::hash * 31 + ::players[0][0] * 7 + ::players[0][1] * 13 + ::players[1][0] * 17 +
              ::players[1][1] * 19) & 0x7fffffff;
    ::played++;
    Write(::played + " " + ::hash + "\n");
}

// Local input: the replay named in the settings, played one frame an update.
::local_input <- varnok.InputSingle();
::replay <- varnok.InputRecorder();
if (::replay.Load(Setting("replay", ""), 75)) {
    ::replay.SetDevice(0, ::local_input);
    ::replay.BeginPlay(0);
}

if (::role == "server") {
    ::node <- varnok.NetworkServer();
    ::node.Init(Setting("port", "0").tointeger(), 2);
    ::node.ConnectRequest = function(index, value, request, reply) {
        if (!("role" in request) || request.role != "spectator") return true;
        // Spectators watch a game that runs: the client has joined.
        if (::played == 0) return false;
        ::watchers++;
        return true;
    };
    ::node.BeginSyncInput(::local_input, 2, false);
    ::node.recorder.userdata = {start = ::players};
    ::node.BeginStreaming();
} else {
    ::node <- varnok.NetworkClient();
    ::node.Init(0, 0);
    ::node.Connect("127.0.0.1", Setting("target", "0").tointeger(), {role = ::role});
    ::node.ConnectReject = function(code, reply) { ::retry = 10; };
    if (::role == "client") {
        ::node.BeginSyncInput(::local_input, 2, false);
    } else {
        ::node.BeginStreamingPlay(function() {
            ::players = ::node.recorder.userdata.start;
            Write("start\n");
        }, function() {
            Write("done\n");
            ::ended = true;
        });
    }
}

varnok.SetGlobalUpdateFunction(function() {
    ::local_input.Update();
    if (::role == "spectator") {
        if (::retry > 0 && --::retry == 0) ::node.Reconnect();
        while (::played < ::frames && ::node.StreamingPlay()) StepGame(::node.device);
        if (::ended) ExitGame();
        return;
    }
    if (::played < ::frames) {
        while (::played < ::frames && ::node.SyncInput()) StepGame(::node.device);
        return;
    }
    // Keep exchanging so that the peer gets every frame, without stepping the game.
    for (local i = 0; i < 6; ++i) ::node.SyncInput();
    if (::role == "server" && ::watchers == 0) return;
    ::after++;
    if (::role == "server" && ::after == ::grace) ::node.EndStreaming();
    if (::after >= (::role == "server" ? 2 * ::grace : ::grace)) ExitGame();
});
)";
