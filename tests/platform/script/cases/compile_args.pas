procedure P(var x: Integer; y: Integer);
begin
end;

begin
  P(1, 2);
end.
