#pragma once
// The layout editor ("Редактор таблицы") of a grid's saver: a table with one
// row per grid column (drag rows by their header to reorder), four pages of
// grid options, columns the user adds from the dataset's fields, and
// "Принять" / "По умолчанию" / "Отменить". Nothing reaches the grid or the
// layout file before "Принять" or "По умолчанию".

#include "grids/kwdbGridSaver.h"

#include <QDialog>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class TkwColorBox;
class TkwFormSaver;

// The fonts and colours of one row of the editor's table.
struct TMyOBJ
{
    TLayoutFont Font;
    TLayoutFont TitleFont;
    TColor Color = clNone;
    TColor TitleColor = clNone;
};

class TColEditForm : public QDialog
{
    Q_OBJECT
public:
    // Columns of the table.
    enum { colID, colField, colCaption, colWidth, colVisible, colAlign, colReadOnly, colTitleAlign, colFont,
           colTitleFont, colCount };

    explicit TColEditForm(TDBGridSaver *Saver, QWidget *parent = nullptr);
    ~TColEditForm() override;

    TDBGridSaver *Saver() const { return FSaver; }

    QTabWidget *PageControl = nullptr;
    QTableWidget *SGFields = nullptr;
    QPushButton *BtnDelete = nullptr;
    QPushButton *BtnInsert = nullptr;
    QPushButton *BtnFontUp = nullptr;
    QPushButton *BtnFontDown = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnDefault = nullptr;
    QPushButton *BtnCancel = nullptr;

    // "Опции - разное"
    QLabel *LabelFixedCols = nullptr;
    QSpinBox *UDFixedCols = nullptr;
    QSpinBox *UDLineWidth = nullptr;
    QCheckBox *CBIndicator = nullptr;
    QCheckBox *CBTitleHotTrack = nullptr;
    QCheckBox *CBTabStop = nullptr;
    QCheckBox *CBAlwaysShowEditor = nullptr;
    QCheckBox *CBTitles = nullptr;
    TkwColorBox *ColorBoxContent = nullptr;
    QPushButton *BtnFont = nullptr;
    QPushButton *BtnTitleFont = nullptr;
    QCheckBox *CBReadOnly = nullptr;
    QSpinBox *UDTitleMinHeight = nullptr;
    QSpinBox *UDMaxColumnWidth = nullptr;
    QSpinBox *UDCellRows = nullptr;
    QCheckBox *CBEnter2Tab = nullptr;
    QComboBox *CmbCellLayout = nullptr;
    QComboBox *CmbTitleLayout = nullptr;
    QCheckBox *CBCellHint = nullptr;
    QLineEdit *EditHintInterval = nullptr;
    QCheckBox *CBColLines = nullptr;
    QCheckBox *CBRowLines = nullptr;
    QCheckBox *CBRowSizing = nullptr;
    QCheckBox *CBColSizing = nullptr;
    QCheckBox *CBColMoving = nullptr;
    QCheckBox *CBAutoSize = nullptr;

    // "Опции стиля таблицы"
    QComboBox *EditDrawingStyle = nullptr;
    QLabel *LabelGradient = nullptr;
    QLabel *LabelGradientHighlight = nullptr;
    TkwColorBox *ColorBoxGradientStart = nullptr;
    TkwColorBox *ColorBoxGradientEnd = nullptr;
    TkwColorBox *ColorBoxGradientHighlightStart = nullptr;
    TkwColorBox *ColorBoxGradientHighlightEnd = nullptr;
    QLabel *LabelClassic = nullptr;
    QLabel *LabelColorLine = nullptr;
    TkwColorBox *ColorBoxLine = nullptr;
    QLabel *LabelFixedColor = nullptr;
    TkwColorBox *ColorBoxFixed = nullptr;
    QLabel *LabelHighlight = nullptr;
    TkwColorBox *ColorBoxHighlight = nullptr;
    TkwColorBox *ColorBoxHighlightText = nullptr;

    // "Опции выделения строк"
    QSpinBox *UDStrippedRows = nullptr;
    TkwColorBox *ColorBoxStripped = nullptr;
    QCheckBox *CBSelectRows = nullptr;
    TkwColorBox *ColorBoxFullRow = nullptr;
    QCheckBox *CBAlwaysShowSelection = nullptr;
    QCheckBox *CBMultiSelect = nullptr;

    // The table's colour and font (grid content) and the title font button's font.
    TColor TableColor = clWindow;
    TColor TableFixedColor = clBtnFace;
    TLayoutFont TableFont;
    TLayoutFont TitleButtonFont;

    // The row's TMyOBJ (row = table row, 0-based).
    TMyOBJ *RowObject(int row) const;
    // Rows in the order the user sees them (after dragging).
    QList<int> VisualRows() const;

    // Cell actions that the mouse starts.
    void CellClicked(int row, int col);
    void SetAlignmentCell(int row, int col, int alignment);
    // Font/colour menu of column 8 or 9: 0 font, 1 colour, 2 default.
    void FontMenuAction(int row, int col, int action);
    void ChangeContentColor();
    void ChangeFixedColor();
    void FontUp();
    void FontDown();
    void EditDrawingStyleChange();
    void InsertColumn();
    void DeleteColumn();
    void UpdateDeleteButton();
    // "Принять": false (window stays) when a width or the hint interval is not a whole number.
    bool Accept();
    void SetDefault();

    static QString AlignmentCaption(int alignment);
    static int CaptionToAlignment(const QString &caption);

private:
    void BuildControls();
    void FillFromSaver();
    int AppendRow(const QString &id, const TLayoutColumn &column, const TMyOBJ &obj);
    void RefreshFontCells(int row);
    void UpdateRowHeight();
    bool IsInsertedRow(int row) const;
    void ReadColWidths();
    void WriteColWidths();

    TDBGridSaver *FSaver = nullptr;
    std::vector<std::unique_ptr<TMyOBJ>> FObjects;
    TkwFormSaver *FFormSaver = nullptr;
};
