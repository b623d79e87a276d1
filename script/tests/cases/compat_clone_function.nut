// functions cannot be cloned
function f() { return 1; }
try { local g = clone f; print("closure: copied " + g() + "\n"); } catch (e) { print("closure: " + e + "\n"); }
try { local g = clone @(x) x; print("lambda: copied\n"); } catch (e) { print("lambda: " + e + "\n"); }
try { local g = clone print; print("native: copied\n"); } catch (e) { print("native: " + e + "\n"); }
local bound = f.bindenv({});
try { local g = clone bound; print("bound: copied\n"); } catch (e) { print("bound: " + e + "\n"); }
local t = { a = 1 };
local c = clone t;
c.a = 2;
print("table still clones: " + t.a + " " + c.a + "\n");
