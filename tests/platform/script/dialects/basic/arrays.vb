' arrays with bounds from zero, variant arrays
Dim a(4) As Integer
Dim m(1, 2) As String
Dim va
Dim i, j, total As Integer
Dim line As String

For i = 0 To 4: a(i) = i * 10: Next
total = 0
For i = Low(a) To High(a)
  total = total + a(i)
Next
ShowMessage("total " & total & " len " & Length(a))
For i = 0 To 1
  For j = 0 To 2
    m(i, j) = IntToStr(i + 1) & (j + 1)
  Next j
Next i
ShowMessage(m(1, 2) & " " & m[0, 1])
va = VarArrayCreate([0, 2], varVariant)
va[1] = "mid"
ShowMessage(va[1] & " " & VarArrayHighBound(va, 1))
va = VarArrayOf([1, "two", 3.5])
line = ""
For i = 0 To VarArrayHighBound(va, 1)
  line = line & VarToStr(va[i]) & ";"
Next
ShowMessage(line)
For i = 10 To 1 Step -3
  line = line & i
Next
ShowMessage(line & " " & i)
ShowMessage(StringReplace("a-b-c", "-", "+", [rfReplaceAll]) + " " + StringReplace("a-b-c", "-", "+", []))
a(5) = 1
