local b = blob(4);
b.writen(0x04030201, 'i'); b.writen(1.5, 'f'); b.writen(-2, 's'); b.writen(255, 'c');
b.seek(0); local i = b.readn('i'); local f = b.readn('f'); b.seek(-1, 'e'); b.seek(2, 'c');
b.swap2(); b.swap4(); b.resize(64); b.resize(3);
b[0] = 7; local x = b[1] + b.len() + b.tell() + (b.eos() ? 1 : 0);
foreach (k, v in b) x += k * v;
b.writeblob(b); b.writeblob(clone b);
b.seek(0); local r = b.readblob(b.len());
for (local n = 0; n < 50; n++) b.constructor(n * 16);
b.constructor(); b.writen(9, 'b');
local c = clone b; c.resize(c.len() * 2);
class MyBlob extends blob { constructor(n) { base.constructor(n); base.constructor(n + 1); } }
local m = MyBlob(8); m.writen(casti2f(0x3f800000), 'f'); m.seek(0); castf2i(m.readn('f'));
swap2(0x1234); swap4(0x12345678); swapfloat(1.0);
try { blob.constructor.call({}, 4); } catch (e) {}
try { blob.constructor.call(regexp("a"), 4); } catch (e) {}
try { blob(-1); } catch (e) {}
try { b.readn('q'); } catch (e) {}
print(typeof b + (b instanceof blob) + (m instanceof blob));
