' "&" reads both sides as texts: numbers, reals and Booleans in a row of joins
Dim log As String = ""
Dim i As Integer
Function F(x)
  log = log & "<" & x & ">"
  Return x
End Function
i = 7
ShowMessage("line " & i & ";" & (i Mod 4) & ";" & 2.5 & ";" & True)
ShowMessage("a" & F(1) & F("b") & "c" & " " & log)
ShowMessage(1 & 2 + 3)
