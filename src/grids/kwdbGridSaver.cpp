/*
 * Keeps the look of a data grid (columns, colours, fonts, options) as name=value lines and puts it
 * back. Loading fills one list, FValues, from the file store, the layout folder or the common
 * folder; ApplyLayout then carries it to the grid through IGridLayoutTarget. Saving reads the
 * columns from the grid into FValues and writes the whole list. Property setters change the grid
 * and FValues together, and a later save writes them out. The folder and user settings are shared
 * by the savers and decide which file a layout belongs to.
 */
#include "grids/kwdbGridSaver.h"

#include "core/SettingsFolderUnit.h"
#include "core/kwControls.h"
#include "core/kwCursorUnit.h"
#include "core/kwFiles.h"
#include "core/kwStringUtils.h"
#include "grids/kwDBFilesInterfaceUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/os/OsError.h"
#include "platform/rtl/CodePages.h"

#include <QDir>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QWidget>

#include <optional>

// ---- Layout folders ------------------------------------------------------------------

namespace kw::detail {
// The picture of the editor's menu item: a small table with a highlighted title row.
QIcon gridSaverIcon()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.fillRect(QRect(1, 2, 14, 12), Qt::white);
    p.fillRect(QRect(1, 2, 14, 3), QColor(0x80, 0x80, 0xC0));
    p.setPen(QColor(0x40, 0x40, 0x40));
    // An outline drawn with a one-pixel pen covers one pixel more than its rectangle, so 13 by 11
    // here frames the 14 by 12 area filled above.
    p.drawRect(QRect(1, 2, 13, 11));
    p.drawLine(6, 2, 6, 13);
    p.drawLine(1, 9, 14, 9);
    return QIcon(pm);
}
}  // namespace kw::detail

namespace {

// Unset and empty are different states: while unset, GridLayoutDir asks SettingsFolder on each
// call, whereas an empty string that was set is used as it is. As a function static the variable
// is built on first use, so it does not depend on the start-up order of other units.
std::optional<QString> &dirVar()
{
    static std::optional<QString> v;
    return v;
}
std::optional<QString> &commonDirVar()
{
    static std::optional<QString> v;
    return v;
}
// The folder ConvertOldLayouts handled last. Only one is remembered, so going from folder A to B
// and back to A scans A again.
QString &lastConvertedFolder()
{
    static QString v;
    return v;
}

// Disk paths use "/" and store names use "\". One layout name serves both, so it is converted
// where it is handed over.
QString toDiskPath(QString name)
{
    name.replace(u'\\', u'/');
    return name;
}

QString toStoreName(QString name)
{
    name.replace(u'/', u'\\');
    return name;
}

// The Grids folder under a base folder, with a trailing "/".
QString gridsFolder(const QString &base)
{
    QString dir = toDiskPath(base);
    // Must be read before the trailing slashes are cut, because the loop turns "/" into an empty
    // string and the root would be lost.
    const bool rooted = dir.startsWith(u'/');
    while (dir.endsWith(u'/'))
        dir.chop(1);
    // The folder is added unless it is already the last part, in any letter case. "C:\App" gives
    // "C:/App/Grids/", "C:/App/grids/" stays as it is, "/" gives "/Grids/" and an empty base gives
    // the relative "Grids/".
    const QString last = dir.section(u'/', -1);
    if (last.compare(QLatin1String("Grids"), Qt::CaseInsensitive) != 0) {
        if (dir.isEmpty())
            dir = rooted ? QStringLiteral("/Grids") : QStringLiteral("Grids");
        else
            dir += QLatin1String("/Grids");
    }
    return dir + u'/';
}

// Compares the text only, after unifying and trimming slashes: "C:\A\" equals "C:/A". Letter case
// counts, and relative paths are not resolved.
bool sameFolder(const QString &a, const QString &b)
{
    auto norm = [](const QString &s) {
        QString d = toDiskPath(s);
        while (d.endsWith(u'/'))
            d.chop(1);
        return d;
    };
    return norm(a) == norm(b);
}

// Path separators in a part of a file name would lead out of the layout folder.
QString namePart(QString part)
{
    part.replace(u'/', u'_');
    part.replace(u'\\', u'_');
    return part;
}

// Null has two meanings: the name is an ordinary disk path, or it is a store name but no store is
// available. A caller that must tell them apart tests IsDBFileStoreName as well, as SetDefault
// does.
IDBFilesInterface *storeFor(const QString &fileName)
{
    if (!IsDBFileStoreName(fileName))
        return nullptr;
    return GetDBFilesInterface(nullptr);
}

}  // namespace

QString GridLayoutDir() { return dirVar() ? *dirVar() : SettingsFolder(); }
void SetGridLayoutDir(const QString &Dir) { dirVar() = Dir; }
QString GridLayoutCommonDir() { return commonDirVar() ? *commonDirVar() : SettingsFolder(); }
void SetGridLayoutCommonDir(const QString &Dir) { commonDirVar() = Dir; }
bool GridLayoutPerUser = false;
QString GridLayoutUserTag;
void ResetConvertedLayoutFolder() { lastConvertedFolder().clear(); }

void SetGridLayoutParams(int GridSaverParams, const QString &SharedDir)
{
    // Two choices are packed into one number. 0: settings folder, no user tag; 1: settings folder
    // with the tag; 2: SharedDir without the tag; other values: SharedDir with the tag.
    SetGridLayoutDir(GridSaverParams == 0 || GridSaverParams == 1 ? SettingsFolder() : SharedDir);
    GridLayoutPerUser = GridSaverParams != 0 && GridSaverParams != 2;
}

// ---- Fonts ---------------------------------------------------------------------------

QFont TLayoutFont::toQFont() const
{
    QFont f(Name);
    // A size of zero or less leaves Qt's default size. QFont has no place for Color and Charset,
    // so they are not in the result and the caller must carry them separately.
    if (Size > 0)
        f.setPointSize(Size);
    f.setBold(Bold);
    f.setItalic(Italic);
    f.setUnderline(Underline);
    f.setStrikeOut(StrikeOut);
    return f;
}

TLayoutFont TLayoutFont::fromQFont(const QFont &font, TColor color, int charset)
{
    TLayoutFont r;
    r.Charset = charset;
    r.Color = color;
    // A font sized in pixels has no point size: Qt reports -1 for it. That value is kept as it is,
    // and toQFont later passes over it.
    r.Size = font.pointSize() > 0 ? font.pointSize() : qRound(font.pointSizeF());
    r.Name = font.family();
    r.Bold = font.bold();
    r.Italic = font.italic();
    r.Underline = font.underline();
    r.StrikeOut = font.strikeOut();
    return r;
}

// ---- Layout list ---------------------------------------------------------------------

