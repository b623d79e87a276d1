-- Coroutines: 2000 threads started and left suspended (one per actor script), resumed a few
-- times each, then 100000 generators made and run to their first yield.
local function actor(id)
    local steps = 0
    while true do
        steps = steps + coroutine.yield(steps + id)
    end
end
local threads = {}
local total = 0
for i = 0, 1999 do
    local t = coroutine.create(actor)
    local _, v = coroutine.resume(t, i)
    total = total + v
    threads[#threads + 1] = t
end
for r = 1, 3 do
    for _, t in ipairs(threads) do
        local _, v = coroutine.resume(t, 1)
        total = (total + v) & 0xFFFFFFF
    end
end
local function counter(n)
    for k = 0, n - 1 do coroutine.yield(k + n) end
end
for i = 0, 99999 do
    local g = coroutine.wrap(counter)
    total = (total + g(i & 7 | 1)) & 0xFFFFFFF
end
print("threads " .. #threads .. " " .. total)
