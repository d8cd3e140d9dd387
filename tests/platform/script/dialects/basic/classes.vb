' standard classes: string lists, streams, components, is and typecasts
Dim sl, other As TStringList
Dim st As TMemoryStream
Dim c, child As TComponent
Dim o As TObject
Dim i As Integer

sl = New TStringList
Try
  sl.Add("banana")
  sl.Add("apple")
  sl.Add("cherry")
  ShowMessage(sl.Count & " " & sl[0] & " " & sl.Strings[2])
  sl.Sort
  ShowMessage(sl.CommaText)
  sl[1] = "blueberry"
  ShowMessage(sl.Text)
  ShowMessage(IntToStr(sl.IndexOf("CHERRY")))
  sl.Clear()
  sl.Values["name"] = "Иван"
  sl.Values["age"] = "30"
  ShowMessage(sl.Values["age"] & " " & sl.Names[0] & " " & sl.Count)
  sl.Add("tail")
  ShowMessage(sl.Count & " " & sl.Strings[sl.Count - 1])
  sl.Delimiter = ";"
  sl.DelimitedText = "one;""two words"";three"
  ShowMessage(sl.Count & " " & sl[1])
  Set other = New TStringList()
  other.Assign(sl)
  other.Sorted = True
  other.Add("alpha")
  ShowMessage(other[0] & " " & other.Count)
  other.Free
Finally
  sl.Free
End Try
st = New TMemoryStream
st.WriteString("hello")
ShowMessage(st.Size & " " & st.Position)
st.Position = 1
ShowMessage(st.ReadString(3))
st.Free
c = New TComponent(Nothing)
c.Name = "Root"
child = New TComponent(c)
child.Name = "Leaf"
child.Tag = 42
ShowMessage(c.ComponentCount & " " & c.Components[0].Name & " " & c.FindComponent("leaf").Tag)
o = child
If o Is TComponent Then ShowMessage("is component")
If Not (o Is TStringList) Then ShowMessage("not a list")
ShowMessage(TComponent(o).Name & " " & o.ClassName)
i = Integer(child)
ShowMessage(TComponent(i).Name)
o = TStringList(o)
