// Tables with string keys: a counter table indexed by computed keys, records made and read
// field by field, and a settings table updated in place.
local keys = [];
local counts = {};
for (local i = 0; i < 64; i++) {
    local k = "key" + i;
    keys.append(k);
    counts[k] <- 0;
}
for (local r = 0; r < 20000; r++) {
    foreach (k in keys) counts[k] = counts[k] + 1;
}
local total = 0;
for (local i = 0; i < 3000000; i++) {
    local rec = { name = "unit", hp = i & 1023, mp = i & 255, level = 3 };
    rec.hp = rec.hp + rec.level;
    total = (total + rec.hp + rec.mp) & 0xFFFFFFF;
}
local cfg = { speed = 1, gravity = 2, friction = 3, bounce = 4 };
for (local i = 0; i < 3000000; i++) {
    cfg.speed = cfg.speed + cfg.gravity - cfg.friction + cfg.bounce;
    if (cfg.speed > 100000) cfg.speed = 0;
}
print("tables " + counts["key7"] + " " + total + " " + cfg.speed + "\n");
