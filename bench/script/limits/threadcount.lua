-- Suspended threads made until one fails (out of memory) or 20000 exist; prints the count.
local function actor()
    while true do coroutine.yield(0) end
end
local threads = {}
pcall(function()
    while #threads < 20000 do
        local t = coroutine.create(actor)
        coroutine.resume(t)
        threads[#threads + 1] = t
    end
end)
print("threadcount " .. #threads)