namespace kw::detail {

namespace {
QString lineName(const QString &line)
{
    // A line without "=" is a name with no value, so such lines can still be found.
    const int eq = line.indexOf(u'=');
    return eq < 0 ? line : line.left(eq);
}
}  // namespace

int LayoutList::indexOfName(const QString &name) const
{
    // Letter case is ignored and the first match wins. If a file repeats a name, the later lines
    // are neither read nor changed by value and setValue.
    for (int i = 0; i < Lines.size(); ++i)
        if (lineName(Lines.at(i)).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString LayoutList::value(const QString &name) const
{
    const int i = indexOfName(name);
    if (i < 0)
        return {};
    const QString &line = Lines.at(i);
    // The cut is at the first "=", because column lines hold further "=" signs in their value. A
    // missing name and an empty value both come back as an empty string; use indexOfName to tell
    // them apart.
    const int eq = line.indexOf(u'=');
    return eq < 0 ? QString() : line.mid(eq + 1);
}

void LayoutList::setValue(const QString &name, const QString &value)
{
    const int i = indexOfName(name);
    // An empty value removes the line, so an empty value cannot be stored. DropColumnLinesFrom
    // relies on this to delete column lines.
    if (value.isEmpty()) {
        if (i >= 0)
            Lines.removeAt(i);
        return;
    }
    // An existing line keeps its place and the spelling of its name; a new name goes to the end.
    if (i >= 0)
        Lines[i] = lineName(Lines.at(i)) + u'=' + value;
    else
        Lines.append(name + u'=' + value);
}

void LayoutList::clear() { Lines.clear(); }

void LayoutList::loadFromBytes(const QByteArray &bytes)
{
    QString text;
    // The byte order marks are tested before the contents, since a UTF-8 mark is itself valid
    // UTF-8 and would otherwise stay in the first name. Bytes that are not valid UTF-8 are taken
    // as Windows-1251. The finding is kept in TextEncoding, so that toBytes writes the file back
    // in the same encoding.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        TextEncoding = Encoding::Utf8Bom;
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE")) {
        TextEncoding = Encoding::Utf16LE;
        QStringDecoder dec(QStringDecoder::Utf16LE);
        text = dec(bytes.mid(2));
    } else if (bytes.startsWith("\xFE\xFF")) {
        TextEncoding = Encoding::Utf16BE;
        QStringDecoder dec(QStringDecoder::Utf16BE);
        text = dec(bytes.mid(2));
    } else if (kw::isValidUtf8(bytes)) {
        TextEncoding = Encoding::Utf8;
        text = QString::fromUtf8(bytes);
    } else {
        TextEncoding = Encoding::Win1251;
        text = kw::fromWin1251(bytes);
    }
    // Pairs are replaced first; otherwise each "\r\n" would become two line breaks and leave an
    // empty line between entries.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    Lines = text.split(u'\n');
    // A final line break makes split return one extra empty piece: "a=1\nb=2\n" gives "a=1", "b=2"
    // and "". Just that one is dropped; empty lines inside the text are kept.
    if (!Lines.isEmpty() && Lines.constLast().isEmpty())
        Lines.removeLast();
}

QByteArray LayoutList::toBytes() const
{
    QString text;
    for (const QString &line : Lines)
        text += line + QLatin1String("\r\n");
    // The encoders are created without the option to write a byte order mark, so the mark is put
    // in front by hand.
    switch (TextEncoding) {
    case Encoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case Encoding::Utf16LE: {
        QStringEncoder enc(QStringEncoder::Utf16LE);
        return QByteArray("\xFF\xFE") + QByteArray(enc(text));
    }
    case Encoding::Utf16BE: {
        QStringEncoder enc(QStringEncoder::Utf16BE);
        return QByteArray("\xFE\xFF") + QByteArray(enc(text));
    }
    case Encoding::Win1251: {
        bool lossy = false;
        QByteArray b = kw::encodeCodePage(kw::CodePage::Win1251, text, &lossy);
        // If a character does not fit Windows-1251, the whole text is written as UTF-8 without a
        // mark, and not with replacement characters. The next load recognises it by its contents.
        return lossy ? text.toUtf8() : b;
    }
    case Encoding::Utf8:
        break;
    }
    return text.toUtf8();
}

void LayoutList::loadFromFile(const QString &fileName)
{
    QFile f(fileName);
    // The exception is thrown before Lines is touched, so a file that cannot be opened leaves the
    // present list intact.
    if (!f.open(QIODevice::ReadOnly))
        throw kw::EOsError(QStringLiteral("Не могу открыть файл %1: %2").arg(fileName, f.errorString()));
    loadFromBytes(f.readAll());
}

void LayoutList::saveToFile(const QString &fileName) const
{
    kw::writeFileAtomically(fileName, toBytes());
}

// Padded to at least three digits: 0 gives "Column000", 12 gives "Column012", and 1000 gives
// "Column1000". The number is the column's position, counted from zero.
QString columnKey(int n) { return QStringLiteral("Column%1").arg(n, 3, 10, QLatin1Char('0')); }

namespace {
QString b01(bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); }

// The suffixes must match those in readFont of GetValues. With prefix "TitleFont" and size 9 the
// piece is ",TitleFont_Size=9".
void appendFont(QString &s, const QString &prefix, const TLayoutFont &f)
{
    s += u',' + prefix + QLatin1String("_Charset=") + QString::number(f.Charset);
    s += u',' + prefix + QLatin1String("_Color=") + QString::number(f.Color);
    s += u',' + prefix + QLatin1String("_Size=") + QString::number(f.Size);
    s += u',' + prefix + QLatin1String("_Name=") + f.Name;
    s += u',' + prefix + QLatin1String("_Style_Bold=") + b01(f.Bold);
    s += u',' + prefix + QLatin1String("_Style_Italic=") + b01(f.Italic);
    s += u',' + prefix + QLatin1String("_Style_Underline=") + b01(f.Underline);
    s += u',' + prefix + QLatin1String("_Style_StrikeOut=") + b01(f.StrikeOut);
}
}  // namespace

QString formatColumnLine(const TLayoutColumn &c, TColor parentColor, TColor parentTitleColor, bool inserted)
{
    QString caption = c.Caption;
    // Commas separate the entries of a column line, so those in a caption are masked: "Сумма, руб"
    // is stored as "Сумма<COMMA> руб". GetValues turns them back.
    caption.replace(u',', QLatin1String("<COMMA>"));
    QString s = QLatin1String(" Field=") + c.FieldName.trimmed();
    s += QLatin1String(",ID=") + QString::number(c.ID);
    s += QLatin1String(",Column=") + caption.trimmed();
    s += QLatin1String(",Width=") + QString::number(c.Width);
    s += QLatin1String(",Visible=") + b01(c.Visible);
    s += QLatin1String(",AlignMent=") + QString::number(c.Alignment);
    s += QLatin1String(",ReadOnly=") + b01(c.ReadOnly);
    s += QLatin1String(",Title_AlignMent=") + QString::number(c.TitleAlignment);
    // A colour equal to the grid's is left out. On reading, a missing colour means that the column
    // follows the grid, so it also takes over a grid colour that was changed later.
    if (c.Color != parentColor)
        s += QLatin1String(",Color=") + QString::number(c.Color);
    if (c.TitleColor != parentTitleColor)
        s += QLatin1String(",TitleColor=") + QString::number(c.TitleColor);
    appendFont(s, QStringLiteral("Font"), c.Font);
    appendFont(s, QStringLiteral("TitleFont"), c.TitleFont);
    if (inserted)
        s += QLatin1String(",Inserted=1");
    return s;
}

}  // namespace kw::detail

// ---- Grid keys -----------------------------------------------------------------------

namespace {

// Bool keys are stored as "1" or "0", Int keys as decimal numbers.
enum class KeyKind { Bool, Int };

struct KeyInfo
{
    TGridSetting setting;
    const char *key;
    KeyKind kind;
    bool storeGiven;  // stored as given, not as the grid kept it
};

// Every stored grid key, in the order a restore applies them.
const KeyInfo kKeys[] = {
    {TGridSetting::CellHeights, "CELLHeights", KeyKind::Int, false},
    {TGridSetting::FixedCols, "FixedCols", KeyKind::Int, true},
    {TGridSetting::Indicator, "Indicator", KeyKind::Bool, true},
    {TGridSetting::TitleHotTrack, "TitleHotTrack", KeyKind::Bool, true},
    {TGridSetting::TabStop, "TabStop", KeyKind::Bool, true},
    {TGridSetting::AlwaysShowEditor, "AlwaysShowEditor", KeyKind::Bool, true},
    {TGridSetting::AlwaysShowSelection, "AlwaysShowSelection", KeyKind::Bool, true},
    {TGridSetting::RowLines, "RowLine", KeyKind::Bool, true},
    {TGridSetting::ColLines, "ColLines", KeyKind::Bool, true},
    {TGridSetting::MultiSelect, "MultiSelect", KeyKind::Bool, true},
    {TGridSetting::Titles, "title", KeyKind::Bool, true},
    {TGridSetting::RowSelect, "SelectRows", KeyKind::Bool, true},
    {TGridSetting::DrawingStyle, "DrawingStyle", KeyKind::Int, false},
    {TGridSetting::GradientStartColor, "GradientStartColor", KeyKind::Int, false},
    {TGridSetting::GradientEndColor, "GradientEndColor", KeyKind::Int, false},
    {TGridSetting::GradientHighlightStartColor, "GradientHighlightStartColor", KeyKind::Int, false},
    {TGridSetting::GradientHighlightEndColor, "GradientHighlightEndColor", KeyKind::Int, false},
    {TGridSetting::HighlightColor, "HighlightColor", KeyKind::Int, false},
    {TGridSetting::HighlightTextColor, "HighlightTextColor", KeyKind::Int, false},
    {TGridSetting::ColorLine, "ColorLine", KeyKind::Int, false},
    {TGridSetting::ColorFixedLine, "ColorFixedLine", KeyKind::Int, false},
    {TGridSetting::IsDottedLine, "IsDottedLine", KeyKind::Bool, false},
    {TGridSetting::StrippedRows, "StrippedRows", KeyKind::Int, false},
    {TGridSetting::StrippedColor, "Strippedcolor", KeyKind::Int, false},
    {TGridSetting::FullRowSelectionColor, "FullRowSelectioncolor", KeyKind::Int, false},
    {TGridSetting::TitleMinHeight, "TitleMinHeight", KeyKind::Int, false},
    {TGridSetting::MaxColumnWidth, "MaxColumnWidth", KeyKind::Int, false},
    {TGridSetting::Enter2Tab, "Enter2Tab", KeyKind::Bool, false},
    {TGridSetting::HintCells, "Hintcells", KeyKind::Bool, false},
    {TGridSetting::Lines3dV, "Lines3dV", KeyKind::Int, false},
    {TGridSetting::Lines3dH, "Lines3dH", KeyKind::Int, false},
    {TGridSetting::CellLayout, "CellLayout", KeyKind::Int, false},
    {TGridSetting::TitleLayout, "TitleLayout", KeyKind::Int, false},
    {TGridSetting::RowSizing, "RowSizing", KeyKind::Bool, false},
    {TGridSetting::ColSizing, "ColSizing", KeyKind::Bool, false},
    {TGridSetting::HintInterval, "HintInterval", KeyKind::Int, false},
    {TGridSetting::GridLineWidth, "GridLineWidth", KeyKind::Int, false},
    {TGridSetting::ColMoving, "ColMoving", KeyKind::Bool, false},
    {TGridSetting::AutoSizeColumns, "AutoSizeColumns", KeyKind::Bool, false},
    {TGridSetting::Color, "Color", KeyKind::Int, true},
    {TGridSetting::FixedColor, "FixedColor", KeyKind::Int, true},
    {TGridSetting::ReadOnly, "ReadOnly", KeyKind::Bool, true},
};

// Null means that the setting is not stored. This is so for TitleClick, which follows
// TitleHotTrack, and for CheckTitle, which is only switched during a restore.
const KeyInfo *keyInfo(TGridSetting s)
{
    for (const KeyInfo &k : kKeys)
        if (k.setting == s)
            return &k;
    return nullptr;
}

struct FontKeyNames
{
    const char *charset, *color, *size, *name, *bold, *underline, *italic, *strikeOut;
};
const FontKeyNames kGridFontKeys = {"Font.CharSet", "Font.Color", "Font.Size", "Font.Name",
                                    "Font.Style.Bold", "Font.Style.Underline", "Font.Style.Italic",
                                    "Font.Style.StrikeOut"};
// The spelling differs between the names, but lookups ignore letter case, so it matters only for
// the text of newly added lines.
const FontKeyNames kTitleFontKeys = {"TitleFont.CharSet", "TitleFont.Color", "TitleFont.Size", "TitleFont.Name",
                                     "titleFont.Style.Bold", "titleFont.Style.Underline", "titleFont.Style.Italic",
                                     "titleFont.Style.StrikeOut"};

QString k(const char *s) { return QString::fromLatin1(s); }

// Anything but "1" or "true" in any letter case is False, including empty text and a "1" with
// spaces around it.
bool readKeyBool(const QString &v)
{
    return v == QLatin1String("1") || v.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
}

// A whole decimal number; colours may use the full 32 bits.
std::optional<int> readKeyInt(const QString &v)
{
    bool ok = false;
    const qint64 n = v.trimmed().toLongLong(&ok, 10);
    // Signed and unsigned spellings of one 32-bit value are both accepted and give the same int:
    // 4278190085 and -16777211 both return -16777211. Other text and larger numbers return
    // nothing, so the caller can keep its present value.
    if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return int(qint32(quint32(n)));
}

// Stricter than readKeyInt about range: the number must fit a signed int. Missing, malformed and
// too large values all become 0, so "4294967295" gives 0 here.
int intOrZero(const std::optional<QString> &v)
{
    if (!v)
        return 0;
    bool ok = false;
    const int n = v->trimmed().toInt(&ok);
    return ok ? n : 0;
}

}  // namespace

