// functions, parameters, recursion, calls before definitions
var g = 0;
var t = "";

function Fib(n)
{
  if (n < 2)
    return n;
  return Fib(n - 1) + Fib(n - 2);
}

function Fact(n)
{
  if (n <= 1)
    return 1;
  return n * Fact(n - 1);
}

function Swap(var a, var b)
{
  var tmp = a;
  a = b;
  b = tmp;
}

function Greet(Name, Times = 2, Sep = "-")
{
  var r = "";
  for (var k = 1; k <= Times; k++)
  {
    if (k > 1) r = r + Sep;
    r += Name;
  }
  return r;
}

function IsEven(n)
{
  if (n == 0) t = t + "even"; else IsOdd(n - 1);
}

function IsOdd(n)
{
  if (n == 0) t = t + "odd"; else IsEven(n - 1);
}

function FirstPositive(a, b, c)
{
  if (a > 0) return a;
  if (b > 0) return b;
  if (c > 0) return c;
  return -1;
}

function AddToGlobal(n)
{
  g += n;
}

var x = 1, y = 2;
ShowMessage(IntToStr(Fib(20)));
ShowMessage(IntToStr(Fact(20)));
Swap(x, y);
ShowMessage(IntToStr(x) + IntToStr(y));
ShowMessage(Greet("ab"));
ShowMessage(Greet("ab", 3));
ShowMessage(Greet("ab", 3, "+"));
IsEven(7);
IsEven(4);
ShowMessage(t);
ShowMessage(IntToStr(FirstPositive(-1, 0, 9)) + " " + IntToStr(FirstPositive(-1, -2, -3)));
AddToGlobal(5); AddToGlobal(6);
ShowMessage(IntToStr(g));
