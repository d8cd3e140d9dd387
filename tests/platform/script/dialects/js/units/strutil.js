// a unit imported by uses_unit.js
const UnitPrefix = "U:";
var Calls = 100;

function Tagged(s)
{
  Calls++;
  return UnitPrefix + s;
}
