// Controls of the object-class library: the validating edit, the combo, file,
// folder and date edits, the program's data grid with its data source, cell
// colouring and cell click events, and the Windows Script host object.
#include "scripting/FsFuncUnit.h"
#include "scripting/FsObjectClassesPrivate.h"

#include "grids/kwDBGrid.h"
#include "grids/kwdbGridSaver.h"
#include "platform/dataset/DataSet.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/script/DataSetClasses.h"
#include "platform/script/ScriptFormsModule.h"
#include "platform/script/ScriptValue.h"
#include "platform/widgets/ComboEdit.h"
#include "scripting/ActiveScriptUnit.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QFileDialog>
#include <QRegularExpression>
#include <QToolButton>

#include <algorithm>

using kw::Variant;
using kw::script::ObjectHandles;
using kw::script::ScriptControl;
using kw::script::ScriptError;
using kw::script::toBool;
using kw::script::toInt;
using kw::script::toObject;
using kw::script::toStr;
using kw::script::vInt;

namespace kw::fsobj {

namespace {

// Factories that build widgets call this first, because Qt aborts the process when a QWidget is
// constructed without a QApplication; here the script gets an ordinary error instead.
void requireGui()
{
    // The cast fails both when there is no application object and when it is only a
    // QCoreApplication, as in a console run.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        throw ScriptError(QStringLiteral("Окна недоступны: программа запущена без графического интерфейса"));
}

// Turns a script object into its Qt widget of class W. The tests run in a fixed order: nil, then a
// dead handle, then the widget class. An empty widget pointer fails the last cast too, so it ends
// in the same typecast error. The result is a borrowed pointer, never null.
template <class W>
W *widgetIn(kw::VariantObject *i)
{
    if (!i)
        raiseNil();
    // Has to come before the cast below, which already uses the object.
    ObjectHandles::checkAlive(i);
    auto *c = fsCast<ScriptControl>(i);
    auto *w = qobject_cast<W *>(c->widget.data());
    if (!w)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return w;
}

// ---- the validating edit ----------------------------------------------------------------------

// The ordinals of TJvValidateEditDisplayFormat (registered with the system functions).
enum ValidateFormat {
    // Scripts pass these as plain numbers, so the order is part of the interface: dfAlphabetic is
    // 0, dfInteger 9, dfDecimal 16. The DisplayFormat setter clamps to dfDecimal, so a value added
    // after it also needs that bound moved.
    dfAlphabetic, dfAlphaNumeric, dfBinary, dfCheckChars, dfCurrency, dfCustom, dfFloat, dfFloatGeneral, dfHex,
    dfInteger, dfNonCheckChars, dfNone, dfOctal, dfPercent, dfScientific, dfYear, dfDecimal
};

// The text is the only stored value; the numeric readings are parsed from it on each call. Nothing
// here restricts typing: the format matters only to isValid and to the number base. The class has
// no Q_OBJECT, so qobject_cast cannot tell it from a plain QLineEdit and callers need
// dynamic_cast.
class ValidateEdit : public QLineEdit
{
public:
    // Changing the format does not rewrite text already in the box; it affects the next check or
    // conversion.
    int format = dfInteger;