// ---- The saver -----------------------------------------------------------------------

TDBGridSaver::TDBGridSaver(QObject *AOwner, IGridLayoutTarget *Grid) : TkwGridHelper(AOwner)
{
    if (Grid) {
        FGrid = Grid;
        FGridObject = Grid->layoutObject();
    }
}

TDBGridSaver::TDBGridSaver(TkwDBGrid *Grid) : TkwGridHelper(Grid)
{
    if (Grid) {
        // The adapter is owned by the saver through FOwnTarget and FGrid merely points to it, so
        // FOwnTarget must not be reset while FGrid is in use.
        FOwnTarget = kw::detail::makeDBGridLayoutTarget(Grid);
        FGrid = FOwnTarget.get();
        FGridObject = Grid;
    }
}

// Last chance to store the layout while the grid can still be read. Enabled is then switched off,
// so neither SaveGrid nor RestoreGrid touches the grid from here on.
void TDBGridSaver::GridDestroying()
{
    if (Enabled)
        SaveGrid();
    Enabled = false;
}

TDBGridSaver::~TDBGridSaver()
{
    // Menu items can be taken out only while the grid is still there. RemoveEditorItems clears
    // FOwnMenu when it deletes that menu, so the delete below then gets a null pointer and not a
    // freed one.
    if (ThisGrid())
        RemoveEditorItems();
    delete FOwnMenu.data();
    delete FValues;
    FDefaultPropsList.clear();
    Inserted.clear();
}

// The methods reach the grid through here and not through FGrid: the interface pointer is handed
// out only while FGridObject is set. Callers must be ready for null.
IGridLayoutTarget *TDBGridSaver::ThisGrid() const { return FGridObject ? FGrid : nullptr; }

void TDBGridSaver::SetThisGrid(IGridLayoutTarget *Grid)
{
    IGridLayoutTarget *current = ThisGrid();
    if (Grid == current)
        return;
    // The saver's own parent is not accepted while another grid is attached, so an explicitly
    // assigned grid is not replaced by the owner.
    if (Grid && Grid->layoutObject() == parent() && current)
        return;
    // The editor item moves along only if it was added before, which requires Loaded to have run
    // with AutoPopup on and the old grid not in design mode.
    const bool moveItems = IsLoaded && AutoPopup && !(current && current->designing());
    // Must happen before FGrid changes, because RemoveEditorItems works on the grid that ThisGrid
    // returns. Neither a save nor a restore takes place here.
    if (current && moveItems)
        RemoveEditorItems();
    FGrid = Grid;
    FGridObject = Grid ? Grid->layoutObject() : nullptr;
    if (Grid && moveItems && !Grid->designing())
        AddEditorItem();
}

void TDBGridSaver::Loaded()
{
    IGridLayoutTarget *grid = ThisGrid();
    // Taken before RestoreGrid can change it. If the grid was read-only at this point, ApplyLayout
    // and SetSetting keep the stored ReadOnly key out of play.
    if (grid)
        FDefaultReadOnly = grid->setting(TGridSetting::ReadOnly).toBool();
    if (IsLoaded)
        return;
    // A second call refreshes FDefaultReadOnly and goes no further, so the editor item is not
    // added twice and the layout is not restored again.
    IsLoaded = true;
    if (!grid)
        return;
    if (AutoPopup && !grid->designing())
        AddEditorItem();
    RestoreGrid();
}

void TDBGridSaver::AddEditorItem()
{
    IGridLayoutTarget *grid = ThisGrid();
    if (!grid)
        return;
    QMenu *menu = grid->popupMenu();
    // Without a menu the grid gets one of the saver's own. A menu that is already there is
    // extended, with a separator first unless it is a common grid menu, is empty, or already ends
    // with a grid helper's item.
    if (!menu) {
        auto *own = new TkwSaverPopupMenu(this, grid->widget());
        FOwnMenu = own;
        grid->setPopupMenu(own);
        menu = own;
    } else if (!qobject_cast<TkwCommonGridPopupMenu *>(menu) && !menu->actions().isEmpty()
               && !qobject_cast<TkwCommonGridMenuItem *>(menu->actions().constLast())) {
        auto *sep = new TkwSaverMenuItem(this);
        sep->setText(QStringLiteral("-"));
        sep->setSeparator(true);
        menu->addAction(sep);
        FOwnItems.append(sep);
    }
    auto *item = new TkwSaverMenuItem(this);
    item->setText(QStringLiteral("Редактор таблицы"));
    item->setIcon(kw::detail::gridSaverIcon());
    item->setProperty("HelpContext", 10000);
    connect(item, &QAction::triggered, this, [this] { DoEditor(); });
    menu->addAction(item);
    // addAction does not take ownership of an action, so the items are noted here for
    // RemoveEditorItems to take out and delete. The form's own items are not in this list.
    FOwnItems.append(item);
}

void TDBGridSaver::RemoveEditorItems()
{
    IGridLayoutTarget *grid = ThisGrid();
    QMenu *menu = grid ? grid->popupMenu() : nullptr;
    if (menu && qobject_cast<TkwSaverPopupMenu *>(menu)) {
        // The menu is detached from the grid before it is deleted, so the grid does not keep a
        // dangling pointer. Setting the local pointer to null afterwards keeps the loop below away
        // from the freed menu.
        grid->setPopupMenu(nullptr);
        if (menu == FOwnMenu.data())
            FOwnMenu.clear();
        delete menu;
        menu = nullptr;
    }
    for (const QPointer<QAction> &a : std::as_const(FOwnItems)) {
        // Entries are guarded pointers: an action that was already destroyed, for example together
        // with its menu, reads as null and is passed over.
        if (!a)
            continue;
        if (menu)
            menu->removeAction(a);
        delete a.data();
    }
    FOwnItems.clear();
}

QList<QAction *> TDBGridSaver::OwnMenuItems() const
{
    QList<QAction *> r;
    for (const QPointer<QAction> &a : FOwnItems)
        if (a)
            r.append(a.data());
    return r;
}

