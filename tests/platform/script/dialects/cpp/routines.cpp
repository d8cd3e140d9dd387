// functions, parameters, recursion, calls before definitions
int g;
string t;

int Fib(int n)
{
  if (n < 2)
    return n;
  return Fib(n - 1) + Fib(n - 2);
}

long Fact(int n)
{
  if (n <= 1)
    return 1;
  // Fact(20) is 2432902008176640000, too large for 32 bits but within signed 64 bits.
  return n * Fact(n - 1);
}

void Swap(int &a, int &b)
{
  // tmp keeps the old a, which the next line overwrites; both parameters are references, so the
  // caller's 1 and 2 change places.
  int tmp = a;
  a = b;
  b = tmp;
}

string Greet(const string Name, int Times = 2, string Sep = "-")
{
  string r = "";
  for (int k = 1; k <= Times; k++)
  {
    // The separator goes before each copy except the first, as in "ab+ab+ab".
    if (k > 1) r = r + Sep;
    r += Name;
  }
  return r;
}

void IsEven(int n)
{
  // IsOdd is defined further down. The two call each other until n is 0: IsEven(7) ends in
  // IsOdd(0) and adds "odd", then IsEven(4) adds "even".
  if (n == 0) t = t + "even"; else IsOdd(n - 1);
}

void IsOdd(int n)
{
  if (n == 0) t = t + "odd"; else IsEven(n - 1);
}

int FirstPositive(int a, int b, int c)
{
  if (a > 0) return a;
  if (b > 0) return b;
  if (c > 0) return c;
  return -1;
}

void AddToGlobal(int n)
{
  g += n;
}

int x, y;
{
  ShowMessage(IntToStr(Fib(20)));
  ShowMessage(IntToStr(Fact(20)));
  x = 1; y = 2;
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
}
