// texts joined with "+": the operands run left to right, each once; a text shared with a
// variable stays as it was; an operand that is no text is joined by the operator's
// rules (a number after a text that is no number is written out), and an error there
// stops the operands after it
var
  v: Variant;
  log, s, t, u: string;
  i: Integer;

function F(x: Variant): Variant;
begin
  log := log + '<' + VarToStr(x) + '>';
  Result := x;
end;

begin
  v := 5;
  ShowMessage(VarToStr('1' + v + '2'));
  s := 'a' + F('b') + F('c') + IntToStr(3);
  ShowMessage(s + ' ' + log);
  log := '';
  s := 'x' + F('y') + F(v) + F('z');
  ShowMessage(s + ' ' + log);
  log := '';
  v := Null;
  try
    s := 'x' + F('y') + (1 div F(0)) + F('z');
  except
    on E: Exception do ShowMessage(E.ClassName + ' ' + log + ' s=' + s);
  end;
  t := 'abc';
  u := t + 'd' + t + 'e';
  ShowMessage(t + ' ' + u);
  for i := 1 to 3 do
    t := t + (t + '.' + IntToStr(i));
  ShowMessage(t);
  ShowMessage('[' + '' + IntToStr(Length('line ' + IntToStr(12) + ';' + IntToStr(5))) + ']');
end.
