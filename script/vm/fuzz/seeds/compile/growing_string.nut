local s = "";
while (true) s += "local b0 = 0; ";
