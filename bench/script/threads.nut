// Coroutines: 2000 threads started and left suspended (one per actor script), resumed a few
// times each, then 100000 generators made and run to their first yield.
function actor(id) {
    local steps = 0;
    while (true) {
        steps += suspend(steps + id);
    }
}
local threads = [];
local total = 0;
for (local i = 0; i < 2000; i++) {
    local t = newthread(actor);
    total += t.call(i);
    threads.append(t);
}
for (local r = 0; r < 3; r++) {
    foreach (t in threads) total = (total + t.wakeup(1)) & 0xFFFFFFF;
}
function counter(n) {
    for (local k = 0; k < n; k++) yield k + n;
}
for (local i = 0; i < 100000; i++) {
    local g = counter(i & 7 | 1);
    total = (total + resume g) & 0xFFFFFFF;
}
print("threads " + threads.len() + " " + total + "\n");
