// Array indexing: a tile grid kept in a flat array, read by computed index (neighbour sums),
// written back, and a prefix-sum pass over a second array.
local w = 200, h = 100;
local grid = array(w * h, 0);
for (local k = 0; k < w * h; k++) grid[k] = (k * 7) & 15;
local next = array(w * h, 0);
local acc = array(w, 0);
for (local round = 0; round < 300; round++) {
    for (local y = 1; y < h - 1; y++) {
        local row = y * w;
        for (local x = 1; x < w - 1; x++) {
            local k = row + x;
            next[k] = (grid[k - 1] + grid[k + 1] + grid[k - w] + grid[k + w] + grid[k]) & 15;
        }
    }
    local t = grid; grid = next; next = t;
    acc[0] = grid[0];
    for (local x = 1; x < w; x++) acc[x] = acc[x - 1] + grid[x + w];
}
local sum = 0;
foreach (v in grid) sum += v;
print("indexing " + sum + " " + acc[w - 1] + "\n");
