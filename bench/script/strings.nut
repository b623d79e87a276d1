// Strings: concatenation of numbers and text, format, slicing and searching, and a log line
// built piece by piece.
local total = 0;
for (local i = 0; i < 300000; i++) {
    local s = "item" + i + ":" + (i * 3);
    local f = format("%s=%d (%5.2f) [%04x]", "name", i, i * 0.5, i & 0xFFFF);
    total = (total + s.len() + f.len()) & 0xFFFFFFF;
}
local found = 0;
for (local i = 0; i < 150000; i++) {
    local line = "player" + (i & 127) + ".score";
    local dot = line.find(".");
    local head = line.slice(0, dot);
    if (head == "player7") found++;
    found += line.slice(dot + 1).len();
}
local log = "";
for (local i = 0; i < 3000; i++) {
    log += "e" + (i % 10);
    if (log.len() > 200) log = log.slice(100);
}
print("strings " + total + " " + found + " " + log.len() + "\n");
