/*
 * Makes an Excel workbook, TFlexCelImport, usable from scripts. InstallFlexCelScriptModule hands a
 * factory to the script library; for a given script that factory builds TCallMethodFlexCEL, whose
 * constructor walks kMembers and registers the class. Script calls then come back by name: the
 * constructor, methods and indexed properties to callMethod, plain properties to getProperty and
 * setProperty. These unpack the parameters, reach the workbook through bookOf and wrap the answer
 * as a Variant. The state lives in ScriptFlexCel, one workbook per script object, so the dispatch
 * functions keep nothing between calls.
 */
#include "scripting/FsFuncFlexCel.h"

#include "platform/office/FlexCelImport.h"
#include "platform/rtl/DateTime.h"
#include "platform/script/ScriptValue.h"
#include "platform/script/SystemLibrary.h"
#include "platform/script/fsScript.h"

#include <mutex>

namespace {

using kw::Variant;
using kw::office::TFlexCelImport;
using kw::office::TXLSXAdapter;
using kw::script::ScriptComponent;
using kw::script::ScriptStream;

// The adapter object scripts see as the workbook's Adapter.
class ScriptXlsxAdapter : public ScriptComponent
{
public:
    // The class name given here is the one the module registers for this type, so the two strings
    // have to stay the same.
    ScriptXlsxAdapter() : ScriptComponent(QStringLiteral("TXLSXAdapter")) {}
    TXLSXAdapter adapter;
};

// The script-side object that owns a workbook by value: the workbook lives and dies with the
// script component. It also holds the current adapter, because the workbook itself gets no more
// than a raw pointer to it.
class ScriptFlexCel : public ScriptComponent
{
public:
    ScriptFlexCel() : ScriptComponent(QStringLiteral("TFlexCelImport")) {}
    TFlexCelImport book;
    // Shared with the scripts: a script may hold the same adapter object in a variable. Empty
    // means that no adapter is set, and book.Adapter is then null too; setAdapter keeps the two in
    // step.
    std::shared_ptr<kw::VariantObject> adapter;  // kept alive while it is the adapter

