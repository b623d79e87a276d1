// foreach over a table walks the table even when its delegate has _nexti; instances use _nexti
local calls = 0;
local d = { _nexti = function(prev) { calls++; return prev == null ? "a" : null; } };
local t = { x = 1 }.setdelegate(d);
local s = "";
foreach (k, v in t) s += k + "=" + v + " ";
print("table: " + s + "calls " + calls + "\n");
class Pair {
  a = 1; b = 2;
  function _nexti(prev) {
    if (prev == null) return "a";
    if (prev == "a") return "b";
    return null;
  }
}
s = "";
foreach (k, v in Pair()) s += k + "=" + v + " ";
print("instance: " + s + "\n");
class Broken {
  function _nexti(prev) { return prev == null ? "missing" : null; }
}
try {
  foreach (k, v in Broken()) print("got " + k + "\n");
} catch (e) {
  print("invalid key: " + e + "\n");
}
class None {}
try {
  foreach (k, v in None()) print("got " + k + "\n");
} catch (e) {
  print("no _nexti: " + e + "\n");
}
