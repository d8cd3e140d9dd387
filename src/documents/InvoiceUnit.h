#pragma once

// The invoice window: one invoice with its header lines on top, its rows with
// the bad-series findings and price checks in a grid and the VAT totals below.
// It prints the invoice and searches the rows' goods and series in the
// registry of rejected series.
//
// TInvoiceForm is the common window; the wholesaler's workstation opens
// TInvoiceWHSForm, which brings the rows statement and the mark-up checks.
//
//   TInvoiceWHSForm *f = CreateAndOpenInvoice(qApp, invoiceId);
//   f->show();
//
// Owned by the application the window is a child of the main window freed
// when closed; with any other owner it is a normal window kept hidden until
// the caller shows it modally.
//
// Which header lines are shown is kept per line in the program settings, in
// the section named after the window's class.

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <array>

class QAction;
class QLabel;
class QMenu;
class QTableWidget;
class QToolBar;
class QToolButton;
class TDataSource;
class TFbDataSet;
class TField;
class TkwDBGrid;
struct TkwFont;

class TInvoiceForm : public QDialog
{
    Q_OBJECT
public:
    explicit TInvoiceForm(QObject *Owner);
    ~TInvoiceForm() override;

    // The header lines "name=value" of the open invoice.
    QStringList FInvoiceProps;
    // The invoice shown; 0 until one is opened.
    qint64 ID = 0;

    // Reads the header, the rows and the totals of the invoice. An invoice
    // that does not exist leaves the header and the rows empty and the
    // caption "Накладная". Database errors are raised.
    void OpenInvoice(qint64 InvoiceID);

    // --- Components ----------------------------------------------------------
    QToolBar *ToolBar = nullptr;
    QToolButton *BtnBadSeria = nullptr;
    QTableWidget *HeaderList = nullptr;
    QMenu *HeaderPopup = nullptr;
    TkwDBGrid *Grid = nullptr;
    TFbDataSet *QueryRows = nullptr;
    TDataSource *DS = nullptr;
    QLabel *LabNDS10 = nullptr;
    QLabel *LabNDS18 = nullptr;
    QLabel *LabSumm = nullptr;
    QLabel *LabWoNDS = nullptr;

    QAction *ActionPrint = nullptr;          // "Печатать"
    QMenu *BadSeriaMenu = nullptr;
    QAction *ActionFindByCode = nullptr;     // "Забракованные серии по данному коду " (Alt+F3)
    QAction *ActionFindBySeria = nullptr;    // "Поиск в браке по выбранной серии" (Alt+F4)
    QAction *ActionSummary = nullptr;        // "Забракованные серии по всему документу" (Alt+F1)
    QAction *ActionAdvFind = nullptr;        // "Расширенный поиск по браку" (hidden)
    QAction *ActionFilterAll = nullptr;      // "Фильтровать все с браком"
    std::array<QAction *, 6> ActionKind{};   // the kind filters 1..6

    // --- Handlers ------------------------------------------------------------
    void ActionPrintExecute();
    void ActionFindByCodeExecute();
    void ActionFindBySeriaExecute();
    // Counts the visible rows by kind and shows the summary; returns its text.
    QString ActionSummaryExecute();
    void FilterAllClick();
    void KindClick(int Kind);
    // Applies the kind menu's filter to the loaded rows.
    void ApplyKindFilter();
    // The header lines shown, as "name=value".
    QStringList ShownHeaderLines() const;
    // The header menu's item of a line.
    QAction *HeaderItem(const QString &Name) const;

protected:
    // The colours of a rows cell (the base rules: bad-series kinds and the
    // prescription mark).
    virtual void RowsGetCellParams(TField *Field, TkwFont &AFont, int &Background, bool Highlight);
    bool FDialogMode = false;

private:
    mutable QString FSection;
    void BuildHeaderMenu();
    void ShowHeaderLines();
    void FitHeaderList();
    void SaveHeaderSettings();
    void SetFieldFormats();
    void CalcTotals();
    QString SettingsSection() const;
    // The search in bad series for the current row (with its series or not).
    void FindInBadSeries(bool WithSeria);
};

class TInvoiceWHSForm : public TInvoiceForm
{
    Q_OBJECT
public:
    explicit TInvoiceWHSForm(QObject *Owner);

    // The rows statement of the wholesaler's window.
    static QString RowsSQL();

protected:
    // The base rules, then the four mark-up checks.
    void RowsGetCellParams(TField *Field, TkwFont &AFont, int &Background, bool Highlight) override;
};

// A mark-up value or cap read from a field other than the producer's mark-up:
// 0 up to 1, increased by 30 above 1 up to 31, unchanged above 31.
double AdjustMarkupPercent(double Value);

// Creates the wholesaler's invoice window with that owner and opens the
// invoice; an error while opening is shown as an error alert headed
// "ошибка при открытии формы" and the window is returned all the same.
TInvoiceWHSForm *CreateAndOpenInvoice(QObject *Owner, qint64 InvoiceID);
