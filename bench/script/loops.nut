// Numeric loops: nested integer arithmetic with bit masks, then a float escape-time grid.
local sum = 0;
for (local i = 0; i < 12000; i++) {
    for (local j = 0; j < 1000; j++) {
        sum = (sum + i * j + (j ^ i)) & 0xFFFFFFF;
    }
}
local count = 0;
for (local y = 0; y < 300; y++) {
    for (local x = 0; x < 400; x++) {
        local cr = x * 0.0075 - 2.0, ci = y * 0.008 - 1.2;
        local zr = 0.0, zi = 0.0, n = 0;
        while (n < 64 && zr * zr + zi * zi < 4.0) {
            local t = zr * zr - zi * zi + cr;
            zi = 2.0 * zr * zi + ci;
            zr = t;
            n++;
        }
        count += n;
    }
}
print("loops " + sum + " " + (count / 1000) + "\n");
