' conversions, formatting, dates, strings
Dim d As TDateTime
Dim y, m, dd As Word
Dim s As String
ShowMessage(Format("%d|%5d|%-4s|%s|%.2f|%x|%3.3d", [42, 7, "ab", "text", 3.14159, 255, 5]))
ShowMessage(Format("%1:s %0:s", ["a", "b"]))
ShowMessage(FormatFloat("#,##0.00", 1234567.891))
ShowMessage(FormatFloat("0.###", 2.5))
d = EncodeDate(2024, 2, 29)
ShowMessage(FormatDateTime("dd.mm.yyyy", d) & " " & DateToStr(d) & " " & DayOfWeek(d))
DecodeDate(IncMonth(d, 12), y, m, dd)
ShowMessage(y & "-" & m & "-" & dd)
ShowMessage(FormatDateTime("hh:nn:ss", EncodeTime(13, 5, 9, 0)))
ShowMessage(StrToIntDef("x", -1) & " " & StrToInt("$1F") & " " & FloatToStr(StrToFloat("2,5")))
ShowMessage(IntToHex(255, 4) & " " & Chr(65) & " " & Ord("a"))
s = "  padded  "
ShowMessage("[" & Trim(s) & "][" & TrimLeft(s) & "][" & TrimRight(s) & "]")
ShowMessage(Copy("abcdef", 2, 3) & " " & Copy("abc", 0, 2) & " " & Copy("abc", 3, 10) & " " & Pos("cd", "abcdef"))
s = "hello"
Delete(s, 2, 2)
Insert("XY", s, 2)
ShowMessage(s & " " & UpperCase(s) & " " & AnsiLowerCase("ПРИВЕТ"))
ShowMessage(QuotedStr("it's") & " " & Round(2.5) & " " & Round(3.5) & " " & Trunc(-2.7))
ShowMessage(BoolToStr(True, True) & " " & VarToStr(Null) & "|" & VarType("s") & " " & VarType(1))
ShowMessage(Length("Привет") & " " & StringOfChar("*", 3) & " " & CompareText("ABC", "abc"))
