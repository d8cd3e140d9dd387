Sub P(ByRef x As Integer, y As Integer)
End Sub

P(1, 2)
