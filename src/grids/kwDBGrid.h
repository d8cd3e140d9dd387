#pragma once
// The data grid of every list window: a table view over a dataset with its own column
// collection, an indicator column (the vertical header), titles of several levels split at
// "|", fixed (non-scrolling) data columns, striped rows and per-cell colours, keyboard rules
// for inserting and deleting, a cut-off-cell hint, multi-selection in the order the rows were
// picked, and helper components (finder, bookmarks, table export, layout saver) created from a
// registration and loaded in a fixed order.

#include "core/kwGraphics.h"
#include "platform/dataset/DataSet.h"
#include "platform/widgets/TColor.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QHeaderView>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableView>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

class QLabel;
class QPainter;
class QMenu;
class QTimer;
class TkwDBGrid;
class TkwFinder;
class TkwBookMark;

// The link between a grid and its dataset.
class TDataSource
{
public:
    explicit TDataSource(TDataSet *ds = nullptr) : DataSet(ds) {}
    TDataSet *DataSet = nullptr;
    bool Enabled = true;
};

// Kept for layouts; drawing does not read them.
enum Lines3dTYPE { c3dNONE, c3dOUTER, c3dINNER };
enum TBoolValue : unsigned char { kwUnassigned, kwNobold, kwBold };
enum TGridDrawingStyle { gdsClassic = 0, gdsThemed = 1, gdsGradient = 2 };

enum TDBGridOption : unsigned {
    dgEditing = 1u << 0,
    dgAlwaysShowEditor = 1u << 1,
    dgTitles = 1u << 2,
    dgIndicator = 1u << 3,
    dgColumnResize = 1u << 4,
    dgColLines = 1u << 5,
    dgRowLines = 1u << 6,
    dgTabs = 1u << 7,
    dgRowSelect = 1u << 8,
    dgAlwaysShowSelection = 1u << 9,
    dgConfirmDelete = 1u << 10,
    dgCancelOnExit = 1u << 11,
    dgMultiSelect = 1u << 12,
    dgTitleClick = 1u << 13,
    dgTitleHotTrack = 1u << 14
};
using TDBGridOptions = unsigned;
constexpr TDBGridOptions kDefaultGridOptions = dgEditing | dgTitles | dgIndicator | dgColumnResize |
                                               dgColLines | dgRowLines | dgTabs | dgConfirmDelete |
                                               dgCancelOnExit | dgTitleClick | dgTitleHotTrack;

// A font with the colour it is drawn in (what cell handlers receive and may change).
struct TkwFont
{
    QFont Font;
    TColor Color = clWindowText;
    bool bold() const { return Font.bold(); }
    void setBold(bool on) { Font.setBold(on); }
};

// Sender (the grid), the column's field (may be null; the fields read the painted row while
// the handler runs), the font about to be used, the background about to be used, whether
// the cell is drawn highlighted.
using TGetCellParamsEvent =
    std::function<void(QObject *Sender, TField *Field, TkwFont &AFont, TColor &Background, bool Highlight)>;
using TNotifyEvent = std::function<void(QObject *Sender)>;
using TKeyEvent = std::function<void(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift)>;

// Colours with their HLS luminance (0..240) raised (n > 0) or lowered.
TColor ColorAdjustLuma(TColor color, int n);
TColor DefaultGradientEndColor();
TColor DefaultGradientHighlightStartColor();
TColor DefaultGradientHighlightEndColor();

// ---------------------------------------------------------------------------------------------
// Columns

class TkwColumnTitle
{
public:
    QString Caption;
    int Alignment = taLeftJustify;
    std::optional<TkwFont> Font;  // the grid's title font when unset
    TColor Color = clNone;        // the grid's fixed colour when clNone
};

// The button of a cell being edited: cbsAuto shows a drop-down list when the column has a
// pick list, cbsEllipsis a button that fires the grid's OnEditButtonClick, cbsNone nothing.
enum TColumnButtonStyle { cbsAuto, cbsEllipsis, cbsNone };

