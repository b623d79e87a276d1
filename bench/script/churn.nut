// String-keyed table churn: a registry of named objects with slots added and deleted as
// objects come and go, looked up by name, and per-object property tables filled and read
// through keys held in variables.
local names = [];
for (local i = 0; i < 512; i++) names.append("obj" + i);
local props = ["pos", "vel", "hp", "state", "owner", "timer"];
local registry = {};
local hits = 0, total = 0;
for (local round = 0; round < 1200; round++) {
    for (local i = round & 1; i < 512; i += 2) {
        local t = {};
        foreach (j, p in props) t[p] <- i + j;
        registry[names[i]] <- t;
    }
    for (local i = 0; i < 512; i++) {
        local name = names[i];
        if (name in registry) {
            local t = registry[name];
            t.hp = t.hp + t.timer;
            total = (total + t["pos"] + t[props[round % 6]]) & 0xFFFFFFF;
            hits++;
        }
    }
    for (local i = (round + 1) & 1; i < 512; i += 2) {
        if (names[i] in registry) delete registry[names[i]];
    }
}
print("churn " + hits + " " + total + "\n");
