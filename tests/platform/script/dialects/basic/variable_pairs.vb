' two variables against each other, and a variable given a sum of itself, whatever
' they hold; recursion whose frames hold texts and objects
Dim i, j As Integer
Dim d As Double
Dim v, w

Function Pair(x, y)
  Dim r As String
  If x < y Then r = "lt" Else r = "ge"
  If x = y Then r = r & " eq" Else r = r & " ne"
  If x >= y Then r = r & " ge" Else r = r & " lt"
  Return r & " " & (x + y) & " " & (x - y) & " " & (x * y) & " " & (x \ y)
End Function

Function Typed(x As Integer, y As Integer)
  Dim r As Integer = x + y
  Dim t As String = r
  r = x - y
  Return t & " " & r
End Function

Function Bump()
  v = 100
  Return 1
End Function

Function Nest(n As Integer, t As String)
  Dim mine As String = t & n
  Dim l As TStringList = New TStringList
  l.Add(mine)
  Dim r As String
  If n > 0 Then r = Nest(n - 1, mine) & "|" & l[0] Else r = l[0]
  l.Free
  Return r
End Function

ShowMessage(Pair(1, 2))
ShowMessage(Pair(7, -2))
ShowMessage(Pair(2147483647, 1))
ShowMessage(Typed(2147483647, 1))
i = 2147483647
j = 1
i = i + j
ShowMessage(i)
d = 0.5
j = 2
d = d + j
ShowMessage(d)
v = 1
v = v + Bump()
ShowMessage(v)
ShowMessage(Nest(3, "a"))
v = 1
w = 0
ShowMessage(v \ w)
