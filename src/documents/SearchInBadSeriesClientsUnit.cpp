/*
 * Keeps one shared search window and lets other windows steer it. GetSearchInBadSeriesForm creates
 * the window on demand and records who follows its rows, while SearchInBadSeries pushes a caller's
 * goods, series and producer into the criteria and then runs the search. The window is held by a
 * guarded pointer, so callers must fetch it again rather than keep a raw pointer after it closes.
 */
#include "documents/SearchInBadSeriesClientsUnit.h"

#include "documents/DocListsCommon.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/kwRefElementUnit.h"

#include <QApplication>
#include <QLineEdit>

namespace {

// QPointer turns null when the window is destroyed, also by its parent, so the next request
// creates a new one.
QPointer<TSearchInBadSeriesClientsForm> &single()
{
    static QPointer<TSearchInBadSeriesClientsForm> form;
    return form;
}

}  // namespace

TSearchInBadSeriesClientsForm::TSearchInBadSeriesClientsForm(QWidget *Parent)
    : TBaseSearchInBadSeriesForm(Parent)
{
    setObjectName(QStringLiteral("SearchInBadSeriesClientsForm"));
    SetCriteriaQuietly([this] {
        SetNNThis(QString());
        SetProducerThis(0);
    });
    // A list window of the main window like every other list: in its window area, with a
    // button in the window bar, closed by "Закрыть все окна".
    if (!parentWidget() || parentWidget() == kw::widgets::mainForm())
        kw::docs::MakeChildWindow(this);
}

TSearchInBadSeriesClientsForm::~TSearchInBadSeriesClientsForm()
{
    // An instance constructed directly is not the shared one, and its end must not clear the
    // pointer.
    if (single().data() == this)
        single() = nullptr;
}

void TSearchInBadSeriesClientsForm::SetProducerThis(qint64 Value)
{
    const qint64 current = ProducerElement->GetIDInt();
    if (Value != current)
        ProducerElement->SetID(Value == 0 ? QString() : QString::number(Value));
    // Runs even when the producer is unchanged, so the country is refreshed on every call.
    RefreshCountry();
}

qint64 TSearchInBadSeriesClientsForm::ProducerThis()
{
    return ProducerElement->ID().isEmpty() ? 0 : ProducerElement->Tolmar_IDInt();
}

void TSearchInBadSeriesClientsForm::SetNNThis(const QString &Value)
{
    if (Value.trimmed() != TovarElement->ID())
        TovarElement->SetID(Value);
}

QString TSearchInBadSeriesClientsForm::NNThis()
{
    if (TovarElement->ID().isEmpty())
        return QString();
    return QString::number(TovarElement->Tolmar_IDInt());
}

TSearchInBadSeriesClientsForm *TSearchInBadSeriesClientsForm::GetSearchInBadSeriesForm(QObject *ProxyOwner)
{
    if (!ProxyOwner)
        ProxyOwner = qApp;
    // A window of the main window: it goes when the program's main window goes.
    if (!single())
        single() = new TSearchInBadSeriesClientsForm(kw::widgets::mainForm());
    single()->ProxyOwner = ProxyOwner;
    return single().data();
}

TSearchInBadSeriesClientsForm *TSearchInBadSeriesClientsForm::Instance() { return single().data(); }

void SearchInBadSeries(bool CreateIfNeeded, bool Replace, const QString &GoodsID, const QString &Seria,
                       qint64 ProducerID)
{
    TSearchInBadSeriesClientsForm *f = TSearchInBadSeriesClientsForm::Instance();
    if (!f && CreateIfNeeded) {
        // Only a new window gets the application as its proxy owner; an existing one keeps the
        // owner it has.
        f = GetSearchInBadSeriesForm(nullptr);
        f->show();
    }
    if (!f)
        return;
    // The criteria change together; the search runs once, below.
    f->SetCriteriaQuietly([&] {
        // With Replace false and only a series typed in, a call with goods 15, series "A1" and
        // producer 7 changes the series alone.
        if (!GoodsID.trimmed().isEmpty() && (Replace || !f->EditTovar->text().isEmpty()))
            f->SetNNThis(GoodsID);
        if (!Seria.isEmpty() && (Replace || !f->EditSeria->text().isEmpty()))
            f->EditSeria->setText(Seria);
        if (ProducerID != 0 && (Replace || !f->EditProducer->text().isEmpty()))
            f->SetProducerThis(ProducerID);
    });
    // Reached even when no criterion was replaced, so the search is then repeated with the old
    // ones.
    f->ActionFindExecute();
}
