#pragma once
// The grid layout saver: keeps the look of one data grid between runs in a
// small text file per grid and variant ("Grids/<FormClass>.<Grid>[.<variant>].ini"
// under the layout folder) and puts it back when the grid is shown again.
//
// A layout file is a list of name=value lines. Column n is stored under
// "Column" + n (three digits, four from 1000) as a comma-separated list of
// items (" Field", "ID", "Column", "Width", ...); about forty grid-wide
// options are stored under their own keys ("CELLHeights", "FixedCols", ...).
// The list of a layout is read once per file name and kept in memory; a
// capture writes it once.
//
// The saver talks to its grid through IGridLayoutTarget, so that any grid
// (the data grid, or a stand-in in tests) can carry one.

#include "grids/kwDBGrid.h"
#include "grids/kwGridPopupUnit.h"
#include "platform/widgets/TColor.h"

#include <QAction>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QWidget;

// ---- Layout folders ------------------------------------------------------------------

// Base folder of layout files, with a trailing separator. Initially the
// settings folder; the application frame moves it to the shared folder.
QString GridLayoutDir();
void SetGridLayoutDir(const QString &Dir);
// Fallback source of layouts and folder of named layouts (initially the settings folder).
QString GridLayoutCommonDir();
void SetGridLayoutCommonDir(const QString &Dir);
// Per-user layout names (with a non-empty GridLayoutUserTag: "(" tag ")" after the grid name).
extern bool GridLayoutPerUser;
extern QString GridLayoutUserTag;
// The layout folder and per-user switch chosen by the database setting
// "gridsaverparams": 0 the settings folder, 1 the settings folder per user,
// 2 the shared folder, any other value the shared folder per user.
void SetGridLayoutParams(int GridSaverParams, const QString &SharedDir);
// Forgets which folder the old ".grd" layouts were converted in (tests).
void ResetConvertedLayoutFolder();

// ---- What a layout holds -------------------------------------------------------------

// A font as layouts keep it: character set, colour, size in points, name, styles.
struct TLayoutFont
{
    int Charset = 1;
    TColor Color = clWindowText;
    int Size = 8;
    QString Name = QStringLiteral("Tahoma");
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;

    QFont toQFont() const;
    static TLayoutFont fromQFont(const QFont &font, TColor color, int charset = 1);
    bool operator==(const TLayoutFont &o) const = default;
};

// One grid column as the saver sees it. Alignments: 0 left, 1 right, 2 centre.
struct TLayoutColumn
{
    int ID = 0;
    QString FieldName;
    QString Caption;
    int Width = 64;
    bool Visible = true;
    int Alignment = 0;
    bool ReadOnly = false;
    int TitleAlignment = 0;
    TColor Color = clWindow;
    TColor TitleColor = clBtnFace;
    TLayoutFont Font;
    TLayoutFont TitleFont;
};

// Grid-wide settings the saver reads and sets. Booleans travel as bool,
// numbers and colours as int.
enum class TGridSetting {
    CellHeights, FixedCols,
    Indicator, TitleClick, TitleHotTrack, AlwaysShowEditor, AlwaysShowSelection, RowLines, ColLines,
    MultiSelect, Titles, RowSelect, TabStop,
    DrawingStyle, GradientStartColor, GradientEndColor, GradientHighlightStartColor, GradientHighlightEndColor,
    HighlightColor, HighlightTextColor, ColorLine, ColorFixedLine, IsDottedLine,
    StrippedRows, StrippedColor, FullRowSelectionColor, TitleMinHeight, MaxColumnWidth, Enter2Tab, HintCells,
    Lines3dV, Lines3dH, CellLayout, TitleLayout, RowSizing, ColSizing, HintInterval, GridLineWidth, ColMoving,
    AutoSizeColumns, Color, FixedColor, ReadOnly,
    CheckTitle,  // the grid's own switch of title checks, turned off during a restore
};

// What the saver needs of a grid.
class IGridLayoutTarget
{
public:
    virtual ~IGridLayoutTarget() = default;

    // The object whose destruction unbinds the saver.
    virtual QObject *layoutObject() = 0;
    // Class name of the grid's form and the grid's own name (the layout file name).
    virtual QString ownerClassName() const = 0;
    virtual QString gridName() const = 0;
    virtual bool designing() const { return false; }

