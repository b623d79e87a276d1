local a = 1; function f(x, y = 2) { return x + y; }
class C extends B { constructor() { base.constructor(); } static s = 1; }
foreach (k, v in {a = 1}) { try { throw k; } catch (e) { print(e); } }
