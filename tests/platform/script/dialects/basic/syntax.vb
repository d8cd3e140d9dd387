REM Basic forms: line continuation, ElseIf, While..Wend, Exit For, bare calls, comments
Dim i As Integer, s As String
s = "a" & _
    "b"
ShowMessage s
For i = 1 To 10
  If i = 1 Then
    s = "one"
  ElseIf i = 2 Then
    s = s & " two"
  Else If i = 3 Then
    s = s & " three"
  Else
    Exit For
  End If
Next
ShowMessage(s & " " & i) ' stopped at four
i = 0
While i < 3
  i = i + 1
Wend
While i < 5 : i += 1 : End While
If i = 5 Then ShowMessage i & " five" Else ShowMessage i & " other"
ShowMessage "quote "" inside"
Dim sl As New TStringList, other As TStringList
sl.Add "first"
sl.Add "second"
ShowMessage sl.Count & " " & sl[1] & " " & (other Is Nothing)
sl.Free
Dim p, q As Integer, r As String, w
p = 7 / 2
r = 7 / 2
w = 7 / 2
ShowMessage p & " " & r & " " & w
