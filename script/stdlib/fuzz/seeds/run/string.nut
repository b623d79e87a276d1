local s = format("%d %5.2f %-8s|%x %o %c %%", 42, 3.14159, "str", 255, 8, 65);
s += format("%99d%.99f%+99.99e%#.99g", -1, 1e30, -2.5, 0.001);
local parts = split("a,b;;c d", ",; ");
foreach (p in parts) s += strip("  " + p + "\t") + lstrip(" x") + rstrip("y ");
local r = regexp(@"(\w+)=(\d*)");
local m = r.search("key=123 other=4", 3);
local caps = r.capture("key=123");
if (caps) foreach (c in caps) s += c.begin + c.end;
r.match("a=1"); r.subexpcount();
r.constructor("^[a-z]+$"); r.match("abc");
for (local n = 0; n < 20; n++) r.constructor("x{" + n + ",}y|(z)");
foreach (p in ["(a*)*b", "((a|b)*)*c", "[^\\s]+", "\\b\\w\\B", "a{2,3}?", ".*$"]) {
    try { regexp(p).search("aaaa bbbb cccc", 0); } catch (e) {}
}
try { regexp("(a"); } catch (e) {}
try { format("%100d", 1); } catch (e) {}
try { format("%d", "x"); } catch (e) {}
try { split("abc", ""); } catch (e) {}
try { regexp.constructor.call(blob(1), "a"); } catch (e) {}
print(typeof r + s.len());
