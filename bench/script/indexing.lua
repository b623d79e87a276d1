-- Array indexing: a tile grid kept in a flat array, read by computed index (neighbour sums),
-- written back, and a prefix-sum pass over a second array.
local w, h = 200, 100
local grid = {}
for k = 0, w * h - 1 do grid[k + 1] = (k * 7) & 15 end
local next = {}
for k = 1, w * h do next[k] = 0 end
local acc = {}
for k = 1, w do acc[k] = 0 end
for round = 1, 300 do
    for y = 1, h - 2 do
        local row = y * w + 1
        for x = 1, w - 2 do
            local k = row + x
            next[k] = (grid[k - 1] + grid[k + 1] + grid[k - w] + grid[k + w] + grid[k]) & 15
        end
    end
    grid, next = next, grid
    acc[1] = grid[1]
    for x = 2, w do acc[x] = acc[x - 1] + grid[x + w] end
end
local sum = 0
for _, v in ipairs(grid) do sum = sum + v end
print("indexing " .. sum .. " " .. acc[w])
