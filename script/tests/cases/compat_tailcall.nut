// `return f(...)` is a tail call: f's frame replaces the caller's
function caller() {
  local s = getstackinfos(2);
  return s == null ? "none" : s.func;
}
function viaTail() { return caller(); }
function viaLocal() { local r = caller(); return r; }
function viaTry() { try { return caller(); } catch (e) { return "error"; } }
function viaSum() { return caller() + ""; }
function chain() { return viaTail(); }
print("tail call: " + viaTail() + "\n");
print("kept frame: " + viaLocal() + "\n");
print("inside try: " + viaTry() + "\n");
print("not last: " + viaSum() + "\n");
print("chain: " + chain() + "\n");
local lambda = @() caller();
print("lambda: " + lambda() + "\n");
function count(n) {
  if (n == 0) return "done";
  return count(n - 1);
}
print("deep tail recursion: " + count(400000) + "\n");
function withDefault(a, b = 5) { return a + b; }
function passOn(a) { return withDefault(a); }
print("defaults: " + passOn(1) + "\n");
function sum(...) { local t = 0; foreach (v in vargv) t += v; return t; }
function spread(a, b) { return sum(a, b, 3); }
print("varargs: " + spread(1, 2) + "\n");
function outerValue() {
  local x = 10;
  local get = function() { return x; };
  return (function(g) { return g() + 1; })(get);
}
print("outer value: " + outerValue() + "\n");
