#pragma once
// The export dialog "Сохранить колонки:": the grid's visible columns (or the dataset's
// fields) to mark, order and rename, kept as column variants; "Принять" writes the dataset
// to the target file in the format its extension names (DBF, Paradox, dBase, FoxPro and
// text tables, tab text, CSV, workbooks, documents, client-dataset files).

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QStatusBar;
class QTableWidget;
class QToolButton;
class TDataSet;
class TField;
class TkwColumn;
class TkwDBGrid;
class TkwFormSaver;
class TMyWait;
class TTable;

class TSaveTableGetColumnsForm : public QDialog
{
    Q_OBJECT
public:
    explicit TSaveTableGetColumnsForm(QWidget *AOwner = nullptr);
    ~TSaveTableGetColumnsForm() override;

    // Set before the dialog is shown.
    TkwDBGrid *Grid = nullptr;
    TDataSet *ThData = nullptr;
    QString SaverFileName;
    bool UseXLSOle = false;
    bool UseFoxPro = false;
    bool UseNativeDBF = false;
    bool UseTXTBDE = false;
    // Carries the target file as its table name; the target of the local-table formats.
    TTable *Table = nullptr;

    // The mark of a marked row.
    static QString MarkText() { return QStringLiteral(" v"); }

    QTableWidget *FormGrid = nullptr;
    QMenu *PopupMenu = nullptr;
    QAction *NPlus = nullptr;
    QAction *NMinus = nullptr;
    QToolButton *SpeedButtonRestore = nullptr;
    QToolButton *SpeedButtonSave = nullptr;
    QCheckBox *CheckShowResult = nullptr;
    QLineEdit *EditVersion = nullptr;
    QWidget *UpDown1 = nullptr;
    QLabel *LabVersion = nullptr;
    QToolButton *SpeedButtonUp = nullptr;
    QToolButton *SpeedButtonDown = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *SpeedButtonCancel = nullptr;
    QStatusBar *StatusBar = nullptr;

    // Fills the rows (once) and sets the level box by the target's extension.
    void FormShow();
    // Writes the file; on success stores the default variant and closes the dialog, on
    // failure shows the error and (when shown modally) shows the dialog again.
    void BitBtnOkClick();
    // Runs the dialog modally until it is cancelled or an export succeeds.
    int ShowModal();
    bool Exported() const { return FExported; }

    void SpeedButtonUpClick();
    void SpeedButtonDownClick();
    // Marks every row (NPlus) or unmarks every row (NMinus).
    void NPlusClick(QAction *Sender);
    void SpeedButtonSaveClick();
    void SpeedButtonRestoreClick();

    // Writes the rows as a column-variant file; false when it could not be written.
    bool SaveVar(const QString &FileName);
    // Reads a column-variant file into the rows (a missing or unreadable file changes nothing).
    void RestoreVar(const QString &FileName);

    // Rows (0 = the first data row).
    int RowCount() const;
    bool RowMarked(int row) const;
    void setRowMarked(int row, bool marked);
    void ToggleRow(int row);
    QString RowCaption(int row) const;
    void setRowCaption(int row, const QString &caption);
    // The grid column behind a row (nullptr for a field row).
    TkwColumn *RowColumn(int row) const;
    // The field behind a row (nullptr when it has none).
    TField *ColumnRowField(int row) const;
    QString ColumnRowFieldName(int row) const;
    // Appends one entry per marked row: "FIELD=Caption", "FIELD" (no caption) or "Caption"
    // (no field).
    void CollectChosenColumns(QStringList &list) const;
    // The text the second status panel shows.
    QString StatusText() const;
    // Shows what the row is in the status line ("Колонка : …" or "Поле : …").
    void ShowRowInStatus(int row);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct RowObject
    {
        TkwColumn *column = nullptr;
        TField *field = nullptr;
    };
    void FormCreate();
    void addRow(const RowObject &object, const QString &caption);
    void swapRows(int a, int b);
    void refreshRow(int row);
    void exportTable(int kind, int bdeType, TMyWait *wait);
    void exportTo(const QString &target, const QString &ext, TMyWait *wait, bool &refused);
    int levelFromBox() const;
    void showStatus(const QString &text);
    void headerSectionMoved(int logical, int oldVisual, int newVisual);

    std::unique_ptr<TTable> FTable;
    std::vector<RowObject> FRows;
    TkwFormSaver *FSaver = nullptr;
    QLabel *FStatusPanel1 = nullptr;
    QLabel *FStatusPanel2 = nullptr;
    bool FFilled = false;
    bool FExported = false;
    bool FInModal = false;
    bool FShowAgain = false;
    bool FMovingSection = false;
    int FDownRow = -1;
    int FDownCol = -1;
};
