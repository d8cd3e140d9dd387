' Try..Catch, Try..Finally, Throw, re-throw
Dim log As String

Sub Fail(Msg As String)
  Throw New Exception(Msg)
End Sub

Function SafeDiv(a As Integer, b As Integer) As String
  Try
    Return IntToStr(a Mod b)
  Catch
    Return "error: " & ExceptionMessage
  End Try
End Function

Try
  Try
    log = log & "a"
    Fail("boom")
    log = log & "never"
  Finally
    log = log & "f"
  End Try
Catch
  log = log & "[" & ExceptionMessage & "]"
End Try
ShowMessage(log)
ShowMessage(SafeDiv(7, 2) & " / " & SafeDiv(1, 0))
Try
  StrToInt("12x")
Catch e
  ShowMessage("convert: " & e.Message & " " & e.ClassName)
End Try
Try
  Throw New EAbort("stop")
Catch
  ShowMessage("caught: " & ExceptionClassName)
End Try
Try
  Try
    Fail("inner")
  Catch
    ShowMessage("caught " & ExceptionMessage)
    Throw
  End Try
Catch E As Exception
  ShowMessage("re-raised " & E.Message & " " & E.ClassName)
End Try
Try
  Throw "plain text"
Catch e
  ShowMessage("text: " & e.Message)
End Try
Try
  Fail("last")
Finally
  ShowMessage("finally runs")
End Try
ShowMessage("not reached")
