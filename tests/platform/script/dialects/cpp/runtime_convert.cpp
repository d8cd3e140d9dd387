// Converts non-numeric text between two messages, so the conversion fails while running.
string s;
int n;
{
  s = "abc";
  ShowMessage("before");
  n = StrToInt(s);
  ShowMessage("after");
}
