// Arrays: append, sort with a comparator, iterate by index and with foreach, pop.
local seed = 12345;
local a = [];
for (local i = 0; i < 200000; i++) {
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF;
    a.append(seed % 100000);
}
a.sort(function(x, y) { return x <=> y; });
local sum = 0;
foreach (v in a) sum = (sum + v) & 0xFFFFFFF;
local n = a.len();
local odd = 0;
for (local r = 0; r < 15; r++) {
    for (local i = 0; i < n; i++) {
        if (a[i] & 1) odd++;
    }
}
local b = [];
for (local i = 0; i < n; i++) b.append(a[i] * 2);
while (b.len() > n / 2) b.pop();
print("arrays " + a[0] + " " + a[n - 1] + " " + sum + " " + odd + " " + b.len() + "\n");
