-- String-keyed table churn: a registry of named objects with slots added and deleted as
-- objects come and go, looked up by name, and per-object property tables filled and read
-- through keys held in variables.
local names = {}
for i = 0, 511 do names[i + 1] = "obj" .. i end
local props = { "pos", "vel", "hp", "state", "owner", "timer" }
local registry = {}
local hits, total = 0, 0
for round = 0, 1199 do
    for i = round & 1, 511, 2 do
        local t = {}
        for j, p in ipairs(props) do t[p] = i + j - 1 end
        registry[names[i + 1]] = t
    end
    for i = 0, 511 do
        local name = names[i + 1]
        if registry[name] ~= nil then
            local t = registry[name]
            t.hp = t.hp + t.timer
            total = (total + t["pos"] + t[props[round % 6 + 1]]) & 0xFFFFFFF
            hits = hits + 1
        end
    end
    for i = (round + 1) & 1, 511, 2 do
        if registry[names[i + 1]] ~= nil then registry[names[i + 1]] = nil end
    end
end
print("churn " .. hits .. " " .. total)
