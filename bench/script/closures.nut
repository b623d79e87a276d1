// Closures and generators: closures made in a loop, counters keeping state in outer
// variables, higher-order helpers, and generators driven by foreach and resume.
function makeAdder(n) {
    return function(x) { return x + n; };
}
function makeCounter() {
    local c = 0;
    return function() {
        c++;
        return c;
    };
}
function apply(f, v) { return f(v); }

local sum = 0;
for (local i = 0; i < 400000; i++) {
    local add = makeAdder(i & 255);
    sum = (sum + apply(add, 1)) & 0xFFFFFFF;
}
local counters = [];
for (local i = 0; i < 10; i++) counters.append(makeCounter());
for (local r = 0; r < 200000; r++) {
    foreach (c in counters) c();
}
function range(n) {
    for (local i = 0; i < n; i++) yield i;
}
local gsum = 0;
foreach (v in range(1000000)) gsum = (gsum + v) & 0xFFFFFFF;
function squares(n) {
    for (local i = 0; i < n; i++) yield i * i;
}
local g = squares(200000);
local qsum = 0;
for (local i = 0; i < 200000; i++) qsum = (qsum + resume g) & 0xFFFFFFF;
print("closures " + sum + " " + counters[3]() + " " + gsum + " " + qsum + "\n");
