begin
  if 1 = 1 then
    ShowMessage('a')
  else
    ShowMessage('b')
  ShowMessage('c');
end.
