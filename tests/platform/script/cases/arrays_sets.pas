// arrays, variant arrays, sets and enumerations
type
  TColorKind = (ckRed, ckGreen, ckBlue);
  TRow = array[1..3] of Integer;
var
  a: array[0..4] of Integer;
  m: array[1..2, 1..3] of string;
  r: TRow;
  d: array of Variant;
  va: Variant;
  i, j, total: Integer;
  k: TColorKind;
  flags: Integer;
  line: string;
begin
  for i := 0 to 4 do a[i] := i * 10;
  total := 0;
  for i := Low(a) to High(a) do total := total + a[i];
  ShowMessage('total ' + IntToStr(total) + ' len ' + IntToStr(Length(a)));
  for i := 1 to 2 do
    for j := 1 to 3 do
      m[i, j] := IntToStr(i) + IntToStr(j);
  ShowMessage(m[2, 3] + ' ' + m[1][2]);
  r[2] := 7;
  ShowMessage(IntToStr(r[1]) + IntToStr(r[2]));
  SetLength(d, 3);
  d[0] := 'x'; d[2] := 5;
  ShowMessage(IntToStr(Length(d)) + ' ' + d[0] + ' ' + VarToStr(d[2]));
  va := VarArrayCreate([0, 2], varVariant);
  va[1] := 'mid';
  ShowMessage(va[1] + ' ' + IntToStr(VarArrayHighBound(va, 1)));
  va := VarArrayOf([1, 'two', 3.5]);
  line := '';
  for i := 0 to VarArrayHighBound(va, 1) do line := line + VarToStr(va[i]) + ';';
  ShowMessage(line);
  k := ckBlue;
  ShowMessage(IntToStr(Ord(k)) + ' ' + IntToStr(Ord(ckGreen)));
  if k in [ckGreen, ckBlue] then ShowMessage('k in set');
  if not (5 in [1..4, 6]) then ShowMessage('5 not in set');
  if 'q' in ['a'..'z'] then ShowMessage('letter');
  flags := 0;
  Include(flags, 3);
  Include(flags, 0);
  ShowMessage(IntToStr(flags));
  Exclude(flags, 3);
  ShowMessage(IntToStr(flags));
  ShowMessage(StringReplace('a-b-c', '-', '+', [rfReplaceAll]) + ' ' + StringReplace('a-b-c', '-', '+', []));
  a[5] := 1;
end.
