// a freed object and a made-up handle raise instead of crashing
var sl, h;
sl = new TStringList;
sl.Add("x");
h = Integer(sl);
sl.Free;
try { sl.Add("y"); } catch { ShowMessage("freed: " + ExceptionMessage); }
try { TStringList(h).Add("z"); } catch { ShowMessage("handle: " + ExceptionMessage); }
try { TStringList(123456789).Add("z"); } catch { ShowMessage("unknown: " + ExceptionMessage); }
if (Assigned(sl)) ShowMessage("assigned"); else ShowMessage("not assigned");
sl = null;
sl.Add("w");
