Function Broken() As Integer
  Return 1 +
End Function
