// number literals: "0x" alone, a leading zero before 8 or 9, a letter right after a number
local sources = [
  ["0x", "return 0x;"],
  ["0x + 5", "return 0x + 5;"],
  ["08", "return 08;"],
  ["09", "return 09;"],
  ["0 then 9 9", "return 099;"],
  ["010 (octal)", "return 010;"],
  ["0x1F", "return 0x1F;"],
  ["0x1G", "return 0x1G;"],
  ["12abc", "return 12abc;"],
];
foreach (s in sources) {
  try { print(s[0] + ": " + compilestring(s[1], "src")() + "\n"); }
  catch (e) { print(s[0] + ": " + e + "\n"); }
}
