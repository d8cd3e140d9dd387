function Broken: Integer;
begin
  Result := 1 +;
end;
