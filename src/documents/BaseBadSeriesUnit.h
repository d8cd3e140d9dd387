#pragma once

// The frame of the bad-series list windows ("Забракованные серии"): the filter
// page and the grid, the opening sequence with its sort, the counters below
// the grid, printing through the report manager and fetching the rest of the
// rows while the program is idle. The descendant writes the select statement
// (BuildSelectSQL) and fills the counters (CountBadSeries); its statement uses
// the aliases a (the series), b (the letter), d (the exchange-wide goods) and
// e (the exchange-wide producer) and supplies the columns pc_isbad, tc_isbad
// and id_lab_letters_repeal the row colours read.

#include "platform/widgets/TColor.h"

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QTabWidget;
class QTimer;
class QToolBar;
class QWidget;
class TComboEdit;
class TDBStatusLabel;
class TDataSource;
class TFbDataSet;
class TKWCurrencyLabel;
class TNullableDateEdit;
class TSpravElementBadSeries;
class TkwDBGrid;
class TkwRefElement;
struct TkwFont;

// The captions of the sort list, in their order.
QStringList BadSeriesSortCaptions();
// The order clause of a sort caption's index: "" for "Без сортировки" and for
// an index out of range.
QString BadSeriesSortClause(int Index);

// The not-registered share of all rows in percent, rounded to one decimal;
// 0 when there are no rows.
double NotRegisteredPercent(double All, double NotRegistered);
// A counter's text in red when Alarm is set, else in Normal's colour.
void SetCounterAlarm(TKWCurrencyLabel *Label, bool Alarm, const TKWCurrencyLabel *Normal);
// The colour of a counter's text.
TColor CounterColor(const TKWCurrencyLabel *Label);

class TBaseBadSeriesForm : public QDialog
{
    Q_OBJECT
public:
    explicit TBaseBadSeriesForm(QWidget *Parent = nullptr);
    ~TBaseBadSeriesForm() override;

    // --- State ---------------------------------------------------------
    TFbDataSet *Table = nullptr;
    TDataSource *DS = nullptr;
    TSpravElementBadSeries *Element = nullptr;
    // When the last opening began and when the fetch time was shown (null:
    // unset).
    QDateTime TimeQuery;
    QDateTime TimeQuery1;
    // The clock of the fetch label (tests give their own).
    std::function<QDateTime()> Clock;

    // --- Controls ------------------------------------------------------
    QToolBar *ToolBar = nullptr;
    QAction *ActionOpen = nullptr;      // "Открыть"
    QAction *ActionFind = nullptr;      // "Расширенный поиск"
    QAction *ActionPrint = nullptr;     // "Печать"
    TComboEdit *EditLabLetter = nullptr;
    TkwRefElement *LetterElement = nullptr;
    TDBStatusLabel *LabStatus = nullptr;
    QLabel *LabFetch = nullptr;
    QTabWidget *PageControl = nullptr;
    QWidget *TabData = nullptr;
    QWidget *TabCommon = nullptr;
    TkwDBGrid *Grid = nullptr;
    QComboBox *EditSort = nullptr;
    TNullableDateEdit *EditMinBreakDate = nullptr;
    TNullableDateEdit *EditMaxBreakDate = nullptr;
    TComboEdit *EditLabLetterRepeal = nullptr;
    TkwRefElement *LetterRepealElement = nullptr;
    QLabel *LabTovar = nullptr;
    QLabel *LabTovarGroup = nullptr;
    QLabel *LabProducer = nullptr;
    QCheckBox *CheckUnregTovar = nullptr;
    QCheckBox *CheckUnregProducer = nullptr;
    TNullableDateEdit *EditMinRegdt = nullptr;
    TNullableDateEdit *EditMaxRegdt = nullptr;
    TKWCurrencyLabel *LabAllCount = nullptr;        // "Всего записей:"
    TKWCurrencyLabel *LabNotRegCount = nullptr;     // "НЕ зарегистрировано:"
    TKWCurrencyLabel *LabNotRegPercent = nullptr;   // "= ... %"
    TKWCurrencyLabel *LabNoGoodsCount = nullptr;    // "Без кодов товаров:"
    TKWCurrencyLabel *LabNoProducerCount = nullptr; // "Без производителей:"
    QTimer *IdleTimer = nullptr;

    // --- The descendant's part -----------------------------------------
    virtual TComboEdit *EditTovar() = 0;
    virtual TComboEdit *EditTovarGroup() = 0;
    virtual TComboEdit *Editproducer() = 0;
    virtual TComboEdit *EditORG() = 0;
    // Writes the statement and its parameters for the current filters.
    virtual void BuildSelectSQL(TFbDataSet *DataSet) = 0;
    // Fills the counters.
    virtual void CountBadSeries() = 0;

    // --- Public operations ---------------------------------------------
    QString ID() const;
    void SetID(const QString &Value);
    qint64 idint() const;
    void Setidint(qint64 Value);
    void OpenTable();
    bool FindRecord(const QString &ID);
    QString GetElementClassName() const;
    qint64 GetMultiSelectIDCount() const { return 1; }
    QString GetMultiSelectID(qint64 Index) const;

    // Opens the list with the current filters and sort; an error passes to
    // the caller with the controls enabled again and the wait closed.
    void OpenDoc();
    // "Открыть": OpenDoc with its error shown.
    void ActionOpenExecute();
    virtual void ActionFindExecute() {}
    // "Печать".
    void ActionPrintExecute();
    // The report variables, each as a string literal of the report.
    QList<std::pair<QString, QString>> ReportVariables() const;

    // One step of the idle-time fetching (the idle timer calls it).
    void IdleStep();

protected:
    // The row colours of the grid (the current row of Table is the painted one).
    virtual void GetRowFont(TkwFont &AFont);
    QWidget *TovarSlot = nullptr;
    QWidget *TovarGroupSlot = nullptr;
    QWidget *ProducerSlot = nullptr;
    // The descendant's creation calls it once its pickers exist: places
    // them beside their captions and restores the sort.
    void AfterCreate();
    // The index of the sort list as it is stored.
    QString SettingsSection() const;
    void closeEvent(QCloseEvent *event) override;
    bool FOpening = false;

private:
    QDateTime now() const;
    void UpdateNotRegistered();
    void WriteSettings();
    bool FSettingsWritten = false;
    bool FFetchFailed = false;
    QString FSection;
};
