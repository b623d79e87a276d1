// _inherited runs on the new class with the new class's attributes; its errors are dropped
class Base {
  function _inherited(attrs) {
    ::seen <- this;
    ::seenattrs <- attrs;
    ::print("hook: " + typeof this + ", base is Base: " + (this.getbase() == ::Base) + "\n");
  }
}
class Plain extends Base { x = 1 }
print("this is the new class: " + (seen == Plain) + "\n");
print("this is not the base: " + (seen != Base) + "\n");
print("no attributes: " + (seenattrs == null) + "\n");
class Tagged extends Base </ tag = "t1", n = 3 /> { y = 2 }
print("this is Tagged: " + (seen == Tagged) + "\n");
print("attributes: " + seenattrs.tag + " " + seenattrs.n + "\n");
class Faulty {
  function _inherited(attrs) { throw "refused"; }
}
try {
  class Made extends Faulty { z = 3 }
  print("made anyway: " + Made().z + "\n");
} catch (e) {
  print("error: " + e + "\n");
}
class Faulty2 {
  function _inherited(attrs) { local t = {}; return t.missing; }
}
try {
  class Made2 extends Faulty2 { function f() { return "f"; } }
  print("made anyway: " + Made2().f() + "\n");
} catch (e) {
  print("error: " + e + "\n");
}
