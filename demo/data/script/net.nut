// Network play. A "net.ini" beside the program ([net] role, host, port, listen, name, watchers,
// seed) makes the demo a server, a client or a spectator; without it (or with an empty role) the
// demo plays alone as before and ::demo.net stays null.
//
//   server     listens on port with one child slot; accepts a player of the demo's version (the
//              reply carries the match seed and its name), rejects anything else with a reason
//   client     connects to host:port as the second player; has one child slot of its own, where
//              a spectator redirected by the full server lands; once it holds `watchers`
//              spectators it announces "ready", whose acknowledgement starts the match; after
//              `net.watch_wait` updates linked without them it announces "ready" all the same
//   spectator  connects to host:port; the server sends it on to the client, whose published
//              session it watches: the start data builds its match, the stream steps it, and the
//              end of the stream ends it
//
// Players step only in lockstep: each update loops "SyncInput" and steps the game once per true,
// every player moved by its own entry of the session's "device", so nothing but the frame words
// moves the game. Each node keeps its name, score and ready flag (and its port and whether its
// match is over) in "table_this"; the window title and a second HUD bar show the other player's.
// With [demo] steps=N the match ends after N steps; each node then waits until its neighbours
// are through as well, and ends itself.

::demo.net <- null;

local settings = ::demo.scene.net;
local function NetSetting(key, def) {
    return varnok.GetPrivateProfileString("net", key, def, settings.ini);
}
local role = NetSetting("role", "");
if (role != "" && role != "server" && role != "client" && role != "spectator")
    throw settings.ini + ": role is " + role + ", not server, client or spectator";

local function NetNumber(key, def) {
    local text = NetSetting(key, def.tostring());
    try {
        return text.tointeger();
    } catch (e) {
        throw settings.ini + ": " + key + " is not a whole number";
    }
}

// A player's name as shown and shared: a string of at most 32 bytes, whatever a peer sent.
function DemoNetName(value) {
    local name = value == null ? "" : value.tostring();
    return name.len() > 32 ? name.slice(0, 32) : name;
}

if (role != "") {
    ::demo.net = {
        role = role,
        name = DemoNetName(NetSetting("name", role)),
        host = NetSetting("host", "127.0.0.1"),
        port = NetNumber("port", settings.port),   // the server's port
        listen = 0,            // this node's own port (a server's is port)
        watchers = NetNumber("watchers", 0),      // spectators a client waits for before "ready"
        seed = 0,
        node = null,
        local_input = varnok.InputSingle(),
        local_index = role == "client" ? 1 : 0,   // the spectator watches from player 0's side
        names = ["", ""],
        linked = false,        // the parent accepted this node (server: a player was accepted)
        reject_reason = "",    // why the parent refused this node last
        retry_in = 0,          // updates until the next connect attempt
        ready_sent = false,
        ready_acked = false,   // the server acknowledged "ready" (client)
        started = false,       // the match runs
        over = false,          // the match ended here
        spectators = 0,        // spectators accepted (client): the child slots they hold
        spectator_slots = {},  // index -> true for each child slot a spectator holds (client)
        watch_waited = 0,      // updates linked while spectators were missing (client)
        watchers_missing = 0,  // spectators the client stopped waiting for
        stream_started = false,
        stream_done = false,   // the watched stream ended (spectator)
        parent_gone = false,
        child_gone = false,
        emotes_sent = 0,
        emotes_received = 0,
        hashes = [],           // [step, state hash] every hash_every steps, the last hashes_kept
        linger = 0,            // updates still to run once every neighbour is through
        steps = ::demo.steps,  // the match length (a spectator takes the players')
    };
    local net = ::demo.net;
    net.listen = net.role == "server" ? net.port : NetNumber("listen", 0);
    if (net.role == "server") {
        local seed = NetNumber("seed", -1);
        net.seed = seed >= 0 ? seed : ("time" in getroottable() ? ::time() % settings.seed_range : 0);
        net.names[0] = net.name;
    } else if (net.role == "client") {
        net.names[1] = net.name;
    }

    // The second player, moved only by the second device of the session.
    local rival = ::demo.scene.rival;
    ::demo.rival <- ::DemoCreateActor(rival.x, rival.y, {motion = ::demo.scene.motions.player, colour = rival.colour,
                                                         group = ::demo.bits.player, contacts = ::demo.bits.pickup,
                                                         sweeps = ::demo.bits.wall, order = 51});
    ::demo.players.append(::DemoPlayerState(::demo.rival));
    if (net.role == "client")
        ::demo.focus = ::demo.rival;

    // The other player's score as a second bar under the sensor's.
    ::demo.hud_rival <- ::NewController(::demo.scene.motions.bar, rival.colour, ::demo.slot.ui, 12);
}

