// what a game script tends to do: tables of state, strings built for display, bytes saved
class Save {
    data = null;
    constructor() { data = blob(0); }
    function put(name, value) {
        data.writen(name.len(), 'b');
        foreach (ch in name) data.writen(ch, 'c');
        data.writen(value, 'i');
    }
    function load() {
        local out = {};
        data.seek(0);
        while (!data.eos()) {
            local n = data.readn('b'), name = "";
            for (local i = 0; i < n; i++) name += format("%c", data.readn('c'));
            out[name] <- data.readn('i');
        }
        return out;
    }
}
local save = Save();
foreach (k, v in {hp = 100, level = 3, gold = 1234}) save.put(k, v);
local state = save.load();
local line = "";
foreach (k, v in state) line += format("%-6s:%5d ", k, v);
local words = split(line, " :");
local num = regexp(@"^\d+$");
local total = 0;
foreach (w in words) if (num.match(w)) total += w.tointeger();
print(line + format("%08.3f", sqrt(total.tofloat())));
