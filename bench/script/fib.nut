// Recursive calls: a global function calling itself.
function fib(n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}
print("fib " + fib(33) + "\n");
