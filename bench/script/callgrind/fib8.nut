// fib.nut's call path at a depth that fits a thread's first page of frames: valgrind cannot follow
// the frames' growth (an mremap of a shared mapping), so instruction counts are taken on this.
function fib(n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}
local s = 0;
for (local k = 0; k < 20000; k++) s += fib(8);
print("fib " + s + "\n");
