// a unit included by uses_unit.cpp
const string UnitPrefix = "U:";
int Calls;

string Tagged(string s)
{
  Calls++;
  return UnitPrefix + s;
}

{
  Calls = 100;
}
