// returns before the end of a routine: what follows "if (...) return" runs only when the
// condition fails; returns inside blocks, loops and try; routines that end without one
string log = "";

string Sign(int x)
{
  if (x < 0) return "minus";
  if (x == 0) { log = log + "z"; return "zero"; }
  log = log + "p";
  string s = "plus";
  return s + " " + IntToStr(x);
}

int FirstOver(int limit)
{
  int i;
  for (i = 1; i <= 10; i++)
  {
    if (i * i > limit) return i;
  }
  return -1;
}

int NoValue(int x)
{
  if (x > 0) return x * 2;
  log = log + "n";
}

void Note(bool x)
{
  if (x) { log = log + "t"; return; }
  log = log + "f";
}

string Guarded(int x)
{
  try
  {
    if (x > 1) return "big";
  }
  finally
  {
    log = log + "g";
  }
  return "small";
}

int Depth(int n)
{
  if (n == 0) return 0;
  if (n < 0) return -Depth(-n);
  return 1 + Depth(n - 1);
}

int Parse(string s)
{
  if (s == "") return 0;
  return StrToInt(s);
}

{
  ShowMessage(Sign(-3) + "|" + Sign(0) + "|" + Sign(7));
  ShowMessage(IntToStr(FirstOver(20)) + " " + IntToStr(FirstOver(200)));
  ShowMessage(IntToStr(NoValue(4)) + " [" + IntToStr(NoValue(-1)) + "]");
  Note(true); Note(false);
  ShowMessage(Guarded(2) + " " + Guarded(0));
  ShowMessage(IntToStr(Depth(5)) + " " + IntToStr(Depth(-4)));
  ShowMessage(Parse("") + Parse("12"));
  ShowMessage(log);
  ShowMessage(Parse("x"));
}
