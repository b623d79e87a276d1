// Names looked up through `this` (calls and reads of globals) find the current slot whichever
// table `this` is and however the table changed since the last lookup from the same code.
function greet() { return "first"; }
function callGreet() { return greet(); }
function readValue() { return value; }
print("global: " + callGreet() + "\n");
greet = function() { return "redefined"; };
print("redefined: " + callGreet() + "\n");
delete greet;
try { callGreet(); } catch (e) { print("deleted: " + e + "\n"); }
::greet <- function() { return "added again"; };
print("added again: " + callGreet() + "\n");
// grow the root table (its nodes move), then shrink what is there
for (local k = 0; k < 300; k++) getroottable()["filler" + k] <- k;
print("after growth: " + callGreet() + "\n");
for (local k = 0; k < 300; k++) delete getroottable()["filler" + k];
print("after deletes: " + callGreet() + "\n");
// the same code with other `this` tables: own slots first, the root table behind them
local a = { greet = function() { return "a's"; }, value = 1 };
local b = { x = 1, y = 2, z = 3, w = 4, greet = function() { return "b's"; }, value = 2 };
local c = { other = 0 };
::value <- "root's";
foreach (t in [a, b, c, a, c, b]) print("this: " + callGreet.call(t) + " " + readValue.call(t) + "\n");
// a key moved inside one table: deleted and added back among new keys
local d = { value = "d1" };
print("d: " + readValue.call(d) + "\n");
delete d.value;
for (local k = 0; k < 20; k++) d["k" + k] <- k;
d.value <- "d2";
print("d moved: " + readValue.call(d) + "\n");
delete d.value;
print("d deleted: " + readValue.call(d) + "\n");
// another root table, then the old one back
local old = getroottable();
local mine = { greet = @() "other root", value = "other value", print = print };
setroottable(mine);
print("other root: " + callGreet.call(c) + " " + readValue.call(c) + "\n");
setroottable(old);
print("root back: " + callGreet.call(c) + " " + readValue.call(c) + "\n");
// a thread with its own root table runs the same code
local th = newthread(function() {
  local r = { greet = @() "thread root", value = "thread value", print = print };
  setroottable(r);
  return callGreet.call({}) + " " + readValue.call({});
});
print("thread: " + th.call() + "\n");
print("main again: " + callGreet() + " " + readValue() + "\n");
// members through instances of classes that lay their members out differently
function getX() { return x; }
function setX(v) { x = v; return x; }
class A { x = "a.x"; y = 0; function get() { return getX.call(this); } }
class B { p = 1; q = 2; r = 3; s = 4; x = "b.x"; function get() { return getX.call(this); } }
class C extends B { t = 5; x2 = 6; }
foreach (o in [A(), B(), C(), A(), C()]) print("member: " + o.get() + " " + o.x + " " + setX.call(o, o.x + "!") + "\n");
