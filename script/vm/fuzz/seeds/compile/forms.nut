enum E { A, B = 3 }
const X = -1;
local g = function() { yield 1; };
switch (x) { case 1: break; default: continue; }
local s = @"verbatim ""q""" + "\x41\n" + 0x1F + 0777 + 1.5e3 + 'c';
