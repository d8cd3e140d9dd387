var a, b: TStringList; o, c: TComponent;
begin
  a := TStringList.Create; a.Add('x'); b := TStringList.Create;
  a.Free;
  try b.Assign(a); except ShowMessage(ExceptionMessage); end;
  try b.AddStrings(a); except ShowMessage(ExceptionMessage); end;
  o := TComponent.Create(nil); c := TComponent.Create(o); c.Name := 'c';
  o.Free;
  try c.Name := 'x'; except ShowMessage(ExceptionMessage); end;
  o.Free;
  b.Free;
  raise Exception.CreateFmt('%d of %s', [1, 'y']);
end.
