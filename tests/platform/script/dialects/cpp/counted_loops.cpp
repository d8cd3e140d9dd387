// counted loops over typed counters: a limit changed inside, a real limit, the largest
// Integer, steps down
int i, n, lim; double r; string s;
{
  n = 0; lim = 5; s = "";
  for (i = 0; i < lim; i++) { s = s + IntToStr(i); if (i == 2) lim = 4; }
  ShowMessage(s + " " + IntToStr(i));
  s = ""; r = 2.5;
  for (i = 0; i < r; i++) s = s + IntToStr(i);
  ShowMessage(s + " " + IntToStr(i));
  s = "";
  for (i = 10; i >= 0; i -= 4) s = s + IntToStr(i) + ",";
  ShowMessage(s + " " + IntToStr(i));
  for (i = 2147483640; i < 2147483647; i++) n++;
  ShowMessage(IntToStr(n) + " " + IntToStr(i));
}
