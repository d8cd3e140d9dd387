// a routine's parameter against a constant, whatever the parameter holds
function Probe(n) {
  var line = "";
  if (n < 2) line = line + "lt"; else line = line + "ge";
  if (n == 2) line = line + " eq"; else line = line + " ne";
  return line + " " + (n + 1) + " " + (n - 1) + " " + (n * 2);
}
function Rest(n) { return (n % 3) + " " + (n % -1); }
ShowMessage(Probe(1));
ShowMessage(Probe(2));
ShowMessage(Probe(-7));
ShowMessage(Probe(2147483647));
ShowMessage(Probe(-2147483648));
ShowMessage(Probe(1.5));
ShowMessage(Rest(7) + " " + Rest(-7) + " " + Rest(-2147483648));
