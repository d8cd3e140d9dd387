' variables, constants, operators, strings, control flow
Const Greeting = "Привет"
Const Limit As Integer = 5, Half = Limit / 2
Dim i, sum As Integer
Dim s As String
Dim f As Double = 1.5
Dim b As Boolean
Dim v

ShowMessage(Greeting & ", " & Limit)
ShowMessage(FloatToStr(Half))
sum = 0
For i = 1 To Limit
  sum = sum + i * i
Next
ShowMessage("sum=" + IntToStr(sum))
For i = Limit To 1 Step -1
  s = s & i
Next i
ShowMessage(s)
ShowMessage(s[1] + s[5] + " len " + IntToStr(Length(s)))
s[2] = "x"
ShowMessage(s)
i = 0
Do While True
  i += 1
  If i Mod 2 = 0 Then Continue
  If i > 7 Then Exit Do
  v = v + i
Loop
ShowMessage("v=" & v & " i=" & i)
Do
  i -= 3
Loop Until i < 0
ShowMessage("i=" & i)
b = (f > 1) And Not (f > 2) Or False
If b Then ShowMessage("b true") Else ShowMessage("b false")
ShowMessage((17 \ 5) & " " & (17 Mod 5) & " " & (-7 \ 2) & " " & (&H10) & " " & (&HFF Xor 15))
Select Case sum
  Case 0 To 10
    ShowMessage("small")
  Case 55, 56
    ShowMessage("fifty-five")
  Case Else
    ShowMessage("other")
End Select
Select Case "b"
  Case "a": ShowMessage("is a")
  Case "b", "c": ShowMessage("is b or c")
End Select
s = "it's " + Chr(65) + Chr(66) + "!"
ShowMessage(s)
ShowMessage(IntToStr(2147483647 + 1))
ShowMessage(FloatToStr(7 / 2) + " " + FloatToStr(f * 2))
