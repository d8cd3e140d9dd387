#pragma once

// "Реестр цен производителей": the producers' registered prices as the
// exchange sends them, complete registries and supplements, with their rows
// shown against the wholesaler's own codes; filters by goods, goods group,
// producer and registration, counters of unregistered rows.

#include "refbooks/kwRefElementUnit.h"
#include "refbooks/kwRefInterfaceUnit.h"

#include <QDialog>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSplitter;
class QTabWidget;
class QWidget;
class TComboEdit;
class TDBStatusLabel;
class TDataSource;
class TFbDataSet;
class TKWCurrencyLabel;
class TkwDBGrid;
struct TkwFont;

// The registries (master) and their rows (detail); read-only.
class TSpravElementProducerReestrWHS : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override;
    QString TableNameDetail() const override;
    QString SQLText() const override;
    TkwFormClass GetSelectFormClass() const override;
    void OnGetValues(QDialog *) override {}
    void OnGetValuesDetail(QDialog *) override {}
    void OnSetValues(QDialog *) override {}
    void OnSetValuesDetail(QDialog *) override {}
    // A new registry has no current row.
    void SetID(const QString &Value) override;
    // The current registry: the newest of those dated on the latest date of
    // a complete registry; 0 when there is no complete registry.
    qint64 GetActualReestr();
};

// The sign shown after a price in the row's currency: " р", " €", " $", or
// nothing for another currency.
QString ReestrCurrencySuffix(const QString &NameValuta);
// The order clause of the rows' sort list index ("" for none). Registry
// codes sort as numbers first, the codes that are no numbers after them by
// their text.
QString ReestrSortClause(int Index);

class TProducerReestrForm : public QDialog, public IkwRefControlInterface, public IkwRefControlInterfaceDetail
{
    Q_OBJECT
public:
    explicit TProducerReestrForm(QObject *Owner = nullptr);
    ~TProducerReestrForm() override;

    TSpravElementProducerReestrWHS *Element = nullptr;
    TFbDataSet *QueryNumbers = nullptr;
    TDataSource *DSNumbers = nullptr;
    TFbDataSet *QueryCens = nullptr;
    TDataSource *DSCens = nullptr;

    QTabWidget *PageControl = nullptr;
    QWidget *TabCommon = nullptr;
    QWidget *TabFilters = nullptr;
    QComboBox *EditSort = nullptr;
    QComboBox *EditFilterRegistry = nullptr;
    QCheckBox *CheckOurCodes = nullptr;       // "Показать в кодах складской программы"
    QCheckBox *CheckMissed = nullptr;         // "Показать пропуски товаров"
    TComboEdit *EditTovar = nullptr;
    TComboEdit *EditTovarGroup = nullptr;
    TComboEdit *EditProducer = nullptr;
    TkwRefElement *TovarElement = nullptr;
    TkwRefElement *TovarGroupElement = nullptr;
    TkwRefElement *ProducerElement = nullptr;
    QComboBox *EditRegGoods = nullptr;
    QComboBox *EditRegProducer = nullptr;
    QPushButton *BtnOpen = nullptr;           // "Открыть / Обновить"
    QSplitter *Splitter = nullptr;
    QWidget *PanelNumbers = nullptr;
    TkwDBGrid *GridNumbers = nullptr;
    TkwDBGrid *GridCens = nullptr;
    TDBStatusLabel *LabStatus = nullptr;
    TKWCurrencyLabel *LabAllCount = nullptr;
    TKWCurrencyLabel *LabNotRegCount = nullptr;
    TKWCurrencyLabel *LabNotRegPercent = nullptr;
    TKWCurrencyLabel *LabNoGoodsCount = nullptr;
    TKWCurrencyLabel *LabNoProducerCount = nullptr;

    // The rows' statement with its macros.
    static QString CensSQL();
    // Opens the registries and their rows with the current filters. The
    // missed-goods view without own codes only warns.
    void OpenDoc();
    // OpenDoc with its error shown.
    void OpenDocSafe();

    // --- IkwRefControlInterface -----------------------------------------
    QString GetID() override;
    void SetID(const QString &Value) override;
    qint64 GetIDInt() override;
    void SetIDInt(qint64 Value) override;
    void Open() override;
    bool FindRec(const QString &ID) override;
    void CheckSetIDEvent() override {}
    QString GetElementClassName() override;
    qint64 GetMultiSelectIDCount() override { return 1; }
    QString GetMultiSelectID(qint64 Index) override;
    QString GetFilterString() override { return QString(); }
    void SetFilterString(const QString &) override {}
    // --- IkwRefControlInterfaceDetail -----------------------------------
    QString GetIDDetail() override;
    void SetIDDetail(const QString &Value) override;
    qint64 GetIDIntDetail() override;
    void SetIDIntDetail(qint64 Value) override;
    void OpenDetail() override;
    bool FindRecDetail(const QString &ID) override;
    void CheckSetIDEventDetail() override {}

    // The font and background of a rows' cell (the painted row current).
    void GetCensRowFont(TkwFont &AFont);
    // A child window shows with its frame.
    void setVisible(bool visible) override;

private:
    void ReadSettings();
    void WriteSettings();
    void UpdateNotRegistered();
    bool FOpening = false;
    bool FSettingsWritten = false;
    bool FOwnCodesShown = true;
    bool FSyncing = false;

protected:
    void closeEvent(QCloseEvent *event) override;
};
