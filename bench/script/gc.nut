// Collection of instance cycles: pairs of instances that point at each other are dropped and
// collected in rounds while 200000 live instances stay for the collector to walk. The line
// before the result gives the seconds spent inside collectgarbage().
class Node {
    other = null;
    value = 0;
    constructor(v) { value = v; }
}
local live = [];
for (local i = 0; i < 200000; i++) live.append(Node(i));
local sum = 0, spent = 0.0;
for (local r = 0; r < 10; r++) {
    for (local i = 0; i < 100000; i++) {
        local a = Node(i), b = Node(r);
        a.other = b;
        b.other = a;
        sum = (sum + a.value + b.value) & 0xFFFFFFF;
    }
    local t0 = clock();
    collectgarbage();
    spent += clock() - t0;
}
print("collect " + spent + "\n");
print("gc " + sum + " " + live.len() + "\n");
