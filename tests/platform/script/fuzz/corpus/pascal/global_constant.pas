var g: Integer;
const c = g + 1;
begin
  g := 5;
  ShowMessage(IntToStr(c));
end.
