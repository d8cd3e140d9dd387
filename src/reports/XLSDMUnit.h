#pragma once
// Excel template reports of the report manager: TXLSDM fills a group's Excel template
// (a workbook in the report variants folder) from the manager's datasets and variables
// into a new workbook, opens the result, or opens the template itself for editing in
// the desktop's spreadsheet program. TGetXLSRepoNameDialogForm asks the name of a new
// Excel variant.

#include "platform/rtl/Variant.h"

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class TDataSet;
class TkwIniFile;
class TVarListObject;

class TXLSDM : public QObject
{
    Q_OBJECT
public:
    explicit TXLSDM(QObject *Owner = nullptr);
    ~TXLSDM() override;

    // The filter of the output file dialog.
    static QString SaveFilter();

    // The report the window's OnNeedData is given as its sender.
    QObject *FlexCelReport = nullptr;
    // The tables the template calls Dataset and SubDataset; their columns are the
    // fields of these, in field order.
    TDataSet *MasterDataset = nullptr;
    TDataSet *DetailDataset = nullptr;
    std::function<void(QObject *Sender)> OnNeedData;
    // The report variables as "Name=value" lines: the manager's list itself. A line
    // whose entry of VarObjects is set gives that value with its type.
    QStringList *VarList = nullptr;
    const std::vector<const TVarListObject *> *VarObjects = nullptr;
    QString GroupName;
    // The open "reports.ini" of the manager (section "flexcel", key "lastdir").
    TkwIniFile *Ini = nullptr;
    // The output file; empty: the file dialog asks.
    QString ExportFilename;

    // Today's date, for #.Current_Date#.
    static kw::Variant Current_Date();
    // The columns the template's tables have in this run.
    QStringList DatasetColumns() const;
    QStringList SubDatasetColumns() const;

    // Creates an empty one-sheet workbook when the file does not exist and says what was
    // made and where (a workbook that could not take the Excel 97 form in a warning window),
    // then opens the file in the desktop's program for it; an opening that cannot start is
    // said in an error window.
    void DesignReport(const QString &ReportFileName);
    // Fills the template into a new workbook; Result is its name, empty when the user
    // cancelled the file dialog. Errors raise (no "создан" alert then).
    void SaveReport(const QString &ReportFileName, QString &Result);
    // SaveReport, then opens the new workbook.
    void SaveAndPreviewReport(const QString &ReportFileName, QString &Result);
    // Lets the window add its variables (OnNeedData with FlexCelReport as sender).
    void ReportBeginDoc();

    // The name of a new Excel variant from the name dialog; empty when cancelled.
    static QString AskXLSReportName(QWidget *Parent = nullptr);

private:
    QString askOutputFile(const QString &ReportFileName);
};

// "Выбор имени отчета".
class TGetXLSRepoNameDialogForm : public QDialog
{
    Q_OBJECT
public:
    explicit TGetXLSRepoNameDialogForm(QWidget *Parent = nullptr);

    QLabel *Label1 = nullptr;
    QLineEdit *EditName = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
};

// Whether a report name can be part of a file name as typed; else the reason.
QString XLSReportNameError(const QString &Name);
