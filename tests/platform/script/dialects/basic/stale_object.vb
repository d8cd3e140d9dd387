' a freed object and a made-up handle raise instead of crashing
Dim sl As TStringList
Dim h As Integer
sl = New TStringList
sl.Add("x")
h = Integer(sl)
sl.Free
Try : sl.Add("y") : Catch : ShowMessage("freed: " & ExceptionMessage) : End Try
Try : TStringList(h).Add("z") : Catch : ShowMessage("handle: " & ExceptionMessage) : End Try
Try : TStringList(123456789).Add("z") : Catch : ShowMessage("unknown: " & ExceptionMessage) : End Try
If Assigned(sl) Then ShowMessage("assigned") Else ShowMessage("not assigned")
sl = Nothing
sl.Add("w")
