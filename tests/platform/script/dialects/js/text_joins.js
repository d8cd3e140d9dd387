// "+" after a text: numbers written as JavaScript writes them, Booleans and Null by the
// operator's rules, operands left to right
var log = "", s;
function F(x) { log = log + "<" + x + ">"; return x; }
ShowMessage("n" + 1 + 2 + " " + (1 + 2 + "n"));
ShowMessage("v" + 1.5 + ";" + 1e21 + ";" + (0.1 + 0.2) + ";" + (-0));
ShowMessage("b" + true + F(3) + F("x") + false);
ShowMessage(log);
s = "p";
s = s + F(1) + "q" + F(2.25);
ShowMessage(s + " " + log);
