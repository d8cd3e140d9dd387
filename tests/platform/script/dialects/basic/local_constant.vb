' a routine's parameter against a constant, whatever the parameter holds
Function Probe(n)
  Dim line As String = ""
  If n < 2 Then line = "lt" Else line = "ge"
  If n = 2 Then line = line & " eq" Else line = line & " ne"
  Return line & " " & (n + 1) & " " & (n - 1) & " " & (n * 2) & " " & (n \ 2) & " " & (n Mod 3)
End Function
ShowMessage(Probe(1))
ShowMessage(Probe(2))
ShowMessage(Probe(-7))
ShowMessage(Probe(2147483647))
ShowMessage(Probe(-2147483648))
