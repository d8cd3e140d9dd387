#pragma once

// The modal window "Прием файла" behind ReadTable1 (ReadTableUnit.h): a table file, a
// driver and its options, a raw preview of the file, a test load into a grid and the
// read variants. Declared here for tests; callers use the functions of ReadTableUnit.h.

#include <QDialog>
#include <QStringList>

#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TClientDataSet;
class TComboEdit;
class TCustomIniFile;
class TDataSource;
class TDBStatusLabel;
class TkwDBGrid;
class TkwFormSaver;
struct TReadTableParams;

class TReadTableForm : public QDialog
{
public:
    // What changed when the preview runs: the driver is chosen by the file's kind only
    // when the file box changed.
    enum TPreviewSource { psFile, psDriver, psOther };

    explicit TReadTableForm(QWidget *parent = nullptr);
    ~TReadTableForm() override;

    // "readtables.ini", opened directly.
    TCustomIniFile *IniFile() const { return FIniFile.get(); }
    // The section "FIELDS" of the variant last restored ("name=value" lines).
    QStringList FieldList;
    // The extra fields asked for by the caller.
    QString idFieldName;
    QString DopFieldName;
    // The folder the file dialog opens in.
    QString FileInitialDir;

    TComboEdit *EditFileName = nullptr;
    QComboBox *EditVarName = nullptr;
    QToolButton *SpeedButtonGetVar = nullptr;
    QToolButton *SpeedButtonSetVar = nullptr;
    QToolButton *SpeedButtonDelete = nullptr;
    QComboBox *EditDriver = nullptr;
    QComboBox *EditDecode = nullptr;
    QLabel *LabelDecode = nullptr;
    QWidget *PanelTop = nullptr;
    QGroupBox *PanelTXT = nullptr;
    QCheckBox *CheckTab = nullptr;
    QComboBox *EditSymb = nullptr;
    QCheckBox *CheckNullF = nullptr;
    QSpinBox *EditNullFNum = nullptr;
    QCheckBox *CheckNoCSVAlgoritm = nullptr;
    QLineEdit *EditNoString = nullptr;
    QGroupBox *PanelXLSTXT = nullptr;
    QSpinBox *EditMissRows = nullptr;
    QLabel *LabelMissRows = nullptr;
    QCheckBox *CheckNoHeader = nullptr;
    QLineEdit *EditMissToString = nullptr;
    QLineEdit *EditStopField = nullptr;
    QGroupBox *PanelXLS = nullptr;
    QComboBox *EditUseFormatCells = nullptr;
    QGroupBox *PanelDBF = nullptr;
    QComboBox *EditDecodeDBF = nullptr;
    QPushButton *BtnOpen = nullptr;
    QPushButton *BtnOk = nullptr;
    TDBStatusLabel *StatusLabel = nullptr;
    QTabWidget *PageControl = nullptr;
    QPlainTextEdit *stPreview = nullptr;
    TkwDBGrid *Grid = nullptr;
    TkwFormSaver *kwFormSaver1 = nullptr;

    // The test dataset.
    TClientDataSet *Table() const { return FTable.get(); }

    // The reading parameters the controls hold, and back.
    TReadTableParams Params() const;
    void SetParams(const TReadTableParams &Params);
    // The file box's text without enclosing quotes.
    QString FileName() const;

    // The preview of the file named in the file box.
    void EditFileNameChange(TPreviewSource Source = psFile);
    void EditSymbChange();
    void CheckTabClick();
    void EditVarNameChange();
    void SpeedButtonGetVarClick();
    void SpeedButtonSetVarClick();
    void SpeedButtonDeleteClick();
    void BtnOpenClick();
    void BtnOkClick();
    void CheckEnabledControls();
    // Shows the file dialog for the file box.
    void ChooseFile();

    // The variant box's text and list.
    QString VariantText() const;
    void FillVariantList();
    // Selects a listed variant and restores it; false when the list does not hold it.
    bool SelectVariant(const QString &Name);

private:
    void showPreview(const QString &Copy, int Kind, int Driver);
    void previewTable(const QString &Copy, int Kind, int Driver, QStringList &Lines);
    void previewText(const QString &Copy, QStringList &Lines);
    void previewExcel(const QString &Copy, int Driver, QStringList &Lines);
    void setDriver(int Driver);

    std::unique_ptr<TCustomIniFile> FIniFile;
    std::unique_ptr<TClientDataSet> FTable;
    std::unique_ptr<TDataSource> FDataSource;
    bool FUpdating = false;
    bool FSymbUpdating = false;
};
