// Table-array cycles left to the collector: each table holds an array that holds the table,
// three million of them made before one collection (memory: the peak holds them all).
local sum = 0;
for (local i = 0; i < 3000000; i++) {
    local t = {};
    local a = [t, i];
    t.a <- a;
    sum = (sum + a[1]) & 0xFFFFFFF;
}
collectgarbage();
print("cycles " + sum + "\n");
