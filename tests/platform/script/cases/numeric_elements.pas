// arithmetic on array elements and variables assigned to number variables: every kind
// of element, index and operator gives what the general rules give, an error inside
// the expression leaves the target as it was, and arrays stay values (a copy never
// sees a write through the other)
var
  a: array[0..3] of Integer;
  outer: Double;
  m: array[1..2, 1..3] of Double;
  va, vb, w: Variant;
  x: Double;
  n, i, j: Integer;
  v: Variant;
// a routine's own array and one of the routine around it, read by a nested routine
function Nested(k: Integer): Double;
var
  own: array[1..3] of Double;
  j: Integer;

  function Inner(m: Integer): Double;
  var
    t: Double;
  begin
    t := 0;
    for j := 1 to 3 do t := t + own[j] * m - k;
    Result := t;
  end;

begin
  for j := 1 to 3 do own[j] := j / 2;
  Result := Inner(10);
end;

begin
  ShowMessage('nested routine ' + FloatToStr(Nested(1)));
  for i := 0 to 3 do a[i] := i + 1;
  for i := 1 to 2 do for j := 1 to 3 do m[i, j] := i * 10 + j / 4;
  x := 0;
  for i := 1 to 2 do for j := 1 to 3 do x := x + m[i, j] * a[j];
  ShowMessage('sum ' + FloatToStr(x));
  // integers that overflow become reals in an untyped variable
  va := VarArrayOf([2000000000, 2000000000, 'ab', 'cd', Null, 5]);
  v := va[0] + va[1];
  ShowMessage('overflow ' + VarToStr(v) + ' ' + IntToStr(VarType(v)));
  // texts join, an empty element counts as 0, Null spreads
  v := va[2] + va[3];
  ShowMessage('texts ' + v);
  w := VarArrayCreate([0, 1], varVariant);
  v := w[0] + 7;
  ShowMessage('empty ' + VarToStr(v));
  v := va[4] + 1;
  if VarIsNull(v) then ShowMessage('null stays null');
  // a real index is rounded, as everywhere else
  v := 2.6;
  n := a[v] * 10;
  ShowMessage('real index ' + IntToStr(n));
  // an element as an index
  n := a[a[0]] + a[a[a[0]]];
  ShowMessage('nested ' + IntToStr(n));
  // a real into an Integer variable is rounded (ties to even)
  n := m[1, 2] * 5;
  ShowMessage('rounded ' + IntToStr(n));
  // integer operators on elements
  n := a[3] div a[1] + a[3] mod a[2];
  ShowMessage('div mod ' + IntToStr(n));
  // errors leave the target untouched
  n := 42;
  try
    n := a[1] + a[4];
  except
    on E: Exception do ShowMessage('range: ' + E.Message + ' n=' + IntToStr(n));
  end;
  try
    n := a[1] div (a[0] - 1);
  except
    on E: Exception do ShowMessage('zero: ' + E.ClassName + ' n=' + IntToStr(n));
  end;
  try
    n := a[StrToInt('x')] + 1;
  except
    on E: Exception do ShowMessage('index: ' + E.ClassName + ' n=' + IntToStr(n));
  end;
  x := 1.5;
  try
    x := x + m[3, 1];
  except
    on E: Exception do ShowMessage('2d range: ' + E.Message + ' x=' + FloatToStr(x));
  end;
  try
    x := x + va[2];
  except
    on E: Exception do ShowMessage('text: ' + E.ClassName + ' x=' + FloatToStr(x));
  end;
  // copies of arrays are values
  vb := va;
  vb[5] := 100;
  v := va[5] + vb[5];
  ShowMessage('copy ' + VarToStr(v) + ' ' + VarToStr(va[5]));
  va[5] := va[5] + 1;
  ShowMessage('after ' + VarToStr(va[5]) + ' ' + VarToStr(vb[5]));
  // one index into a two-dimensional array is refused as before
  w := VarArrayCreate([0, 1, 0, 1], varVariant);
  w[1, 1] := 3;
  v := w[1, 1] * 2;
  ShowMessage('2d ' + VarToStr(v));
  v := w[1] + 1;
end.
