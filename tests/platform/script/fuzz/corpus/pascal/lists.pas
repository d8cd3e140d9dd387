var sl: TStringList; i: Integer; s: string; a: array[0..9, 0..9] of Double; x: Double;
begin
  sl := TStringList.Create;
  for i := 1 to 2000 do
    sl.Add('line ' + IntToStr(i) + ';' + IntToStr(i mod 7));
  s := '';
  for i := 0 to sl.Count - 1 do
    s := s + sl[i];
  for i := 0 to 99 do a[i div 10, i mod 10] := i / 3;
  x := 0;
  for i := 0 to 99 do x := x + a[i mod 10, i div 10] * 2;
  ShowMessage(IntToStr(Length(s)) + ' ' + FloatToStr(x));
  sl.Free;
  sl.Free;
end.