// An integer a peer sent under key, or def.
function DemoNetInteger(table, key, def) {
    return key in table && typeof table[key] == "integer" ? table[key] : def;
}

// Where the match seed shows: the drone starts further along its patrol.
function DemoNetApplySeed(seed) {
    local drone = ::demo.scene.drone;
    ::demo.drone.x = drone.x + (seed % ::demo.scene.net.seed_range);
}

// The request every node sends with "Connect".
function DemoNetRequest() {
    local net = ::demo.net;
    return {version = ::demo.scene.net.version, role = net.role, name = net.name};
}

function DemoNetVersionOk(request) {
    return "version" in request && request.version == ::demo.scene.net.version && "role" in request;
}

// The other node's table: a server's child, a client's parent; a spectator's parent is a client.
function DemoNetOtherTable() {
    local net = ::demo.net;
    return net.role == "server" ? net.node.table_child[0] : net.node.table_parent;
}

// A state hash over what the game logic moves: both players, their scores, the drone and the
// pickups taken.
function DemoNetHash() {
    local demo = ::demo;
    local h = 17;
    foreach (p in demo.players) {
        h = (h * 31 + (p.actor.x * 16.0).tointeger()) & 0x7fffffff;
        h = (h * 31 + (p.actor.y * 16.0).tointeger()) & 0x7fffffff;
        h = (h * 31 + p.score) & 0x7fffffff;
    }
    h = (h * 31 + (demo.drone.x * 16.0).tointeger()) & 0x7fffffff;
    h = (h * 31 + (demo.drone.y * 16.0).tointeger()) & 0x7fffffff;
    return (h * 31 + demo.collected) & 0x7fffffff;
}

// One game step from the session's per-player devices.
function DemoNetStep(devices) {
    local demo = ::demo;
    local net = demo.net;
    demo.frame++;
    foreach (i, device in devices) {
        device.Update();
        ::DemoReadHeld(device, demo.players[i].held);
    }
    ::DemoStepWorld();
    if (net.role != "spectator")
        net.node.table_this.score = demo.players[net.local_index].score;
    if (demo.frame % demo.scene.net.hash_every == 0) {
        // The latest ones only: the status file is rewritten all through a long match.
        if (net.hashes.len() >= demo.scene.net.hashes_kept)
            net.hashes.remove(0);
        net.hashes.append([demo.frame, DemoNetHash()]);
    }
    if (net.steps > 0 && demo.frame >= net.steps)
        DemoNetMatchOver();
    else if (demo.frame % demo.scene.status_every == 0)
        ::DemoWriteStatus();
}

function DemoNetMatchOver() {
    local net = ::demo.net;
    if (net.over)
        return;
    net.over = true;
    net.node.table_this.over = true;
    ::DemoWriteStatus();
}

// Sends an emote to the other player (a plain message: one may get lost, nothing depends on it).
function DemoNetEmote() {
    local net = ::demo.net;
    local message = {emote = ++net.emotes_sent, name = net.name};
    if (net.role == "server")
        net.node.SendToChild(0, message);
    else if (net.role == "client")
        net.node.SendToParent(message);
}

function DemoNetReceive(message) {
    local net = ::demo.net;
    if ("emote" in message)
        net.emotes_received++;
    if (net.role == "server" && "ready" in message && message.ready && net.linked) {
        net.started = true;
        net.node.table_this.ready = true;
    }
}

