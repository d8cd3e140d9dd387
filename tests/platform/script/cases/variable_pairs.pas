// two variables against each other, and a variable given a sum of itself, whatever
// they hold; recursion whose frames hold texts and objects
var
  i, j, k: Integer;
  d: Double;
  v, w: Variant;
  s: string;

function Pair(x, y: Variant): string;
begin
  if x < y then Result := 'lt' else Result := 'ge';
  if x = y then Result := Result + ' eq' else Result := Result + ' ne';
  if x >= y then Result := Result + ' ge' else Result := Result + ' lt';
  Result := Result + ' ' + VarToStr(x + y) + ' ' + VarToStr(x - y) + ' ' + VarToStr(x * y);
end;

function Typed(x, y: Integer): string;
var
  r: Integer;
begin
  r := x + y;
  Result := IntToStr(r);
  r := x - y;
  Result := Result + ' ' + IntToStr(r) + ' ' + BoolToStr(x < y, True);
end;

function Bump: Integer;
begin
  v := 100;
  Result := 1;
end;

function Nest(n: Integer; t: string): string;
var
  mine: string;
  l: TStringList;
begin
  mine := t + IntToStr(n);
  l := TStringList.Create;
  l.Add(mine);
  if n > 0 then
    Result := Nest(n - 1, mine) + '|' + l[0]
  else
    Result := l[0];
  l.Free;
end;

begin
  ShowMessage(Pair(1, 2));
  ShowMessage(Pair(2147483647, 1));
  ShowMessage(Pair(-2147483648, 1));
  ShowMessage(Pair(3, 3));
  ShowMessage(Pair(1.5, 2));
  ShowMessage(Typed(2147483647, 1));
  ShowMessage(Typed(-2147483648, 1));
  i := 2147483647; j := 1; i := i + j; ShowMessage(IntToStr(i));
  i := -2147483648; i := i - j; ShowMessage(IntToStr(i));
  d := 0.5; k := 2; d := d + k; ShowMessage(FloatToStr(d));
  v := 2147483647; w := 1; v := v + w; ShowMessage(VarToStr(v));
  v := 'ab'; w := 'cd'; v := v + w; ShowMessage(v);
  v := 1; v := v + Bump; ShowMessage(VarToStr(v));
  ShowMessage(Nest(3, 'a'));
  v := 1; w := 'x'; v := v - w;
end.