    virtual int columnCount() const = 0;
    virtual TLayoutColumn column(int index) const = 0;
    virtual void setColumn(int index, const TLayoutColumn &column) = 0;
    virtual void moveColumn(int from, int to) = 0;
    // Appends a column for the field; returns its index.
    virtual int addColumn(const QString &fieldName) = 0;
    virtual void removeColumnByID(int id) = 0;
    virtual int defaultColumnWidth(int index) const = 0;

    virtual QVariant setting(TGridSetting which) const = 0;
    virtual void setSetting(TGridSetting which, const QVariant &value) = 0;
    virtual TLayoutFont gridFont(bool title) const = 0;
    virtual void setGridFont(bool title, const TLayoutFont &font) = 0;

    virtual void startLayout() {}
    virtual void stopLayout() {}
    // The grid's widget (focus, popup menu parent); may be null.
    virtual QWidget *widget() const { return nullptr; }
    virtual QMenu *popupMenu() const { return nullptr; }
    virtual void setPopupMenu(QMenu *) {}
    // Names of the fields of the grid's dataset.
    virtual QStringList fieldNames() const { return {}; }
    // The colour the grid's cells take by default (its own default colour).
    virtual TColor defaultColor() const { return clWindow; }
    // The designed default of a gradient colour (GradientEndColor,
    // GradientHighlightStartColor, GradientHighlightEndColor).
    virtual TColor defaultGradientColor(TGridSetting) const { return clBtnFace; }
    // Called at the end of every restore with the saver as sender.
    virtual void afterRestore(QObject *) {}
};

// ---- Layout list ---------------------------------------------------------------------

namespace kw::detail {

// The name=value lines of a layout; names compare without case. The text
// encoding read is kept for writing (UTF-8 for new files, lines end in CR LF).
class LayoutList
{
public:
    enum class Encoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Win1251 };

    QStringList Lines;
    Encoding TextEncoding = Encoding::Utf8;

    int indexOfName(const QString &name) const;
    bool hasName(const QString &name) const { return indexOfName(name) >= 0; }
    QString value(const QString &name) const;
    // Replaces in place, appends a new name, removes the line for an empty value.
    void setValue(const QString &name, const QString &value);
    void clear();

    void loadFromBytes(const QByteArray &bytes);
    QByteArray toBytes() const;
    // Raises kw::EOsError when the file cannot be read or written.
    void loadFromFile(const QString &fileName);
    void saveToFile(const QString &fileName) const;
};

// The column line of a layout, and its reading. Column and title colours
// equal to ParentColor/ParentTitleColor are left out.
QString formatColumnLine(const TLayoutColumn &column, TColor parentColor, TColor parentTitleColor,
                         bool inserted);
QString columnKey(int n);
QIcon gridSaverIcon();

}  // namespace kw::detail

// What GetValues reads from a column line: the column and which of its parts were present.
struct TLayoutColumnValues
{
    TLayoutColumn Column;
    bool IsColorDefault = true;
    bool IsTitleColorDefault = true;
    // Per font item (Charset, Color, Size, Name, Bold, Italic, Underline, StrikeOut): absent.
    bool FontDef[8] = {true, true, true, true, true, true, true, true};
    bool TitleFontDef[8] = {true, true, true, true, true, true, true, true};
    bool FInserted = false;
};

// ---- The saver -----------------------------------------------------------------------

class TDBGridSaver : public TkwGridHelper
{
    Q_OBJECT
    Q_PROPERTY(bool Enabled MEMBER Enabled)
    Q_PROPERTY(bool AutoPopup MEMBER AutoPopup)
    Q_PROPERTY(bool SaveWidthOnly MEMBER SaveWidthOnly)
    Q_PROPERTY(bool CannotAddColumns MEMBER CannotAddColumns)
    Q_PROPERTY(QString ThVariant MEMBER ThVariant)
public:
    explicit TDBGridSaver(QObject *AOwner = nullptr, IGridLayoutTarget *Grid = nullptr);
    // The saver of a data grid: owned by the grid and bound to it.
    explicit TDBGridSaver(TkwDBGrid *Grid);
    ~TDBGridSaver() override;

