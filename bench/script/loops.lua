-- Numeric loops: nested integer arithmetic with bit masks, then a float escape-time grid.
local sum = 0
for i = 0, 11999 do
    for j = 0, 999 do
        sum = (sum + i * j + (j ~ i)) & 0xFFFFFFF
    end
end
local count = 0
for y = 0, 299 do
    for x = 0, 399 do
        local cr, ci = x * 0.0075 - 2.0, y * 0.008 - 1.2
        local zr, zi, n = 0.0, 0.0, 0
        while n < 64 and zr * zr + zi * zi < 4.0 do
            local t = zr * zr - zi * zi + cr
            zi = 2.0 * zr * zi + ci
            zr = t
            n = n + 1
        end
        count = count + n
    end
end
print("loops " .. sum .. " " .. (count // 1000))
