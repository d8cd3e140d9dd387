#pragma once

// The pairing window of CopyTab2Tab and GetTab2TabMapping (kwCopyTable2TableUnit.h) and the
// dialog that asks where a new variant is stored. Declared here for tests and for windows
// that embed the same behaviour; callers use the functions of kwCopyTable2TableUnit.h.

#include "grids/kwCopyTable2TableUnit.h"

#include <QDialog>
#include <QPixmap>
#include <QTableWidget>

#include <vector>

class QComboBox;
class QLabel;
class QMenu;
class QAction;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QRadioButton;
class TField;

// The mime type of a dragged source field name.
inline constexpr char kTab2TabMimeType[] = "application/x-kw-tab2tab-field";

// What a drag from the source grid carries: the field name and its drag image, drawn once
// (a white picture 26 pixels wider and 6 higher than the text, the text at 23, 3, white
// as the transparent colour).
class TDragTabObject
{
public:
    explicit TDragTabObject(const QString &text) : Text(text) {}
    QString Text;
    const QPixmap &DragImage(const QFont &font);

private:
    QPixmap image_;
};

class TCopyTab2TabForm;

// The source grid: starts drags of its field names.
class TTab2TabSourceGrid : public QTableWidget
{
public:
    explicit TTab2TabSourceGrid(TCopyTab2TabForm *form);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    TCopyTab2TabForm *form_;
    int pressRow_ = -1;
};

// The destination grid: takes drops of source field names.
class TTab2TabDestinationGrid : public QTableWidget
{
public:
    explicit TTab2TabDestinationGrid(TCopyTab2TabForm *form);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    TCopyTab2TabForm *form_;
};

class TCopyTab2TabForm : public QDialog
{
public:
    explicit TCopyTab2TabForm(QWidget *parent = nullptr);
    ~TCopyTab2TabForm() override;

    TDataSet *thsource = nullptr;
    TTab2TabSourceGrid *GridSource = nullptr;
    TTab2TabDestinationGrid *GridDestination = nullptr;
    QPlainTextEdit *MemoSample = nullptr;
    QComboBox *EditFilterName = nullptr;
    QComboBox *EditFilterValue = nullptr;
    QComboBox *EditVarName = nullptr;
    QToolButton *SpeedButtonGetVar = nullptr;
    QToolButton *SpeedButtonSetVar = nullptr;
    QToolButton *SpeedButtonDelete = nullptr;
    QPushButton *BtnFindEqual = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
    QLabel *LabelVariant = nullptr;
    QLabel *LabelFilter = nullptr;
    QMenu *Menu = nullptr;
    QAction *NSet = nullptr;
    QAction *NDelete = nullptr;
    QAction *NClearAll = nullptr;
    // The destination field of each row (CopyTab2Tab; null for named rows).
    std::vector<TField *> DestinationFields;
    // The drag in progress (null when none).
    TDragTabObject *DragObject() const { return drag_; }

    // Fills the source column from the source's visible fields.
    void SetSource(TDataSet *source);
    // Adds a destination row; column 0 shows Caption.
    void AddDestinationRow(const QString &Caption, TField *Field = nullptr);
    int DestinationRowCount() const;
    QString DestinationCaption(int row) const;
    // Column 1 (the paired source name) and column 2 (as last restored or saved).
    QString Pairing(int row) const;
    void SetPairing(int row, const QString &source);
    QString SavedPairing(int row) const;

    void RestoreDestinationTitle();
    bool IsFieldMapChanged() const;
    // The filter lists (after SetSource).
    void FillFilterNames();
    // Selects and restores a variant when it is an entry of the variant box.
    void SelectVariant(const QString &name);
    // The variant buttons.
    void RestoreVariant(const QString &name);
    void SaveVariant();
    void DeleteVariant();

    // The handlers.
    void GridSourceStartDrag(int row);
    void GridDestinationDragDrop(int row, const QString &text);
    void GridDestinationDblClick();
    void MenuPopup(QWidget *over, const QPoint &globalPos);
    void NSetClick();
    void NDeleteClick();
    void NClearAllClick();
    void BtnFindEqualClick();
    void EditFilterNameChange();
    void EditFilterValueChange();
    void EditVarNameChange();
    void SpeedButtonGetVarClick() { RestoreVariant(EditVarName ? currentVariant() : QString()); }
    void SpeedButtonSetVarClick() { SaveVariant(); }
    void SpeedButtonDeleteClick() { DeleteVariant(); }
    // Shows up to 10 non-empty values of the source field in the memo.
    void ShowSample(const QString &fieldName);

    // The drag's end (the source grid calls it).
    void EndDrag();
    void BeginDrag(const QString &text);

private:
    QString currentVariant() const;
    void fillVariantList();
    bool updatingVariants_ = false;
    bool updatingFilter_ = false;
    TDragTabObject *drag_ = nullptr;
};

// Asks where a new variant goes; Place is preset and returns the choice. False on cancel.
class TkwTable2TableConfirmDirTypeForm : public QDialog
{
public:
    explicit TkwTable2TableConfirmDirTypeForm(QWidget *parent = nullptr);
    QRadioButton *RadioLocal = nullptr;
    QRadioButton *RadioCommon = nullptr;
    QRadioButton *RadioDatabase = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
    TTab2TabPlace Place() const;
    void SetPlace(TTab2TabPlace place);
};

bool AskTab2TabPlace(TTab2TabPlace &Place);
