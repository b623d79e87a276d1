// deep nesting compiles; input nested past the compiler's limit is refused with an error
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
try_compile("6000 parentheses", "local r = " + repeat("(", 6000) + "1" + repeat(")", 6000) + ";");
print("script goes on\n");
