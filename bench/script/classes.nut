// Class instances: construction, method calls, member updates and a derived class calling
// its base.
class Vec {
    x = 0;
    y = 0;
    constructor(ax, ay) {
        x = ax;
        y = ay;
    }
    function add(o) { return Vec(x + o.x, y + o.y); }
    function dot(o) { return x * o.x + y * o.y; }
    function scale(k) {
        x = x * k;
        y = y * k;
    }
}

class Account {
    balance = 0;
    ops = 0;
    function deposit(n) {
        balance += n;
        ops++;
    }
    function withdraw(n) {
        if (n > balance) return false;
        balance -= n;
        ops++;
        return true;
    }
}

class Savings extends Account {
    rate = 2;
    function addInterest() {
        deposit(balance * rate / 100);
    }
}

local acc = 0;
for (local i = 0; i < 450000; i++) {
    local a = Vec(i & 15, i & 7);
    local b = Vec(3, 4);
    local c = a.add(b);
    c.scale(2);
    acc = (acc + c.dot(b)) & 0xFFFFFFF;
}
local s = Savings();
for (local i = 0; i < 1500000; i++) {
    s.deposit(i & 63);
    if (!s.withdraw(i & 31)) s.deposit(1);
    if ((i & 1023) == 0) s.addInterest();
    if (s.balance > 1000000) s.balance = 0;
}
print("classes " + acc + " " + s.balance + " " + s.ops + "\n");
