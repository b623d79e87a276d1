// input nested past the compiler's limit is refused with an error; the script goes on
function repeat(s, n) { local r = ""; for (local i = 0; i < n; i++) r += s; return r; }
function try_compile(label, src) {
  try { compilestring(src, "deep")(); print(label + ": compiled and ran\n"); }
  catch (e) { print(label + ": " + e + "\n"); }
}
try_compile("6000 nested operators", "local r = " + repeat("!", 6000) + "1;");
print("script goes on\n");
