#pragma once

// The one search window of the registry of rejected series that every other
// window uses: the main window's "Поиск забракованной серии", the goods list,
// the bad-series list, invoices and goods cards.
//
//   // a window that wants to follow the search's rows (it implements
//   // IkwRefControlInterface or IDocControlInterface):
//   TSearchInBadSeriesClientsForm *f = GetSearchInBadSeriesForm(this);
//   f->show();
//   // a window whose current row changed (invoice row, goods card):
//   SearchInBadSeries(false, false, goodsId, seria, producerId);

#include "documents/BaseSEarchInBadSeriesUnit.h"

class TSearchInBadSeriesClientsForm : public TBaseSearchInBadSeriesForm
{
    Q_OBJECT
public:
    explicit TSearchInBadSeriesClientsForm(QWidget *Parent = nullptr);
    ~TSearchInBadSeriesClientsForm() override;

    void SetProducerThis(qint64 Value) override;
    qint64 ProducerThis() override;
    void SetNNThis(const QString &Value) override;
    QString NNThis() override;

    // The single window: created on the first call (never shown here), its
    // proxy owner set to ProxyOwner (nullptr: the application) on every call.
    static TSearchInBadSeriesClientsForm *GetSearchInBadSeriesForm(QObject *ProxyOwner = nullptr);
    // The single window when it exists.
    static TSearchInBadSeriesClientsForm *Instance();
};

inline TSearchInBadSeriesClientsForm *GetSearchInBadSeriesForm(QObject *ProxyOwner = nullptr)
{
    return TSearchInBadSeriesClientsForm::GetSearchInBadSeriesForm(ProxyOwner);
}

// Makes the search follow a caller's row. Without a window: with
// CreateIfNeeded one is created and shown, else nothing happens. Then a
// non-empty GoodsID (own goods id), Seria and a non-zero ProducerID (own
// producer id) replace the criteria when Replace is set or when the user
// already searches by that criterion, and the search runs.
void SearchInBadSeries(bool CreateIfNeeded, bool Replace, const QString &GoodsID, const QString &Seria,
                       qint64 ProducerID);