QString TDBGridSaver::GetIniFileName(bool FromCommonDir, const QString &GivenName) const
{
    QString name = gridsFolder(FromCommonDir ? GridLayoutCommonDir() : GridLayoutDir());
    IGridLayoutTarget *grid = ThisGrid();
    // Without a given name the file is named after form and grid. For form class TOrdersForm, grid
    // Grid1, user tag "u7" and variant "Short" the result ends in
    // "Grids/TOrdersForm.Grid1(u7).Short.ini"; tag and variant drop out when they are not in use.
    if (GivenName.trimmed().isEmpty() && grid) {
        name += namePart(grid->ownerClassName()) + u'.' + namePart(grid->gridName());
        if (GridLayoutPerUser && !GridLayoutUserTag.isEmpty())
            name += u'(' + namePart(GridLayoutUserTag) + u')';
        if (!ThVariant.trimmed().isEmpty())
            name += u'.' + namePart(ThVariant);
    } else {
        // A given name is appended as it stands: user tag and variant are not added, and
        // separators in it are not replaced.
        name += GivenName;
    }
    return name + QLatin1String(".ini");
}

void TDBGridSaver::LoadLayoutList()
{
    if (!FValues)
        FValues = new kw::detail::LayoutList;
    const QString name = GetIniFileName();
    // The list is read again only when the name changes, that is, with another folder, user tag,
    // variant, form or grid name. Until then FValues keeps settings that were changed but not yet
    // saved.
    if (OldSectionName == name)
        return;
    FValues->clear();
    // Reset so that a layout that does not exist yet is written as UTF-8 and not in the encoding
    // of the file loaded before it.
    FValues->TextEncoding = kw::detail::LayoutList::Encoding::Utf8;
    try {
        IDBFilesInterface *store = storeFor(name);
        // The first hit wins and nothing is merged: the file store, then the layout folder, then
        // the common folder. The common folder is tried only if it differs from the layout folder,
        // and the file there is looked up with the same user tag and variant.
        if (store && store->FileExists(toStoreName(name))) {
            store->LoadToStrings(toStoreName(name), FValues->Lines);
        } else if (QFileInfo::exists(name)) {
            FValues->loadFromFile(name);
        } else if (!sameFolder(GridLayoutDir(), GridLayoutCommonDir())) {
            const QString common = GetIniFileName(true);
            if (QFileInfo::exists(common))
                FValues->loadFromFile(common);
        }
    } catch (const kw::Exception &) {
        // An unreadable layout is treated as a missing one: the grid keeps its look.
        FValues->clear();
    }
    // Noted even when no layout was found or it could not be read, so the search is not repeated
    // on each call while the name stays the same.
    OldSectionName = name;
}

const kw::detail::LayoutList &TDBGridSaver::Values()
{
    // The reference is to the live list: later setters change it, and a change of the layout name
    // makes the next load refill it.
    LoadLayoutList();
    return *FValues;
}

void TDBGridSaver::SetValues(int ID, int Nomer, const QString &FieldName, const QString &ColumnName, int Width,
                             bool pVisible, int AlignMent, bool ReadOnly, int Title_AlignMent, TColor Color,
                             TColor ParentColor, const TLayoutFont &Font, TColor TitleColor,
                             TColor ParentTitleColor, const TLayoutFont &TitleFont, bool FInserted)
{
    // Does nothing until LoadLayoutList has created the list.
    if (!FValues)
        return;
    TLayoutColumn c;
    c.ID = ID;
    c.FieldName = FieldName;
    c.Caption = ColumnName;
    c.Width = Width;
    c.Visible = pVisible;
    c.Alignment = AlignMent;
    c.ReadOnly = ReadOnly;
    c.TitleAlignment = Title_AlignMent;
    c.Color = Color;
    c.TitleColor = TitleColor;
    c.Font = Font;
    c.TitleFont = TitleFont;
    // The key is built from the position Nomer, while the column's own ID goes into the text. The
    // order of the keys therefore is the order of the columns on screen.
    FValues->setValue(kw::detail::columnKey(Nomer),
                      kw::detail::formatColumnLine(c, ParentColor, ParentTitleColor, FInserted));
}

