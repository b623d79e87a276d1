-- Strings: concatenation of numbers and text, format, slicing and searching, and a log line
-- built piece by piece.
local total = 0
for i = 0, 299999 do
    local s = "item" .. i .. ":" .. (i * 3)
    local f = string.format("%s=%d (%5.2f) [%04x]", "name", i, i * 0.5, i & 0xFFFF)
    total = (total + #s + #f) & 0xFFFFFFF
end
local found = 0
for i = 0, 149999 do
    local line = "player" .. (i & 127) .. ".score"
    local dot = string.find(line, ".", 1, true) - 1
    local head = string.sub(line, 1, dot)
    if head == "player7" then found = found + 1 end
    found = found + #string.sub(line, dot + 2)
end
local log = ""
for i = 0, 2999 do
    log = log .. "e" .. (i % 10)
    if #log > 200 then log = string.sub(log, 101) end
end
print("strings " .. total .. " " .. found .. " " .. #log)
