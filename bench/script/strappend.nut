// Growing a long string one piece at a time: 20000 appends to a 20 KB string.
local s = "";
for (local i = 0; i < 2000; i++) s += "0123456789";
for (local i = 0; i < 20000; i++) s += "x";
print("strappend " + s.len() + "\n");
