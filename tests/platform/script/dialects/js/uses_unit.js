import "strutil.js";
#include "strutil.js"
ShowMessage(Tagged("x") + " " + IntToStr(Calls));
