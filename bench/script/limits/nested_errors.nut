// An error raised `depth` sorts deep, each comparator run a thousand frames above the one before,
// caught at the bottom, 300 times.
local depth = vargv.len() > 0 ? vargv[0].tointeger() : 20;
function down(n, k) {
    if (n > 0) {
        local r = down(n - 1, k);
        return r;
    }
    if (k == 0) throw "deep";
    local r = 0;
    [1, 2].sort(function(a, b) { r = down(1000, k - 1); return 0; });
    return r;
}
local caught = 0;
for (local i = 0; i < 300; i++) {
    try { down(1000, depth); } catch (e) { caught++; }
}
print(caught + "\n");