    // Gives the expression the whole trimmed text must match. Patterns ending in * accept an empty
    // box, those built on + or {1,4} refuse it. Formats without a case of their own, such as
    // dfNone and dfCustom, accept anything.
    QString pattern() const
    {
        switch (format) {
        // \p{L} covers letters of every alphabet, so Cyrillic passes as well as Latin.
        case dfAlphabetic: return QStringLiteral("\\p{L}*");
        case dfAlphaNumeric: return QStringLiteral("[\\p{L}\\p{N}]*");
        case dfBinary: return QStringLiteral("[01]+");
        case dfCurrency:
        case dfFloat:
        case dfFloatGeneral:
        case dfDecimal:
        // A digit must come before the separator: "-12,5%" and "12." match, ",5" does not. The
        // percent sign is accepted for all five formats, not just dfPercent.
        case dfPercent: return QStringLiteral("[-+]?\\d+([.,]\\d*)?%?");
        case dfScientific: return QStringLiteral("[-+]?\\d+([.,]\\d*)?([eE][-+]?\\d+)?");
        case dfHex: return QStringLiteral("[0-9A-Fa-f]+");
        case dfInteger: return QStringLiteral("[-+]?\\d+");
        case dfOctal: return QStringLiteral("[0-7]+");
        case dfYear: return QStringLiteral("\\d{1,4}");
        default: return QStringLiteral(".*");
        }
    }
    bool isValid() const
    {
        // Anchoring makes the whole text count; without it "12a" would pass as an integer because
        // "12" is found inside it.
        const QRegularExpression re(QRegularExpression::anchoredPattern(pattern()));
        return re.match(text().trimmed()).hasMatch();
    }
    // Shared by asInteger and setInteger, so a number is read back in the same base it was written
    // in.
    int base() const { return format == dfBinary ? 2 : format == dfHex ? 16 : format == dfOctal ? 8 : 10; }
    // Decimal text goes through asFloat, so fractions are accepted and cut toward zero: "12,7"
    // gives 12 and "-12,7" gives -12. The other bases are parsed directly.
    qint64 asInteger() const
    {
        bool ok = false;
        QString t = text().trimmed();
        if (base() == 10) {
            const double d = asFloat();
            return qint64(d);
        }
        // With dfHex "FF" gives 255, with dfBinary "101" gives 5; text that does not parse in the
        // base gives 0.
        const qint64 v = t.toLongLong(&ok, base());
        return ok ? v : 0;
    }
    // Takes a comma or a dot as the decimal separator. Empty or unparseable text gives 0, so a
    // caller who must tell that from a typed zero has to look at the text.
    double asFloat() const
    {
        QString t = text().trimmed();
        t.remove(u'%').replace(u',', u'.');
        bool ok = false;
        const double v = t.toDouble(&ok);
        return ok ? v : 0;
    }
    // Writes in the base of the current format, so the format has to be set first: 255 becomes
    // "FF" under dfHex and "255" under dfInteger. Upper case matters only for hex digits.
    void setInteger(qint64 v) { setText(QString::number(v, base()).toUpper()); }
    // Fifteen significant digits hide the binary rounding tail: the sum 0.1 + 0.2 is shown as 0.3.
    void setFloat(double v) { setText(QString::number(v, 'g', 15)); }
};

// ---- combo, file, folder and date edits ----------------------------------------------------------

enum ImageKind { ikCustom, ikDefault, ikDropDown, ikEllipsis };

// One format for the calendar, the Date getter and the Date setter, so each can read what the
// others wrote.
const QString kDateFormat = QStringLiteral("dd.MM.yyyy");

// Script side of the combo, file, folder and date edits; all four wrap the same TComboEdit widget
// and differ in what their factories connect to the button.
class ScriptComboEdit : public ScriptControl
{
public:
    ScriptComboEdit(const QString &cls, TComboEdit *w) : ScriptControl(cls, w) {}
    // Kept here because the button cannot give it back: three of the four kinds draw the same
    // ellipsis.
    int imageKind = ikDefault;
};

// Only ikDropDown gets the arrow; ikCustom, ikDefault and ikEllipsis all end up with the ellipsis
// glyph.
void applyImageKind(TComboEdit *e, int kind)
{
    if (kind == ikDropDown)
        e->SetButtonCaption(QStringLiteral("▾"));
    else
        e->SetEllipsisGlyph();
}

// Builds the factory for one class name. The mode decides what the button does before the script
// hears of it: 1 opens a file dialog, 2 a folder dialog, and 0 does nothing but raise the event.
TfsObjectFactory comboFactory(const char *cls, int mode)
{
    return [name = QString::fromLatin1(cls), mode] {
        requireGui();
        auto *e = new TComboEdit;
        auto o = std::make_shared<ScriptComboEdit>(name, e);
        // The handlers capture a bare pointer on purpose: a captured shared_ptr would keep the
        // script object alive for as long as the connection exists.
        ScriptControl *raw = o.get();
        raw->track(QObject::connect(e, &QLineEdit::textChanged, [raw] { raw->fire("OnChange"); }));
        raw->track(QObject::connect(e, &TComboEdit::buttonClicked, [raw, e, mode] {
            if (mode == 1) {
                const QString f = QFileDialog::getOpenFileName(e, QStringLiteral("Выбор файла"), e->text());
                // A cancelled dialog returns an empty string, and the old path then stays in the
                // box.
                if (!f.isEmpty())
                    e->setText(f);
            } else if (mode == 2) {
                const QString d = QFileDialog::getExistingDirectory(e, QStringLiteral("Выбор папки"), e->text());
                if (!d.isEmpty())
                    e->setText(d);
            }
            // Fired after the dialog has closed, so the handler already sees the chosen path. It
            // also fires after a cancel. When the path did change, OnChange has come first, from
            // setText.
            raw->fire("OnButtonClick");
        }));
        return std::shared_ptr<kw::VariantObject>(o);
    };
}

// ---- data source and grid -------------------------------------------------------------------------

class ScriptDataSource : public kw::script::ScriptComponent
{
public:
    ScriptDataSource() : ScriptComponent(QStringLiteral("TDataSource")) {}
    // Linked grids hold the address of this member, so it must stay in place while a grid uses it.
    TDataSource source;
    std::shared_ptr<TDataSet> dataSet;   // keeps the dataset alive while linked
    // Grids to tell when the dataset changes. A QPointer turns null when its widget is destroyed,
    // so entries need no removal but must be tested before use.
    std::vector<QPointer<TkwDBGrid>> grids;
    // Links a dataset, or unlinks it when given an empty pointer. The source itself takes only a
    // bare pointer; the shared one beside it provides the ownership. Each listed grid is then
    // given the same source again, since its address is unchanged while its dataset is not.
    void setDataSet(const std::shared_ptr<TDataSet> &ds)
    {
        dataSet = ds;
        source.DataSet = ds.get();
        for (const QPointer<TkwDBGrid> &g : grids)
            if (g)
                g->setDataSource(&source);
    }
};

class ScriptGrid : public ScriptControl
{
public:
    ScriptGrid(const QString &cls, TkwDBGrid *g) : ScriptControl(cls, g) {}
    // A destructor body runs before the members are released, so the grid lets go of the source
    // while dataSource still keeps it alive.
    ~ScriptGrid() override
    {
        if (auto *g = grid())
            g->setDataSource(nullptr);
    }
    // Gives nullptr when there is no widget or it is not a TkwDBGrid; callers outside gridOf have
    // to test for that.
    TkwDBGrid *grid() const { return qobject_cast<TkwDBGrid *>(widget.data()); }
    // Shared ownership, because the grid widget holds only a bare pointer to the source inside
    // this object.
    std::shared_ptr<ScriptDataSource> dataSource;
    // The connection behind OnCellClick, stored so that a new handler can replace it and Detach
    // can cut it.
    QMetaObject::Connection click;
};

// Common entry of the grid members: nil and a grid whose widget is gone raise the nil error, a
// dead handle is caught by checkAlive. The reference returned always has a widget at that moment.
ScriptGrid &gridOf(kw::VariantObject *i)
{
    if (!i)
        raiseNil();
    ObjectHandles::checkAlive(i);
    auto *g = fsCast<ScriptGrid>(i);
    if (!g->grid())
        raiseNil();
    return *g;
}

// Gives nullptr when the grid has no TDBGridSaver or saving is switched off; SaveGrid and
// RestoreGrid then do nothing and raise no error.
TDBGridSaver *saverOf(ScriptGrid &g)
{
    TkwDBGrid *grid = g.grid();
    // The widget takes over the script object's name before the saver is fetched, but a name it
    // already has is kept.
    if (!g.name.isEmpty() && grid->objectName().isEmpty())
        grid->setObjectName(g.name);
    auto *s = qobject_cast<TDBGridSaver *>(grid->Saver());
    return s && grid->SaverEnabled() ? s : nullptr;
}

// A font handed to a cell handler: a copy written back after the call.
class ScriptFont : public kw::script::ScriptObjectBase
{
public:
    ScriptFont() : ScriptObjectBase(QStringLiteral("TFont")) {}
    TkwFont font;
};

// A snapshot of the clicked column, filled when the click arrives; it does not follow later
// changes to the grid's columns.
class ScriptColumn : public kw::script::ScriptObjectBase
{
public:
    ScriptColumn() : ScriptObjectBase(QStringLiteral("TColumn")) {}
    QString fieldName;
    // Held next to the bare field pointer so that a script keeping the column also keeps the
    // dataset its field came from.
    std::shared_ptr<TDataSet> dataSet;
    TField *field = nullptr;
};

// Wraps a field together with a share of its dataset. A column without a field, or a grid without
// a dataset, shows up in the script as null.
Variant fieldObject(const std::shared_ptr<TDataSet> &ds, TField *f)
{
    if (!f || !ds)
        return Variant::null();
    return newObject(std::make_shared<kw::script::ScriptField>(ds, f));
}

// Empty in two cases: the grid has no data source, or its source has no dataset.
std::shared_ptr<TDataSet> gridDataSet(ScriptGrid &g)
{
    return g.dataSource ? g.dataSource->dataSet : nullptr;
}

// Lets a script handler change the font and background of a cell as the grid asks for them. Values
// go in as arguments and come back two ways: the font through a shared object, the colour through
// its argument slot.
class TOnGetCellParamsEvent : public TfsCustomEvent
{
public:
    using TfsCustomEvent::TfsCustomEvent;
    void Attach() override
    {
        // gridOf raises if there is no live grid, so nothing is installed in that case. The
        // callback keeps references to the script object, and Detach is what removes them.
        ScriptGrid &g = gridOf(Instance);
        kw::VariantObject *sender = Instance;
        TfsEventHandler handler = Handler;
        g.grid()->OnGetCellParams = [sender, handler, &g](QObject *, TField *Field, TkwFont &AFont, TColor &Background,
                                                           bool Highlight) {
            // A new wrapper for each call, so a script that stores the font from one cell cannot
            // alter another cell through it.
            auto font = std::make_shared<ScriptFont>();
            font->font = AFont;
            // The order is the handler's parameter list: sender, field, font, background,
            // highlight. The background is element 3, which is read back after the call.
            std::vector<Variant> args{ObjectHandles::valueOf(sender), fieldObject(gridDataSet(g), Field),
                                      newObject(font), vInt(Background), Variant(Highlight)};
            handler.Call(args);
            AFont = font->font;
            // A handler that leaves the colour alone returns the value passed in; an empty or null
            // slot keeps the old background.
            if (args.size() > 3 && !args[3].isEmptyOrNull())
                Background = TColor(toInt(args[3]));
        };
    }
    void Detach() override
    {
        // Tests instead of calling gridOf, so detaching from a grid whose widget is already gone
        // does not raise an error.
        if (auto *g = fsCast<ScriptGrid>(Instance); g && g->grid())
            g->grid()->OnGetCellParams = nullptr;
    }
};

// Turns a click on the view into a script call with a TColumn object as its only argument; no
// sender is passed.
class TOnCellClickEvent : public TfsCustomEvent
{
public:
    using TfsCustomEvent::TfsCustomEvent;
    void Attach() override
    {
        ScriptGrid &g = gridOf(Instance);
        // Cuts the earlier connection first, otherwise one click would run both the old and the
        // new handler. Disconnecting a connection that was never made is harmless.
        QObject::disconnect(g.click);
        TfsEventHandler handler = Handler;
        ScriptGrid *raw = &g;
        g.click = QObject::connect(g.grid(), &QAbstractItemView::clicked, [raw, handler](const QModelIndex &index) {
            TkwDBGrid *grid = raw->grid();
            if (!grid)
                return;
            auto column = std::make_shared<ScriptColumn>();
            const int c = index.column();
            // When the index matches no grid column, the handler still runs, with an empty field
            // name and no field.
            if (c >= 0 && c < grid->Columns().Count()) {
                TkwColumn *col = grid->Columns()[c];
                column->fieldName = col->FieldName;
                column->field = col->Field();
            }
            column->dataSet = gridDataSet(*raw);
            std::vector<Variant> args{newObject(column)};
            handler.Call(args);
        });
    }
    void Detach() override
    {
        if (auto *g = fsCast<ScriptGrid>(Instance))
            QObject::disconnect(g->click);
    }
};

// TDBGrid and TkwDBGrid both get a real TkwDBGrid widget; the name given here only sets the class
// the script sees.
TfsObjectFactory gridFactory(const char *cls)
{
    return [name = QString::fromLatin1(cls)] {
        requireGui();
        return std::shared_ptr<kw::VariantObject>(std::make_shared<ScriptGrid>(name, new TkwDBGrid));
    };
}

// Registers the data source, both grids, the font and the column. TDBGrid is recorded before
// TkwDBGrid, which names it as its parent and so builds on its DataSource property.
void registerGridClasses(TfsScript *s)
{
    TfsClassVariable *src = kw::fsfunc::ClassRecord(s, QStringLiteral("TDataSource"), QStringLiteral("TComponent"),
                                                    [] { return std::make_shared<ScriptDataSource>(); });
    kw::fsfunc::AddMembers(src, "FsObjects.datasource", [src] {
        property(src, "DataSet", "TDataSet",
                 [](kw::VariantObject *i) {
                     if (!i)
                         raiseNil();
                     auto *d = fsCast<ScriptDataSource>(i);
                     return d->dataSet ? kw::script::wrapDataSet(d->dataSet) : Variant::null();
                 },
                 [](kw::VariantObject *i, const Variant &v) {
                     if (!i)
                         raiseNil();
                     auto obj = toObject(v);
                     std::shared_ptr<TDataSet> ds;
                     // Assigning nil leaves the pointer empty, and setDataSet then unlinks the
                     // source and informs its grids.
                     if (obj) {
                         ObjectHandles::checkAlive(obj.get());
                         ds = fsCast<kw::script::ScriptDataSet>(obj.get())->dataSet;
                     }
                     fsCast<ScriptDataSource>(i)->setDataSet(ds);
                 });
    });

    TfsClassVariable *dbgrid = kw::fsfunc::ClassRecord(s, QStringLiteral("TDBGrid"), QStringLiteral("TWinControl"), gridFactory("TDBGrid"));
    kw::fsfunc::AddMembers(dbgrid, "FsObjects.dbgrid", [dbgrid] {
        property(dbgrid, "DataSource", "TDataSource",
                 [](kw::VariantObject *i) {
                     ScriptGrid &g = gridOf(i);
                     // Hands back the very object the script assigned, not a new wrapper.
                     return g.dataSource ? Variant(std::shared_ptr<kw::VariantObject>(g.dataSource)) : Variant::null();
                 },
                 [](kw::VariantObject *i, const Variant &v) {
                     ScriptGrid &g = gridOf(i);
                     auto obj = toObject(v);
                     std::shared_ptr<ScriptDataSource> ds;
                     if (obj) {
                         ObjectHandles::checkAlive(obj.get());
                         // Called for its class check alone; the static_pointer_cast after it
                         // checks nothing itself but is needed to share ownership.
                         fsCast<ScriptDataSource>(obj.get());
                         ds = std::static_pointer_cast<ScriptDataSource>(obj);
                     }
                     g.dataSource = ds;
                     // Enters the grid in the source's list, so a script may set DataSet before or
                     // after DataSource: a later dataset reaches the grid through setDataSet.
                     if (ds)
                         ds->grids.push_back(g.grid());
                     g.grid()->setDataSource(ds ? &ds->source : nullptr);
                 });
    });

    TfsClassVariable *grid = kw::fsfunc::ClassRecord(s, QStringLiteral("TkwDBGrid"), QStringLiteral("TDBGrid"), gridFactory("TkwDBGrid"));
    kw::fsfunc::AddMembers(grid, "FsObjects.kwdbgrid", [grid] {
        method(grid, "procedure SaveGrid", [](kw::VariantObject *i, TfsMethodHelper &) {
            if (TDBGridSaver *saver = saverOf(gridOf(i)))
                saver->SaveGrid();
            return Variant();
        });
        method(grid, "procedure RestoreGrid", [](kw::VariantObject *i, TfsMethodHelper &) {
            if (TDBGridSaver *saver = saverOf(gridOf(i)))
                saver->RestoreGrid();
            return Variant();
        });
        method(grid, "procedure Loaded", [](kw::VariantObject *i, TfsMethodHelper &) {
            ScriptGrid &g = gridOf(i);
            // Same naming rule as in saverOf, applied here so that Loaded already runs with the
            // name in place.
            if (!g.name.isEmpty() && g.grid()->objectName().isEmpty())
                g.grid()->setObjectName(g.name);
            g.grid()->Loaded();
            return Variant();
        });
        property(grid, "SaverEnabled", "Boolean", [](kw::VariantObject *i) { return Variant(gridOf(i).grid()->SaverEnabled()); },
                 [](kw::VariantObject *i, const Variant &v) { gridOf(i).grid()->setSaverEnabled(toBool(v)); });
        grid->AddEvent(QStringLiteral("OnGetCellParams"), [](kw::VariantObject *o, const TfsEventHandler &h) {
            return std::unique_ptr<TfsCustomEvent>(new TOnGetCellParamsEvent(o, h));
        });
        grid->AddEvent(QStringLiteral("OnCellClick"), [](kw::VariantObject *o, const TfsEventHandler &h) {
            return std::unique_ptr<TfsCustomEvent>(new TOnCellClickEvent(o, h));
        });
    });

    enumeration(s, "TFontStyle", "fsBold, fsItalic, fsUnderline, fsStrikeOut", false);
    // The same names as a set: each takes the bit of its position, so fsBold is 1, fsItalic 2,
    // fsUnderline 4 and fsStrikeOut 8. The Style property below relies on this order.
    enumeration(s, "TFontStyles", "fsBold, fsItalic, fsUnderline, fsStrikeOut", true);
    // Registered without a factory; the font objects in this unit are made by the cell handler
    // above.
    TfsClassVariable *font = kw::fsfunc::ClassRecord(s, QStringLiteral("TFont"), QStringLiteral("TPersistent"));
    kw::fsfunc::AddMembers(font, "FsObjects.font", [font] {
        // Returns a reference into the wrapper, so the setters change the very font that is copied
        // back to the cell after the handler returns.
        auto f = [](kw::VariantObject *i) -> TkwFont & {
            if (!i)
                raiseNil();
            return fsCast<ScriptFont>(i)->font;
        };
        property(font, "Name", "string", [f](kw::VariantObject *i) { return Variant(f(i).Font.family()); },
                 [f](kw::VariantObject *i, const Variant &v) { f(i).Font.setFamily(toStr(v)); });
        property(font, "Size", "Integer", [f](kw::VariantObject *i) { return vInt(f(i).Font.pointSize()); },
                 [f](kw::VariantObject *i, const Variant &v) {
                     // Qt accepts only point sizes above zero, so zero and negative values are
                     // ignored and the old size stays.
                     if (toInt(v) > 0)
                         f(i).Font.setPointSize(int(toInt(v)));
                 });
        property(font, "Color", "TColor", [f](kw::VariantObject *i) { return vInt(f(i).Color); },
                 [f](kw::VariantObject *i, const Variant &v) { f(i).Color = TColor(toInt(v)); });
        property(font, "Style", "TFontStyles",
                 [f](kw::VariantObject *i) {
                     const QFont &q = f(i).Font;
                     // Packs the four flags into set bits: a bold, underlined font gives 1 + 4 =
                     // 5.
                     return vInt((q.bold() ? 1 : 0) | (q.italic() ? 2 : 0) | (q.underline() ? 4 : 0) | (q.strikeOut() ? 8 : 0));
                 },
                 [f](kw::VariantObject *i, const Variant &v) {
                     // Every flag is set from its bit, so assigning 5 turns bold and underline on
                     // and also turns italic and strikeout off.
                     const qint64 bits = toInt(v);
                     QFont &q = f(i).Font;
                     q.setBold(bits & 1);
                     q.setItalic(bits & 2);
                     q.setUnderline(bits & 4);
                     q.setStrikeOut(bits & 8);
                 });
    });
    TfsClassVariable *column = kw::fsfunc::ClassRecord(s, QStringLiteral("TColumn"), QStringLiteral("TPersistent"));
    kw::fsfunc::AddMembers(column, "FsObjects.column", [column] {
        auto c = [](kw::VariantObject *i) -> ScriptColumn & {
            if (!i)
                raiseNil();
            return *fsCast<ScriptColumn>(i);
        };
        property(column, "FieldName", "string", [c](kw::VariantObject *i) { return Variant(c(i).fieldName); });
        // Makes a new field wrapper on each read, or null when the click found no field.
        property(column, "Field", "TField", [c](kw::VariantObject *i) { return fieldObject(c(i).dataSet, c(i).field); });
    });
}

// ---- edits -------------------------------------------------------------------------------------

void registerEditClasses(TfsScript *s)
{
    // The widget's textChanged signal becomes the script event by name, so the string fired here
    // must match the one given to AddEvent below.
    TfsClassVariable *v = kw::fsfunc::ClassRecord(s, QStringLiteral("TJvValidateEdit"), QStringLiteral("TWinControl"), [] {
        requireGui();
        auto *e = new ValidateEdit;
        auto o = std::make_shared<ScriptControl>(QStringLiteral("TJvValidateEdit"), e);
        ScriptControl *raw = o.get();
        raw->track(QObject::connect(e, &QLineEdit::textChanged, [raw] { raw->fire("OnChange"); }));
        return std::shared_ptr<kw::VariantObject>(o);
    });
    kw::fsfunc::AddMembers(v, "FsObjects.validate", [v] {
        auto e = [](kw::VariantObject *i) {
            // Two steps: widgetIn does the nil, lifetime and line-edit checks, then dynamic_cast
            // singles out ValidateEdit, which Qt's own cast cannot recognise.
            auto *v = dynamic_cast<ValidateEdit *>(widgetIn<QLineEdit>(i));
            if (!v)
                kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
            return v;
        };
        method(v, "function IsValid: Boolean", [e](kw::VariantObject *i, TfsMethodHelper &) { return Variant(e(i)->isValid()); });
        property(v, "AsInteger", "Int64", [e](kw::VariantObject *i) { return Variant(e(i)->asInteger()); },
                 [e](kw::VariantObject *i, const Variant &x) { e(i)->setInteger(toInt(x)); });
        // Writes four decimals, the precision of the Currency type: 12.5 appears as "12.5000".
        property(v, "AsCurrency", "Currency", [e](kw::VariantObject *i) { return Variant(kw::Currency::fromDouble(e(i)->asFloat())); },
                 [e](kw::VariantObject *i, const Variant &x) { e(i)->setText(QString::number(x.toCurrency().toDouble(), 'f', 4)); });
        property(v, "AsFloat", "Double", [e](kw::VariantObject *i) { return Variant(e(i)->asFloat()); },
                 [e](kw::VariantObject *i, const Variant &x) { e(i)->setFloat(kw::script::toFloat(x)); });
        // Numbers outside the enumeration are clamped, not refused: -1 becomes 0 and 99 becomes 16
        // (dfDecimal).
        property(v, "DisplayFormat", "TJvValidateEditDisplayFormat", [e](kw::VariantObject *i) { return vInt(e(i)->format); },
                 [e](kw::VariantObject *i, const Variant &x) { e(i)->format = int(std::clamp<qint64>(toInt(x), 0, dfDecimal)); });
        v->AddEvent(QStringLiteral("OnChange"), TfsNotifyEvent::adapter(QStringLiteral("OnChange")));
    });

    // One table drives three classes that share all their members; the number is the button mode
    // explained at comboFactory.
    const struct
    {
        const char *name;
        int mode;
    } combos[] = {{"TJvComboEdit", 0}, {"TJvFilenameEdit", 1}, {"TJvDirectoryEdit", 2}};
    for (const auto &c : combos) {
        TfsClassVariable *k = kw::fsfunc::ClassRecord(s, QString::fromLatin1(c.name), QStringLiteral("TWinControl"), comboFactory(c.name, c.mode));
        kw::fsfunc::AddMembers(k, c.name, [k] {
            property(k, "ImageKind", "TJvImageKind",
                     [](kw::VariantObject *i) {
                         // Called only for its checks; the result is not needed, because the kind
                         // is stored in the script object.
                         widgetIn<TComboEdit>(i);
                         return vInt(fsCast<ScriptComboEdit>(i)->imageKind);
                     },
                     [](kw::VariantObject *i, const Variant &x) {
                         TComboEdit *e = widgetIn<TComboEdit>(i);
                         auto *o = fsCast<ScriptComboEdit>(i);
                         // Clamped to 0..3 before it is stored, so the getter never returns a kind
                         // outside the enumeration.
                         o->imageKind = int(std::clamp<qint64>(toInt(x), ikCustom, ikEllipsis));
                         applyImageKind(e, o->imageKind);
                     });
            method(k, "procedure DoClick", [](kw::VariantObject *i, TfsMethodHelper &) {
                widgetIn<TComboEdit>(i)->DoClick();
                return Variant();
            });
            k->AddEvent(QStringLiteral("OnChange"), TfsNotifyEvent::adapter(QStringLiteral("OnChange")));
            k->AddEvent(QStringLiteral("OnButtonClick"), TfsNotifyEvent::adapter(QStringLiteral("OnButtonClick")));
        });
    }

    TfsClassVariable *date = kw::fsfunc::ClassRecord(s, QStringLiteral("TJvDateEdit"), QStringLiteral("TWinControl"), [] {
        requireGui();
        auto *e = new TComboEdit;
        auto o = std::make_shared<ScriptComboEdit>(QStringLiteral("TJvDateEdit"), e);
        ScriptControl *raw = o.get();
        raw->track(QObject::connect(e, &QLineEdit::textChanged, [raw] { raw->fire("OnChange"); }));
        // the button drops a calendar down under the box
        raw->track(QObject::connect(e, &TComboEdit::buttonClicked, [e, raw] {
            // A new calendar for each press. As a popup it closes on a click elsewhere, and
            // WA_DeleteOnClose then frees it; without that attribute, closed calendars would pile
            // up as children of the edit.
            auto *cal = new QCalendarWidget(e);
            cal->setWindowFlags(Qt::Popup);
            cal->setAttribute(Qt::WA_DeleteOnClose);
            // Empty or unreadable text leaves the calendar on its own default, the current date.
            const QDate d = QDate::fromString(e->text().trimmed(), kDateFormat);
            if (d.isValid())
                cal->setSelectedDate(d);
            // Picking a day writes the text, which raises OnChange if it differs, and then closes
            // the popup.
            QObject::connect(cal, &QCalendarWidget::clicked, cal, [e, cal](const QDate &picked) {
                e->setText(picked.toString(kDateFormat));
                cal->close();
            });
            // A popup is a top-level window, so the lower left corner of the box has to be
            // converted to screen coordinates.
            cal->move(e->mapToGlobal(QPoint(0, e->height())));
            cal->show();
            // show() does not wait, so this event fires while the calendar is open and before a
            // date is picked, unlike in the file and folder edits.
            raw->fire("OnButtonClick");
        }));
        return std::shared_ptr<kw::VariantObject>(o);
    });
    kw::fsfunc::AddMembers(date, "FsObjects.dateedit", [date] {
        // An empty or unreadable box holds no date (0).
        property(date, "Date", "TDateTime",
                 [](kw::VariantObject *i) {
                     const QDate d = QDate::fromString(widgetIn<TComboEdit>(i)->text().trimmed(), kDateFormat);
                     return d.isValid() ? Variant(kw::TDateTime::fromQDate(d)) : Variant(kw::TDateTime(0));
                 },
                 [](kw::VariantObject *i, const Variant &x) {
                     const double v = kw::script::toFloat(x);
                     // Zero stands for no date and clears the box, matching the getter, which
                     // returns 0 for an empty one. Only the day is written; a time part is lost.
                     widgetIn<TComboEdit>(i)->setText(v == 0 ? QString() : kw::TDateTime(v).toQDate().toString(kDateFormat));
                 });
        property(date, "ImageKind", "TJvImageKind",
                 [](kw::VariantObject *i) {
                     widgetIn<TComboEdit>(i);
                     return vInt(fsCast<ScriptComboEdit>(i)->imageKind);
                 },
                 [](kw::VariantObject *i, const Variant &x) {
                     TComboEdit *e = widgetIn<TComboEdit>(i);
                     auto *o = fsCast<ScriptComboEdit>(i);
                     o->imageKind = int(std::clamp<qint64>(toInt(x), ikCustom, ikEllipsis));
                     applyImageKind(e, o->imageKind);
                 });
        method(date, "procedure DoClick", [](kw::VariantObject *i, TfsMethodHelper &) {
            widgetIn<TComboEdit>(i)->DoClick();
            return Variant();
        });
        date->AddEvent(QStringLiteral("OnChange"), TfsNotifyEvent::adapter(QStringLiteral("OnChange")));
        date->AddEvent(QStringLiteral("OnButtonClick"), TfsNotifyEvent::adapter(QStringLiteral("OnButtonClick")));
    });
}

// ---- the Windows Script host ------------------------------------------------------------------

class ScriptActiveScript : public kw::script::ScriptComponent, public kw::script::ScriptFreeable
{
public:
    // The host is created together with the script object, so its members can be used at once.
    ScriptActiveScript() : ScriptComponent(QStringLiteral("TActiveScript")), host(std::make_unique<TActiveScript>()) {}
    std::unique_ptr<TActiveScript> host;
    // Drops only the host; the script object itself lives on while references to it remain, and
    // hostOf then treats it as nil.
    void scriptFree() override { host.reset(); }
};

// Every member below goes through here, so a call after the script freed the object raises the nil
// error instead of using a null host.
TActiveScript &hostOf(kw::VariantObject *i)
{
    if (!i)
        raiseNil();
    ObjectHandles::checkAlive(i);
    auto *a = fsCast<ScriptActiveScript>(i);
    if (!a->host)
        raiseNil();
    return *a->host;
}

void registerActiveScript(TfsScript *s)
{
    TfsClassVariable *a = kw::fsfunc::ClassRecord(s, QStringLiteral("TActiveScript"), QStringLiteral("TComponent"),
                                                  [] { return std::make_shared<ScriptActiveScript>(); });
    kw::fsfunc::AddMembers(a, "FsObjects.activescript", [a] {
        // The owner argument is accepted but not used: the new object's lifetime depends on the
        // references to it and on the script freeing it.
        constructor(a, "constructor Create(AOwner: TComponent)", [](kw::VariantObject *, TfsMethodHelper &) {
            return newObject(std::make_shared<ScriptActiveScript>());
        });
        property(a, "UseGlobalException", "Boolean", [](kw::VariantObject *i) { return Variant(hostOf(i).UseGlobalException); },
                 [](kw::VariantObject *i, const Variant &v) { hostOf(i).UseGlobalException = toBool(v); });
        property(a, "ErrorMSG", "string", [](kw::VariantObject *i) { return Variant(hostOf(i).ErrorMsg()); });
        property(a, "ErrorPOS", "string", [](kw::VariantObject *i) { return Variant(hostOf(i).ErrorPos()); });
        method(a, "Procedure ExecScript(ScriptFile: String)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            hostOf(i).ExecScript(h.asString(0));
            return Variant();
        });
        method(a, "Procedure SetVariable(Name: String; Value: Variant)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            hostOf(i).SetVariable(h.asString(0), h.Params(1));
            return Variant();
        });
        method(a, "Procedure ShowStatistics", [](kw::VariantObject *i, TfsMethodHelper &) {
            hostOf(i).ShowStatistics();
            return Variant();
        });
    });
}

}  // namespace

// The registration functions sit in the unnamed namespace and cannot be linked from outside; these
// three wrappers are their entry points.
void registerEditClassesOf(TfsScript *s) { registerEditClasses(s); }
void registerActiveScriptClass(TfsScript *s) { registerActiveScript(s); }
void registerGridClassesOf(TfsScript *s) { registerGridClasses(s); }

// Uses dynamic_cast instead of gridOf, so an object of another class gives nullptr and not an
// error. A grid whose widget is gone gives nullptr as well, while a dead handle still goes through
// checkAlive.
TkwDBGrid *scriptGridOf(const Variant &value)
{
    auto obj = toObject(value);
    if (!obj)
        return nullptr;
    ObjectHandles::checkAlive(obj.get());
    auto *g = dynamic_cast<ScriptGrid *>(obj.get());
    return g ? g->grid() : nullptr;
}

}  // namespace kw::fsobj
