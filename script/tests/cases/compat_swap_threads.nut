// swap2 swaps the two bytes of a 16-bit value; a thread calling itself raises null; a generator
// may suspend the thread it runs on in its own body (the wake goes on inside it), but not through
// a metamethod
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
function gen() { local x = suspend(1); yield x; }
local waiter = newthread(function() {
  foreach (x in gen()) print("generator gave " + x + "\n");
  return "generator ended";
});
print("generator suspended with " + waiter.call() + "\n");
print(waiter.wakeup(2) + "\n");
class Waits { function _add(o) { return suspend(o); } }
function genmm() { yield Waits() + 1; }
try {
  foreach (x in genmm()) print("generator gave " + x + "\n");
  print("generator ended\n");
} catch (e) {
  print("generator suspending in a metamethod: " + e + "\n");
}
print("script goes on\n");
