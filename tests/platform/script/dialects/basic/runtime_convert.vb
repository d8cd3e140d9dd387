Dim s As String = "abc", n As Integer
ShowMessage("before")
n = StrToInt(s)
ShowMessage("after")
