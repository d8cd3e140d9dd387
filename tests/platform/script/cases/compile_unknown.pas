var
  a: Integer;
begin
  a := 1;
  a := a + Undefined;
end.