    // The bound grid (cleared when the grid's object is destroyed).
    IGridLayoutTarget *ThisGrid() const;
    void SetThisGrid(IGridLayoutTarget *Grid);

    bool Enabled = true;
    bool SaveWidthOnly = false;
    QString ThVariant;
    bool AutoPopup = true;
    bool CannotAddColumns = false;
    bool StopLayouts = true;
    QList<int> Inserted;
    bool DefaultReadOnly() const { return FDefaultReadOnly; }

    // Once the grid is loaded: remembers its read-only state; the first call
    // adds the editor item and restores the layout.
    void Loaded() override;
    // The grid is being destroyed: its layout is saved while the saver is enabled.
    void GridDestroying() override;

    QString GetIniFileName(bool FromCommonDir = false, const QString &GivenName = QString()) const;
    void LoadLayoutList();
    // The layout list in memory (loaded when needed).
    const kw::detail::LayoutList &Values();

    void SaveGrid();
    void SaveGridToFile(const QString &FileName);
    void RestoreGrid();
    void RestoreGridFromFile(const QString &FileName);
    void SetDefault();
    void SetValues(int ID, int Nomer, const QString &FieldName, const QString &ColumnName, int Width, bool pVisible,
                   int AlignMent, bool ReadOnly, int Title_AlignMent, TColor Color, TColor ParentColor,
                   const TLayoutFont &Font, TColor TitleColor, TColor ParentTitleColor,
                   const TLayoutFont &TitleFont, bool FInserted);
    bool GetValues(int Nomer, TLayoutColumnValues &Out);
    void EndValues(int Value);
    bool IsInserted(int Value) const { return Inserted.contains(Value); }
    void ConvertOldLayouts();
    // Opens the layout editor.
    void DoEditor();

    // The grid-key properties: reading gives the grid's current value; writing
    // sets the grid and stores the key in the layout list (written at the next
    // capture). Without a grid nothing happens and reading gives 0/false.
    QVariant Setting(TGridSetting which) const;
    void SetSetting(TGridSetting which, const QVariant &value);

