-- A game frame: 1000 entities (some of a derived class) updated through method calls every
-- frame for 1000 frames, with bounds checks and a pass collecting the live ones.
local Entity = {}
Entity.__index = Entity
function Entity.new(i)
    local e = { x = (i % 100) * 1.0, y = (i // 100) * 1.0, vx = ((i % 7) - 3) * 0.5,
                vy = ((i % 5) - 2) * 0.5, hp = 100, alive = true }
    return setmetatable(e, Entity)
end
function Entity:isAlive() return self.alive end
function Entity:update(dt)
    self.x = self.x + self.vx * dt
    self.y = self.y + self.vy * dt
    if self.x < 0.0 or self.x > 100.0 then self.vx = -self.vx end
    if self.y < 0.0 or self.y > 100.0 then self.vy = -self.vy end
    self.hp = (self.hp + 1) % 200
    if self.hp == 0 then self.alive = false end
end
function Entity:revive()
    self.alive = true
    self.hp = 50
end

local Player = setmetatable({}, { __index = Entity })
Player.__index = Player
function Player.new(i)
    local p = Entity.new(i)
    p.score = 0
    return setmetatable(p, Player)
end
function Player:update(dt)
    Entity.update(self, dt)
    self.score = self.score + (self.hp & 3)
end

local entities = {}
for i = 0, 999 do entities[#entities + 1] = (i % 10) == 0 and Player.new(i) or Entity.new(i) end
local live = 0
for frame = 0, 1999 do
    for _, e in ipairs(entities) do
        if e:isAlive() then
            e:update(0.016)
        else
            e:revive()
        end
    end
    if (frame & 63) == 0 then
        live = 0
        for _, e in ipairs(entities) do if e.alive then live = live + 1 end end
    end
end
local score = 0
for _, e in ipairs(entities) do
    if getmetatable(e) == Player then score = score + e.score end
end
print("frame " .. live .. " " .. score)
