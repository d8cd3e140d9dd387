If 1 = 1 Then
  ShowMessage("a")
Else
  ShowMessage("b") ShowMessage("c")
End If
