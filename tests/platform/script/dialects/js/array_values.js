// variant arrays hold values: a copy keeps its elements when the original changes, an
// element takes any kind in turn, two dimensions and bounds other than 0
var a = VarArrayCreate([0, 2], varVariant), b, m, i, j, s;
a[0] = "text"; a[1] = 1.5; a[2] = 7;
b = a;
a[0] = 3; a[1] = "x"; a[2] = a[2] + 0.5;
ShowMessage("" + a[0] + " " + a[1] + " " + a[2]);
ShowMessage(b[0] + " " + b[1] + " " + b[2]);
b[2] = "late";
ShowMessage("" + a[2] + " " + b[2]);
m = VarArrayCreate([-1, 1, 1, 2], varVariant);
for (i = -1; i <= 1; i++) for (j = 1; j <= 2; j++) m[i][j] = i * 10 + j;
s = "";
for (i = -1; i <= 1; i++) for (j = 1; j <= 2; j++) s = s + m[i][j] + ";";
ShowMessage(s);
ShowMessage(m[1][2] * 2 + m[-1][1]);
ShowMessage(m[1][0]);
