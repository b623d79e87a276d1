-- Table-array cycles left to the collector: each table holds an array that holds the table,
-- three million of them made before one collection (memory: the peak holds them all).
collectgarbage("stop") -- as in the VM, cycles wait for the explicit collection
local sum = 0
for i = 0, 2999999 do
    local t = {}
    local a = { t, i }
    t.a = a
    sum = (sum + a[2]) & 0xFFFFFFF
end
collectgarbage()
print("cycles " .. sum)
