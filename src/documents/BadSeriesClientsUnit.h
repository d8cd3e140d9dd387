#pragma once

// "Справочник забракованных серий" of the wholesaler: the bad-series list
// filtered by letter group, exchange-wide goods, goods group and producer,
// with the wholesaler's own codes beside the exchange-wide ones on demand,
// the counters of unmapped rows, the hand-over to the search window and the
// copy of a series into a report for the supervision service.

#include "documents/BaseBadSeriesUnit.h"
#include "platform/rtl/Variant.h"
#include "refbooks/kwRefInterfaceUnit.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;

class TBadSeriesForm : public TBaseBadSeriesForm, public IDocControlInterface
{
    Q_OBJECT
public:
    // Opens the list at the end; an error of the opening is shown and the
    // window stays, empty.
    explicit TBadSeriesForm(QObject *Owner = nullptr);
    ~TBadSeriesForm() override;

    QLabel *LabBSGroup = nullptr;
    TComboEdit *EditBSGroup = nullptr;
    TkwRefElement *BSGroupElement = nullptr;
    TComboEdit *EditTovarBox = nullptr;
    TComboEdit *EditTovarGroupBox = nullptr;
    TComboEdit *EditProducerBox = nullptr;
    TkwRefElement *TovarElement = nullptr;
    TkwRefElement *TovarGroupElement = nullptr;
    TkwRefElement *ProducerElement = nullptr;
    QCheckBox *CheckOurCodes = nullptr;   // "Показать наши коды"
    QMenu *GridPopup = nullptr;
    QAction *ActionAddToReport = nullptr; // "Добавить к отчету в Росздравнадзор"

    TComboEdit *EditTovar() override { return EditTovarBox; }
    TComboEdit *EditTovarGroup() override { return EditTovarGroupBox; }
    TComboEdit *Editproducer() override { return EditProducerBox; }
    TComboEdit *EditORG() override { return nullptr; }
    void BuildSelectSQL(TFbDataSet *DataSet) override;
    void CountBadSeries() override;
    // "Расширенный поиск": this window follows the search window's rows.
    void ActionFindExecute() override;
    // "Добавить к отчету в Росздравнадзор".
    void ActionAddToReportExecute();

    // --- IDocControlInterface -------------------------------------------
    QString GetID() override;
    void SetID(const QString &Value) override;
    qint64 GetIDInt() override;
    void Open() override;
    bool FindRec(const QString &ID) override;
    void CheckSetIDEvent() override {}

protected:
    void GetRowFont(TkwFont &AFont) override;

private:
    bool FHasGroups = false;
    // The group, rejection-period and letter lines both statements share;
    // Params receives their values.
    QStringList CommonFilterLines(QList<std::pair<QString, kw::Variant>> &Params) const;
};