// What the status file says of network play.
function DemoNetStatus() {
    local net = ::demo.net;
    local node = net.node;
    local other = DemoNetOtherTable();
    local status = {
        role = net.role,
        name = net.name,
        names = net.names,
        seed = net.seed,
        linked = net.linked,
        reject_reason = net.reject_reason,
        ready_acked = net.ready_acked,
        started = net.started,
        over = net.over,
        emotes_sent = net.emotes_sent,
        emotes_received = net.emotes_received,
        scores = [::demo.players[0].score, ::demo.players[1].score],
        players = [],
        hashes = net.hashes,
        other_name = other.name,
        other_score = other.score,
        other_ready = other.ready,
        input_delay = [0, 0],
        child_delay = node.GetChildDelay(0),
        parent_delay = 0,
        parent_port = 0,
        parent_name = null,
    };
    foreach (p in ::demo.players)
        status.players.append({x = p.actor.x, y = p.actor.y});
    if (net.role != "spectator") {
        status.input_delay = [node.GetInputDelay(0), node.GetInputDelay(1)];
    }
    if (net.role != "server") {
        status.parent_delay = node.GetParentDelay();
        status.parent_port = node.table_parent.port;
        status.parent_name = node.table_parent.name;
    }
    if (net.role == "client") {
        status.spectators <- net.spectators;
        status.watchers_missing <- net.watchers_missing;
    }
    if (net.role == "spectator") {
        status.stream_started <- net.stream_started;
        status.stream_done <- net.stream_done;
    }
    return status;
}

// The other player's name and score in the window title and as the second HUD bar.
function DemoNetShowOther() {
    local net = ::demo.net;
    local other = DemoNetOtherTable();
    local score = typeof other.score == "integer" ? other.score : 0;
    local name = other.name == null ? "(nobody yet)" : ::DemoNetName(other.name);
    local hud = ::demo.scene.hud;
    ::PlaceController(::demo.hud_rival, hud.x, ::demo.scene.rival.bar_y, ::HudFillWidth(score * 4) / 16.0,
                      hud.height / 16.0);
    if (::demo.updates % 30 == 0) {
        local text = ::demo.scene.title + " - " + net.role + " " + net.name + " vs " + name + " " + score;
        ::SetWindowText(text + " - " + ::GetFPS() + " fps");
    }
}

// Connecting again after a refusal or a failed attempt (a spectator that came before the players
// were linked, a server not up yet); a refusal for the version is final.
function DemoNetRetry() {
    local net = ::demo.net;
    if (net.retry_in > 0 && --net.retry_in == 0)
        net.node.Reconnect();
}

function DemoNetOnReject(code, reply) {
    local net = ::demo.net;
    net.reject_reason = "reason" in reply ? reply.reason : (code == 1 ? "no answer" : "refused");
    if (net.reject_reason == "no answer")
        libact.Echo("network play: no answer from " + net.host + ":" + net.port +
                    "; trying again (with --log the network lines say why)\n");
    if (net.reject_reason != "version")
        net.retry_in = ::demo.scene.net.retry_after;
    ::DemoWriteStatus();
}

// Once every neighbour is through, the node runs linger more updates (so that its table and its
// last frames reach them) and ends.
function DemoNetLingerAndExit() {
    local net = ::demo.net;
    if (++net.linger >= ::demo.scene.net.linger) {
        ::DemoWriteStatus();
        ::ExitGame();
    }
}

function DemoNetStartServer() {
    local net = ::demo.net;
    local node = varnok.NetworkServer();
    net.node = node;
    if (!node.Init(net.listen, 1))
        throw "network play: port " + net.listen + " cannot be opened";
    node.table_this.name <- net.name;
    node.table_this.score <- 0;
    node.table_this.ready <- false;
    node.table_this.over <- false;
    node.table_this.port <- net.listen;
    node.ConnectRequest = function(index, value, request, reply) {
        local net = ::demo.net;
        reply.name <- net.name;
        if (!::DemoNetVersionOk(request)) {
            reply.reason <- "version";
            return false;
        }
        if (request.role != "client" || net.started) {
            // A spectator watches a match that has its players: it comes back later and is sent
            // on to the client.
            reply.reason <- request.role == "spectator" ? "early" : "full";
            return false;
        }
        // The slot is free: before the match a player may take the place of one that left (or
        // of its own earlier attempt, answered too late).
        reply.seed <- net.seed;
        net.names[1] = "name" in request ? ::DemoNetName(request.name) : "";
        net.linked = true;
        ::DemoWriteStatus();
        return true;
    };
    node.ReceiveFromChild = function(index, message) {
        ::DemoNetReceive(message);
    };
    node.DisconnectChild = function(index) {
        local net = ::demo.net;
        if (net.started)
            net.child_gone = true;
        else
            net.linked = false;
        ::DemoWriteStatus();
    };
    node.BeginSyncInput(net.local_input, ::demo.scene.net.players, false);
    DemoNetApplySeed(net.seed);
}

