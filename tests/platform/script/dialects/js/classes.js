// standard classes: string lists, streams, components, typecasts
var sl, other, st, c, child, o, i;

sl = new TStringList;
try
{
  sl.Add("banana");
  sl.Add("apple");
  sl.Add("cherry");
  ShowMessage(IntToStr(sl.Count) + " " + sl[0] + " " + sl.Strings[2]);
  sl.Sort();
  ShowMessage(sl.CommaText);
  sl[1] = "blueberry";
  ShowMessage(sl.Text);
  ShowMessage(IntToStr(sl.IndexOf("CHERRY")));
  sl.Clear();
  sl.Values["name"] = "Иван";
  sl.Values["age"] = "30";
  ShowMessage(sl.Values["age"] + " " + sl.Names[0] + " " + IntToStr(sl.Count));
  sl.Add("tail");
  ShowMessage(IntToStr(sl.Count) + " " + sl.Strings[sl.Count - 1]);
  sl.Delimiter = ";";
  sl.DelimitedText = 'one;"two words";three';
  ShowMessage(IntToStr(sl.Count) + " " + sl[1]);
  other = new TStringList();
  other.Assign(sl);
  other.Sorted = true;
  other.Add("alpha");
  ShowMessage(other[0] + " " + IntToStr(other.Count));
  delete other;
}
finally
{
  sl.Free();
}
st = new TMemoryStream;
st.WriteString("hello");
ShowMessage(IntToStr(st.Size) + " " + IntToStr(st.Position));
st.Position = 1;
ShowMessage(st.ReadString(3));
st.Free;
c = new TComponent(null);
c.Name = "Root";
child = new TComponent(c);
child.Name = "Leaf";
child.Tag = 42;
ShowMessage(IntToStr(c.ComponentCount) + " " + c.Components[0].Name + " " + IntToStr(c.FindComponent("leaf").Tag));
o = child;
ShowMessage(TComponent(o).Name + " " + o.ClassName);
i = Integer(child);
ShowMessage(TComponent(i).Name);
o = TStringList(o);