    int CELLROWS() const { return Setting(TGridSetting::CellHeights).toInt(); }
    void SetCELLROWS(int v) { SetSetting(TGridSetting::CellHeights, v); }
    int FixedCols() const { return Setting(TGridSetting::FixedCols).toInt(); }
    void SetFixedCols(int v) { SetSetting(TGridSetting::FixedCols, v); }
    bool Indicator() const { return Setting(TGridSetting::Indicator).toBool(); }
    void SetIndicator(bool v) { SetSetting(TGridSetting::Indicator, v); }
    bool TitleHotTrack() const { return Setting(TGridSetting::TitleHotTrack).toBool(); }
    void SetTitleHotTrack(bool v) { SetSetting(TGridSetting::TitleHotTrack, v); }
    bool TabStop() const { return Setting(TGridSetting::TabStop).toBool(); }
    void SetTabStop(bool v) { SetSetting(TGridSetting::TabStop, v); }
    bool AlwaysShowEditor() const { return Setting(TGridSetting::AlwaysShowEditor).toBool(); }
    void SetAlwaysShowEditor(bool v) { SetSetting(TGridSetting::AlwaysShowEditor, v); }
    bool AlwaysShowSelection() const { return Setting(TGridSetting::AlwaysShowSelection).toBool(); }
    void SetAlwaysShowSelection(bool v) { SetSetting(TGridSetting::AlwaysShowSelection, v); }
    bool RowLines() const { return Setting(TGridSetting::RowLines).toBool(); }
    void SetRowLines(bool v) { SetSetting(TGridSetting::RowLines, v); }
    bool ColLines() const { return Setting(TGridSetting::ColLines).toBool(); }
    void SetColLines(bool v) { SetSetting(TGridSetting::ColLines, v); }
    bool MultiSelect() const { return Setting(TGridSetting::MultiSelect).toBool(); }
    void SetMultiSelect(bool v) { SetSetting(TGridSetting::MultiSelect, v); }
    bool CheckTitle() const { return Setting(TGridSetting::Titles).toBool(); }
    void SetCheckTitle(bool v) { SetSetting(TGridSetting::Titles, v); }
    bool SelectRows() const { return Setting(TGridSetting::RowSelect).toBool(); }
    void SetSelectRows(bool v) { SetSetting(TGridSetting::RowSelect, v); }
    int DrawingStyle() const { return Setting(TGridSetting::DrawingStyle).toInt(); }
    void SetDrawingStyle(int v) { SetSetting(TGridSetting::DrawingStyle, v); }
    TColor GradientStartColor() const { return Setting(TGridSetting::GradientStartColor).toInt(); }
    void SetGradientStartColor(TColor v) { SetSetting(TGridSetting::GradientStartColor, v); }
    TColor GradientEndColor() const { return Setting(TGridSetting::GradientEndColor).toInt(); }
    void SetGradientEndColor(TColor v) { SetSetting(TGridSetting::GradientEndColor, v); }
    TColor GradientHighlightStartColor() const { return Setting(TGridSetting::GradientHighlightStartColor).toInt(); }
    void SetGradientHighlightStartColor(TColor v) { SetSetting(TGridSetting::GradientHighlightStartColor, v); }
    TColor GradientHighlightEndColor() const { return Setting(TGridSetting::GradientHighlightEndColor).toInt(); }
    void SetGradientHighlightEndColor(TColor v) { SetSetting(TGridSetting::GradientHighlightEndColor, v); }
    TColor HighlightColor() const { return Setting(TGridSetting::HighlightColor).toInt(); }
    void SetHighlightColor(TColor v) { SetSetting(TGridSetting::HighlightColor, v); }
    TColor HighlightTextColor() const { return Setting(TGridSetting::HighlightTextColor).toInt(); }
    void SetHighlightTextColor(TColor v) { SetSetting(TGridSetting::HighlightTextColor, v); }
    TColor ColorLine() const { return Setting(TGridSetting::ColorLine).toInt(); }
    void SetColorLine(TColor v) { SetSetting(TGridSetting::ColorLine, v); }
    TColor ColorFixedLine() const { return Setting(TGridSetting::ColorFixedLine).toInt(); }
    void SetColorFixedLine(TColor v) { SetSetting(TGridSetting::ColorFixedLine, v); }
    bool IsDottedLine() const { return Setting(TGridSetting::IsDottedLine).toBool(); }
    void SetIsDottedLine(bool v) { SetSetting(TGridSetting::IsDottedLine, v); }
    int StrippedRows() const { return Setting(TGridSetting::StrippedRows).toInt(); }
    void SetStrippedRows(int v) { SetSetting(TGridSetting::StrippedRows, v); }
    TColor StrippedColor() const { return Setting(TGridSetting::StrippedColor).toInt(); }
    void SetStrippedColor(TColor v) { SetSetting(TGridSetting::StrippedColor, v); }
    TColor FullRowSelectionColor() const { return Setting(TGridSetting::FullRowSelectionColor).toInt(); }
    void SetFullRowSelectionColor(TColor v) { SetSetting(TGridSetting::FullRowSelectionColor, v); }
    int TitleMinHeight() const { return Setting(TGridSetting::TitleMinHeight).toInt(); }
    void SetTitleMinHeight(int v) { SetSetting(TGridSetting::TitleMinHeight, v); }
    int MaxColumnWidth() const { return Setting(TGridSetting::MaxColumnWidth).toInt(); }
    void SetMaxColumnWidth(int v) { SetSetting(TGridSetting::MaxColumnWidth, v); }
    bool Enter2Tab() const { return Setting(TGridSetting::Enter2Tab).toBool(); }
    void SetEnter2Tab(bool v) { SetSetting(TGridSetting::Enter2Tab, v); }
    bool CellHint() const { return Setting(TGridSetting::HintCells).toBool(); }
    void SetCellHint(bool v) { SetSetting(TGridSetting::HintCells, v); }
    int Lines3dV() const { return Setting(TGridSetting::Lines3dV).toInt(); }
    void SetLines3dV(int v) { SetSetting(TGridSetting::Lines3dV, v); }
    int Lines3dH() const { return Setting(TGridSetting::Lines3dH).toInt(); }
    void SetLines3dH(int v) { SetSetting(TGridSetting::Lines3dH, v); }
    int CellLayout() const { return Setting(TGridSetting::CellLayout).toInt(); }
    void SetCellLayout(int v) { SetSetting(TGridSetting::CellLayout, v); }
    int TitleLayout() const { return Setting(TGridSetting::TitleLayout).toInt(); }
    void SetTitleLayout(int v) { SetSetting(TGridSetting::TitleLayout, v); }
    bool RowSizing() const { return Setting(TGridSetting::RowSizing).toBool(); }
    void SetRowSizing(bool v) { SetSetting(TGridSetting::RowSizing, v); }
    bool ColSizing() const { return Setting(TGridSetting::ColSizing).toBool(); }
    void SetColSizing(bool v) { SetSetting(TGridSetting::ColSizing, v); }
    int HintInterval() const { return Setting(TGridSetting::HintInterval).toInt(); }
    void SetHintInterval(int v) { SetSetting(TGridSetting::HintInterval, v); }
    int GridLineWidth() const { return Setting(TGridSetting::GridLineWidth).toInt(); }
    void SetGridLineWidth(int v) { SetSetting(TGridSetting::GridLineWidth, v); }
    bool ColMoving() const { return Setting(TGridSetting::ColMoving).toBool(); }
    void SetColMoving(bool v) { SetSetting(TGridSetting::ColMoving, v); }
    bool AutoSizeColumns() const { return Setting(TGridSetting::AutoSizeColumns).toBool(); }
    void SetAutoSizeColumns(bool v) { SetSetting(TGridSetting::AutoSizeColumns, v); }
    TColor Color() const { return Setting(TGridSetting::Color).toInt(); }
    void SetColor(TColor v) { SetSetting(TGridSetting::Color, v); }
    TColor FixedColor() const { return Setting(TGridSetting::FixedColor).toInt(); }
    void SetFixedColor(TColor v) { SetSetting(TGridSetting::FixedColor, v); }
    bool ReadOnly() const { return Setting(TGridSetting::ReadOnly).toBool(); }
    void SetReadOnly(bool v) { SetSetting(TGridSetting::ReadOnly, v); }
    TLayoutFont Font() const;
    void SetFont(const TLayoutFont &v);
    TLayoutFont TitleFont() const;
    void SetTitleFont(const TLayoutFont &v);

