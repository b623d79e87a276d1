// array.sort with a script compare function: three sorts of 20000 integers (many equal keys).
local a = [];
local x = 12345;
for (local k = 0; k < 20000; k++) { x = (x * 1103515245 + 12345) & 0x7fffffff; a.append(x % 1000); }
for (local r = 0; r < 3; r++) { local b = clone a; b.sort(function(p, q) { return p <=> q; }); }
print("done\n");
