var i: Integer; b: Byte; w: Word; c: Cardinal; s: ShortInt;
function Twice(x: Byte): Byte; begin Result := x * 2; end;
begin
  i := 2147483647; i := i + 1; b := 255; Inc(b); w := 0; Dec(w); c := 0; c := c - 1; s := -128; s := s - 1;
  ShowMessage(IntToStr(i) + IntToStr(b) + IntToStr(w) + IntToStr(c) + IntToStr(s) + IntToStr(Twice(200)));
  i := 7 div 2;
  ShowMessage(IntToStr(Byte(300)) + IntToStr(Integer($FFFFFFFF)) + IntToStr(Succ(i)) + Pred('b') + UpCase('q'));
end.
