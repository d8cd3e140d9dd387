var
  s: string;
  n: Integer;
begin
  s := 'abc';
  ShowMessage('before');
  n := StrToInt(s);
  ShowMessage('after');
end.
