// N-body step: five bodies as class instances, their float fields read and written in tight
// pairwise loops (positions, velocities, masses), then the energy.
class Body {
    x = 0.0; y = 0.0; z = 0.0;
    vx = 0.0; vy = 0.0; vz = 0.0;
    mass = 0.0;
    constructor(px, py, pz, qx, qy, qz, m) {
        x = px; y = py; z = pz;
        vx = qx; vy = qy; vz = qz;
        mass = m;
    }
}

local bodies = [
    Body(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 39.47),
    Body(4.84, -1.16, -0.10, 0.60, 2.81, -0.02, 0.037),
    Body(8.34, 4.12, -0.40, -1.01, 1.82, 0.008, 0.011),
    Body(12.89, -15.11, -0.22, 1.08, 0.86, -0.01, 0.0017),
    Body(15.37, -25.91, 0.17, 0.97, 0.59, -0.03, 0.002)
];

function advance(bodies, dt) {
    local n = bodies.len();
    for (local i = 0; i < n; i++) {
        local bi = bodies[i];
        for (local j = i + 1; j < n; j++) {
            local bj = bodies[j];
            local dx = bi.x - bj.x, dy = bi.y - bj.y, dz = bi.z - bj.z;
            local d2 = dx * dx + dy * dy + dz * dz;
            local mag = dt / (d2 * sqrt(d2));
            local bim = bi.mass * mag, bjm = bj.mass * mag;
            bi.vx -= dx * bjm; bi.vy -= dy * bjm; bi.vz -= dz * bjm;
            bj.vx += dx * bim; bj.vy += dy * bim; bj.vz += dz * bim;
        }
    }
    foreach (b in bodies) {
        b.x += dt * b.vx; b.y += dt * b.vy; b.z += dt * b.vz;
    }
}

function energy(bodies) {
    local e = 0.0, n = bodies.len();
    for (local i = 0; i < n; i++) {
        local bi = bodies[i];
        e += 0.5 * bi.mass * (bi.vx * bi.vx + bi.vy * bi.vy + bi.vz * bi.vz);
        for (local j = i + 1; j < n; j++) {
            local bj = bodies[j];
            local dx = bi.x - bj.x, dy = bi.y - bj.y, dz = bi.z - bj.z;
            e -= bi.mass * bj.mass / sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
    return e;
}

for (local s = 0; s < 150000; s++) advance(bodies, 0.01);
print("nbody " + (energy(bodies) < 0.0 ? "bound" : "free") + "\n");
