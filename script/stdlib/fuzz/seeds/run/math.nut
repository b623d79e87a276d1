srand(7);
local t = 0.0;
for (local i = 0; i < 20; i++) t += rand() % 10 + RAND_MAX / 32767;
t += sqrt(2) + sin(PI) + cos(0) + tan(1) + asin(1) + acos(0) + atan(1) + atan2(1, -1);
t += log(10) + log10(100) + exp(1) + pow(2, 10) + floor(-1.5) + ceil(1.2) + fabs(-3.5) + abs(-4);
t += sqrt(-1) + log(0) + pow(0, -1) + abs(-2147483647 - 1);
print(format("%.3f", t));
