// arithmetic on array elements inside a routine (its own variables and the outer ones):
// numbers as JavaScript computes them, texts and Booleans as the general rules join them,
// an error leaves the target as it was
var g = VarArrayCreate([0, 3], varVariant), t;
g[0] = 7; g[1] = 2; g[2] = "x"; g[3] = true;
function Work(k) {
  var m = VarArrayCreate([0, 1, 0, 1], varVariant), s = 0, i, j, r;
  for (i = 0; i < 2; i++) for (j = 0; j < 2; j++) m[i][j] = i * 2 + j + k;
  for (i = 0; i < 2; i++) for (j = 0; j < 2; j++) s = s + m[i][j] * g[j];
  r = "" + s;
  s = g[0] / g[1];
  r = r + " " + s;
  s = g[2] + g[0];
  r = r + " " + s;
  s = g[3] + g[1];
  r = r + " " + s;
  s = 5;
  try { s = s + m[2][0]; } catch (e) { r = r + " err s=" + s; }
  return r;
}
ShowMessage(Work(1));
t = g;
t[1] = 10;
ShowMessage("" + (g[1] + t[1]) + " " + g[1]);
