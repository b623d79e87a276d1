// A game frame: 1000 entities (some of a derived class) updated through method calls every
// frame for 1000 frames, with bounds checks and a pass collecting the live ones.
class Entity {
    x = 0.0;
    y = 0.0;
    vx = 0.0;
    vy = 0.0;
    hp = 100;
    alive = true;
    constructor(i) {
        x = (i % 100) * 1.0;
        y = (i / 100) * 1.0;
        vx = ((i % 7) - 3) * 0.5;
        vy = ((i % 5) - 2) * 0.5;
    }
    function isAlive() { return alive; }
    function update(dt) {
        x += vx * dt;
        y += vy * dt;
        if (x < 0.0 || x > 100.0) vx = -vx;
        if (y < 0.0 || y > 100.0) vy = -vy;
        hp = (hp + 1) % 200;
        if (hp == 0) alive = false;
    }
    function revive() {
        alive = true;
        hp = 50;
    }
}

class Player extends Entity {
    score = 0;
    function update(dt) {
        base.update(dt);
        score += hp & 3;
    }
}

local entities = [];
for (local i = 0; i < 1000; i++) entities.append((i % 10) == 0 ? Player(i) : Entity(i));
local live = 0;
for (local frame = 0; frame < 2000; frame++) {
    foreach (e in entities) {
        if (e.isAlive())
            e.update(0.016);
        else
            e.revive();
    }
    if ((frame & 63) == 0) {
        live = 0;
        foreach (e in entities) if (e.alive) live++;
    }
}
local score = 0;
foreach (e in entities) if (e instanceof Player) score += e.score;
print("frame " + live + " " + score + "\n");
