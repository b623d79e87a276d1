-- N-body step: five bodies as records, their float fields read and written in tight
-- pairwise loops (positions, velocities, masses), then the energy.
local sqrt = math.sqrt
local function Body(px, py, pz, qx, qy, qz, m)
    return { x = px, y = py, z = pz, vx = qx, vy = qy, vz = qz, mass = m }
end

local bodies = {
    Body(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 39.47),
    Body(4.84, -1.16, -0.10, 0.60, 2.81, -0.02, 0.037),
    Body(8.34, 4.12, -0.40, -1.01, 1.82, 0.008, 0.011),
    Body(12.89, -15.11, -0.22, 1.08, 0.86, -0.01, 0.0017),
    Body(15.37, -25.91, 0.17, 0.97, 0.59, -0.03, 0.002)
}

local function advance(bodies, dt)
    local n = #bodies
    for i = 1, n do
        local bi = bodies[i]
        for j = i + 1, n do
            local bj = bodies[j]
            local dx, dy, dz = bi.x - bj.x, bi.y - bj.y, bi.z - bj.z
            local d2 = dx * dx + dy * dy + dz * dz
            local mag = dt / (d2 * sqrt(d2))
            local bim, bjm = bi.mass * mag, bj.mass * mag
            bi.vx = bi.vx - dx * bjm; bi.vy = bi.vy - dy * bjm; bi.vz = bi.vz - dz * bjm
            bj.vx = bj.vx + dx * bim; bj.vy = bj.vy + dy * bim; bj.vz = bj.vz + dz * bim
        end
    end
    for _, b in ipairs(bodies) do
        b.x = b.x + dt * b.vx; b.y = b.y + dt * b.vy; b.z = b.z + dt * b.vz
    end
end

local function energy(bodies)
    local e, n = 0.0, #bodies
    for i = 1, n do
        local bi = bodies[i]
        e = e + 0.5 * bi.mass * (bi.vx * bi.vx + bi.vy * bi.vy + bi.vz * bi.vz)
        for j = i + 1, n do
            local bj = bodies[j]
            local dx, dy, dz = bi.x - bj.x, bi.y - bj.y, bi.z - bj.z
            e = e - bi.mass * bj.mass / sqrt(dx * dx + dy * dy + dz * dz)
        end
    end
    return e
end

for s = 1, 150000 do advance(bodies, 0.01) end
print("nbody " .. (energy(bodies) < 0.0 and "bound" or "free"))
