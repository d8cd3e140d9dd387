' subs, functions, parameters, recursion, calls before definitions
Dim g As Integer
Dim t As String

Function Fib(n As Integer) As Integer
  If n < 2 Then
    Fib = n
  Else
    Fib = Fib(n - 1) + Fib(n - 2)
  End If
End Function

Function Fact(n As Integer) As Int64
  If n <= 1 Then
    Return 1
  End If
  Return n * Fact(n - 1)
End Function

Sub Swap(ByRef a As Integer, ByRef b As Integer)
  Dim tmp As Integer = a
  a = b
  b = tmp
End Sub

Function Greet(ByVal Name As String, Optional Times As Integer = 2, Optional Sep As String = "-") As String
  Dim k As Integer
  Greet = ""
  For k = 1 To Times
    If k > 1 Then Greet = Greet + Sep
    Greet = Greet + Name
  Next
End Function

Sub IsEven(n As Integer)
  If n = 0 Then t = t & "even" Else IsOdd(n - 1)
End Sub

Sub IsOdd(n As Integer)
  If n = 0 Then t = t & "odd" Else IsEven(n - 1)
End Sub

Function FirstPositive(a, b, c As Integer) As Integer
  If a > 0 Then Return a
  If b > 0 Then Return b
  If c > 0 Then Return c
  Return -1
End Function

Sub AddToGlobal(n As Integer)
  g = g + n
End Sub

Dim x As Integer = 1, y As Integer = 2
ShowMessage(IntToStr(Fib(20)))
ShowMessage(IntToStr(Fact(20)))
Swap(x, y)
ShowMessage(IntToStr(x) + IntToStr(y))
ShowMessage(Greet("ab"))
ShowMessage(Greet("ab", 3))
ShowMessage(Greet("ab", 3, "+"))
IsEven 7
Call IsEven(4)
ShowMessage t
ShowMessage(FirstPositive(-1, 0, 9) & " " & FirstPositive(-1, -2, -3))
AddToGlobal(5): AddToGlobal(6)
ShowMessage(IntToStr(g))
