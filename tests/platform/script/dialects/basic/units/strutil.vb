' a unit imported by uses_unit.vb
Const UnitPrefix = "U:"
Dim Calls As Integer = 100

Function Tagged(s As String) As String
  Calls = Calls + 1
  Return UnitPrefix & s
End Function
