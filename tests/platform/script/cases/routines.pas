// procedures, functions, parameters, recursion, nesting
var
  g: Integer;
  t: string;

function Fib(n: Integer): Integer;
begin
  if n < 2 then
    Result := n
  else
    Result := Fib(n - 1) + Fib(n - 2);
end;

function Fact(n: Integer): Int64;
begin
  if n <= 1 then
  begin
    Fact := 1;
    Exit;
  end;
  Fact := n * Fact(n - 1);
end;

procedure Swap(var a, b: Integer);
var
  tmp: Integer;
begin
  tmp := a;
  a := b;
  b := tmp;
end;

function Greet(const Name: string; Times: Integer = 2; Sep: string = '-'): string;
var
  k: Integer;
begin
  Result := '';
  for k := 1 to Times do
  begin
    if k > 1 then Result := Result + Sep;
    Result := Result + Name;
  end;
end;

function Outer(x: Integer): Integer;
var
  base: Integer;

  function Inner(y: Integer): Integer;
  begin
    Inner := base + y;
    base := base + 1;
  end;

begin
  base := 100;
  Result := Inner(x) + Inner(x);
end;

procedure IsOdd(n: Integer); forward;

procedure IsEven(n: Integer);
begin
  if n = 0 then t := t + 'even' else IsOdd(n - 1);
end;

procedure IsOdd(n: Integer);
begin
  if n = 0 then t := t + 'odd' else IsEven(n - 1);
end;

function FirstPositive(a, b, c: Integer): Integer;
begin
  Result := -1;
  if a > 0 then Exit(a);
  if b > 0 then Exit(b);
  if c > 0 then Exit(c);
end;

procedure AddToGlobal(n: Integer);
begin
  g := g + n;
end;

var
  x, y: Integer;
begin
  ShowMessage(IntToStr(Fib(20)));
  ShowMessage(IntToStr(Fact(20)));
  x := 1; y := 2;
  Swap(x, y);
  ShowMessage(IntToStr(x) + IntToStr(y));
  ShowMessage(Greet('ab'));
  ShowMessage(Greet('ab', 3));
  ShowMessage(Greet('ab', 3, '+'));
  ShowMessage(IntToStr(Outer(1)));
  IsEven(7);
  IsEven(4);
  ShowMessage(t);
  ShowMessage(IntToStr(FirstPositive(-1, 0, 9)) + ' ' + IntToStr(FirstPositive(-1, -2, -3)));
  AddToGlobal(5); AddToGlobal(6);
  ShowMessage(IntToStr(g));
end.