    // The menu entries this saver put into its grid's popup menu.
    QList<QAction *> OwnMenuItems() const;

private:
    void ApplyLayout();
    void AddEditorItem();
    void RemoveEditorItems();
    void CaptureColumns();
    void DropColumnLinesFrom(int count);
    void WriteList();
    void StoreFont(bool title, const TLayoutFont &font);
    void SetThisGridObject(QObject *obj);

    IGridLayoutTarget *FGrid = nullptr;
    QPointer<QObject> FGridObject;
    bool IsLoaded = false;
    bool FDefaultReadOnly = false;
    kw::detail::LayoutList *FValues = nullptr;
    QString OldSectionName;
    QStringList FDefaultPropsList;
    QPointer<QMenu> FOwnMenu;
    QList<QPointer<QAction>> FOwnItems;
    std::unique_ptr<IGridLayoutTarget> FOwnTarget;
};

// Registers the layout saver as the data grid's saver helper. The program's
// start-up calls it before any window is created; calling it again is harmless.
void RegisterLayoutSaver();

namespace kw::detail {
// The data grid as the saver sees it.
std::unique_ptr<IGridLayoutTarget> makeDBGridLayoutTarget(TkwDBGrid *grid);
}  // namespace kw::detail

// The popup menu a saver makes for a grid without one, and the class of the
// entries (separator, "Редактор таблицы") a saver adds; both let the saver
// find and remove exactly its own entries.
class TkwSaverPopupMenu : public TkwCommonGridPopupMenu
{
    Q_OBJECT
public:
    using TkwCommonGridPopupMenu::TkwCommonGridPopupMenu;
};

class TkwSaverMenuItem : public TkwCommonGridMenuItem
{
    Q_OBJECT
public:
    using TkwCommonGridMenuItem::TkwCommonGridMenuItem;
};
