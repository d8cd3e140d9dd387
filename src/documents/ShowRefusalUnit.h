#pragma once

// "Отказы": the trade program's refusals of request rows, grouped by
// subscriber and day, with the refused rows of the chosen group below. The
// window opens empty and reads when the user refreshes.

#include <QDialog>

class QAction;
class QSplitter;
class QToolButton;
class TComboEdit;
class TDataSource;
class TDBStatusLabel;
class TFbDataSet;
class TkwDBGrid;
class TNullableDateEdit;
class TRepoManager;
class TSpravElementSubscriberCl;

class TShowRefusalForm : public QDialog
{
    Q_OBJECT
public:
    explicit TShowRefusalForm(QWidget *Owner = nullptr);
    ~TShowRefusalForm() override;

    TComboEdit *EditOrg = nullptr;
    TSpravElementSubscriberCl *OrgElement = nullptr;
    TNullableDateEdit *EditDateFrom = nullptr;
    TNullableDateEdit *EditDateTo = nullptr;
    QToolButton *ButtonRefresh = nullptr;
    QToolButton *ButtonPrint = nullptr;
    QSplitter *Splitter = nullptr;
    TkwDBGrid *GridSummary = nullptr;
    QWidget *PanelBottom = nullptr;
    TkwDBGrid *GridDetail = nullptr;
    TDBStatusLabel *DBStatusLabel1 = nullptr;
    TFbDataSet *TableSummary = nullptr;
    TFbDataSet *TableDetail = nullptr;
    TDataSource *dsSummary = nullptr;
    TDataSource *dsDetail = nullptr;
    TRepoManager *RepoList = nullptr;
    TRepoManager *RepoOne = nullptr;
    QAction *ActionRefresh = nullptr;
    QAction *ActionPrintList = nullptr;
    QAction *ActionPrintOne = nullptr;

    // (Re)reads the summary under the filters in force.
    void OpenDoc();
    void ActionPrintListExecute();
    void ActionPrintOneExecute();

    static QString SummarySQL();
    static QString RowsSQL();

private:
    void SummaryAfterScroll();
    void RowsAfterOpen();
    void SetRowMacros();
    int FDesignBottomHeight = 200;
};
