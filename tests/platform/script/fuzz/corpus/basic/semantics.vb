Option Explicit
Const A = 6, B = A * 7
Dim x, s
x = 2 ^ 10
s = Len("abc") & Mid("abcdef", 2, 3) & Left("abc", 2) & Right("abc", 2) & InStr(2, "hello", "l") & UCase("a") & LCase("B") & CStr(B) & CInt("7")
ShowMessage(s & " " & x & " " & (-2 ^ 2) & " " & (2 ^ 3 ^ 2) & " " & (2 ^ -1))
Dim bb As Byte = 255
bb = bb + 1
Dim i As Integer = 2147483647
i = i + 1
ShowMessage(bb & " " & i & " " & Mid("abc", 0))
