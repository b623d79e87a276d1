-- Tables with string keys: a counter table indexed by computed keys, records made and read
-- field by field, and a settings table updated in place.
local keys = {}
local counts = {}
for i = 0, 63 do
    local k = "key" .. i
    keys[#keys + 1] = k
    counts[k] = 0
end
for r = 0, 19999 do
    for _, k in ipairs(keys) do counts[k] = counts[k] + 1 end
end
local total = 0
for i = 0, 2999999 do
    local rec = { name = "unit", hp = i & 1023, mp = i & 255, level = 3 }
    rec.hp = rec.hp + rec.level
    total = (total + rec.hp + rec.mp) & 0xFFFFFFF
end
local cfg = { speed = 1, gravity = 2, friction = 3, bounce = 4 }
for i = 0, 2999999 do
    cfg.speed = cfg.speed + cfg.gravity - cfg.friction + cfg.bounce
    if cfg.speed > 100000 then cfg.speed = 0 end
end
print("tables " .. counts["key7"] .. " " .. total .. " " .. cfg.speed)
