-- Event dispatch: queued event tables handled through a table of handler functions keyed by
-- the event's type name, with handlers updating a state table.
local state = { hp = 1000, mp = 500, gold = 0, hits = 0, heals = 0 }
local handlers = {
    hit = function(ev)
        state.hp = state.hp - ev.amount
        state.hits = state.hits + 1
    end,
    heal = function(ev)
        state.hp = state.hp + ev.amount
        state.heals = state.heals + 1
    end,
    loot = function(ev) state.gold = state.gold + ev.amount end,
    cast = function(ev) state.mp = (state.mp + ev.amount) % 1000 end
}
local kinds = { "hit", "heal", "loot", "cast", "hit" }
local queue = {}
for round = 0, 99 do
    for i = 0, 9999 do
        queue[#queue + 1] = { type = kinds[i % 5 + 1], amount = (i & 15) + 1, source = i }
    end
    for _, ev in ipairs(queue) do
        local h = handlers[ev.type]
        h(ev)
    end
    queue = {}
    if state.hp < 0 then state.hp = 1000 end
    if state.hp > 100000 then state.hp = 1000 end
end
print("events " .. state.hp .. " " .. state.mp .. " " .. state.gold .. " " .. state.hits .. " " .. state.heals)
