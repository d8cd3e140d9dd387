// standard classes: string lists, streams, components, with, is/as
var
  sl, other: TStringList;
  st: TMemoryStream;
  ss: TStringStream;
  c, child: TComponent;
  o: TObject;
  i: Integer;
begin
  sl := TStringList.Create;
  try
    sl.Add('banana');
    sl.Add('apple');
    sl.Add('cherry');
    ShowMessage(IntToStr(sl.Count) + ' ' + sl[0] + ' ' + sl.Strings[2]);
    sl.Sort;
    ShowMessage(sl.CommaText);
    sl[1] := 'blueberry';
    ShowMessage(sl.Text);
    ShowMessage(IntToStr(sl.IndexOf('CHERRY')));
    sl.Clear;
    sl.Values['name'] := 'Иван';
    sl.Values['age'] := '30';
    ShowMessage(sl.Values['age'] + ' ' + sl.Names[0] + ' ' + IntToStr(sl.Count));
    with sl do
    begin
      Add('tail');
      ShowMessage(IntToStr(Count) + ' ' + Strings[Count - 1]);
    end;
    sl.Delimiter := ';';
    sl.DelimitedText := 'one;"two words";three';
    ShowMessage(IntToStr(sl.Count) + ' ' + sl[1]);
    other := TStringList.Create;
    other.Assign(sl);
    other.Sorted := True;
    other.Add('alpha');
    ShowMessage(other[0] + ' ' + IntToStr(other.Count));
    other.Free;
  finally
    sl.Free;
  end;
  st := TMemoryStream.Create;
  st.WriteString('hello');
  ShowMessage(IntToStr(st.Size) + ' ' + IntToStr(st.Position));
  st.Position := 1;
  ShowMessage(st.ReadString(3));
  st.Free;
  ss := TStringStream.Create('Текст');
  ss.Position := ss.Size;
  ss.WriteString('!');
  ShowMessage(ss.DataString);
  ss.Free;
  c := TComponent.Create(nil);
  c.Name := 'Root';
  child := TComponent.Create(c);
  child.Name := 'Leaf';
  child.Tag := 42;
  ShowMessage(IntToStr(c.ComponentCount) + ' ' + c.Components[0].Name + ' ' + IntToStr(c.FindComponent('leaf').Tag));
  o := child;
  if o is TComponent then ShowMessage('is component');
  if not (o is TStringList) then ShowMessage('not a list');
  ShowMessage((o as TComponent).Name + ' ' + o.ClassName);
  i := Integer(child);
  ShowMessage(TComponent(i).Name);
  o := TStringList(o);
end.
