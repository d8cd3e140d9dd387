#pragma once

// The invoices of the wholesaler to its subscribers.
//
// TInvoiceListForm "Список накладных" lists the invoices of a period by
// readiness and exchange status, subscriber and cancellation with their sums
// and (on request) their bad-series counts; it opens an invoice in the
// invoice window, deletes invoices, sets and clears the cancellation date
// (TGetDateStornoForm), switches readiness for sending, hands the invoices to
// the trade program and prints the list.
//
// Owned by the application (the main window's "Список накладных") it is a
// child window freed when closed; with any other owner it is a selection
// dialog with "Выбор" and "Отмена", shown modally by the caller.
//
// TSpravElementInvoiceList and TSpravInvoiceListForm are the plain reference
// element of invoices and its list.

#include "refbooks/kwRefElementUnit.h"
#include "refbooks/tmspravUnit.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolBar;
class QWidget;
class TComboEdit;
class TDataSource;
class TDBStatusLabel;
class TFbDataSet;
class TkwDBGrid;
class TNullableDateEdit;
namespace kw::fb {
class Query;
}

// "Запрос даты:": a cancellation date, or the cancellation removed.
class TGetDateStornoForm : public QDialog
{
    Q_OBJECT
public:
    explicit TGetDateStornoForm(QWidget *Parent = nullptr);
    QRadioButton *RadioDate = nullptr;    // "Ввести дату:"
    QRadioButton *RadioCancel = nullptr;  // "Отменить сторно"
    TNullableDateEdit *EditDate = nullptr;
    QPushButton *BtnOK = nullptr;
    QPushButton *BtnCancel = nullptr;
};

class TInvoiceListForm : public QDialog
{
    Q_OBJECT
public:
    explicit TInvoiceListForm(QObject *Owner);
    ~TInvoiceListForm() override;

    // The select of the list and of the totals, with their macros.
    static QString ListSQL();
    static QString TotalsSQL();
    // The status conditions "Name=condition", in the order of the status filter.
    static QStringList StatusConditions();

    bool DialogWithChoice() const { return FDialogWithChoice; }

    // Reads the list again with the filters of the settings page (nothing
    // happens when the to-date lies before the from-date).
    void OpenInvoiceList();
    // The totals label of the list's filters.
    void CalcInvoiceListSummary();
    // Opens the current invoice in the invoice window.
    void SelectInvoice();
    void DeleteInvoice();
    void StornoExecute();
    void ChangeCanUseExecute();
    void PrintExecute();
    void SyncExecute();
    void SelectExecute();
    void CancelExecute();
    // Sorts the fetched rows by the column of the grid (title click).
    void SortByColumn(int Column);
    // The id of the current invoice; 0 when there is none.
    qint64 CurrentID() const;

    // --- Components ----------------------------------------------------------
    QToolBar *ToolBar = nullptr;
    QTabWidget *Pages = nullptr;
    QWidget *PageData = nullptr;
    QWidget *PageSettings = nullptr;
    TkwDBGrid *Grid = nullptr;
    QMenu *GridPopup = nullptr;
    TFbDataSet *Query = nullptr;
    TDataSource *DS = nullptr;
    TDBStatusLabel *StatusLabel = nullptr;
    QLabel *LabTotals = nullptr;
    QWidget *PanelSelect = nullptr;
    QPushButton *BtnSelect = nullptr;
    QPushButton *BtnCancel = nullptr;

    TNullableDateEdit *EditDateFrom = nullptr;
    TNullableDateEdit *EditDateTo = nullptr;
    TComboEdit *EditSubscriber = nullptr;
    TkwRefElement *SubscriberElement = nullptr;
    QComboBox *ComboStatus = nullptr;
    QComboBox *ComboStorno = nullptr;
    QComboBox *ComboSort = nullptr;
    QCheckBox *CheckBadSeries = nullptr;
    QCheckBox *CheckBadSeriesFilter = nullptr;

    QAction *ActionRefresh = nullptr;
    QAction *ActionOpenInvoice = nullptr;
    QAction *ActionChangeCan_UseInvoice = nullptr;
    QAction *ActionDelete = nullptr;
    QAction *ActionStorno = nullptr;
    QAction *ActionPrint = nullptr;
    QAction *ActionSync = nullptr;
    QAction *ActionSelect = nullptr;
    QAction *ActionCancel = nullptr;
    QAction *ActionBadSeries = nullptr;
    QAction *ItemOpenInvoice = nullptr;       // "Открыть накладную" (pop-up menu)
    QAction *ActionChangeIsImported = nullptr;
    QAction *ActionSyncOne = nullptr;

    // The column and direction of the last title click.
    int SortColumn() const { return FSortColumn; }
    bool SortDescending() const { return FSortDesc; }

private:
    // Parameters and macros of the list or of the totals.
    void SetParamsAndMacros(kw::fb::Query &Q, bool List);
    // The list or totals statement with the status condition of the filter.
    QString WithStatus(const QString &Sql) const;
    // The three checks of the actions on the current invoice; false (warned) otherwise.
    bool CheckList();
    void BadSeriesChanged();
    void UpdateActions();
    void SetFieldFormats();
    void ReadSettings();
    void WriteSettings();

    bool FDialogWithChoice = false;
    bool FBadSeriesCounts = false;
    int FSortColumn = -1;
    bool FSortDesc = false;
    QString FSortField;
};

// --- the plain reference element of invoices ---------------------------------

class TSpravElementInvoiceList : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override;
    QString SQLText() const override;
    TkwFormClass GetEditFormClass() const override;
    TkwFormClass GetSelectFormClass() const override;
};

class TSpravInvoiceListForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TSpravInvoiceListForm(QObject *Owner);
    TkwRefElementClass GetElementClass() const override;
};
