// a freed object and a made-up handle raise instead of crashing
var
  sl: TStringList;
  h: Integer;
begin
  sl := TStringList.Create;
  sl.Add('x');
  h := Integer(sl);
  sl.Free;
  try
    sl.Add('y');
  except
    ShowMessage('freed: ' + ExceptionMessage);
  end;
  try
    TStringList(h).Add('z');
  except
    ShowMessage('handle: ' + ExceptionMessage);
  end;
  try
    TStringList(123456789).Add('z');
  except
    ShowMessage('unknown: ' + ExceptionMessage);
  end;
  if Assigned(sl) then ShowMessage('assigned') else ShowMessage('not assigned');
  sl := nil;
  sl.Add('w');
end.
