// A return releases everything its frame holds, whichever path reached it: values written by
// instructions after the return (reached again through a loop or a handler), vargv.
// Calls go through small frames so the callee's registers lie past the caller's.
local w = null;
function run(f, ...) { local a = [this]; a.extend(vargv); local r = f.acall(a); return r; }
function run0(f) { local r = f(); return r; }
function run1(f, a) { local r = f(a); return r; }
function afterInLoop() {
  for (local k = 0; ; k++) {
    if (k == 1) return "back";
    local x = k, y = k, t = {};
    w = t.weakref();
  }
}
print("loop: " + run0(afterInLoop) + " " + (w.ref() == null) + "\n");
function afterInWhile() {
  local k = 0;
  while (true) {
    if (k++ == 2) return k;
    local x = k, y = k, a = [k];
    w = a.weakref();
  }
}
print("while: " + run0(afterInWhile) + " " + (w.ref() == null) + "\n");
function afterInForeach(list) {
  foreach (i, v in list) {
    if (i == 1) return i;
    local x = i, y = i, t = { v = v };
    w = t.weakref();
  }
}
print("foreach: " + run1(afterInForeach, [1, 2, 3]) + " " + (w.ref() == null) + "\n");
function afterCatch() {
  for (local k = 0; k < 3; k++) {
    try {
      if (k == 1) throw "x";
    } catch (e) {
      return e;
    }
    local x = k, y = k, t = {};
    w = t.weakref();
  }
}
print("catch: " + run0(afterCatch) + " " + (w.ref() == null) + "\n");
function many(...) { w = vargv.weakref(); return vargv.len(); }
print("vargv: " + run(many, 1, 2, 3) + " " + (w.ref() == null) + "\n");
function early(x) {
  if (x) return "early";
  local y = x, z = x, t = {};
  w = t.weakref();
  return "late";
}
print("late: " + run1(early, false) + " " + (w.ref() == null) + "\n");