    // Changes the adapter from both places that can do so: CREATE, which gives a new object its
    // first one, and the Adapter property. Assigning one of the two fields directly would let the
    // workbook point at an object nobody here holds. An empty pointer is accepted and clears both.
    void setAdapter(const std::shared_ptr<kw::VariantObject> &a)
    {
        // The workbook needs the TXLSXAdapter inside the script wrapper, not the wrapper, hence
        // the cast before taking the member's address. The address stays valid for as long as the
        // wrapper exists, which is what the shared pointer stored next is for.
        TXLSXAdapter *x = a ? &fsCast<ScriptXlsxAdapter>(a.get())->adapter : nullptr;
        adapter = a;
        book.Adapter = x;
    }
};

// Gives the workbook inside a script object. The result is a reference into that object, so it may
// be used during the current call but not kept beyond it.
TFlexCelImport &bookOf(kw::VariantObject *i)
{
    return fsSelf<ScriptFlexCel>(i)->book;
}

// The Char rule of this class: the first character; an empty text is a range error
// (raised before any file is touched).
QChar charArg(TfsMethodHelper &h, int i)
{
    // A text longer than one character is accepted and cut: ";," gives ';'. An empty one must not
    // get as far as s[0], so the check below has to leave by exception.
    const QString s = h.asString(i);
    if (s.isEmpty())
        kw::script::raiseError(QStringLiteral("Range check error"), QStringLiteral("ERangeError"));
    return s[0];
}

// Fetches a stream parameter and turns a null into a script error, so the callers can use the
// pointer without testing it. The stream still belongs to the script; the callers neither keep nor
// free it.
ScriptStream *streamArg(TfsMethodHelper &h, int i)
{
    auto *s = h.asObject<ScriptStream>(i);
    if (!s)
        throw kw::script::ScriptError(QStringLiteral("Не задан поток"));
    return s;
}

// What is left of a stream from its position.
QByteArray restOf(ScriptStream *s)
{
    // With a size of 100 and a position of 40 this reads 60 bytes; with the position at the end it
    // reads 0. A script that has just filled a stream must therefore move the position back before
    // loading from it.
    return s->read(s->size() - s->position());
}

// Shorthand for the row, column, sheet and count parameters, which the workbook takes as int.
// Parameters are numbered from 0, in the order of the declaration in kMembers.
int arg(TfsMethodHelper &h, int i)
{
    return int(h.asInt(i));
}

// The route by which the dispatch functions return integers and write integer var and out
// parameters, so that scripts get them in one and the same form.
Variant vi(qint64 v)
{
    return kw::script::vInt(v);
}

// The call-method call-back: the constructor, the methods and the indexed properties,
// by upper-case name in registration order.
Variant callMethod(kw::VariantObject *instance, TfsClassVariable *cls, const QString &name, TfsMethodHelper &h)
{
    // A call made on behalf of some other class gets an empty result instead of being matched
    // against the names below.
    if (!cls || !cls->isNamed(QStringLiteral("TFlexCelImport")))
        return Variant();
    // The constructor is handled before bookOf is used, since the object does not exist yet: it is
    // made here and instance is left alone.
    if (name == u"CREATE") {
        auto obj = std::make_shared<ScriptFlexCel>();
        // The class being constructed can have a name other than TFlexCelImport. The new object
        // then takes that name, so it presents itself as the class the script asked for.
        if (h.ConstructedClass && !h.ConstructedClass->isNamed(QStringLiteral("TFlexCelImport")))
            obj->setClassName(h.ConstructedClass->Name);
        // AOwner may be nil or an object that is not a ScriptComponent. In both cases the
        // dynamic_cast gives null and the new object is simply not entered in a components list,
        // though its owner field is still set.
        const auto owner = kw::script::toObject(h.Params(0));
        obj->owner = owner;
        if (auto *oc = dynamic_cast<ScriptComponent *>(owner.get()))
            oc->components.push_back(obj);
        // A workbook built by a script starts with an adapter of its own, so a script can open a
        // file without creating one first. The adapter is listed as a component of the workbook
        // object as well as being its current adapter; replacing it later through the property
        // does not take it out of that list.
        auto adapter = std::make_shared<ScriptXlsxAdapter>();
        adapter->owner = obj;
        obj->components.push_back(adapter);
        obj->setAdapter(adapter);
        return Variant(std::shared_ptr<kw::VariantObject>(obj));
    }
    if (name == u"NEWFILE") {
        // A missing or empty parameter means 3 sheets. The same 3 stands as the default in the
        // declaration in kMembers, so a change has to be made in both places.
        bookOf(instance).NewFile(h.ParamCount() > 0 && !h.Params(0).isEmpty() ? arg(h, 0) : 3);
        return Variant();
    }
    if (name == u"OPENFILE") {
        bookOf(instance).OpenFile(h.asString(0));
        return Variant();
    }
    if (name == u"OPENTEXT") {
        // The delimiter is fetched in a statement of its own, ahead of the file name. Inside the
        // call below, C++ would leave the order of the two conversions open.
        const QChar d = charArg(h, 1);
        bookOf(instance).OpenText(h.asString(0), d);
        return Variant();
    }
    if (name == u"LOADFROMSTREAM") {
        TFlexCelImport &b = bookOf(instance);
        // A missing stream raises an error in streamArg before LoadFromBytes is reached, so the
        // workbook is not asked to load anything. The rest of the stream is read into memory in
        // one piece.
        b.LoadFromBytes(restOf(streamArg(h, 0)));
        return Variant();
    }
    if (name == u"LOADFROMTEXTSTREAM") {
        TFlexCelImport &b = bookOf(instance);
        ScriptStream *s = streamArg(h, 0);
        // Checked before restOf reads the stream, so a bad delimiter leaves both the stream and
        // the workbook as they were.
        const QChar d = charArg(h, 1);
        b.LoadFromTextBytes(restOf(s), d);
        return Variant();
    }
    if (name == u"SAVE") {
        bookOf(instance).Save(h.asString(0));
        return Variant();
    }
    if (name == u"SAVETOSTREAM") {
        TFlexCelImport &b = bookOf(instance);
        // The stream is checked before the workbook is turned into bytes, which spares that work
        // when there is nowhere to write them.
        ScriptStream *s = streamArg(h, 0);
        s->write(b.SaveToBytes());
        return Variant();
    }
    if (name == u"SAVEASTEXT") {
        const QChar d = charArg(h, 1);
        bookOf(instance).SaveAsText(h.asString(0), d);
        return Variant();
    }
    if (name == u"SAVETOSTREAMASTEXT") {
        TFlexCelImport &b = bookOf(instance);
        ScriptStream *s = streamArg(h, 0);
        const QChar d = charArg(h, 1);
        // The bytes are complete before write is called, so a failure while producing them leaves
        // nothing half written in the stream.
        s->write(b.SaveToTextBytes(d));
        return Variant();
    }
    if (name == u"CLOSEFILE") {
        bookOf(instance).CloseFile();
        return Variant();
    }
    if (name == u"INSERTANDCOPYSHEETS") {
        bookOf(instance).InsertAndCopySheets(arg(h, 0), arg(h, 1), arg(h, 2));
        return Variant();
    }
    if (name == u"INSERTEMPTYSHEETS") {
        bookOf(instance).InsertEmptySheets(arg(h, 0), arg(h, 1));
        return Variant();
    }
    if (name == u"CLEARSHEET") {
        bookOf(instance).ClearSheet();
        return Variant();
    }
    if (name == u"DELETESHEET") {
        bookOf(instance).DeleteSheet(arg(h, 0));
        return Variant();
    }
    if (name == u"ISEMPTYROW")
        return Variant(bookOf(instance).IsEmptyRow(arg(h, 0)));
    if (name == u"FORMATVALUE1904") {
        // Color is a var parameter: it goes in with the script's value and comes back with
        // whatever the call left in it. If formatting does not touch it, the script gets its own
        // number back, for example 255 in and 255 out.
        int color = int(h.asInt(2));
        const QString text = bookOf(instance).FormatValue1904(h.Params(0), h.asString(1), color);
        h.SetParam(2, vi(color));
        return Variant(text);
    }
    if (name == u"SETCELLSTRING") {
        bookOf(instance).SetCellString(arg(h, 0), arg(h, 1), h.asString(2));
        return Variant();
    }
    if (name == u"ASSIGNCELLFORMULAX") {
        // The formula result is passed on as the raw Variant, not through asString or arg, so a
        // number, a text or a boolean keeps its type. The formula itself is converted to text.
        bookOf(instance).AssignCellFormulaX(arg(h, 0), arg(h, 1), h.asString(2), h.Params(3));
        return Variant();
    }
    // The colour is handled as an unsigned 32-bit number, so a negative script integer wraps: -1
    // becomes 4294967295.
    if (name == u"NEARESTCOLORINDEX")
        return vi(bookOf(instance).NearestColorIndex(quint32(h.asInt(0))));
    if (name == u"MERGECELLS") {
        bookOf(instance).MergeCells(arg(h, 0), arg(h, 1), arg(h, 2), arg(h, 3));
        return Variant();
    }
    if (name == u"UNMERGECELLS") {
        bookOf(instance).UnMergeCells(arg(h, 0), arg(h, 1), arg(h, 2), arg(h, 3));
        return Variant();
    }
    if (name == u"CELLMERGEDLISTCOUNT")
        return vi(bookOf(instance).CellMergedListCount());
    if (name == u"INSERTANDCOPYROWS") {
        bookOf(instance).InsertAndCopyRows(arg(h, 0), arg(h, 1), arg(h, 2), arg(h, 3));
        return Variant();
    }
    if (name == u"INSERTANDCOPYCOLS") {
        bookOf(instance).InsertAndCopyCols(arg(h, 0), arg(h, 1), arg(h, 2), arg(h, 3));
        return Variant();
    }
    if (name == u"DELETEROWS") {
        bookOf(instance).DeleteRows(arg(h, 0), arg(h, 1));
        return Variant();
    }
    if (name == u"DELETECOLS") {
        bookOf(instance).DeleteCols(arg(h, 0), arg(h, 1));
        return Variant();
    }
    if (name == u"SETNAMEDRANGE")
        return Variant();
    if (name == u"GETCELLCOMMENT")
        return Variant(bookOf(instance).GetCellComment(arg(h, 0), arg(h, 1)));
    if (name == u"SETCELLCOMMENT") {
        bookOf(instance).SetCellComment(arg(h, 0), arg(h, 1), h.asString(2));
        return Variant();
    }
    if (name == u"FILLPAGEHEADERFOOTER") {
        // Out parameters are collected in locals and then written back by position: 1, 2 and 3 are
        // Left, Center and Right in the declaration. Parameter 0 is the input text. The split
        // needs no workbook, so it is called on the class and instance is not used.
        QString l, c, r;
        TFlexCelImport::FillPageHeaderFooter(h.asString(0), l, c, r);
        h.SetParam(1, Variant(l));
        h.SetParam(2, Variant(c));
        h.SetParam(3, Variant(r));
        return Variant();
    }
    if (name == u"CANOPTIMIZEREAD")
        return Variant(false);
    if (name == u"ISLOADED")
        return Variant(bookOf(instance).IsLoaded());
    if (name == u"COPYTOCLIPBOARD") {
        bookOf(instance).CopyToClipboard();
        return Variant();
    }
    if (name == u"PASTEFROMCLIPBOARD") {
        bookOf(instance).PasteFromClipboard(arg(h, 0), arg(h, 1));
        return Variant();
    }
    if (name == u"DELETEHPAGEBREAK") {
        bookOf(instance).DeleteHPageBreak(arg(h, 0));
        return Variant();
    }
    if (name == u"DELETEVPAGEBREAK") {
        bookOf(instance).DeleteVPageBreak(arg(h, 0));
        return Variant();
    }
    if (name == u"INSERTHPAGEBREAK") {
        bookOf(instance).InsertHPageBreak(arg(h, 0));
        return Variant();
    }
    if (name == u"INSERTVPAGEBREAK") {
        bookOf(instance).InsertVPageBreak(arg(h, 0));
        return Variant();
    }
    if (name == u"HASHPAGEBREAK")
        return Variant(bookOf(instance).HasHPageBreak(arg(h, 0)));
    if (name == u"HASVPAGEBREAK")
        return Variant(bookOf(instance).HasVPageBreak(arg(h, 0)));
    if (name == u"HYPERLINKCOUNT")
        return vi(bookOf(instance).HyperLinkCount());
    if (name == u"GETHYPERLINK" || name == u"SETHYPERLINK" || name == u"GETHYPERLINKCELLRANGE"
        || name == u"SETHYPERLINKCELLRANGE" || name == u"ADDHYPERLINK" || name == u"DELETEHYPERLINK")
        return Variant();
    if (name == u"GETROWOUTLINELEVEL")
        return vi(bookOf(instance).GetRowOutlineLevel(arg(h, 0)));
    if (name == u"SETROWOUTLINELEVEL") {
        bookOf(instance).SetRowOutlineLevel(arg(h, 0), arg(h, 1), arg(h, 2));
        return Variant();
    }
    if (name == u"GETCOLOUTLINELEVEL")
        return vi(bookOf(instance).GetColOutlineLevel(arg(h, 0)));
    if (name == u"SETCOLOUTLINELEVEL") {
        bookOf(instance).SetColOutlineLevel(arg(h, 0), arg(h, 1), arg(h, 2));
        return Variant();
    }
    if (name == u"FREEZEPANES") {
        bookOf(instance).FreezePanes(arg(h, 0), arg(h, 1));
        return Variant();
    }
    if (name == u"GETFROZENPANES") {
        // Both parameters are out parameters, so what the script passed in is not read. The zeros
        // are what it gets back if the call leaves the locals unchanged.
        int r = 0, c = 0;
        bookOf(instance).GetFrozenPanes(r, c);
        h.SetParam(0, vi(r));
        h.SetParam(1, vi(c));
        return Variant();
    }
    if (name == u"SPLITWINDOW") {
        bookOf(instance).SplitWindow(arg(h, 0), arg(h, 1));
        return Variant();
    }
    if (name == u"GETSPLITWINDOW") {
        int x = 0, y = 0;
        bookOf(instance).GetSplitWindow(x, y);
        h.SetParam(0, vi(x));
        h.SetParam(1, vi(y));
        return Variant();
    }
    if (name == u"AUTOFITROW") {
        bookOf(instance).AutofitRow(arg(h, 0), arg(h, 1), h.asBool(2), h.asBool(3), h.asFloat(4));
        return Variant();
    }
    if (name == u"AUTOFITCOL") {
        bookOf(instance).AutofitCol(arg(h, 0), h.asBool(1), h.asFloat(2));
        return Variant();
    }
    if (name == u"AUTOFITROWSONWORKBOOK") {
        bookOf(instance).AutofitRowsOnWorkbook(h.asBool(0), h.asBool(1), h.asFloat(2));
        return Variant();
    }
    // The result is wrapped as TDateTime so that the Variant carries a date and not a bare
    // floating-point number. TOOADATE goes the other way and returns a plain double.
    if (name == u"FROMOADATE")
        return Variant(kw::TDateTime(bookOf(instance).FromOADate(h.asFloat(0))));
    if (name == u"TOOADATE")
        return Variant(bookOf(instance).ToOADate(h.Params(0).toDouble()));
    if (name == u"SETAUTOFILTER") {
        bookOf(instance).SetAutoFilter(arg(h, 0), arg(h, 1), arg(h, 2));
        return Variant();
    }
    if (name == u"REMOVEAUTOFILTER") {
        bookOf(instance).RemoveAutoFilter();
        return Variant();
    }
    if (name == u"HASAUTOFILTER")
        return Variant(bookOf(instance).HasAutoFilter());
    if (name == u"GETAUTOFILTERRANGE")
        return Variant();

    // Indexed properties.
    const bool set = name.endsWith(QLatin1String(".SET"));
    if (!set && !name.endsWith(QLatin1String(".GET")))
        return Variant();
    // Both suffixes are four characters long, so one cut serves for both: CELLVALUE.SET has 13
    // characters, and the first 9 are the property name.
    const QString prop = name.left(name.size() - 4);
    TFlexCelImport &b = bookOf(instance);
    // The pattern for the writable properties below: the indexes come first and the new value
    // after them, so it is parameter 2 here and parameter 1 where there is a single index. The
    // conditional in the return evaluates one side, so a write does not also run the getter.
    if (prop == u"CELLVALUE") {
        if (set)
            b.SetCellValue(arg(h, 0), arg(h, 1), h.Params(2));
        return set ? Variant() : b.CellValue(arg(h, 0), arg(h, 1));
    }
    if (prop == u"CELLFORMAT") {
        if (set)
            b.SetCellFormat(arg(h, 0), arg(h, 1), arg(h, 2));
        return set ? Variant() : vi(b.CellFormat(arg(h, 0), arg(h, 1)));
    }
    // Registered as read-only in kMembers, so there is no write path here. The same goes for the
    // other branches below that do not look at set.
    if (prop == u"ISFORMULA")
        return Variant(b.IsFormula(arg(h, 0), arg(h, 1)));
    if (prop == u"CELLFORMULA") {
        if (set)
            b.SetCellFormula(arg(h, 0), arg(h, 1), h.asString(2));
        return set ? Variant() : Variant(b.CellFormula(arg(h, 0), arg(h, 1)));
    }
    if (prop == u"COLBYINDEX")
        return vi(b.ColByIndex(arg(h, 0), arg(h, 1)));
    if (prop == u"COLINDEX")
        return vi(b.ColIndex(arg(h, 0), arg(h, 1)));
    if (prop == u"COLINDEXCOUNT")
        return vi(b.ColIndexCount(arg(h, 0)));
    if (prop == u"COLORPALETTE") {
        // Keeps the low 32 bits of the script's integer. A colour given as -1 is stored as
        // 0xFFFFFFFF, and one that already fits, such as 255, is unchanged.
        if (set)
            b.SetColorPalette(arg(h, 0), quint32(quint64(h.Params(1).toInt64()) & 0xFFFFFFFFu));
        return set ? Variant() : vi(b.ColorPalette(arg(h, 0)));
    }
    if (prop == u"COLUMNWIDTH") {
        if (set)
            b.SetColumnWidth(arg(h, 0), arg(h, 1));
        return set ? Variant() : vi(b.ColumnWidth(arg(h, 0)));
    }
    if (prop == u"ROWHEIGHT") {
        if (set)
            b.SetRowHeight(arg(h, 0), arg(h, 1));
        return set ? Variant() : vi(b.RowHeight(arg(h, 0)));
    }
    if (prop == u"COLUMNHIDDEN") {
        if (set)
            b.SetColumnHidden(arg(h, 0), h.asBool(1));
        return set ? Variant() : Variant(b.ColumnHidden(arg(h, 0)));
    }
    if (prop == u"ROWHIDDEN") {
        if (set)
            b.SetRowHidden(arg(h, 0), h.asBool(1));
        return set ? Variant() : Variant(b.RowHidden(arg(h, 0)));
    }
    if (prop == u"AUTOROWHEIGHT") {
        if (set)
            b.SetAutoRowHeight(arg(h, 0), h.asBool(1));
        return set ? Variant() : Variant(b.AutoRowHeight(arg(h, 0)));
    }
    if (prop == u"COLUMNFORMAT") {
        if (set)
            b.SetColumnFormat(arg(h, 0), arg(h, 1));
        return set ? Variant() : vi(b.ColumnFormat(arg(h, 0)));
    }
    if (prop == u"ROWFORMAT") {
        if (set)
            b.SetRowFormat(arg(h, 0), arg(h, 1));
        return set ? Variant() : vi(b.RowFormat(arg(h, 0)));
    }
    // The CELLMERGEDLIST names also begin with CELLMERGE, so they must be excluded here. Without
    // the second test CELLMERGEDLISTLEFT would be looked up by row and column, although it has
    // just one index, and would return the bottom edge.
    if (prop.startsWith(QLatin1String("CELLMERGE")) && !prop.startsWith(QLatin1String("CELLMERGEDLIST"))) {
        // One lookup, four fields.
        const TFlexCelImport::Bounds m = b.CellMergedBounds(arg(h, 0), arg(h, 1));
        // Bottom is the fallback, not a test of its own: a further CELLMERGE property would return
        // the bottom edge until it got a branch here. The list version below works the same way.
        return vi(prop == u"CELLMERGELEFT" ? m.left : prop == u"CELLMERGETOP" ? m.top : prop == u"CELLMERGERIGHT" ? m.right : m.bottom);
    }
    if (prop.startsWith(QLatin1String("CELLMERGEDLIST"))) {
        const TFlexCelImport::Bounds m = b.CellMergedList(arg(h, 0));
        return vi(prop == u"CELLMERGEDLISTLEFT" ? m.left
                  : prop == u"CELLMERGEDLISTTOP" ? m.top
                  : prop == u"CELLMERGEDLISTRIGHT" ? m.right
                                                   : m.bottom);
    }
    if (prop == u"RANGENAME")
        return Variant(b.RangeName(arg(h, 0)));
    if (prop == u"RANGER1" || prop == u"RANGER2" || prop == u"RANGEC1" || prop == u"RANGEC2") {
        // A working copy of the whole range. Changing it has no effect on the workbook until
        // SetRange is called.
        TFlexCelImport::NamedRange r = b.Range(arg(h, 0));
        // A reference into the copy, so that the read and the write below share one choice of
        // field. The last case, c2, needs no test because the condition above admits just these
        // four names.
        int &field = prop == u"RANGER1" ? r.r1 : prop == u"RANGER2" ? r.r2 : prop == u"RANGEC1" ? r.c1 : r.c2;
        if (!set)
            return vi(field);
        field = arg(h, 1);
        // The whole range goes back with one field changed. If rows 2 to 5 and columns 1 to 3 are
        // named and RangeR2 is set to 9, the result is rows 2 to 9 with the columns as before.
        b.SetRange(arg(h, 0), r);
        return Variant();
    }
    if (prop == u"RANGESHEET")
        return vi(b.Range(arg(h, 0)).sheet);
    if (prop == u"COMMENTSCOUNT")
        return vi(b.CommentsCount(arg(h, 0)));
    if (prop == u"COMMENTS") {
        if (set)
            b.SetComment(arg(h, 0), arg(h, 1), h.asString(2));
        return set ? Variant() : Variant(b.Comment(arg(h, 0), arg(h, 1)));
    }
    return Variant();
}

// The plain properties.
Variant getProperty(kw::VariantObject *instance, TfsClassVariable *, const QString &name)
{
    // Upper-cased here, unlike in callMethod, which compares the name as it arrives and so depends
    // on getting it in upper case.
    const QString n = name.toUpper();
    // Answered before the workbook is fetched, because the script must get the wrapper object it
    // can work with. The workbook itself knows just the inner adapter.
    if (n == u"ADAPTER") {
        auto *self = fsSelf<ScriptFlexCel>(instance);
        // An unset adapter is reported as an explicit null, unlike the empty Variant that an
        // unknown name gets at the end.
        return self->adapter ? Variant(self->adapter) : Variant::null();
    }
    TFlexCelImport &b = bookOf(instance);
    if (n == u"SHEETCOUNT")
        return vi(b.SheetCount());
    if (n == u"ACTIVESHEET")
        return vi(b.ActiveSheet());
    if (n == u"ACTIVESHEETNAME")
        return Variant(b.ActiveSheetName());
    if (n == u"ACTIVESHEETCODENAME")
        return Variant(b.ActiveSheetCodeName());
    if (n == u"MAXROW")
        return vi(b.MaxRow());
    if (n == u"MAXCOL")
        return vi(b.MaxCol());
    // A public field of the workbook, not a getter; setProperty writes it directly in the same
    // way.
    if (n == u"INVALIDATEFORMULAS")
        return Variant(b.InvalidateFormulas);
    if (n == u"COLORPALETTECOUNT")
        return vi(TFlexCelImport::ColorPaletteCount());
    if (n == u"FORMATLISTCOUNT")
        return vi(b.FormatListCount());
    if (n == u"FONTLISTCOUNT")
        return vi(b.FontListCount());
    if (n == u"DEFAULTROWHEIGHT")
        return vi(b.DefaultRowHeight());
    if (n == u"DEFAULTCOLWIDTH")
        return vi(b.DefaultColWidth());
    if (n == u"RANGECOUNT")
        return vi(b.RangeCount());
    if (n == u"PAGEHEADER")
        return Variant(b.PageHeader());
    if (n == u"PAGEFOOTER")
        return Variant(b.PageFooter());
    if (n == u"SHOWGRIDLINES")
        return Variant(b.ShowGridLines());
    if (n == u"PRINTGRIDLINES")
        return Variant(b.PrintGridLines());
    if (n == u"SHOWGRIDHEADERS")
        return Variant(b.ShowGridHeaders());
    if (n == u"SHEETZOOM")
        return vi(b.SheetZoom());
    if (n == u"ACTIVEFILENAME")
        return Variant(b.ActiveFileName());
    return Variant();
}

// The write side of getProperty. It has a branch for each plain property marked 'w' in kMembers
// and for Adapter; a name without a branch is ignored without an error. A new writable property
// needs its row in the table and a branch in both functions.
void setProperty(kw::VariantObject *instance, TfsClassVariable *, const QString &name, const Variant &v)
{
    const QString n = name.toUpper();
    if (n == u"ADAPTER") {
        // Goes through setAdapter so that the held object and the workbook's raw pointer change
        // together.
        fsSelf<ScriptFlexCel>(instance)->setAdapter(kw::script::toObject(v));
        return;
    }
    TFlexCelImport &b = bookOf(instance);
    if (n == u"ACTIVESHEET")
        b.SetActiveSheet(int(kw::script::toInt(v)));
    else if (n == u"ACTIVESHEETNAME")
        b.SetActiveSheetName(kw::script::toStr(v));
    else if (n == u"ACTIVESHEETCODENAME")
        b.SetActiveSheetCodeName(kw::script::toStr(v));
    else if (n == u"INVALIDATEFORMULAS")
        b.InvalidateFormulas = kw::script::toBool(v);
    else if (n == u"PAGEHEADER")
        b.SetPageHeader(kw::script::toStr(v));
    else if (n == u"PAGEFOOTER")
        b.SetPageFooter(kw::script::toStr(v));
    else if (n == u"SHOWGRIDLINES")
        b.SetShowGridLines(kw::script::toBool(v));
    else if (n == u"PRINTGRIDLINES")
        b.SetPrintGridLines(kw::script::toBool(v));
    else if (n == u"SHOWGRIDHEADERS")
        b.SetShowGridHeaders(kw::script::toBool(v));
    else if (n == u"SHEETZOOM")
        b.SetSheetZoom(int(kw::script::toInt(v)));
}

// Members in registration order: 'm' a method or constructor (its declaration), 'p' a
// plain property (name, type, 'r' or 'w'), 'i' an indexed property (name, index types,
// type, 'r' or 'w').
struct MemberDef
{
    // Selects the registration call in the TCallMethodFlexCEL constructor; a kind other than 'm'
    // or 'p' is registered as an indexed property.
    char kind;
    // For a method this is the whole declaration, from which the script learns the parameters; for
    // the two property kinds it is the bare name.
    const char *text;
    // Filled in for indexed properties and nullptr otherwise. Their number has to agree with the
    // parameter positions callMethod reads: two indexes put the written value at position 2.
    const char *indexTypes;
    const char *type;
    // Writable includes readable: 'w' properties get a getter too. Methods have 0 here, and it is
    // not read for them.
    char access;
};

// Calls are matched by name and not by position in this table, so a row works when its upper-cased
// name has a branch in callMethod or getProperty. A row without one still registers, but using it
// gives an empty result. Parameter order matters as well, since the branches fetch parameters by
// number.
const MemberDef kMembers[] = {
    {'m', "constructor Create(AOwner :TComponent)", nullptr, nullptr, 0},
    {'m', "procedure NewFile(const SheetCount: integer=3)", nullptr, nullptr, 0},
    {'m', "procedure OpenFile(const FileName: string)", nullptr, nullptr, 0},
    {'m', "procedure OpenText(const FileName: string; const Delimiter: Char)", nullptr, nullptr, 0},
    {'m', "procedure LoadFromStream(const DataStream: TStream)", nullptr, nullptr, 0},
    {'m', "procedure LoadFromTextStream(const DataStream: TStream; const Delimiter: Char)", nullptr, nullptr, 0},
    {'m', "procedure Save(const FileName: string)", nullptr, nullptr, 0},
    {'m', "procedure SaveToStream(const DataStream: TStream)", nullptr, nullptr, 0},
    {'m', "procedure SaveAsText(const FileName: string; const Delimiter: Char)", nullptr, nullptr, 0},
    {'m', "procedure SaveToStreamAsText(const DataStream: TStream; const Delimiter: Char)", nullptr, nullptr, 0},
    {'m', "procedure CloseFile", nullptr, nullptr, 0},
    {'p', "SheetCount", nullptr, "integer", 'r'},
    {'p', "ActiveSheet", nullptr, "integer", 'w'},
    {'p', "ActiveSheetName", nullptr, "string", 'w'},
    {'p', "ActiveSheetCodeName", nullptr, "string", 'w'},
    {'m', "procedure InsertAndCopySheets(const CopyFromSheet, InsertBeforeSheet, SheetCount: integer)", nullptr, nullptr, 0},
    {'m', "procedure InsertEmptySheets(const InsertBeforeSheet, SheetCount: integer)", nullptr, nullptr, 0},
    {'m', "procedure ClearSheet", nullptr, nullptr, 0},
    {'m', "procedure DeleteSheet(aSheetCount: integer)", nullptr, nullptr, 0},
    {'p', "MaxRow", nullptr, "integer", 'r'},
    {'p', "MaxCol", nullptr, "integer", 'r'},
    {'m', "function IsEmptyRow(const aRow: integer): boolean", nullptr, nullptr, 0},
    {'i', "CellValue", "integer, integer", "variant", 'w'},
    {'m', "function FormatValue1904(const CellValue: Variant; const Format: String; var Color: Integer): String", nullptr, nullptr, 0},
    {'i', "CellFormat", "integer, integer", "variant", 'w'},
    {'m', "procedure SetCellString(Row, Col: integer; const Text: String)", nullptr, nullptr, 0},
    {'i', "IsFormula", "integer, integer", "variant", 'r'},
    {'i', "CellFormula", "integer, integer", "string", 'w'},
    {'m', "procedure AssignCellFormulaX(const aRow, aCol: integer; const Formula: string; const FormulaResult: variant)", nullptr, nullptr, 0},
    {'p', "InvalidateFormulas", nullptr, "boolean", 'w'},
    {'i', "ColByIndex", "integer, integer", "integer", 'r'},
    {'i', "ColIndex", "integer, integer", "integer", 'r'},
    {'i', "ColIndexCount", "integer", "integer", 'r'},
    {'i', "ColorPalette", "integer", "integer", 'w'},
    {'p', "ColorPaletteCount", nullptr, "integer", 'r'},
    {'m', "function NearestColorIndex(const aColor: TColor): integer", nullptr, nullptr, 0},
    {'p', "FormatListCount", nullptr, "Integer", 'r'},
    {'p', "FontListCount", nullptr, "Integer", 'r'},
    {'i', "ColumnWidth", "integer", "integer", 'w'},
    {'i', "RowHeight", "integer", "integer", 'w'},
    {'i', "ColumnHidden", "integer", "boolean", 'w'},
    {'i', "RowHidden", "integer", "boolean", 'w'},
    {'i', "AutoRowHeight", "integer", "boolean", 'w'},
    {'p', "DefaultRowHeight", nullptr, "Integer", 'r'},
    {'p', "DefaultColWidth", nullptr, "Integer", 'r'},
    {'i', "ColumnFormat", "integer", "integer", 'w'},
    {'i', "RowFormat", "integer", "integer", 'w'},
    {'i', "CellMergeLeft", "integer,integer", "integer", 'r'},
    {'i', "CellMergeTop", "integer,integer", "integer", 'r'},
    {'i', "CellMergeRight", "integer,integer", "integer", 'r'},
    {'i', "CellMergeBottom", "integer,integer", "integer", 'r'},
    {'m', "procedure MergeCells(const FirstRow, FirstCol, LastRow, LastCol: integer)", nullptr, nullptr, 0},
    {'m', "procedure UnMergeCells(const FirstRow, FirstCol, LastRow, LastCol: integer)", nullptr, nullptr, 0},
    {'m', "function CellMergedListCount: integer", nullptr, nullptr, 0},
    {'i', "CellMergedListLeft", "integer", "integer", 'r'},
    {'i', "CellMergedListTop", "integer", "integer", 'r'},
    {'i', "CellMergedListRight", "integer", "integer", 'r'},
    {'i', "CellMergedListBottom", "integer", "integer", 'r'},
    {'m', "procedure InsertAndCopyRows(const FirstRow, LastRow, DestRow, aCount: integer)", nullptr, nullptr, 0},
    {'m', "procedure InsertAndCopyCols(const FirstCol, LastCol, DestCol, aCount: integer)", nullptr, nullptr, 0},
    {'m', "procedure DeleteRows(const aRow, aCount: integer)", nullptr, nullptr, 0},
    {'m', "procedure DeleteCols(const aCol, aCount: integer)", nullptr, nullptr, 0},
    {'p', "RangeCount", nullptr, "Integer", 'r'},
    {'i', "RangeName", "integer", "string", 'r'},
    {'i', "RangeR1", "integer", "integer", 'w'},
    {'i', "RangeR2", "integer", "integer", 'w'},
    {'i', "RangeC1", "integer", "integer", 'w'},
    {'i', "RangeC2", "integer", "integer", 'w'},
    {'i', "RangeSheet", "integer", "integer", 'r'},
    {'m', "procedure SetNamedRange(var NamedRange: TXlsNamedRange)", nullptr, nullptr, 0},
    {'i', "CommentsCount", "integer", "integer", 'r'},
    {'i', "Comments", "integer, integer", "variant", 'w'},
    {'m', "function GetCellComment(Row, Col: integer): String", nullptr, nullptr, 0},
    {'m', "procedure SetCellComment(Row, Col: integer; const Value: String)", nullptr, nullptr, 0},
    {'p', "PageHeader", nullptr, "string", 'w'},
    {'p', "PageFooter", nullptr, "string", 'w'},
    {'m', "procedure FillPageHeaderFooter(const Text: String; out Left, Center, Right: String)", nullptr, nullptr, 0},
    {'p', "ShowGridLines", nullptr, "boolean", 'w'},
    {'p', "PrintGridLines", nullptr, "boolean", 'w'},
    {'p', "ShowGridHeaders", nullptr, "boolean", 'w'},
    {'p', "SheetZoom", nullptr, "integer", 'w'},
    {'m', "function CanOptimizeRead:boolean", nullptr, nullptr, 0},
    {'m', "function IsLoaded: boolean", nullptr, nullptr, 0},
    {'p', "ActiveFileName", nullptr, "string", 'r'},
    {'m', "procedure CopyToClipboard", nullptr, nullptr, 0},
    {'m', "procedure PasteFromClipboard(const Row, Col: integer)", nullptr, nullptr, 0},
    {'m', "procedure DeleteHPageBreak(const aRow: word)", nullptr, nullptr, 0},
    {'m', "procedure DeleteVPageBreak(const aCol: word)", nullptr, nullptr, 0},
    {'m', "procedure InsertHPageBreak(const aRow: word)", nullptr, nullptr, 0},
    {'m', "procedure InsertVPageBreak(const aCol: word)", nullptr, nullptr, 0},
    {'m', "function HasHPageBreak(const Row: integer): boolean", nullptr, nullptr, 0},
    {'m', "function HasVPageBreak(const Col: integer): boolean", nullptr, nullptr, 0},
    {'m', "function HyperLinkCount: integer", nullptr, nullptr, 0},
    {'m', "function GetHyperLink(const HyperLinkIndex:integer):THyperLink", nullptr, nullptr, 0},
    {'m', "procedure SetHyperLink(const HyperLinkIndex:integer; const value: THyperLink)", nullptr, nullptr, 0},
    {'m', "function GetHyperLinkCellRange(const HyperLinkIndex: integer):TXlsCellRange", nullptr, nullptr, 0},
    {'m', "procedure SetHyperLinkCellRange(const HyperLinkIndex: integer; const CellRange:TXlsCellRange )", nullptr, nullptr, 0},
    {'m', "procedure AddHyperLink(const CellRange: TXlsCellRange; const value: THyperLink)", nullptr, nullptr, 0},
    {'m', "procedure DeleteHyperLink(const HyperLinkIndex: integer)", nullptr, nullptr, 0},
    {'m', "function GetRowOutlineLevel(const aRow: integer): integer", nullptr, nullptr, 0},
    {'m', "procedure SetRowOutlineLevel(const FirstRow, LastRow, Level: integer)", nullptr, nullptr, 0},
    {'m', "function GetColOutlineLevel(const aCol: integer):integer", nullptr, nullptr, 0},
    {'m', "procedure SetColOutlineLevel(const FirstCol, LastCol, Level: integer)", nullptr, nullptr, 0},
    {'m', "procedure FreezePanes(const Row, Col: integer)", nullptr, nullptr, 0},
    {'m', "procedure GetFrozenPanes(out Row, Col: integer)", nullptr, nullptr, 0},
    {'m', "procedure SplitWindow(const xOffset, yOffset: integer)", nullptr, nullptr, 0},
    {'m', "procedure GetSplitWindow(out xOffset, yOffset: integer)", nullptr, nullptr, 0},
    {'m', "procedure AutofitRow(const row1, row2: integer; const AutofitNotAutofittingRows: Boolean; const keepHeightAutomatic: Boolean; const adjustment: double)", nullptr, nullptr, 0},
    {'m', "procedure AutofitRow(const row: integer; const keepHeightAutomatic: Boolean; const adjustment: double)", nullptr, nullptr, 0},
    {'m', "procedure AutofitCol(const Col: integer; const IgnoreStrings: Boolean; const Adjustment: double)", nullptr, nullptr, 0},
    {'m', "procedure AutofitCol(const Col1, Col2: integer; const IgnoreStrings: Boolean; const Adjustment: double)", nullptr, nullptr, 0},
    {'m', "procedure AutofitRowsOnWorkbook(const AutofitNotAutofittingRows: Boolean; const KeepSizesAutomatic: Boolean; const Adjustment: double)", nullptr, nullptr, 0},
    {'m', "function FromOADate(const Date: double): TDateTime", nullptr, nullptr, 0},
    {'m', "function ToOADate(const Date: TDateTime): double", nullptr, nullptr, 0},
    {'m', "procedure SetAutoFilter(const row: Integer; const col1: Integer; const col2: Integer)", nullptr, nullptr, 0},
    {'m', "procedure SetAutoFilter(const range: TXlsCellRange)", nullptr, nullptr, 0},
    {'m', "procedure RemoveAutoFilter()", nullptr, nullptr, 0},
    {'m', "function HasAutoFilter(): Boolean", nullptr, nullptr, 0},
    {'m', "function HasAutoFilter(const row: Integer; const col: Integer): Boolean", nullptr, nullptr, 0},
    {'m', "function GetAutoFilterRange(): TXlsCellRange", nullptr, nullptr, 0},
};

// Its whole work is done in the constructor, which adds the two classes to one script. It has no
// fields of its own.
class TCallMethodFlexCEL : public TfsRTTIModule
{
public:
    explicit TCallMethodFlexCEL(TfsScript *s) : TfsRTTIModule(s)
    {
        // If the script already knows the class, nothing is added, so the members are not
        // registered twice. This also skips the adapter class at the end.
        if (s->FindClass(QStringLiteral("TFlexCelImport")))
            return;
        // The factory makes a bare object, without owner or adapter. Those are set up in the
        // CREATE branch of callMethod, so an object made this way has a null Adapter until one is
        // assigned.
        TfsClassVariable *cls = s->AddClass(QStringLiteral("TFlexCelImport"), QStringLiteral("TComponent"),
                                            [] { return std::make_shared<ScriptFlexCel>(); });
        if (!cls)
            return;
        // Ties the C++ type to the script class just added; the adapter type gets the same
        // treatment below.
        s->registerType<ScriptFlexCel>(cls);
        for (const MemberDef &m : kMembers) {
            const QString text = QString::fromLatin1(m.text);
            switch (m.kind) {
            case 'm':
                cls->AddMethod(text, &callMethod);
                break;
            case 'p':
                // A read-only property gets an empty event in place of a setter. The explicit
                // TfsSetValueEvent on both sides gives the conditional one common type.
                cls->AddProperty(text, QString::fromLatin1(m.type), &getProperty,
                                 m.access == 'w' ? TfsSetValueEvent(&setProperty) : TfsSetValueEvent());
                break;
            default:
                // Reads and writes both go to callMethod, which tells them apart by the suffix of
                // the name. The last argument is true for a read-only property.
                cls->AddIndexProperty(text, QString::fromLatin1(m.indexTypes), QString::fromLatin1(m.type), &callMethod,
                                      m.access == 'r');
                break;
            }
        }
        // The published property of the component.
        cls->AddProperty(QStringLiteral("Adapter"), QStringLiteral("TXLSXAdapter"), &getProperty, &setProperty);
        // Registered as a class in its own right, so a script can create further adapters and
        // assign them to a workbook. If the class is not added, the type is not registered either.
        if (TfsClassVariable *a = s->AddClass(QStringLiteral("TXLSXAdapter"), QStringLiteral("TComponent"),
                                              [] { return std::make_shared<ScriptXlsxAdapter>(); }))
            s->registerType<ScriptXlsxAdapter>(a);
    }
};

}  // namespace

// The factory passed to fsAddRTTIModule. The caller owns the returned module; the classes are
// already in the script by the time it returns.
std::unique_ptr<TfsRTTIModule> CreateFlexCelScriptModule(TfsScript *script)
{
    return std::make_unique<TCallMethodFlexCEL>(script);
}

// May be called repeatedly and from several threads: the factory is added once, and a concurrent
// caller waits until that is done. If adding it throws, the flag stays unset and the next call
// tries again.
void InstallFlexCelScriptModule()
{
    static std::once_flag once;
    std::call_once(once, [] { fsAddRTTIModule(&CreateFlexCelScriptModule); });
}
