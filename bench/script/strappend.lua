-- Growing a long string one piece at a time: 20000 appends to a 20 KB string.
local s = ""
for i = 1, 2000 do s = s .. "0123456789" end
for i = 1, 20000 do s = s .. "x" end
print("strappend " .. #s)
