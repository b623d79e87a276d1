-- Arrays: append, sort with a comparator, iterate by index and with foreach, pop.
local seed = 12345
local a = {}
for i = 0, 199999 do
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    a[#a + 1] = seed % 100000
end
table.sort(a, function(x, y) return x < y end)
local sum = 0
for _, v in ipairs(a) do sum = (sum + v) & 0xFFFFFFF end
local n = #a
local odd = 0
for r = 0, 14 do
    for i = 1, n do
        if a[i] & 1 ~= 0 then odd = odd + 1 end
    end
end
local b = {}
for i = 1, n do b[#b + 1] = a[i] * 2 end
while #b > n // 2 do table.remove(b) end
print("arrays " .. a[1] .. " " .. a[n] .. " " .. sum .. " " .. odd .. " " .. #b)
