// two variables against each other, and a variable given a sum of itself, whatever
// they hold (Booleans count as 1 and 0); recursion whose frames hold texts and objects
var i, j, v, w, n = 3;

function Pair(x, y)
{
  var r;
  if (x < y) r = "lt"; else r = "ge";
  if (x == y) r = r + " eq"; else r = r + " ne";
  if (x >= y) r = r + " ge"; else r = r + " lt";
  return r + " " + (x + y) + " " + (x - y) + " " + (x * y) + " " + (x / y);
}

function Cmp(x, y) { return (x < y) + " " + (x == y) + " " + (x + y); }

function Bump() { v = 100; return 1; }

function Nest(k, t)
{
  var mine = t + k;
  var l = new TStringList;
  l.Add(mine);
  var r;
  if (k > 0) r = Nest(k - 1, mine) + "|" + l[0]; else r = l[0];
  l.Free();
  return r;
}

ShowMessage(Pair(1, 2));
ShowMessage(Pair(2147483647, 1));
ShowMessage(Pair(-2147483648, 1));
ShowMessage(Pair(1.5, 2));
ShowMessage(Pair(true, 1));
ShowMessage(Pair(false, true));
ShowMessage(Cmp("a", "b") + " " + Cmp("b", "b"));
i = 0; j = 0;
for (i = 0; i < n; i++) j = j + i;
ShowMessage(j);
v = 2147483647; w = 1; v = v + w; ShowMessage(v);
v = 0.25; w = true; v = v + w; ShowMessage("" + v);
v = 1; v = v + Bump(); ShowMessage(v);
v = "ab"; w = 1.5; v = v + w; ShowMessage(v);
ShowMessage(Nest(3, "a"));
