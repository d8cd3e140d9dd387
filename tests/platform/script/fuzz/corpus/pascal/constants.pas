function F(n: Integer): Integer;
const c = n;
begin
  Result := c;
end;
begin
  ShowMessage(IntToStr(F(3)));
end.
