#pragma once

// "Дефектура": the defect lists the subscribers sent (the goods they lack),
// filtered by a period and a subscriber, read-only, printed through the
// report manager. The main window's command creates a new window each time
// and fills it at once with OpenDoc.

#include <QDialog>

class QAction;
class QLabel;
class TComboEdit;
class TDataSource;
class TDBStatusLabel;
class TFbDataSet;
class TkwDBGrid;
class TNullableDateEdit;
class TRepoManager;
class TSpravElementSubscriberCl;

class TTMDefectForm : public QDialog
{
    Q_OBJECT
public:
    explicit TTMDefectForm(QWidget *Owner = nullptr);
    ~TTMDefectForm() override;

    TNullableDateEdit *EditDateFrom = nullptr;
    TNullableDateEdit *EditDateTo = nullptr;
    QWidget *PanelOrg = nullptr;
    TComboEdit *EditOrg = nullptr;
    TSpravElementSubscriberCl *OrgElement = nullptr;
    TDBStatusLabel *DBStatusLabel1 = nullptr;
    TkwDBGrid *Grid = nullptr;
    TFbDataSet *Table = nullptr;
    TDataSource *DS = nullptr;
    TRepoManager *RepoManager = nullptr;
    QAction *ActionOpen = nullptr;
    QAction *ActionPrint = nullptr;

    // (Re)reads the rows with the current filters.
    void OpenDoc();
    void ActionPrintExecute();

    static QString SelectSQL();

private:
    void TableAfterOpen();
    void SetColumns();
};
