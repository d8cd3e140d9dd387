/*
 * Includes one unit in both forms, then uses its function and counter.
 */
#include "strutil.cpp"
#include <strutil.cpp>
{
  ShowMessage(Tagged("x") + " " + IntToStr(Calls));
}
