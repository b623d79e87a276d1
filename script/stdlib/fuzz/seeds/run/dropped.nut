// objects the script lets go of while they are in use: generators that clear their own variable
// and then yield, return or raise, a method whose class is dropped before `base`, a thread waiting
// in a generator whose local is cleared before the wake
local g = null, w = null;
local gen = function(n) {
    for (local i = 0; i < n; i++) {
        if (i == 1) { g = null; collectgarbage(); }
        yield i;
    }
};
g = gen(3);
w = g.weakref();
local got = [];
while (w.ref() != null) got.append(resume g);
local r = null;
r = (function() { r = null; collectgarbage(); return "returned"; yield 0; })();
got.append(resume r);
r = (function() { r = null; collectgarbage(); throw "raised"; yield 0; })();
try { resume r; } catch (e) { got.append(e); }
local outer = null;
local inner = function() { outer = null; yield 1; };
outer = (function() { local i = inner(); yield resume i; })();
got.append(resume outer);
local A = class { function f() { return "A"; } };
local B = null;
B = class extends A { function f() { A = null; B = null; collectgarbage(); return base.f() + "B"; } };
got.append(B.f.call({}));
local clear = null;
local t = newthread(function() {
    local h = null;
    clear = function() { h = null; };
    h = (function() { local x = suspend("waiting"); yield x; })();
    return resume h;
});
got.append(t.call());
clear();
collectgarbage();
got.append(t.wakeup("woken"));
local s = "";
foreach (x in got) s += x + " ";
print(s);
