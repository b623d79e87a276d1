// swap2 swaps the two bytes of a 16-bit value; a thread calling itself raises null; a generator
// that suspends the VM it runs on is an error
print("swap2(0x1234): " + swap2(0x1234) + "\n");
print("swap2(0x0102): " + swap2(0x0102) + "\n");
print("swap2(0x80): " + swap2(0x80) + "\n");
print("swap4(0x01020304): " + swap4(0x01020304) + "\n");
local th;
th = newthread(function() {
  try { th.call(); return "no error"; }
  catch (e) { return "caught " + (e == null ? "null" : e); }
});
print("thread calling itself: " + th.call() + "\n");
function gen() { suspend(1); yield 2; }
try {
  foreach (x in gen()) print("generator gave " + x + "\n");
  print("generator ended\n");
} catch (e) {
  print("generator suspending: " + e + "\n");
}
print("script goes on\n");
