// deep nesting compiles: 2000 nested parentheses, blocks and ifs
function repeat(s, n) { local r = ""; for (local i = 0; i < n; i++) r += s; return r; }
function try_compile(label, src) {
  try { compilestring(src, "deep")(); print(label + ": compiled and ran\n"); }
  catch (e) { print(label + ": " + e + "\n"); }
}
local n = 2000;
try_compile("2000 parentheses", "local x = 1; local r = " + repeat("(", n) + "x" + repeat(")", n) + "; if (r != 1) throw \"wrong\";");
try_compile("2000 blocks", "local x = 1; " + repeat("{ ", n) + "x++;" + repeat(" }", n));
try_compile("2000 ifs", "local x = 1; " + repeat("if (x) ", n) + "x++;");
try_compile("200 brackets", "local r = " + repeat("[", 200) + "1" + repeat("]", 200) + "; if (r[0][0][0] == null) throw \"wrong\";");
print("script goes on\n");