function DemoNetStartClient() {
    local net = ::demo.net;
    local node = varnok.NetworkClient();
    net.node = node;
    if (!node.Init(net.listen, net.role == "client" ? 1 : 0))
        throw "network play: port " + net.listen + " cannot be opened";
    node.table_this.name <- net.name;
    node.table_this.port <- net.listen;
    node.table_this.over <- false;
    if (net.role == "client") {
        node.table_this.score <- 0;
        node.table_this.ready <- false;
    }
    node.ConnectComplete = function(index, value, reply) {
        local net = ::demo.net;
        net.linked = true;
        net.reject_reason = "";
        net.retry_in = 0;
        if (net.role == "client")
            ::DemoNetClientLinked(reply);
        else
            ::DemoNetWatch();
        ::DemoWriteStatus();
    };
    node.ConnectReject = ::DemoNetOnReject;
    node.ReceiveFromParent = function(message) {
        ::DemoNetReceive(message);
    };
    node.DisconnectParent = function() {
        local net = ::demo.net;
        if (net.started) {
            net.parent_gone = true;
        } else if (net.linked) {
            // Dropped before the match: connect again.
            net.linked = false;
            net.ready_sent = false;
            net.retry_in = ::demo.scene.net.retry_after;
        }
        ::DemoWriteStatus();
    };
    if (net.role == "client") {
        // The spectator the full server sends on lands here.
        // A request names the slot its peer takes: whoever held it before is gone (a spectator
        // whose answer came too late asks again, into the same slot), so spectators are counted
        // by slot, never by request.
        node.ConnectRequest = function(index, value, request, reply) {
            local net = ::demo.net;
            ::DemoNetSpectatorSlot(index, false);
            reply.name <- net.name;
            if (!::DemoNetVersionOk(request)) {
                reply.reason <- "version";
                return false;
            }
            if (request.role != "spectator") {
                reply.reason <- "full";
                return false;
            }
            ::DemoNetSpectatorSlot(index, true);
            return true;
        };
        node.DisconnectChild = function(index) {
            local net = ::demo.net;
            if (net.started)
                net.child_gone = true;
            else
                ::DemoNetSpectatorSlot(index, false);   // wait for one that stays
            ::DemoWriteStatus();
        };
    }
    if (!node.Connect(net.host, net.port, DemoNetRequest()))
        throw "network play: " + net.host + " does not resolve";
}

// A client's child slot taken by a spectator (held) or left.
function DemoNetSpectatorSlot(index, held) {
    local net = ::demo.net;
    if (held)
        net.spectator_slots[index] <- true;
    else if (index in net.spectator_slots)
        delete net.spectator_slots[index];
    net.spectators = net.spectator_slots.len();
}

// The server took this client: the seed and its name come with the reply; the lockstep session
// starts, and is published for spectators with the names and the seed as its start data.
function DemoNetClientLinked(reply) {
    local net = ::demo.net;
    local node = net.node;
    net.seed = DemoNetInteger(reply, "seed", 0);
    net.names[0] = "name" in reply ? DemoNetName(reply.name) : "";
    DemoNetApplySeed(net.seed);
    node.BeginSyncInput(net.local_input, ::demo.scene.net.players, false);
    node.recorder.userdata = {names = net.names, seed = net.seed, steps = net.steps,
                              version = ::demo.scene.net.version};
    node.BeginStreaming();
}

// The spectator's side: the start data builds the match, the end of the stream ends it.
function DemoNetWatch() {
    ::demo.net.node.BeginStreamingPlay(function() {
        local net = ::demo.net;
        local start = net.node.recorder.userdata;
        net.names = ["", ""];
        if ("names" in start && typeof start.names == "array" && start.names.len() == 2)
            net.names = [::DemoNetName(start.names[0]), ::DemoNetName(start.names[1])];
        net.seed = ::DemoNetInteger(start, "seed", 0);
        net.steps = ::DemoNetInteger(start, "steps", 0);
        ::DemoNetApplySeed(net.seed);
        net.stream_started = true;
        net.started = true;
    }, function() {
        ::demo.net.stream_done = true;
    });
}