class TkwColumn
{
public:
    QString FieldName;
    TkwColumnTitle Title;
    int Width = 64;
    bool Visible = true;
    bool ReadOnly = false;
    int Alignment = -1;           // -1: by the field's type
    std::optional<TkwFont> Font;  // the grid's font when unset
    TColor Color = clNone;        // the grid's colour when clNone
    int ID = 0;
    // Values offered while the cell is edited; any other text may still be typed.
    QStringList PickList;
    TColumnButtonStyle ButtonStyle = cbsAuto;
    // The width is the window's design until the column's data shows rows; then it follows
    // them (the title and the first rows' texts, within limits), widening as longer texts
    // arrive. A width the user sets or a saved layout restores is kept (the flag goes off),
    // and so is one the program sets after the fit.
    bool FitToContent = true;
    TField *Field() const { return field_; }
    // Caption of the title: the title's caption, else the field's display name.
    QString DisplayCaption() const;

private:
    friend class TkwDBGrid;
    TField *field_ = nullptr;
    int fittedWidth_ = -1;  // the width the last fit gave; another Width was set since
};

enum TDBGridColumnsState { csDefault, csCustomized };

class TkwDBGridColumns
{
public:
    int Count() const { return int(items_.size()); }
    TkwColumn *Items(int i) const { return items_.at(size_t(i)).get(); }
    TkwColumn *operator[](int i) const { return Items(i); }
    // Adds a column; the collection becomes customised.
    TkwColumn *Add();
    void Delete(int i);
    void Move(int from, int to);
    void Clear();
    TDBGridColumnsState State() const { return state_; }
    // Back to the default columns (one per visible field, rebuilt when the data opens).
    void RebuildColumns();

private:
    friend class TkwDBGrid;
    std::vector<std::unique_ptr<TkwColumn>> items_;
    TDBGridColumnsState state_ = csDefault;
    TkwDBGrid *grid_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Named colour rules

class TShowColumnProperties : public QObject
{
public:
    explicit TShowColumnProperties(QObject *owner = nullptr) : QObject(owner) {}
    ~TShowColumnProperties() override { setCount(0); }
    int Count() const { return int(FFieldLists.size()); }
    void setCount(int n);
    void SetValue(const QString &Name, const QString &Fields, TColor Color, TColor ColorBG, TBoolValue BoldValue);
    void GetValue(const QString &Name, const TField *Field, TkwFont &AFont, TColor &ColorBG) const;
    void DeleteValue(const QString &Name);

    const QString &Name(int i) const { return FNames.at(size_t(i)); }
    TColor Color(int i) const { return FColors.at(size_t(i)); }
    TColor ColorBG(int i) const { return FColorBGs.at(size_t(i)); }
    TBoolValue Bold(int i) const { return FBolds.at(size_t(i)); }
    const QStringList &Fields(int i) const { return *FFieldLists.at(size_t(i)); }

private:
    std::vector<QString> FNames;
    std::vector<TColor> FColors;
    std::vector<TBoolValue> FBolds;
    std::vector<TColor> FColorBGs;
    std::vector<std::unique_ptr<QStringList>> FFieldLists;
};

// ---------------------------------------------------------------------------------------------
// Helper registration
//
// The grid creates one helper per kind, in this order, and calls their Loaded() in the same
// order when it finishes loading; each adds its popup commands then. The finder and the
// bookmarks are registered by this library; the table export and the layout saver register
// from their own units (RegisterGridHelper) before grids are created. A helper is a QObject
// child of the grid deriving from TkwGridHelper; the grid reads and writes its settings
// through Qt properties named "Enabled", "AutoPopup", "SaveWidthOnly" and "CannotAddColumns".

enum class TkwGridHelperKind { Finder = 0, BookMark = 1, TableSaver = 2, Saver = 3 };
constexpr int kGridHelperKinds = 4;

class TkwGridHelper : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Called once when the grid finishes loading; adds the popup commands.
    virtual void Loaded() {}
    // Called first when the grid is destroyed (the layout saver saves the layout here).
    virtual void GridDestroying() {}
};

using TkwGridHelperFactory = std::function<TkwGridHelper *(TkwDBGrid *grid)>;
// Replaces the factory of a kind (nullptr: no helper of that kind).
void RegisterGridHelper(TkwGridHelperKind kind, TkwGridHelperFactory factory);
TkwGridHelperFactory RegisteredGridHelper(TkwGridHelperKind kind);

// ---------------------------------------------------------------------------------------------
// Painting decisions and title bands (public so that layouts and tests can compute them)

struct TkwCellParams
{
    TColor Background = clWindow;
    TkwFont Font;
    bool Highlight = false;
};

