-- Closures and generators: closures made in a loop, counters keeping state in outer
-- variables, higher-order helpers, and generators driven by foreach and resume.
function makeAdder(n)
    return function(x) return x + n end
end
function makeCounter()
    local c = 0
    return function()
        c = c + 1
        return c
    end
end
function apply(f, v) return f(v) end

local sum = 0
for i = 0, 399999 do
    local add = makeAdder(i & 255)
    sum = (sum + apply(add, 1)) & 0xFFFFFFF
end
local counters = {}
for i = 0, 9 do counters[#counters + 1] = makeCounter() end
for r = 0, 199999 do
    for _, c in ipairs(counters) do c() end
end
function range(n)
    return coroutine.wrap(function()
        for i = 0, n - 1 do coroutine.yield(i) end
    end)
end
local gsum = 0
for v in range(1000000) do gsum = (gsum + v) & 0xFFFFFFF end
function squares(n)
    return coroutine.wrap(function()
        for i = 0, n - 1 do coroutine.yield(i * i) end
    end)
end
local g = squares(200000)
local qsum = 0
for i = 0, 199999 do qsum = (qsum + g()) & 0xFFFFFFF end
print("closures " .. sum .. " " .. counters[4]() .. " " .. gsum .. " " .. qsum)
