Dim a As Integer
a = 1
a = a + Undefined
