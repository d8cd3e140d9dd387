// try..catch, try..finally, throw, re-throw
string log;

void Fail(string Msg)
{
  throw new Exception(Msg);
}

string SafeDiv(int a, int b)
{
  try
  {
    // 7 % 2 returns "1"; an exception raised here becomes the returned text, so the caller still
    // gets a string.
    return IntToStr(a % b);
  }
  catch
  {
    return "error: " + ExceptionMessage;
  }
}

{
  try
  {
    try
    {
      log = log + "a";
      // Fail throws, so "never" is skipped; the finally adds "f" before the outer catch adds the
      // message, leaving "af[boom]".
      Fail("boom");
      log = log + "never";
    }
    finally
    {
      log = log + "f";
    }
  }
  catch
  {
    log = log + "[" + ExceptionMessage + "]";
  }
  ShowMessage(log);
  ShowMessage(SafeDiv(7, 2) + " / " + SafeDiv(1, 0));
  try
  {
    StrToInt("12x");
  }
  catch (e)
  {
    ShowMessage("convert: " + e.Message + " " + e.ClassName);
  }
  try
  {
    throw new EAbort("stop");
  }
  catch
  {
    ShowMessage("caught: " + ExceptionClassName);
  }
  try
  {
    try
    {
      // The inner catch shows the message, then its bare throw hands the same exception to the
      // outer catch.
      Fail("inner");
    }
    catch
    {
      ShowMessage("caught " + ExceptionMessage);
      throw;
    }
  }
  catch (Exception E)
  {
    ShowMessage("re-raised " + E.Message + " " + E.ClassName);
  }
  try
  {
    throw "plain text";
  }
  catch (e)
  {
    ShowMessage("text: " + e.Message);
  }
  try
  {
    // No catch surrounds this call, so the exception goes on after the finally block and the last
    // message is not shown.
    Fail("last");
  }
  finally
  {
    ShowMessage("finally runs");
  }
  ShowMessage("not reached");
}
