var s = "abc", n;
ShowMessage("before");
n = StrToInt(s);
ShowMessage("after");
