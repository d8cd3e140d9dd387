// C-specific forms: ternary, compound assignment, fall-through, escapes, comments
int i, n;
string s;
/* a block
   comment */
int Twice(int x) { return x * 2; }
{
  n = 0;
  // continue still runs the step part, so i rises to 5 while n falls from 10 to 5.
  for (i = 0, n = 10; i < 5; i++, n--) { if (i == 1) continue; }
  ShowMessage(IntToStr(i) + " " + IntToStr(n));
  s = i > 3 ? "big" : "small";
  ShowMessage(s);
  // n goes 7, 21, 20, 5 and ends at 2.
  n = 7; n *= 3; n -= 1; n /= 4; n %= 3;
  ShowMessage(FloatToStr(n));
  // Entry is at case 2, which runs on into case 3; the break there keeps "four" out, giving
  // "two+three".
  switch (2) { case 1: s = "one"; case 2: s = "two"; case 3: s = s + "+three"; break; case 4: s = "four"; }
  ShowMessage(s);
  ShowMessage("tab\there \"quoted\" \\ back" + '\x41');
  i = 0;
  do i++; while (i < 3);
  ShowMessage(IntToStr(i) + " " + IntToStr(Twice(Twice(3))));
  for (;;) { i++; if (i >= 10) break; }
  ShowMessage(IntToStr(i) + " " + IntToStr(!0 == true ? 1 : 0));
}
