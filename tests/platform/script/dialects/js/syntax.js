// JScript forms: var repeated in one function, ternary, fall-through, nested calls
function Count(n)
{
  var total = 0;
  for (var i = 0; i < n; i++) total += i;
  for (var i = 0; i < n; i++) total += 1;
  return total;
}
function Twice(x) { return x * 2; }
var s = Count(4) > 5 ? "big" : "small";
ShowMessage(IntToStr(Count(4)) + " " + s);
switch (2) { case 1: s = "one"; case 2: s = "two"; case 3: s = s + "+three"; break; case 4: s = "four"; }
ShowMessage(s);
ShowMessage("tab\there \"quoted\" \\ back" + '\u0041');
var i = 0;
do i++; while (i < 3);
ShowMessage(IntToStr(i) + " " + IntToStr(Twice(Twice(3))));
if (i === 3 && i !== 4) ShowMessage("strict compare");
// statements end at line breaks without ";"
var t = "no"
t = t + " semicolons"
function Early(x) {
  if (x > 0) return
    ShowMessage("never shown")
  return
}
Early(1)
ShowMessage(t)
