// try..except, try..finally, raise, handlers by class
var
  log: string;

procedure Fail(const Msg: string);
begin
  raise Exception.Create(Msg);
end;

function SafeDiv(a, b: Integer): string;
begin
  try
    Result := IntToStr(a div b);
  except
    Result := 'error: ' + ExceptionMessage;
  end;
end;

begin
  try
    try
      log := log + 'a';
      Fail('boom');
      log := log + 'never';
    finally
      log := log + 'f';
    end;
  except
    log := log + '[' + ExceptionMessage + ']';
  end;
  ShowMessage(log);
  ShowMessage(SafeDiv(7, 2) + ' / ' + SafeDiv(1, 0));
  try
    StrToInt('12x');
  except
    on E: EConvertError do ShowMessage('convert: ' + E.Message);
    on E: Exception do ShowMessage('other: ' + E.Message);
  end;
  try
    raise EAbort.Create('stop');
  except
    on E: EConvertError do ShowMessage('wrong handler');
  else
    ShowMessage('else: ' + ExceptionClassName);
  end;
  try
    try
      Fail('inner');
    except
      ShowMessage('caught ' + ExceptionMessage);
      raise;
    end;
  except
    on E: Exception do ShowMessage('re-raised ' + E.Message + ' ' + E.ClassName);
  end;
  try
    Fail('last');
  finally
    ShowMessage('finally runs');
  end;
  ShowMessage('not reached');
end.
