// optional arguments of the built-ins, a pattern ending in a backslash, getinfos of varargs
print("slice(): " + "abc".slice() + "\n");
print("slice(1): " + "abc".slice(1) + "\n");
print("slice(0, 2): " + "abc".slice(0, 2) + "\n");
print("array slice(): " + [1, 2, 3].slice().len() + "\n");
print("find(b): " + "abcb".find("b") + "\n");
print("slice(0, 1, extra): " + "abc".slice(0, 1, 2) + "\n");
try { "abc".find(); } catch (e) { print("find(): " + e + "\n"); }
try { [1].insert(0); } catch (e) { print("insert(0): " + e + "\n"); }
local re = regexp("\\");
print("lone backslash search: " + (re.search("a\\b") == null ? "no match" : "match") + "\n");
print("lone backslash match: " + re.match("") + "\n");
print("subexpcount: " + re.subexpcount() + "\n");
function join(a) { local s = ""; foreach (i, p in a) s += (i ? " " : "") + p; return s; }
function va(...) {}
function fixed(a, b) {}
function mixed(a, ...) {}
function defaults(a, b = 1) {}
foreach (f in [va, fixed, mixed, defaults]) {
  local i = f.getinfos();
  print(i.name + ": parameters [" + join(i.parameters) + "] varargs " + i.varargs + "\n");
}
