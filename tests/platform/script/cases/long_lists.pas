// string lists of thousands of lines: sorted adds, deletes, moves and texts that cross
// the list's inner blocks keep every line in its place
var
  sl, other: TStringList;
  i, bad: Integer;
  joined: string;

function Unsorted(l: TStringList): Integer;
var k: Integer;
begin
  Result := 0;
  for k := 1 to l.Count - 1 do
    if l[k - 1] >= l[k] then Result := Result + 1;
end;

begin
  sl := TStringList.Create;
  other := TStringList.Create;
  sl.Sorted := True;
  for i := 1 to 3000 do
    sl.Add('k' + IntToStr(100000 + (i * 7919) mod 10007));
  ShowMessage(IntToStr(sl.Count) + ' ' + IntToStr(Unsorted(sl)) + ' ' + sl[0] + ' ' + sl[1499] + ' ' + sl[2999]);
  ShowMessage(IntToStr(sl.IndexOf('k' + IntToStr(100000 + (1234 * 7919) mod 10007))) + ' ' + IntToStr(sl.IndexOf('k100003')));
  for i := sl.Count - 1 downto 0 do
    if i mod 3 = 0 then sl.Delete(i);
  ShowMessage(IntToStr(sl.Count) + ' ' + IntToStr(Unsorted(sl)) + ' ' + sl[0] + ' ' + sl[1000] + ' ' + sl[1999]);
  sl.Sorted := False;
  sl.Insert(0, 'first');
  sl.Insert(1000, 'middle');
  sl.Insert(sl.Count, 'last');
  sl.Exchange(1, sl.Count - 2);
  sl.Move(5, 1700);
  sl.Move(1900, 2);
  ShowMessage(IntToStr(sl.Count) + ' ' + sl[0] + ' ' + sl[1] + ' ' + sl[2] + ' ' + sl[999] + ' ' + sl[1000] + ' ' + sl[1700] + ' ' + sl[2001] + ' ' + sl[2002]);
  joined := '';
  for i := 0 to sl.Count - 1 do
    joined := joined + sl[i] + #13#10;
  if joined = sl.Text then ShowMessage('text matches') else ShowMessage('text differs');
  other.Text := sl.Text;
  other.Delete(0);
  other.Sort;
  ShowMessage(IntToStr(other.Count) + ' ' + IntToStr(Unsorted(other)) + ' ' + other[0] + ' ' + other[other.Count - 1]);
  for i := 0 to 599 do
    sl.Delete(0);
  sl[10] := 'changed';
  ShowMessage(IntToStr(sl.Count) + ' ' + sl[0] + ' ' + sl[10] + ' ' + sl[sl.Count - 1]);
  sl.Clear;
  sl.Add('again');
  ShowMessage(IntToStr(sl.Count) + ' ' + sl.Text);
  other.Free;
  sl.Free;
end.
