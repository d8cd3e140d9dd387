// returns before the end of a routine: what follows "if (...) return" runs only when the
// condition fails; returns inside blocks, loops and try; routines that end without one
var log = "";

function Sign(x)
{
  if (x < 0) return "minus";
  if (x == 0) { log = log + "z"; return "zero"; }
  log = log + "p";
  var s = "plus";
  return s + " " + x;
}

function FirstOver(limit)
{
  for (var i = 1; i <= 10; i++)
  {
    if (i * i > limit) return i;
  }
  return -1;
}

function NoValue(x)
{
  if (x > 0) return x * 2;
  log = log + "n";
}

function Note(x)
{
  if (x) { log = log + "t"; return; }
  log = log + "f";
}

function Guarded(x)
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

function Depth(n)
{
  if (n == 0) return 0;
  if (n < 0) return -Depth(-n);
  return 1 + Depth(n - 1);
}

function Parse(s)
{
  if (s == "") return 0;
  return StrToInt(s);
}

ShowMessage(Sign(-3) + "|" + Sign(0) + "|" + Sign(7));
ShowMessage(FirstOver(20) + " " + FirstOver(200));
ShowMessage(NoValue(4) + " [" + NoValue(-1) + "]");
Note(true); Note(false);
ShowMessage(Guarded(2) + " " + Guarded(0));
ShowMessage(Depth(5) + " " + Depth(-4));
ShowMessage(Parse("") + Parse("12"));
ShowMessage(log);
ShowMessage(Parse("x"));
