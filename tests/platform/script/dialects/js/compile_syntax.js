if (1 == 1)
  ShowMessage("a");
else
  ShowMessage("b"
ShowMessage("c");
