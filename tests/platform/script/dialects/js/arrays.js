// arrays, variant arrays, set-like helpers
var a = VarArrayCreate([0, 4], varVariant);
var va, i, total, flags, line;

for (i = 0; i <= 4; i++) a[i] = i * 10;
total = 0;
for (i = VarArrayLowBound(a, 1); i <= VarArrayHighBound(a, 1); i++) total += a[i];
ShowMessage("total " + IntToStr(total) + " len " + IntToStr(VarArrayHighBound(a, 1) + 1));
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
flags &= ~(1 << 3);
ShowMessage(IntToStr(flags));
ShowMessage(StringReplace("a-b-c", "-", "+", [rfReplaceAll]) + " " + StringReplace("a-b-c", "-", "+", []));
a[5] = 1;
