// s = s + x on an untyped variable with x a plain read: a number sums, a text appends in
// place (the value held elsewhere stays as it was), numbers after a text join as
// JavaScript writes them, and the variable added to itself doubles
var a = [1, 2.5, "x", true, 1e21], s = 0, t, u, i;
for (i = 0; i <= 1; i++) s = s + a[i];
ShowMessage(s);
s = "n";
t = s;
for (i = 0; i <= 4; i++) s = s + a[i];
ShowMessage(s + " " + t);
u = s;
s = s + s;
ShowMessage(s + " " + u);
s = 1;
s = s + a[2];
s = s + s;
ShowMessage(s);
