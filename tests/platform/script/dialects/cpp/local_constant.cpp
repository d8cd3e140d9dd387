// a routine's parameter against a constant, whatever the parameter holds
string Probe(variant n)
{
  string line = "";
  // The comparison follows the value n holds: 1.5 gives "lt ne", while 2 gives "ge eq".
  if (n < 2) line = line + "lt"; else line = line + "ge";
  if (n == 2) line = line + " eq"; else line = line + " ne";
  return line + " " + VarToStr(n + 1) + " " + VarToStr(n - 1) + " " + VarToStr(n * 2) + " " + VarToStr(n / 2);
}
// For n = 7 the three results are 1, 0 and -7.
string Rest(int n) { return IntToStr(n % 3) + " " + IntToStr(n % -1) + " " + IntToStr(n / -1); }
{
  ShowMessage(Probe(1));
  ShowMessage(Probe(2));
  ShowMessage(Probe(-7));
  // This is the largest 32-bit integer, so n + 1 and n * 2 go past that range.
  ShowMessage(Probe(2147483647));
  ShowMessage(Probe(1.5));
  ShowMessage(Rest(7) + " " + Rest(-7));
}
