// Script input that mixes truncating division of negative values, increments at a type's upper
// limit, variant arrays and object lifetime.
int g = 1;
int F(int n) { const int c = n * 2; return c / 3; }
variant a = [3, 1, 2];
{
  const int t = g + 1;
  int c = 7 / 2, d = -7 / 2;
  long l = 2147483647;
  Byte b = 255;
  l++; b++;
  ShowMessage(IntToStr(F(4)) + IntToStr(t) + IntToStr(c) + IntToStr(d) + IntToStr(l) + IntToStr(b) + IntToStr(a[1]));
  TStringList sl = new TStringList;
  sl.Add("x" + IntToStr(7 % 3));
  delete sl;
  sl.Add("y");
}
