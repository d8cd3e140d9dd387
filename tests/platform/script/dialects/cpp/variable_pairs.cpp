// two variables against each other, and a variable given a sum of itself, whatever
// they hold; recursion whose frames hold texts and objects
int i, j;
double d;
variant v, w;

string Pair(variant x, variant y)
{
  string r;
  if (x < y) r = "lt"; else r = "ge";
  if (x == y) r = r + " eq"; else r = r + " ne";
  if (x >= y) r = r + " ge"; else r = r + " lt";
  return r + " " + VarToStr(x + y) + " " + VarToStr(x - y) + " " + VarToStr(x * y) + " " + VarToStr(x / y);
}

string Typed(int x, int y)
{
  int r = x + y;
  // The sum becomes text before r is reused for the difference.
  string t = IntToStr(r);
  r = x - y;
  return t + " " + IntToStr(r) + " " + IntToStr(x / y) + " " + IntToStr(x % y);
}

// Changes the global v in the middle of v + Bump(): the sum is 2 if the left operand was read
// before the call, 101 if after.
int Bump() { v = 100; return 1; }

string Nest(int n, string t)
{
  string mine = t + IntToStr(n);
  TStringList l = new TStringList;
  l.Add(mine);
  string r;
  // Each frame reads its own list after the deeper call returns, so l must stay alive until then
  // and is freed only afterwards. Nest(3, "a") gives "a3210|a321|a32|a3".
  if (n > 0) r = Nest(n - 1, mine) + "|" + l[0]; else r = l[0];
  l.Free();
  return r;
}

{
  ShowMessage(Pair(1, 2));
  ShowMessage(Pair(7, -2));
  ShowMessage(Pair(2147483647, 1));
  ShowMessage(Pair(3, 3));
  ShowMessage(Typed(2147483647, 1));
  ShowMessage(Typed(-7, 2));
  // i takes a sum of itself that passes the largest 32-bit value by one.
  i = 2147483647; j = 1; i = i + j; ShowMessage(IntToStr(i));
  i = 5; j = 7; i -= j; ShowMessage(IntToStr(i));
  d = 0.5; j = 2; d = d + j; ShowMessage(FloatToStr(d));
  v = 1; v = v + Bump(); ShowMessage(VarToStr(v));
  v = "ab"; w = "cd"; v = v + w; ShowMessage(v);
  ShowMessage(Nest(3, "a"));
  // The divisor is zero, so this stands after all the other output.
  i = 1; j = 0; ShowMessage(IntToStr(i / j));
}