function DemoNetUpdateServer() {
    local net = ::demo.net;
    local node = net.node;
    if (!net.started)
        return;
    if (!net.over && net.child_gone)
        DemoNetMatchOver();   // the other player left: lockstep cannot go on
    if (!net.over) {
        while (!net.over && node.SyncInput())
            DemoNetStep(node.device);
        return;
    }
    // Still exchanging (without stepping), so that the client gets every frame it needs.
    for (local i = 0; i < 6; i++)
        node.SyncInput();
    if (node.table_child[0].over == true || net.child_gone)
        DemoNetLingerAndExit();
}

function DemoNetUpdateClient() {
    local net = ::demo.net;
    local node = net.node;
    DemoNetRetry();
    if (net.linked && !net.ready_sent && net.spectators < net.watchers && net.watchers_missing == 0 &&
        ++net.watch_waited >= ::demo.scene.net.watch_wait) {
        // A spectator that cannot reach this client (one the server would send on to an address
        // that does not lead here) never comes: the players do not wait for it for ever.
        net.watchers_missing = net.watchers - net.spectators;
        libact.Echo("network play: " + net.watchers_missing + " of " + net.watchers + " spectators did not arrive in " +
                    net.watch_waited + " updates; the match starts without them (with --log the network lines" +
                    " say why)\n");
        ::DemoWriteStatus();
    }
    if (net.linked && !net.ready_sent && (net.spectators >= net.watchers || net.watchers_missing > 0)) {
        net.ready_sent = true;
        node.table_this.ready = true;
        node.SendToParentAsync({ready = true}, function(acknowledged) {
            local net = ::demo.net;
            if (acknowledged) {
                net.ready_acked = true;
                net.started = true;
            } else {
                net.ready_sent = false;   // announce again
            }
        });
    }
    if (!net.started)
        return;
    if (!net.over && net.parent_gone)
        DemoNetMatchOver();
    if (!net.over) {
        while (!net.over && node.SyncInput())
            DemoNetStep(node.device);
        return;
    }
    // Still exchanging (without stepping) until the server is through: it then holds every frame
    // of ours, and the spectators may have the rest.
    if (!(node.table_parent.over == true || net.parent_gone)) {
        for (local i = 0; i < 6; i++)
            node.SyncInput();
        return;
    }
    if (!net.stream_done) {
        net.stream_done = true;
        node.EndStreaming();
    }
    if (net.spectators == 0 || DemoNetChildOver())
        DemoNetLingerAndExit();
}

function DemoNetChildOver() {
    local net = ::demo.net;
    return net.node.table_child[0].over == true || net.child_gone;
}

function DemoNetUpdateSpectator() {
    local net = ::demo.net;
    local node = net.node;
    DemoNetRetry();
    if (!net.over) {
        local stepped = 0;
        while ((net.steps <= 0 || ::demo.frame < net.steps) && node.StreamingPlay()) {
            DemoNetStep(node.device);
            stepped++;
        }
        // Frames held when the stream ended still play: the match is over once they are played.
        if (net.stream_done && (stepped == 0 || (net.steps > 0 && ::demo.frame >= net.steps)))
            DemoNetMatchOver();
        return;
    }
    DemoNetLingerAndExit();
}

function DemoNetUpdate() {
    local demo = ::demo;
    local net = demo.net;
    if (::DemoHandleKeys())
        return;
    if (demo.updates == 1)
        ::DemoWriteStatus();   // running: requests are answered from now on
    net.local_input.Update();
    if (::DemoKeyPressed(demo.scene.net.emote_key))
        DemoNetEmote();
    if (net.role == "server")
        DemoNetUpdateServer();
    else if (net.role == "client")
        DemoNetUpdateClient();
    else
        DemoNetUpdateSpectator();
    DemoNetShowOther();
}

if (::demo.net != null) {
    if (::demo.net.role == "server")
        DemoNetStartServer();
    else
        DemoNetStartClient();
}
