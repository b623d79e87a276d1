// Event dispatch: queued event tables handled through a table of handler functions keyed by
// the event's type name, with handlers updating a state table.
local state = { hp = 1000, mp = 500, gold = 0, hits = 0, heals = 0 };
local handlers = {
    hit = function(ev) {
        state.hp -= ev.amount;
        state.hits++;
    },
    heal = function(ev) {
        state.hp += ev.amount;
        state.heals++;
    },
    loot = function(ev) { state.gold += ev.amount; },
    cast = function(ev) { state.mp = (state.mp + ev.amount) % 1000; }
};
local kinds = ["hit", "heal", "loot", "cast", "hit"];
local queue = [];
for (local round = 0; round < 100; round++) {
    for (local i = 0; i < 10000; i++) {
        queue.append({ type = kinds[i % 5], amount = (i & 15) + 1, source = i });
    }
    foreach (ev in queue) {
        local h = handlers[ev.type];
        h(ev);
    }
    queue.clear();
    if (state.hp < 0) state.hp = 1000;
    if (state.hp > 100000) state.hp = 1000;
}
print("events " + state.hp + " " + state.mp + " " + state.gold + " " + state.hits + " " + state.heals + "\n");