struct TkwTitleBand
{
    int Height = 0;
    int Span = 0;
    int FirstColumn = -1;
    int Width = 0;
};

namespace kw::detail {
class GridModel;
class GridDelegate;
class GridTitleHeader;
class GridIndicatorHeader;
}

// ---------------------------------------------------------------------------------------------

class TkwDBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TkwDBGrid(QWidget *parent = nullptr);
    ~TkwDBGrid() override;

    // Finishes loading: the designed colour, row heights, the helpers' Loaded in order, the
    // blank image list. Runs once by itself when the grid is first shown; callers that build
    // a grid by code may call it earlier.
    void Loaded();
    bool IsLoaded() const { return FIsLoaded; }

    // Data.
    TDataSource *DataSource() const { return FDataSource; }
    void setDataSource(TDataSource *ds);
    TDataSet *DataSet() const { return FDataSource ? FDataSource->DataSet : nullptr; }
    bool DataLinkActive() const;
    TkwDBGridColumns &Columns() { return FColumns; }
    const TkwDBGridColumns &Columns() const { return FColumns; }
    // Re-binds the columns to the dataset's fields and re-lays the grid out.
    void LayoutChanged();

    // Base grid options and colours.
    TDBGridOptions Options() const { return FOptions; }
    void setOptions(TDBGridOptions o);
    bool hasOption(TDBGridOption o) const { return (FOptions & o) != 0; }
    bool ReadOnly = false;
    bool DefaultDrawing = true;
    TColor Color() const { return FColor; }
    void setColor(TColor c);
    TColor FixedColor() const { return FFixedColor; }
    void setFixedColor(TColor c);
    TkwFont GridFont() const;
    void setGridFont(const TkwFont &f);
    TkwFont TitleFont() const { return FTitleFont; }
    void setTitleFont(const TkwFont &f);
    TColor GradientStartColor = clWhite;
    TColor GradientEndColor = DefaultGradientEndColor();

    // Events.
    TGetCellParamsEvent OnGetCellParams;
    TNotifyEvent OnDblClick;
    TKeyEvent OnKeyDown;
    TNotifyEvent AfterRestore;
    // The button of a cell being edited in a column with ButtonStyle cbsEllipsis was pressed
    // (or Ctrl+Enter typed in it). The typed text has reached the field by then and the cell's
    // editor is closed; the handler reads and writes the field of SelectedField().
    TNotifyEvent OnEditButtonClick;
    // Mouse events of the grid's data area (button, keys held, position in the grid).
    using TMouseEvent =
        std::function<void(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;
    using TMouseMoveEvent = std::function<void(QObject *Sender, Qt::KeyboardModifiers Shift, int X, int Y)>;
    TMouseEvent OnMouseDown, OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    std::function<void(QObject *Sender, const QRect &Rect, int DataCol, TkwColumn *Column, bool Selected)>
        OnDrawColumnCell;
    // The painter of the cell being drawn: valid only inside OnDrawColumnCell.
    QPainter *Canvas() const { return FCanvas; }

    // The popup menu (the grid does not own a menu it is given; helpers may create one).
    QMenu *PopupMenu() const { return FPopupMenu; }
    void setPopupMenu(QMenu *m) { FPopupMenu = m; }

    // Helpers.
    TkwGridHelper *Saver() const { return helper(TkwGridHelperKind::Saver); }
    TkwFinder *Finder() const;
    TkwBookMark *kwBookMark() const;
    TkwGridHelper *TableSaver() const { return helper(TkwGridHelperKind::TableSaver); }
    TkwGridHelper *helper(TkwGridHelperKind k) const { return FHelpers[size_t(k)].data(); }
    bool SaverEnabled() const;
    void setSaverEnabled(bool v);
    bool SaverAutoPopup() const;
    void setSaverAutoPopup(bool v);
    bool SaverWidthOnly() const;
    void setSaverWidthOnly(bool v);
    bool SaverCannotAddColumns() const;
    void setSaverCannotAddColumns(bool v);
    bool TableSaverAutoPopup() const;
    void setTableSaverAutoPopup(bool v);
    bool TablePrinterAutoPopup() const { return true; }
    void setTablePrinterAutoPopup(bool) {}
    bool FinderAutoPopup() const;
    void setFinderAutoPopup(bool v);
    bool BookMarkAutoPopup() const;
    void setBookMarkAutoPopup(bool v);

    // Published properties of the grid.
    int MaxColumnWidth() const { return FMaxColumnWidth; }
    void SetMaxColumnWidth(int v);
    int FixedCols() const;
    void setFixedCols(int n);
    int SelectedIndex() const;
    void setSelectedIndex(int i);
    TField *SelectedField() const;
    int StrippedRows() const { return FStrippedRows; }
    void setStrippedRows(int v);
    TColor StrippedColor() const { return FStrippedColor; }
    void setStrippedColor(TColor c);
    TColor FullRowSelectionColor() const { return FFullRowSelectionColor; }
    void setFullRowSelectionColor(TColor c);
    int CellHeights() const { return FCellHeights; }
    void setCellHeights(int v);
    int TitleMinHeight() const { return FTitleMinHeight; }
    void setTitleMinHeight(int v);
    bool Enter2Tab() const { return FENTER2Tab; }
    void setEnter2Tab(bool v) { FENTER2Tab = v; }
    Lines3dTYPE Lines3dV() const { return FLines3dV; }
    void SetLines3dV(Lines3dTYPE v);
    Lines3dTYPE Lines3dH() const { return FLines3dH; }
    void SetLines3dH(Lines3dTYPE v);
    bool HintCells() const { return FHintCells; }
    void setHintCells(bool v) { FHintCells = v; }
    bool PrinterAutoPopup() const { return FPrinterAutoPopup; }
    void setPrinterAutoPopup(bool v) { FPrinterAutoPopup = v; }
    int CellLayout() const { return FCellLayout; }
    void setCellLayout(int v);
    int TitleLayout() const { return FTitleLayout; }
    void setTitleLayout(int v);
    int GridLineWidth() const { return FGridLineWidth; }
    void setGridLineWidth(int v);
    bool GetRowSizing() const { return FRowSizing; }
    void SEtRowSizing(bool v) { FRowSizing = v; }
    bool GetColSizing() const { return hasOption(dgColumnResize); }
    void SetColSizing(bool v);
    bool GetColMoving() const { return FColMoving; }
    void SEtColmoving(bool v);
    bool AutoSizeColumns() const { return FAutoSizeColumns; }
    void setAutoSizeColumns(bool v);
    int HintInterval() const { return FHintInterval; }
    void setHintInterval(int v) { FHintInterval = v; }
    int CurrentRow() const;
    int CurrentCol() const;
    // The data row of the record being inserted (it shows as a row of its own until it is
    // posted or cancelled, the dataset's rows after it one lower); -1 when none is.
    int InsertingRow() const;
    TGridDrawingStyle DrawingStyle() const { return FDrawingStyle; }
    void setDrawingStyle(TGridDrawingStyle s);
    bool FullRefresh() const { return FFullRefresh; }
    void setFullRefresh(bool v) { FFullRefresh = v; }
    bool CanInsert() const { return FCanInsert; }
    void setCanInsert(bool v) { FCanInsert = v; }
    bool CanDelete() const { return FCanDelete; }
    void setCanDelete(bool v) { FCanDelete = v; }

    // Public properties.
    bool CheckTitle() const { return FCheckTitle; }
    void setCheckTitle(bool v);
    int LeftCol() const;
    int FixedRows() const { return hasOption(dgTitles) ? 1 : 0; }
    int ColCount() const { return FColumns.Count() + IndicatorOffset(); }
    int RowCount() const;
    bool GetLinesV() const { return hasOption(dgColLines); }
    void SetLinesV(bool v);
    bool GetLinesH() const { return hasOption(dgRowLines); }
    void SetLinesH(bool v);
    TColor ColorLine() const { return FColorLine; }
    void setColorLine(TColor c);
    TColor ColorFixedLine() const { return FColorFixedLine; }
    void setColorFixedLine(TColor c);
    bool IsDottedLine() const { return FIsDottedLine; }
    void setIsDottedLine(bool v) { FIsDottedLine = v; }
    TColor ThisDefaultColor() const { return FThisDefaultColor; }
    TColor HighlightColor() const { return FHighlightColor; }
    void setHighlightColor(TColor c);
    TColor HighlightTextColor() const { return FHighlightTextColor; }
    void setHighlightTextColor(TColor c);
    TColor GradientHighlightStartColor() const { return FGradientHighlightStartColor; }
    void setGradientHighlightStartColor(TColor c);
    TColor GradientHighlightEndColor() const { return FGradientHighlightEndColor; }
    void setGradientHighlightEndColor(TColor c);
    int IndicatorOffset() const { return hasOption(dgIndicator) ? 1 : 0; }

    // Public methods.
    void SelectAll();
    void UnselectAll();
    void GotoSelection(int Index);
    // The selected records in the order they were picked.
    const std::vector<TBookmark> &SelectedRows() const { return FSelected; }
    bool RowSelected(int row) const;
    // Toggles the selection of a grid row (multi-select); the record being inserted is not
    // selectable.
    void ToggleRowSelection(int row);
    int CalcLeftColumn() const;
    void CheckTitleHeight();
    int GetSTDdefaultRowHeight() const;
    QRect SelectedCoord() const;
    void ClickDefaultPopup();
    int GetRowHeights(int Index) const;
    void StartLayout();
    void StopLayout();
    bool InLayout() const { return FLayoutLock > 0; }
    void SetShowColumnProperty(const QString &Name, const QString &Fields, TColor Color, TColor ColorBG,
                               TBoolValue BoldValue);
    void SetShowColumnProperty(const QString &Name, const QString &Fields, TColor Color, TColor ColorBG,
                               bool IsBold);
    void GetShowColumnProperty(const QString &Name, const TField *Field, TkwFont &AFont, TColor &ColorBG) const;
    void DeleteShowColumnProperty(const QString &Name);
    TShowColumnProperties *ShowColumnProperties() const { return FShowColumnProperties; }
    void PrintClick(QObject *) {}

    // Rows of the grid: the dataset's rows, with the record being inserted as a row of its own
    // where it goes (see InsertingRow). Outside an insert they are the dataset's rows.
    //
    // Painting decisions for the data cell of grid row `row` and grid column `column`
    // (0-based data column): font, background after highlight, full-row colour, stripes,
    // disabled grey and the OnGetCellParams handler, in that order.
    TkwCellParams CellParams(int row, int column, bool highlight) const;
    // The base grid's highlight test for a data cell.
    bool CellHighlighted(int row, int column) const;
    // Title band of level `level` (0 = top) of data column `column` within columns lb..rb.
    TkwTitleBand GetTitleBand(int column, int level, int lb, int rb) const;
    static QStringList TitleLevels(const QString &caption);
    int TitleLevelCount(int column) const;
    int TitleHeight() const { return FTitleHeight; }

    // The cell hint: shown for a cut-off cell under the pointer.
    QLabel *CellHint() const { return FCellHint; }
    bool CellHintVisible() const;
    // Whether the text of the data cell needs a hint (public for measurement).
    bool CellNeedsHint(int row, int column) const;
    void HideCellHint();

    // The editor of the cell being edited (nullptr when no cell is edited).
    QWidget *InplaceEditor() const;
    // Puts the text of the open cell editor into its field and closes the editor (the row
    // stays in edit state); nothing without an open editor.
    void CommitEditor();
    // Does what the button of the edited cell does: the editor's text goes to the field, the
    // editor closes and OnEditButtonClick runs. Nothing without an open editor of a column with
    // an ellipsis button.
    void EditButtonClick();

    // The view showing the fixed data columns (null without fixed columns).
    QTableView *FixedView() const { return FFrozen; }
    // The Qt model of the grid (columns of the collection, rows of the dataset).
    QAbstractItemModel *GridItemModel() const;

protected:
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *e) override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;

