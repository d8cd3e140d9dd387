// variables, constants, operators, strings, control flow
const
  Greeting = 'Привет';
  Limit = 5;
  Half = Limit / 2;
var
  i, sum: Integer;
  s: string;
  f: Double = 1.5;
  b: Boolean;
  v: Variant;
begin
  ShowMessage(Greeting + ', ' + IntToStr(Limit));
  ShowMessage(FloatToStr(Half));
  sum := 0;
  for i := 1 to Limit do
    sum := sum + i * i;
  ShowMessage('sum=' + IntToStr(sum));
  for i := Limit downto 1 do
    s := s + IntToStr(i);
  ShowMessage(s);
  ShowMessage(s[1] + s[5] + ' len ' + IntToStr(Length(s)));
  s[2] := 'x';
  ShowMessage(s);
  i := 0;
  while True do
  begin
    Inc(i);
    if i mod 2 = 0 then Continue;
    if i > 7 then Break;
    v := v + i;
  end;
  ShowMessage('v=' + VarToStr(v) + ' i=' + IntToStr(i));
  repeat
    Dec(i, 3);
  until i < 0;
  ShowMessage('i=' + IntToStr(i));
  b := (f > 1) and not (f > 2) or False;
  if b then ShowMessage('b true') else ShowMessage('b false');
  ShowMessage(IntToStr(17 div 5) + ' ' + IntToStr(17 mod 5) + ' ' + IntToStr(-7 div 2) + ' ' + IntToStr(1 shl 4) + ' ' + IntToStr($FF xor 15));
  case sum of
    0..10: ShowMessage('small');
    55, 56: ShowMessage('fifty-five');
  else
    ShowMessage('other');
  end;
  case 'b' of
    'a': ShowMessage('is a');
    'b', 'c': ShowMessage('is b or c');
  end;
  s := 'it''s ' + #65#66 + '!';
  ShowMessage(s);
  ShowMessage(IntToStr(2147483647 + 1));
  ShowMessage(FloatToStr(7 / 2) + ' ' + FloatToStr(f * 2));
end.
