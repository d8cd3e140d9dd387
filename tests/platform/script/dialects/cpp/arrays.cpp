// arrays, variant arrays, set-like helpers
int a[5];
string m[2][3];
variant d, va;
int i, j, total, flags;
string line;

{
  for (i = 0; i <= 4; i++) a[i] = i * 10;
  total = 0;
  // Low and High take the bounds from the array itself, so the sum is 0 + 10 + 20 + 30 + 40 = 100.
  for (i = Low(a); i <= High(a); i++) total += a[i];
  ShowMessage("total " + IntToStr(total) + " len " + IntToStr(Length(a)));
  for (i = 0; i < 2; i++)
    for (j = 0; j < 3; j++)
      m[i][j] = IntToStr(i + 1) + IntToStr(j + 1);
  // Both index forms reach the same table: m[1][2] is "23" and m[0, 1] is "12".
  ShowMessage(m[1][2] + " " + m[0, 1]);
  va = VarArrayCreate([0, 2], varVariant);
  va[1] = "mid";
  ShowMessage(va[1] + " " + IntToStr(VarArrayHighBound(va, 1)));
  va = VarArrayOf([1, "two", 3.5]);
  line = "";
  for (i = 0; i <= VarArrayHighBound(va, 1); i++) line = line + VarToStr(va[i]) + ";";
  ShowMessage(line);
  flags = 0;
  flags |= 1 << 3;
  flags |= 1;
  ShowMessage(IntToStr(flags));
  // Clears bit 3 alone, so the 9 built above (8 + 1) drops to 1.
  flags &= ~(1 << 3);
  ShowMessage(IntToStr(flags));
  ShowMessage(StringReplace("a-b-c", "-", "+", [rfReplaceAll]) + " " + StringReplace("a-b-c", "-", "+", []));
  a[5] = 1;
}
