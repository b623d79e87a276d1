// a closure bound to an environment that has died runs with `this` null, even through call()
// scrub() overwrites stack slots, so that no stale temporary keeps the environment alive.
function scrub() { local a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p; return null; }
function who() { return this == null ? "null" : this.name; }
::keep <- null;
function bindKept(f) { local env = { name = "env" }; ::keep = env; local b = f.bindenv(env); return b; }
local env = { name = "env" };
local alive = who.bindenv(env);
print("alive, direct: " + alive() + "\n");
print("alive, call(other): " + alive.call({ name = "other" }) + "\n");
local dead = bindKept(who);
::keep = null;
scrub();
print("dead, direct: " + dead() + "\n");
print("dead, call(other): " + dead.call({ name = "other" }) + "\n");
print("dead, pcall(other): " + dead.pcall({ name = "other" }) + "\n");
print("dead, acall: " + dead.acall([{ name = "other" }]) + "\n");
print("unbound, call(other): " + who.call({ name = "other" }) + "\n");
local nativedead = bindKept(print);
::keep = null;
scrub();
nativedead.call({}, "native still runs\n");
