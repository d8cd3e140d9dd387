var g = 1;
const t = g + 1;
var a = [3, 1, 2], e = [];
ShowMessage("x" + 1.5 + " " + 1 / 0 + " " + (-1 / 0) + " " + 0 / 0 + " " + t + a[2] + 1e21 + 1e-7);
function F(n) { const c = n + 1; return c; }
try { throw new Exception("boom"); } catch (err) { ShowMessage("caught " + err + F(2)); }
var s = "";
for (var i = 0; i < 100; i++) { s += i / 7; s = s + [i][0]; }
ShowMessage(StringReplace("a-b", "-", "+", [rfReplaceAll]) + Length(s));
