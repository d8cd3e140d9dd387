' s = s + x on an untyped variable with x a plain read: numbers sum, a text appends in
' place (a copy taken before stays as it was), the variable added to itself doubles
Dim a(3), s, t, i
a(0) = 1
a(1) = 2.5
a(2) = "x"
a(3) = "y"
s = 0
For i = 0 To 1
  s = s + a(i)
Next
ShowMessage(s)
s = "n"
t = s
For i = 2 To 3
  s = s + a(i)
Next
s = s + s
ShowMessage(s & " " & t)