private:
    friend class kw::detail::GridModel;
    friend class kw::detail::GridDelegate;
    friend class kw::detail::GridTitleHeader;
    friend class kw::detail::GridIndicatorHeader;
    friend class TkwDBGridColumns;

    void dataEvent(DataEvent ev, int row);
    void SetColumnAttributes();
    void rebuildDefaultColumns();
    // Width of data column `column` (bound to a field) that fits its content: its title and
    // the texts of the first rows in the fonts they are drawn with.
    int contentWidth(TDataSet &ds, int column) const;
    // Rows whose texts decide the width of a column that fits its content.
    static constexpr int kFitSampleRows = 100;
    // Fits the columns whose width still follows their content (neither resized by the user nor
    // restored from a saved layout); growOnly keeps a column from getting narrower. True when a
    // width changed.
    bool fitColumnsToContent(bool growOnly = false);
    void bindColumns();
    void applyColumnsToView();
    void applyFixedCols();
    void applyRowHeight();
    void ColWidthsChanged();
    void RowHeightsChanged(int logical, int oldSize, int newSize);
    void fitColumns();
    void updateFrozenGeometry();
    void syncCursorToView();
    // The grid row of the dataset's current record (the record being inserted while it is).
    int currentGridRow() const;
    // Makes the record of grid row `row` current, ending an insert or edit first (a modified
    // record is posted, which may raise); false when that record is gone.
    bool moveToGridRow(int row);
    void clickFixedArea(int row);
    bool handleKey(int &key, Qt::KeyboardModifiers mods);
    void deleteRecords();
    void showCellHint(int row, int column);
    void refreshAll();
    void sectionResizedByUser(int logical, int oldSize, int newSize);
    void sectionMovedByUser(int logical, int oldVisual, int newVisual);
    int fixedWidth() const;

    TDataSource *FDataSource = nullptr;
    TkwDBGridColumns FColumns;
    bool FRefitQueued = false;  // the fit after the rows' open handlers is on its way
    kw::detail::GridModel *FModel = nullptr;
    kw::detail::GridDelegate *FDelegate = nullptr;
    kw::detail::GridTitleHeader *FTitleHeader = nullptr;
    kw::detail::GridIndicatorHeader *FIndicator = nullptr;
    QTableView *FFrozen = nullptr;
    kw::detail::GridTitleHeader *FFrozenHeader = nullptr;
    QMenu *FPopupMenu = nullptr;
    std::array<QPointer<TkwGridHelper>, kGridHelperKinds> FHelpers;

    TDBGridOptions FOptions = kDefaultGridOptions;
    TColor FColor = clWindow;
    TColor FFixedColor = clBtnFace;
    TkwFont FFont;
    TkwFont FTitleFont;

    int FFixedCols = 0;
    int FTitleMinHeight = 100;
    Lines3dTYPE FLines3dV = c3dNONE, FLines3dH = c3dNONE;
    bool FENTER2Tab = false;
    bool FHintCells = true;
    bool FPrinterAutoPopup = true;
    bool FIsLoaded = false;
    bool FLoading = false;
    bool FRowSizing = true;
    bool FColMoving = true;
    int FStrippedRows = 0;
    TColor FStrippedColor = 16054260;
    TColor FFullRowSelectionColor = clNone;
    QLabel *FCellHint = nullptr;
    QTimer *FHintTimer = nullptr;
    int FCellHeights = 100;
    bool FCheckTitle = true;
    QPainter *FCanvas = nullptr;
    int FHintInterval = 5000;
    int FCellLayout = tlCenter, FTitleLayout = tlCenter;
    bool FAutoSizeColumns = false;
    int FInColWidthChangedFunc = 0, FInRowHeightChangedFunc = 0;
    int FMaxColumnWidth = 10000;
    TShowColumnProperties *FShowColumnProperties = nullptr;
    TColor FThisDefaultColor = clWindow;
    bool FFullRefresh = false;
    TColor FHighlightTextColor = clNone;
    TColor FGradientHighlightStartColor;
    TColor FHighlightColor = clBtnFace;
    TColor FGradientHighlightEndColor;
    bool FCanDelete = true, FCanInsert = true;
    TColor FColorLine = clBtnFace;
    TColor FColorFixedLine = clBtnShadow;
    bool FIsDottedLine = false;
    TGridDrawingStyle FDrawingStyle = gdsClassic;
    int FGridLineWidth = 1;
    int FTitleHeight = 0;
    int FLayoutLock = 0;
    bool FSyncing = false;
    int FInDataEvent = 0;
    int FLastCol = 0;
    int FUserRowDrag = 0;
    std::vector<TBookmark> FSelected;
    std::unordered_set<std::uint64_t> FSelectedKeys;  // the same rows, for the per-cell test
    static std::uint64_t selectionKey(const TBookmark &b)
    {
        return (std::uint64_t(b.id) << 32) ^ b.serial;
    }
    void clearSelection_();
    int FHintRow = -1, FHintCol = -1;
    QPointer<QWidget> FInplaceEditor;
};