bool TDBGridSaver::GetValues(int Nomer, TLayoutColumnValues &Out)
{
    // Out is reset first, so after an early False it holds defaults and nothing from the previous
    // column. False means either no such line or one that cannot be read; the restore loop stops
    // in both cases.
    Out = TLayoutColumnValues();
    if (!FValues)
        return false;
    const QString line = FValues->value(kw::detail::columnKey(Nomer));
    if (line.isEmpty())
        return false;
    try {
        QStringList items;
        StringToList(line, items, QStringLiteral(",;"));
        // The whole entry is compared, value included, which decides between repeated names:
        // "Width=120" sorts before "Width=80", so 120 is found whatever their order in the line.
        std::stable_sort(items.begin(), items.end(), [](const QString &a, const QString &b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        auto find = [&items](const QString &name) -> std::optional<QString> {
            // The plain name is searched through all entries first, then the name with a leading
            // space, because formatColumnLine starts its text with " Field=". Nothing is returned
            // for an absent name, and an empty string for one without "=".
            for (const QString &alt : {name, QString(u' ' + name)}) {
                for (const QString &it : std::as_const(items)) {
                    const int eq = it.indexOf(u'=');
                    const QString n = eq < 0 ? it : it.left(eq);
                    if (n.compare(alt, Qt::CaseInsensitive) == 0)
                        return eq < 0 ? QString() : it.mid(eq + 1);
                }
            }
            return std::nullopt;
        };
        // Negative numbers become 0. For the width this means "not given", since ApplyLayout takes
        // over only widths above zero.
        auto nonNegative = [](int v) { return v < 0 ? 0 : v; };
        TLayoutColumn &c = Out.Column;
        const auto ins = find(QStringLiteral("Inserted"));
        Out.FInserted = ins && *ins == QLatin1String("1");
        c.ID = nonNegative(intOrZero(find(QStringLiteral("ID"))));
        c.Width = nonNegative(intOrZero(find(QStringLiteral("Width"))));
        c.Alignment = nonNegative(intOrZero(find(QStringLiteral("AlignMent"))));
        c.TitleAlignment = nonNegative(intOrZero(find(QStringLiteral("Title_AlignMent"))));
        const auto field = find(QStringLiteral("Field"));
        c.FieldName = field ? field->trimmed() : QString();
        const auto vis = find(QStringLiteral("Visible"));
        c.Visible = vis && StrToBoolProtected(*vis);
        const auto ro = find(QStringLiteral("ReadOnly"));
        c.ReadOnly = ro && StrToBoolProtected(*ro);
        auto readColor = [&find](const QString &name, TColor &color, bool &isDefault) {
            const auto v = find(name);
            // An absent colour is normal and is reported as default. A colour that is present but
            // not a number throws, and the catch below then turns the whole line down.
            isDefault = !v;
            if (!v)
                return;
            const auto n = readKeyInt(*v);
            if (!n)
                throw kw::EConvertError(QStringLiteral("'%1' не является целым числом").arg(*v));
            color = *n;
        };
        readColor(QStringLiteral("Color"), c.Color, Out.IsColorDefault);
        readColor(QStringLiteral("TitleColor"), c.TitleColor, Out.IsTitleColorDefault);
        QString caption = find(QStringLiteral("Column")).value_or(QString()).trimmed();
        // Undoes the masking in formatColumnLine.
        caption.replace(QLatin1String("<COMMA>"), QLatin1String(","));
        c.Caption = caption;
        auto readFont = [&](const QString &prefix, TLayoutFont &f, bool *def) {
            const QString names[8] = {QStringLiteral("_Charset"), QStringLiteral("_Color"), QStringLiteral("_Size"),
                                      QStringLiteral("_Name"), QStringLiteral("_Style_Bold"),
                                      QStringLiteral("_Style_Italic"), QStringLiteral("_Style_Underline"),
                                      QStringLiteral("_Style_StrikeOut")};
            for (int i = 0; i < 8; ++i) {
                const auto v = find(prefix + names[i]);
                // def[i] is True when the entry is absent. The order of the eight names is shared
                // by the case labels here and by applyFont in ApplyLayout, where 5 is italic and 6
                // is underline, so all three must change together. A malformed font number becomes
                // 0 and does not reject the line.
                def[i] = !v;
                if (!v)
                    continue;
                switch (i) {
                case 0: f.Charset = intOrZero(v); break;
                case 1: f.Color = readKeyInt(*v).value_or(0); break;
                case 2: f.Size = intOrZero(v); break;
                case 3: f.Name = v->trimmed(); break;
                case 4: f.Bold = StrToBoolProtected(*v); break;
                case 5: f.Italic = StrToBoolProtected(*v); break;
                case 6: f.Underline = StrToBoolProtected(*v); break;
                case 7: f.StrikeOut = StrToBoolProtected(*v); break;
                }
            }
        };
        readFont(QStringLiteral("Font"), c.Font, Out.FontDef);
        readFont(QStringLiteral("TitleFont"), c.TitleFont, Out.TitleFontDef);
        return true;
    } catch (...) {
        return false;
    }
}

void TDBGridSaver::DropColumnLinesFrom(int count)
{
    for (int n = count; FValues && FValues->hasName(kw::detail::columnKey(n)); ++n)
        FValues->setValue(kw::detail::columnKey(n), QString());
}

void TDBGridSaver::WriteList()
{
    const QString name = GetIniFileName();
    // Store layouts are passed on as lines, so TextEncoding plays no part there. If no store is
    // available, the layout is not written and no error is raised.
    if (IsDBFileStoreName(name)) {
        if (IDBFilesInterface *store = GetDBFilesInterface(nullptr))
            store->SaveFromStrings(toStoreName(name), FValues->Lines, TDateTime(), 2);
        return;
    }
    FValues->saveToFile(name);
}

void TDBGridSaver::EndValues(int Value)
{
    if (!FValues)
        return;
    // Comes before the write because it also creates the layout folder when it meets that folder
    // for the first time. Value is the number of columns; lines from that number on are dropped.
    ConvertOldLayouts();
    DropColumnLinesFrom(Value);
    WriteList();
}

void TDBGridSaver::CaptureColumns()
{
    IGridLayoutTarget *grid = ThisGrid();
    // The grid's present colours serve as the parent colours, so columns that match them are
    // stored without a colour. The caller has already made sure that there is a grid.
    const TColor gridColor = grid->setting(TGridSetting::Color).toInt();
    const TColor fixedColor = grid->setting(TGridSetting::FixedColor).toInt();
    const int count = grid->columnCount();
    for (int i = 0; i < count; ++i) {
        const TLayoutColumn c = grid->column(i);
        SetValues(c.ID, i, c.FieldName, c.Caption, c.Width, c.Visible, c.Alignment, c.ReadOnly, c.TitleAlignment,
                  c.Color, gridColor, c.Font, c.TitleColor, fixedColor, c.TitleFont, IsInserted(c.ID));
    }
}

void TDBGridSaver::SaveGrid()
{
    IGridLayoutTarget *grid = ThisGrid();
    if (!grid || grid->designing() || !Enabled)
        return;
    TWaitCursor wait;
    // Only the row height and the columns are taken from the grid at this point. The other keys
    // are written as FValues holds them from loading or from the setters.
    SetCELLROWS(grid->setting(TGridSetting::CellHeights).toInt());
    CaptureColumns();
    EndValues(grid->columnCount());
}

void TDBGridSaver::SaveGridToFile(const QString &FileName)
{
    IGridLayoutTarget *grid = ThisGrid();
    // Enabled is not asked here, unlike in SaveGrid: an explicit export works even when automatic
    // saving is off.
    if (!grid || grid->designing())
        return;
    TWaitCursor wait;
    SetCELLROWS(grid->setting(TGridSetting::CellHeights).toInt());
    CaptureColumns();
    ConvertOldLayouts();
    DropColumnLinesFrom(grid->columnCount());
    QString target;
    if (FileName.isEmpty()) {
        target = GetIniFileName();
    } else {
        target = toDiskPath(CorrectFilename(FileName, true));
        // A bare name goes to the Grids folder under the common folder and gets the extension
        // ".ini". A name with a folder part is used as it is. RestoreGridFromFile applies the same
        // rule, so both find the same file by the same name.
        if (!target.contains(u'/'))
            target = toDiskPath(GridLayoutCommonDir()) + QLatin1String("/Grids/")
                     + ExtractFileNameWithoutExt(target) + QLatin1String(".ini");
    }
    FValues->saveToFile(target);
}

void TDBGridSaver::SetDefault()
{
    // Old ".grd" files are converted before the delete. Otherwise a later conversion could rename
    // such a file to this ".ini" name and bring the dropped layout back.
    ConvertOldLayouts();
    const QString name = GetIniFileName();
    IDBFilesInterface *store = storeFor(name);
    if (store) {
        if (store->FileExists(toStoreName(name)))
            store->DeleteFile(toStoreName(name));
    } else if (!IsDBFileStoreName(name) && QFileInfo::exists(name)) {
        QFile::remove(name);
    }
    // Without this, the save in GridDestroying would write the present look back as the layout
    // that has just been deleted.
    Enabled = false;
}

void TDBGridSaver::ConvertOldLayouts()
{
    const QString folder = gridsFolder(GridLayoutDir());
    if (folder == lastConvertedFolder())
        return;
    // Noted before the work is done, so a missing store or a folder that cannot be created is not
    // tried again until the folder changes or ResetConvertedLayoutFolder is called.
    lastConvertedFolder() = folder;
    if (IsDBFileStoreName(folder)) {
        IDBFilesInterface *store = GetDBFilesInterface(nullptr);
        if (!store)
            return;
        QStringList names;
        store->GetFileNames(toStoreName(folder) + QLatin1String("*.grd"), names);
        // The four characters of ".grd" are exchanged for ".ini", so the rest of the name, and
        // with it the grid it belongs to, stays the same.
        for (const QString &n : std::as_const(names))
            store->RenameFile(n, n.left(n.size() - 4) + QLatin1String(".ini"));
        return;
    }
    QDir dir(folder);
    // A missing folder is created here, so that a later save finds it; if this fails, there is
    // nothing to convert.
    if (!dir.exists() && !QDir().mkpath(folder))
        return;
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &fi : files) {
        if (fi.suffix().compare(QLatin1String("grd"), Qt::CaseInsensitive) != 0)
            continue;
        const QString path = fi.absoluteFilePath();
        const QString ini = path.left(path.size() - 4) + QLatin1String(".ini");
        // If both forms exist, the ".ini" file wins and the old one is removed, so a newer layout
        // is not overwritten.
        if (QFileInfo::exists(ini))
            QFile::remove(path);
        else
            QFile::rename(path, ini);
    }
}

// ---- Grid-key properties -------------------------------------------------------------

QVariant TDBGridSaver::Setting(TGridSetting which) const
{
    IGridLayoutTarget *grid = ThisGrid();
    // Without a grid the answer is 0, which reads as False for the switches.
    if (!grid)
        return QVariant(0);
    if (which == TGridSetting::TitleHotTrack)
        return grid->setting(TGridSetting::TitleHotTrack);
    return grid->setting(which);
}

void TDBGridSaver::SetSetting(TGridSetting which, const QVariant &value)
{
    IGridLayoutTarget *grid = ThisGrid();
    if (!grid)
        return;
    const KeyInfo *info = keyInfo(which);
    switch (which) {
    case TGridSetting::FixedCols:
        // A negative count is refused altogether: neither the grid nor the stored key changes.
        if (value.toInt() < 0)
            return;
        grid->setSetting(which, value);
        break;
    case TGridSetting::TitleHotTrack:
        // Hot tracking brings title clicks with it in both directions. TitleClick has no key of
        // its own, so ApplyLayout repeats the pairing on a restore.
        grid->setSetting(TGridSetting::TitleClick, value.toBool());
        grid->setSetting(TGridSetting::TitleHotTrack, value.toBool());
        break;
    case TGridSetting::CellHeights:
        // An equal height is not set on the grid again, but the key is still stored below.
        if (grid->setting(which).toInt() != value.toInt())
            grid->setSetting(which, value);
        break;
    default:
        grid->setSetting(which, value);
        break;
    }
    if (!info)
        return;
    // A grid that was read-only when loaded accepts the change for now, but it is not stored, in
    // line with ApplyLayout, which ignores the key for such a grid.
    if (which == TGridSetting::ReadOnly && FDefaultReadOnly)
        return;
    // The right list must be in memory before it is changed. If the layout name has changed,
    // loading later would clear the list and lose this value.
    LoadLayoutList();
    // Where storeGiven is False, the value is read back from the grid, so a corrected value is
    // stored: DrawingStyle 5 is limited to 2 by the data grid's adapter, and the key gets what the
    // grid then reports.
    const QVariant stored = info->storeGiven ? value : grid->setting(which);
    FValues->setValue(k(info->key), info->kind == KeyKind::Bool ? (stored.toBool() ? QStringLiteral("1")
                                                                                    : QStringLiteral("0"))
                                                                : QString::number(stored.toInt()));
}

TLayoutFont TDBGridSaver::Font() const
{
    IGridLayoutTarget *grid = ThisGrid();
    return grid ? grid->gridFont(false) : TLayoutFont();
}

TLayoutFont TDBGridSaver::TitleFont() const
{
    IGridLayoutTarget *grid = ThisGrid();
    return grid ? grid->gridFont(true) : TLayoutFont();
}

void TDBGridSaver::StoreFont(bool title, const TLayoutFont &f)
{
    IGridLayoutTarget *grid = ThisGrid();
    if (!grid)
        return;
    // The grid changes at once, the stored keys follow, and the file is left for the next save. As
    // setValue drops empty values, an empty font name removes its line.
    grid->setGridFont(title, f);
    LoadLayoutList();
    const FontKeyNames &n = title ? kTitleFontKeys : kGridFontKeys;
    auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
    FValues->setValue(k(n.charset), QString::number(f.Charset));
    FValues->setValue(k(n.color), QString::number(f.Color));
    FValues->setValue(k(n.size), QString::number(f.Size));
    FValues->setValue(k(n.name), f.Name);
    FValues->setValue(k(n.bold), b(f.Bold));
    FValues->setValue(k(n.underline), b(f.Underline));
    FValues->setValue(k(n.italic), b(f.Italic));
    FValues->setValue(k(n.strikeOut), b(f.StrikeOut));
}

void TDBGridSaver::SetFont(const TLayoutFont &v) { StoreFont(false, v); }
void TDBGridSaver::SetTitleFont(const TLayoutFont &v) { StoreFont(true, v); }

// ---- Restore -------------------------------------------------------------------------

void TDBGridSaver::RestoreGrid()
{
    IGridLayoutTarget *grid = ThisGrid();
    if (!grid || grid->designing() || !Enabled)
        return;
    // Conversion comes first, so that an old ".grd" layout already has its ".ini" name when it is
    // looked up. If the layout name has not changed, the list in memory is applied without reading
    // the file again.
    ConvertOldLayouts();
    LoadLayoutList();
    ApplyLayout();
}

void TDBGridSaver::RestoreGridFromFile(const QString &FileName)
{
    IGridLayoutTarget *grid = ThisGrid();
    if (!grid || grid->designing())
        return;
    if (FileName.isEmpty()) {
        RestoreGrid();
        return;
    }
    // Creates FValues and ties it to the grid's own layout name. The lines loaded below then
    // replace its contents under that name, so the next SaveGrid writes the imported layout into
    // the grid's own file.
    LoadLayoutList();
    QString name = toDiskPath(CorrectFilename(FileName, true));
    if (!name.contains(u'/'))
        name = toDiskPath(GridLayoutCommonDir()) + QLatin1String("/Grids/") + ExtractFileNameWithoutExt(name)
               + QLatin1String(".ini");
    if (!QFileInfo::exists(name))
        return;
    try {
        FValues->loadFromFile(name);
    } catch (const kw::Exception &) {
        // The file could not be opened, so FValues still has its earlier contents and the grid
        // keeps its look.
        return;
    }
    ApplyLayout();
}

void TDBGridSaver::ApplyLayout()
{
    IGridLayoutTarget *grid = ThisGrid();
    if (!grid || !FValues)
        return;
    const kw::detail::LayoutList &list = *FValues;

    // Title checking is off while the layout is applied. The earlier state is remembered, because
    // it may be switched back on only if it was on before.
    const bool checkTitle = grid->setting(TGridSetting::CheckTitle).toBool();
    grid->setSetting(TGridSetting::CheckTitle, false);
    if (StopLayouts)
        grid->startLayout();
    QWidget *w = grid->widget();
    // Noted before the columns are rebuilt, so that the focus can be given back if the grid loses
    // it on the way.
    const bool wasActive = w && w->window() && w->window()->focusWidget() == w;

    // Runs once on either way out, after success or before the exception is passed on. It ends the
    // layout batch started above, restores focus and title checking, and tells the grid last, so
    // that its handler sees the finished state.
    auto closing = [&] {
        if (StopLayouts)
            grid->stopLayout();
        if (w && w->isVisible() && wasActive && w->window()->focusWidget() != w)
            w->setFocus();
        if (checkTitle)
            grid->setSetting(TGridSetting::CheckTitle, true);
        grid->afterRestore(this);
    };

    try {
        {
            TWaitCursor wait;
            // Grid keys: an absent key, or one that is not a number where a
            // number is due, leaves the grid's present value.
            auto present = [&list](const char *key) -> std::optional<QString> {
                // The index is checked first because value returns an empty string for a missing
                // key as well, and for a Bool key that would read as False.
                const int i = list.indexOfName(k(key));
                if (i < 0)
                    return std::nullopt;
                return list.value(k(key));
            };
            for (const KeyInfo &info : kKeys) {
                // Left until the stored columns have been set; it is applied at the very end.
                if (info.setting == TGridSetting::AutoSizeColumns)
                    continue;
                if (info.setting == TGridSetting::ColorFixedLine)
                    continue;
                // Handled below, since it also depends on FDefaultReadOnly.
                if (info.setting == TGridSetting::ReadOnly)
                    continue;
                const auto v = present(info.key);
                if (!v)
                    continue;
                if (info.kind == KeyKind::Bool) {
                    const bool b = readKeyBool(*v);
                    // TitleClick has no key, so it is derived from hot tracking, as in SetSetting.
                    if (info.setting == TGridSetting::TitleHotTrack)
                        grid->setSetting(TGridSetting::TitleClick, b);
                    grid->setSetting(info.setting, b);
                } else {
                    const auto n = readKeyInt(*v);
                    if (!n)
                        continue;
                    if (info.setting == TGridSetting::FixedCols && *n < 0)
                        continue;
                    // An equal row height is not set again, as in SetSetting.
                    if (info.setting == TGridSetting::CellHeights
                        && grid->setting(TGridSetting::CellHeights).toInt() == *n)
                        continue;
                    grid->setSetting(info.setting, *n);
                }
            }
            for (bool title : {false, true}) {
                const FontKeyNames &n = title ? kTitleFontKeys : kGridFontKeys;
                // Starts from the font the grid has now, so keys missing from the layout leave
                // their part of it unchanged. The grid gets the result in one call, and only if a
                // usable key was found.
                TLayoutFont f = grid->gridFont(title);
                bool changed = false;
                auto intKey = [&](const char *key, int &target) {
                    if (const auto v = present(key))
                        if (const auto num = readKeyInt(*v)) {
                            target = *num;
                            changed = true;
                        }
                };
                intKey(n.charset, f.Charset);
                intKey(n.color, f.Color);
                intKey(n.size, f.Size);
                auto boolKey = [&](const char *key, bool &target) {
                    if (const auto v = present(key)) {
                        target = readKeyBool(*v);
                        changed = true;
                    }
                };
                boolKey(n.bold, f.Bold);
                boolKey(n.underline, f.Underline);
                boolKey(n.italic, f.Italic);
                boolKey(n.strikeOut, f.StrikeOut);
                if (const auto v = present(n.name)) {
                    f.Name = *v;
                    changed = true;
                }
                if (changed)
                    grid->setGridFont(title, f);
            }
            // A layout can neither unlock nor otherwise change a grid that was read-only when it
            // was loaded.
            if (!FDefaultReadOnly)
                if (const auto v = present("ReadOnly"))
                    grid->setSetting(TGridSetting::ReadOnly, readKeyBool(*v));

            // Columns, by field name, until the first line that is missing or unreadable.
            const TColor gridColor = grid->setting(TGridSetting::Color).toInt();
            // Both colours are read after the grid keys have been applied, so columns stored
            // without a colour take the restored grid colours and not the earlier ones.
            const TColor fixedColor = grid->setting(TGridSetting::FixedColor).toInt();
            TLayoutColumnValues vals;
            // n is both the key number and the wanted position. A line whose column no longer
            // exists still uses up its number, so the columns after it keep their stored
            // positions.
            for (int n = 0; GetValues(n, vals); ++n) {
                int index = -1;
                for (int i = 0; i < grid->columnCount(); ++i)
                    if (grid->column(i).FieldName.compare(vals.Column.FieldName, Qt::CaseInsensitive) == 0) {
                        index = i;
                        break;
                    }
                // Only columns marked "Inserted=1" are created anew. The ID is noted so that the
                // next CaptureColumns can mark the column again; without the mark it would be
                // missing after the following restore.
                if (index < 0 && vals.FInserted) {
                    index = grid->addColumn(vals.Column.FieldName);
                    if (index >= 0)
                        Inserted.append(grid->column(index).ID);
                }
                if (index < 0)
                    continue;
                const int count = grid->columnCount();
                // With more lines than columns the position may lie past the end: for n = 4 and
                // three columns, the column goes to the last place, 2. Otherwise SaveWidthOnly
                // leaves the order as it is.
                if (n >= count) {
                    grid->moveColumn(index, count - 1);
                    index = count - 1;
                } else if (!SaveWidthOnly) {
                    grid->moveColumn(index, n);
                    index = n;
                }
                TLayoutColumn c = grid->column(index);
                const TLayoutColumn &s = vals.Column;
                c.Visible = s.Visible;
                // A width of 0 means that none was stored, and the present one stays. A visible
                // column that still has no width gets the default, so that it does not vanish.
                if (s.Width > 0)
                    c.Width = s.Width;
                if (c.Visible && c.Width <= 0)
                    c.Width = grid->defaultColumnWidth(index);
                c.Alignment = s.Alignment;
                const QString roKey = c.FieldName + QLatin1String("_READONLY");
                int at = -1;
                // The list keeps each column's read-only state from before the first restore, as
                // "<field>_READONLY=1" or "=0". Later restores ask this entry and not the column,
                // whose flag may already come from an earlier layout.
                for (int i = 0; i < FDefaultPropsList.size(); ++i)
                    if (FDefaultPropsList.at(i).section(u'=', 0, 0).compare(roKey, Qt::CaseInsensitive) == 0) {
                        at = i;
                        break;
                    }
                if (at < 0) {
                    FDefaultPropsList.append(roKey + u'=' + (c.ReadOnly ? u'1' : u'0'));
                    at = FDefaultPropsList.size() - 1;
                }
                // Only a column that was editable to begin with takes the stored flag, so a layout
                // cannot open a column that the program has locked.
                if (FDefaultPropsList.at(at).section(u'=', 1) == QLatin1String("0"))
                    c.ReadOnly = s.ReadOnly;
                c.TitleAlignment = s.TitleAlignment;
                // A column without a stored colour is given the grid's colour, which setColumn of
                // the data grid adapter recognises and turns back into "follow the grid".
                c.Color = vals.IsColorDefault ? gridColor : s.Color;
                c.TitleColor = vals.IsTitleColorDefault ? fixedColor : s.TitleColor;
                c.Caption = s.Caption;
                // Parts missing from the line keep the column's present font. The indexes follow
                // the order in readFont.
                auto applyFont = [](TLayoutFont &f, const TLayoutFont &from, const bool *def) {
                    if (!def[0]) f.Charset = from.Charset;
                    if (!def[1]) f.Color = from.Color;
                    if (!def[2]) f.Size = from.Size;
                    if (!def[3]) f.Name = from.Name;
                    if (!def[4]) f.Bold = from.Bold;
                    if (!def[6]) f.Underline = from.Underline;
                    if (!def[5]) f.Italic = from.Italic;
                    if (!def[7]) f.StrikeOut = from.StrikeOut;
                };
                applyFont(c.Font, s.Font, vals.FontDef);
                applyFont(c.TitleFont, s.TitleFont, vals.TitleFontDef);
                grid->setColumn(index, c);
            }
            if (const auto v = present("AutoSizeColumns"))
                grid->setSetting(TGridSetting::AutoSizeColumns, readKeyBool(*v));
        }
    } catch (...) {
        closing();
        throw;
    }
    closing();
}

// ---- The data grid as a layout target ------------------------------------------------

namespace {

// TkwFont is filled with font and colour only. The charset is dropped by toGridFont, and here it
// gets fromQFont's default.
TLayoutFont toLayoutFont(const TkwFont &f) { return TLayoutFont::fromQFont(f.Font, f.Color); }

TkwFont toGridFont(const TLayoutFont &f)
{
    TkwFont r;
    r.Font = f.toQFont();
    r.Color = f.Color;
    return r;
}

// Translates between the neutral layout types and the data grid. It does not own the grid, so it
// must not be used after the grid is gone; the saver checks this in ThisGrid.
class DBGridLayoutTarget final : public IGridLayoutTarget
{
public:
    explicit DBGridLayoutTarget(TkwDBGrid *grid) : grid_(grid) {}

    QObject *layoutObject() override { return grid_; }

    // The form's class; remembered, because while the form is being destroyed
    // (when the grid saves its layout) its own class is already gone.
    QString ownerClassName() const override
    {
        // The window the grid stands on; inside an MDI frame, the child window itself.
        const QWidget *form = GetParentForm(grid_);
        const QString name = QString::fromLatin1(form->metaObject()->className());
        // While a form is being destroyed, its class reads as a Qt base such as QWidget, whose
        // parent class also starts with "Q". The remembered name, say TOrdersForm, is then
        // returned. This needs one earlier call while the form was whole; otherwise the Qt name is
        // used.
        const bool qtBase = name.startsWith(u'Q') && form->metaObject()->superClass()
                            && QString::fromLatin1(form->metaObject()->superClass()->className()).startsWith(u'Q');
        if (!(qtBase && !formClass_.isEmpty()))
            formClass_ = name;
        return formClass_;
    }
    QString gridName() const override { return grid_->objectName(); }

    int columnCount() const override { return grid_->Columns().Count(); }

    TLayoutColumn column(int index) const override
    {
        const TkwColumn *c = grid_->Columns().Items(index);
        TLayoutColumn r;
        r.ID = c->ID;
        r.FieldName = c->FieldName;
        r.Caption = c->DisplayCaption();
        r.Width = c->Width;
        r.Visible = c->Visible;
        // A negative alignment means that the column has none of its own: numeric fields then
        // count as right-aligned, others as left-aligned. The layout stores this resolved value.
        r.Alignment = c->Alignment >= 0 ? c->Alignment
                      : c->Field() && kw::ds::isNumericType(c->Field()->DataType()) ? int(taRightJustify)
                                                                                   : int(taLeftJustify);
        r.ReadOnly = c->ReadOnly;
        r.TitleAlignment = c->Title.Alignment;
        // clNone stands for "like the grid" and is resolved to the real colour here, as is a
        // missing font below. setColumn does the reverse.
        r.Color = c->Color == clNone ? grid_->Color() : c->Color;
        r.TitleColor = c->Title.Color == clNone ? grid_->FixedColor() : c->Title.Color;
        r.Font = toLayoutFont(c->Font ? *c->Font : grid_->GridFont());
        r.TitleFont = toLayoutFont(c->Title.Font ? *c->Title.Font : grid_->TitleFont());
        return r;
    }

    void setColumn(int index, const TLayoutColumn &v) override
    {
        TkwColumn *c = grid_->Columns().Items(index);
        c->Title.Caption = v.Caption;
        c->Width = v.Width;
        // Otherwise fitting to content could replace the restored width.
        c->FitToContent = false;  // a restored width is the user's
        c->Visible = v.Visible;
        c->Alignment = v.Alignment;
        c->ReadOnly = v.ReadOnly;
        c->Title.Alignment = v.TitleAlignment;
        // Colours and fonts equal to the grid's keep following the grid.
        c->Color = v.Color == grid_->Color() ? clNone : v.Color;
        c->Title.Color = v.TitleColor == grid_->FixedColor() ? clNone : v.TitleColor;
        // Resetting the font, and not storing an equal copy, lets the column follow later changes
        // of the grid's font.
        if (v.Font == toLayoutFont(grid_->GridFont()))
            c->Font.reset();
        else
            c->Font = toGridFont(v.Font);
        if (v.TitleFont == toLayoutFont(grid_->TitleFont()))
            c->Title.Font.reset();
        else
            c->Title.Font = toGridFont(v.TitleFont);
        // Outside a batch the change gets a start and stop pair of its own. Within a batch, as in
        // ApplyLayout with StopLayouts on, the closing stopLayout serves all columns together.
        if (!grid_->InLayout()) {
            grid_->StartLayout();
            grid_->StopLayout();
        }
    }

    void moveColumn(int from, int to) override { grid_->Columns().Move(from, to); }

    int addColumn(const QString &fieldName) override
    {
        // The new ID is one above the highest in use, so it cannot clash with a present column: 1,
        // 2 and 5 give 6, and an empty grid gives 1.
        int id = 0;
        for (int i = 0; i < grid_->Columns().Count(); ++i)
            id = std::max(id, grid_->Columns().Items(i)->ID);
        TkwColumn *c = grid_->Columns().Add();
        c->FieldName = fieldName;
        c->ID = id + 1;
        grid_->LayoutChanged();
        return grid_->Columns().Count() - 1;
    }

    void removeColumnByID(int id) override
    {
        // Returns right after the delete, because the indexes behind the column have shifted. An
        // unknown ID changes nothing.
        for (int i = 0; i < grid_->Columns().Count(); ++i)
            if (grid_->Columns().Items(i)->ID == id) {
                grid_->Columns().Delete(i);
                return;
            }
    }

    int defaultColumnWidth(int index) const override
    {
        const TkwColumn *c = grid_->Columns().Items(index);
        const TField *f = c->Field();
        // The width is counted in digits, between 4 and 40, with 10 for a missing field or one
        // without a size. A field of size 20 with digits 7 pixels wide gives 20 * 7 + 4 = 144.
        const int chars = std::clamp(f && f->Size() > 0 ? f->Size() : 10, 4, 40);
        return QFontMetrics(grid_->GridFont().Font).horizontalAdvance(QLatin1Char('0')) * chars + 4;
    }

    QVariant setting(TGridSetting which) const override
    {
        const TkwDBGrid &g = *grid_;
        switch (which) {
        case TGridSetting::CellHeights: return g.CellHeights();
        case TGridSetting::FixedCols: return g.FixedCols();
        case TGridSetting::Indicator: return g.hasOption(dgIndicator);
        case TGridSetting::TitleClick: return g.hasOption(dgTitleClick);
        case TGridSetting::TitleHotTrack: return g.hasOption(dgTitleHotTrack);
        case TGridSetting::AlwaysShowEditor: return g.hasOption(dgAlwaysShowEditor);
        case TGridSetting::AlwaysShowSelection: return g.hasOption(dgAlwaysShowSelection);
        case TGridSetting::RowLines: return g.hasOption(dgRowLines);
        case TGridSetting::ColLines: return g.hasOption(dgColLines);
        case TGridSetting::MultiSelect: return g.hasOption(dgMultiSelect);
        case TGridSetting::Titles: return g.hasOption(dgTitles);
        case TGridSetting::RowSelect: return g.hasOption(dgRowSelect);
        // There is no separate tab stop flag; the answer comes from the focus policy that
        // setSetting chooses.
        case TGridSetting::TabStop: return g.focusPolicy() & Qt::TabFocus ? true : false;
        case TGridSetting::DrawingStyle: return int(g.DrawingStyle());
        case TGridSetting::GradientStartColor: return g.GradientStartColor;
        case TGridSetting::GradientEndColor: return g.GradientEndColor;
        case TGridSetting::GradientHighlightStartColor: return g.GradientHighlightStartColor();
        case TGridSetting::GradientHighlightEndColor: return g.GradientHighlightEndColor();
        case TGridSetting::HighlightColor: return g.HighlightColor();
        case TGridSetting::HighlightTextColor: return g.HighlightTextColor();
        case TGridSetting::ColorLine: return g.ColorLine();
        case TGridSetting::ColorFixedLine: return g.ColorFixedLine();
        case TGridSetting::IsDottedLine: return g.IsDottedLine();
        case TGridSetting::StrippedRows: return g.StrippedRows();
        case TGridSetting::StrippedColor: return g.StrippedColor();
        case TGridSetting::FullRowSelectionColor: return g.FullRowSelectionColor();
        case TGridSetting::TitleMinHeight: return g.TitleMinHeight();
        case TGridSetting::MaxColumnWidth: return g.MaxColumnWidth();
        case TGridSetting::Enter2Tab: return g.Enter2Tab();
        case TGridSetting::HintCells: return g.HintCells();
        case TGridSetting::Lines3dV: return int(g.Lines3dV());
        case TGridSetting::Lines3dH: return int(g.Lines3dH());
        case TGridSetting::CellLayout: return g.CellLayout();
        case TGridSetting::TitleLayout: return g.TitleLayout();
        case TGridSetting::RowSizing: return g.GetRowSizing();
        case TGridSetting::ColSizing: return g.GetColSizing();
        case TGridSetting::HintInterval: return g.HintInterval();
        case TGridSetting::GridLineWidth: return g.GridLineWidth();
        case TGridSetting::ColMoving: return g.GetColMoving();
        case TGridSetting::AutoSizeColumns: return g.AutoSizeColumns();
        case TGridSetting::Color: return g.Color();
        case TGridSetting::FixedColor: return g.FixedColor();
        case TGridSetting::ReadOnly: return g.ReadOnly;
        case TGridSetting::CheckTitle: return g.CheckTitle();
        }
        // Reached only by a setting without a case above; it reads as 0 or False.
        return 0;
    }

    void setSetting(TGridSetting which, const QVariant &value) override
    {
        TkwDBGrid &g = *grid_;
        const bool b = value.toBool();
        const int n = value.toInt();
        // Adds or removes one option and leaves the others as they are.
        auto option = [&g, b](TDBGridOption o) { g.setOptions(b ? (g.Options() | o) : (g.Options() & ~o)); };
        switch (which) {
        case TGridSetting::CellHeights: g.setCellHeights(n); break;
        case TGridSetting::FixedCols: g.setFixedCols(n); break;
        case TGridSetting::Indicator: option(dgIndicator); break;
        case TGridSetting::TitleClick: option(dgTitleClick); break;
        case TGridSetting::TitleHotTrack: option(dgTitleHotTrack); break;
        case TGridSetting::AlwaysShowEditor: option(dgAlwaysShowEditor); break;
        case TGridSetting::AlwaysShowSelection: option(dgAlwaysShowSelection); break;
        case TGridSetting::RowLines: option(dgRowLines); break;
        case TGridSetting::ColLines: option(dgColLines); break;
        case TGridSetting::MultiSelect: option(dgMultiSelect); break;
        case TGridSetting::Titles: option(dgTitles); break;
        case TGridSetting::RowSelect: option(dgRowSelect); break;
        // StrongFocus includes focus by Tab and ClickFocus does not, so setting reads the same
        // value back.
        case TGridSetting::TabStop: g.setFocusPolicy(b ? Qt::StrongFocus : Qt::ClickFocus); break;
        // The number may come from a hand-edited layout file, so it is limited to 0..2 before it
        // is cast to the enumeration. The two Lines3d settings do the same.
        case TGridSetting::DrawingStyle: g.setDrawingStyle(TGridDrawingStyle(std::clamp(n, 0, 2))); break;
        // This colour is a plain field without a setter, so the repaint has to be requested here.
        case TGridSetting::GradientStartColor: g.GradientStartColor = n; g.viewport()->update(); break;
        case TGridSetting::GradientEndColor: g.GradientEndColor = n; g.viewport()->update(); break;
        case TGridSetting::GradientHighlightStartColor: g.setGradientHighlightStartColor(n); break;
        case TGridSetting::GradientHighlightEndColor: g.setGradientHighlightEndColor(n); break;
        case TGridSetting::HighlightColor: g.setHighlightColor(n); break;
        case TGridSetting::HighlightTextColor: g.setHighlightTextColor(n); break;
        case TGridSetting::ColorLine: g.setColorLine(n); break;
        case TGridSetting::ColorFixedLine: g.setColorFixedLine(n); break;
        case TGridSetting::IsDottedLine: g.setIsDottedLine(b); break;
        case TGridSetting::StrippedRows: g.setStrippedRows(n); break;
        case TGridSetting::StrippedColor: g.setStrippedColor(n); break;
        case TGridSetting::FullRowSelectionColor: g.setFullRowSelectionColor(n); break;
        case TGridSetting::TitleMinHeight: g.setTitleMinHeight(n); break;
        case TGridSetting::MaxColumnWidth: g.SetMaxColumnWidth(n); break;
        case TGridSetting::Enter2Tab: g.setEnter2Tab(b); break;
        case TGridSetting::HintCells: g.setHintCells(b); break;
        case TGridSetting::Lines3dV: g.SetLines3dV(Lines3dTYPE(std::clamp(n, 0, 2))); break;
        case TGridSetting::Lines3dH: g.SetLines3dH(Lines3dTYPE(std::clamp(n, 0, 2))); break;
        case TGridSetting::CellLayout: g.setCellLayout(n); break;
        case TGridSetting::TitleLayout: g.setTitleLayout(n); break;
        case TGridSetting::RowSizing: g.SEtRowSizing(b); break;
        case TGridSetting::ColSizing: g.SetColSizing(b); break;
        case TGridSetting::HintInterval: g.setHintInterval(n); break;
        case TGridSetting::GridLineWidth: g.setGridLineWidth(n); break;
        case TGridSetting::ColMoving: g.SEtColmoving(b); break;
        case TGridSetting::AutoSizeColumns: g.setAutoSizeColumns(b); break;
        case TGridSetting::Color: g.setColor(n); break;
        case TGridSetting::FixedColor: g.setFixedColor(n); break;
        case TGridSetting::ReadOnly: g.ReadOnly = b; break;
        case TGridSetting::CheckTitle: g.setCheckTitle(b); break;
        }
    }

    TLayoutFont gridFont(bool title) const override
    {
        return toLayoutFont(title ? grid_->TitleFont() : grid_->GridFont());
    }
    void setGridFont(bool title, const TLayoutFont &f) override
    {
        if (title)
            grid_->setTitleFont(toGridFont(f));
        else
            grid_->setGridFont(toGridFont(f));
    }

    void startLayout() override { grid_->StartLayout(); }
    void stopLayout() override { grid_->StopLayout(); }
    QWidget *widget() const override { return grid_; }
    QMenu *popupMenu() const override { return grid_->PopupMenu(); }
    void setPopupMenu(QMenu *m) override { grid_->setPopupMenu(m); }
    QStringList fieldNames() const override
    {
        QStringList r;
        // Without a data set the list is empty; otherwise the names come in the order of the data
        // set's fields.
        if (TDataSet *ds = grid_->DataSet())
            for (int i = 0; i < ds->FieldCount(); ++i)
                r << ds->Fields(i)->FieldName();
        return r;
    }
    TColor defaultColor() const override { return grid_->ThisDefaultColor(); }
    TColor defaultGradientColor(TGridSetting which) const override
    {
        // Settings without a case of their own, GradientStartColor among them, get clBtnFace.
        switch (which) {
        case TGridSetting::GradientEndColor: return DefaultGradientEndColor();
        case TGridSetting::GradientHighlightStartColor: return DefaultGradientHighlightStartColor();
        case TGridSetting::GradientHighlightEndColor: return DefaultGradientHighlightEndColor();
        default: return clBtnFace;
        }
    }
    void afterRestore(QObject *saver) override
    {
        // The handler is optional, so it is tested before the call.
        if (grid_->AfterRestore)
            grid_->AfterRestore(saver);
    }

private:
    TkwDBGrid *grid_;
    mutable QString formClass_;
};

}  // namespace

// The caller owns the adapter, and the grid stays with its own owner.
std::unique_ptr<IGridLayoutTarget> kw::detail::makeDBGridLayoutTarget(TkwDBGrid *grid)
{
    return std::make_unique<DBGridLayoutTarget>(grid);
}

void RegisterLayoutSaver()
{
    // After this call a grid can obtain a layout saver through the helper registry without knowing
    // the class. The new saver is created with the grid as its owner.
    RegisterGridHelper(TkwGridHelperKind::Saver, [](TkwDBGrid *grid) -> TkwGridHelper * {
        return new TDBGridSaver(grid);
    });
}
