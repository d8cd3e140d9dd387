' returns before the end of a routine: what follows "If ... Then Return" runs only when
' the condition fails; returns inside blocks, loops and Try; routines that end without one
Dim log As String = ""

Function Sign(x As Integer) As String
  If x < 0 Then Return "minus"
  If x = 0 Then
    log = log & "z"
    Return "zero"
  End If
  log = log & "p"
  Dim s As String = "plus"
  Return s & " " & x
End Function

Function FirstOver(limit As Integer) As Integer
  Dim i As Integer
  For i = 1 To 10
    If i * i > limit Then Return i
  Next
  Return -1
End Function

Function NoValue(x As Integer) As Integer
  If x > 0 Then Return x * 2
  log = log & "n"
End Function

Sub Note(x As Boolean)
  If x Then
    log = log & "t"
    Return
  End If
  log = log & "f"
End Sub

Function Guarded(x As Integer) As String
  Try
    If x > 1 Then Return "big"
  Finally
    log = log & "g"
  End Try
  Return "small"
End Function

Function Depth(n As Integer) As Integer
  If n = 0 Then Return 0
  If n < 0 Then Return -Depth(-n)
  Return 1 + Depth(n - 1)
End Function

Function Parse(s As String) As Integer
  If s = "" Then Return 0
  Return StrToInt(s)
End Function

ShowMessage(Sign(-3) & "|" & Sign(0) & "|" & Sign(7))
ShowMessage(FirstOver(20) & " " & FirstOver(200))
ShowMessage(NoValue(4) & " [" & NoValue(-1) & "]")
Note(True)
Note(False)
ShowMessage(Guarded(2) & " " & Guarded(0))
ShowMessage(Depth(5) & " " & Depth(-4))
ShowMessage(Parse("") + Parse("12"))
ShowMessage(log)
ShowMessage(Parse("x"))
