// variables, constants, operators, strings, control flow
const string Greeting = "Привет";
const int Limit = 5;
const Half = Limit / 2;
int i, sum;
string s;
double f = 1.5;
bool b;
variant v;

{
  ShowMessage(Greeting + ", " + IntToStr(Limit));
  ShowMessage(FloatToStr(Half));
  sum = 0;
  // 1 + 4 + 9 + 16 + 25 = 55, the value the switch on sum selects below.
  for (i = 1; i <= Limit; i++)
    sum = sum + i * i;
  ShowMessage("sum=" + IntToStr(sum));
  // Nothing assigns s beforehand, so "54321" depends on a declared string starting empty.
  for (i = Limit; i >= 1; i--)
    s = s + IntToStr(i);
  ShowMessage(s);
  // s has five characters, so s[5] is in range only when positions count from 1.
  ShowMessage(s[1] + s[5] + " len " + IntToStr(Length(s)));
  s[2] = "x";
  ShowMessage(s);
  i = 0;
  while (true)
  {
    i++;
    // Even values skip the addition, so v gathers 1 + 3 + 5 + 7 and the loop leaves with i = 9.
    if (i % 2 == 0) continue;
    if (i > 7) break;
    v = v + i;
  }
  ShowMessage("v=" + VarToStr(v) + " i=" + IntToStr(i));
  do
  {
    // The test follows the step, so i goes 9, 6, 3, 0 and ends at -3.
    i -= 3;
  } while (i >= 0);
  ShowMessage("i=" + IntToStr(i));
  b = (f > 1) && !(f > 2) || false;
  if (b) ShowMessage("b true"); else ShowMessage("b false");
  ShowMessage(IntToStr(Trunc(17 / 5)) + " " + IntToStr(17 % 5) + " " + IntToStr(Trunc(-7 / 2)) + " " + IntToStr(1 << 4) + " " + IntToStr(0xFF ^ 15));
  switch (sum)
  {
    // An empty case runs on into the next one, so 55 shares the message of 56.
    case 55:
    case 56: ShowMessage("fifty-five"); break;
    default: ShowMessage("other");
  }
  switch ("b")
  {
    case "a": ShowMessage("is a"); break;
    case "b":
    case "c": ShowMessage("is b or c");
  }
  s = "it's " + Chr(65) + Chr(66) + "!";
  ShowMessage(s);
  ShowMessage(IntToStr(2147483647 + 1));
  ShowMessage(FloatToStr(7 / 2) + " " + FloatToStr(f * 2));
}
