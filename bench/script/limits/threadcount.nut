// Suspended threads made until one fails (out of memory) or 20000 exist; prints the count.
function actor() {
    while (true) suspend(0);
}
local threads = [];
try {
    while (threads.len() < 20000) {
        local t = newthread(actor);
        t.call();
        threads.append(t);
    }
} catch (e) {
}
print("threadcount " + threads.len() + "\n");
