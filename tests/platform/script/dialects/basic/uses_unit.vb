Imports "strutil.vb"
#include "strutil.vb"
ShowMessage(Tagged("x") & " " & Calls)
