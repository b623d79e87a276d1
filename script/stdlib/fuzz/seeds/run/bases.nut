// functions stored in several classes: each class with a base binds its own copy, a class
// without one keeps the function as it is, and derived classes inherit the copies
class A { function name() { return "A"; } }
class B { function name() { return "B"; } }
class DA extends A {}
class DB extends B {}
class E {}
local f = function() { return base == null ? "-" : base.name(); };
DA.f <- f; DB.f <- f; E.f <- f;
DB.g <- DA.f; E.h <- DA.f;
DA._tostring <- f; DB._tostring <- f;
class K extends DA { constructor() { base.constructor(); } function k() { return base.f(); } }
DA.constructor <- function() {};
local s = DA().f() + DB().f() + E().f() + DB().g() + E().h() + DA() + DB() + K().k();
s += (DA.f == f) + " " + (E.f == f) + " " + DA.f.bindenv(DB())();
print(s + "\n");
