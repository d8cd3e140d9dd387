// counted loops whose limit changes inside, is no Integer, or is the largest Integer;
// steps of more than one, break and continue
var i, n = 0, lim = 5, s = "";
for (i = 0; i < lim; i++) { s = s + i; if (i == 2) lim = 4; }
ShowMessage(s + " " + i);
s = "";
for (i = 0; i < 2.5; i++) s = s + i;
ShowMessage(s + " " + i);
s = "";
for (i = 10; i > 0; i -= 3) s = s + i + ",";
ShowMessage(s + " " + i);
for (i = 2147483640; i <= 2147483647; i++) { n++; if (n > 20) break; }
ShowMessage(n + " " + i);
s = "";
for (i = 0; i != 10; i += 2) { if (i == 4) continue; s = s + i; }
ShowMessage(s + " " + i);
s = "";
for (i = 0; i < 10; i++) { if (i == 3) break; s = s + i; }
ShowMessage(s + " " + i);
for (i = 0; i < 3; i++) lim = "x" + i;
ShowMessage(lim + " " + i);
// every comparison as the loop's test, the counter at, below and above its limit
s = "";
for (i = 5; i >= 2; i--) s = s + i;
for (i = 0; i == 0; i++) s = s + "=" + i;
for (i = 3; i > 3; i--) s = s + "never";
for (i = -2; i <= -1; i++) s = s + ";" + i;
for (i = 7; i != 4; i -= 1) s = s + "," + i;
ShowMessage(s + " " + i);
