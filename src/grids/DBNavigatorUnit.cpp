/*
 * Drives a dataset from a toolbar and keeps the buttons in step with its state. A click goes
 * through BtnClick to the dataset, while an observer link reports dataset events back to
 * UpdateButtons, so changes made elsewhere also show. Both find the dataset through the data
 * source, which may be null.
 */
#include "grids/DBNavigatorUnit.h"

#include "core/kwLocalization.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/DataSet.h"

#include <QAction>

class TDBNavigator::Link : public TDataSetObserver
{
public:
    explicit Link(TDBNavigator *nav) : nav_(nav) {}
    ~Link() override { attach(nullptr); }
    // Leaves the former dataset before joining the new one, so at most one is observed; null only
    // detaches.
    void attach(TDataSet *ds)
    {
        if (ds_)
            ds_->removeObserver(this);
        ds_ = ds;
        if (ds_)
            ds_->addObserver(this);
    }
    void dataSetEvent(TDataSet &, DataEvent, int) override { nav_->UpdateButtons(); }
    TDataSet *ds_ = nullptr;

private:
    TDBNavigator *nav_;
};

TDBNavigator::TDBNavigator(QWidget *parent) : QToolBar(parent), FLink(new Link(this))
{
    setObjectName(QStringLiteral("DBNavigator1"));
    static const char *const glyphs[10] = {"|◀", "◀", "▶", "▶|", "+", "−", "✎", "✔", "✖", "⟳"};
    for (int i = 0; i < 10; ++i) {
        FButtons[i] = addAction(QString::fromUtf8(glyphs[i]));
        FButtons[i]->setToolTip(NavigatorHints.value(i));
        // The loop index is cast to TNavigateBtn, so the glyphs must stay in the order of that
        // enum.
        connect(FButtons[i], &QAction::triggered, this, [this, i] { BtnClick(TNavigateBtn(i)); });
    }
    UpdateButtons();
}

// Deleting the link detaches it, so the dataset keeps no pointer to a dead observer.
TDBNavigator::~TDBNavigator() { delete FLink; }

void TDBNavigator::setDataSource(TDataSource *ds)
{
    FDataSource = ds;
    // FDataSource must be set first, because dataSet() reads it.
    FLink->attach(dataSet());
    UpdateButtons();
}

TDataSet *TDBNavigator::dataSet() const { return FDataSource ? FDataSource->DataSet : nullptr; }

void TDBNavigator::BtnClick(TNavigateBtn b)
{
    TDataSet *ds = dataSet();
    // Checked here too, since BtnClick is public and can be called without a click on an enabled
    // button.
    if (!ds || !ds->Active())
        return;
    switch (b) {
    case nbFirst: ds->First(); break;
    case nbPrior: ds->Prior(); break;
    case nbNext: ds->Next(); break;
    case nbLast: ds->Last(); break;
    case nbInsert: ds->Insert(); break;
    case nbDelete: ds->Delete(); break;
    case nbEdit: ds->Edit(); break;
    case nbPost: ds->Post(); break;
    case nbCancel: ds->Cancel(); break;
    case nbRefresh: ds->Refresh(); break;
    }
    UpdateButtons();
}

void TDBNavigator::UpdateButtons()
{
    TDataSet *ds = dataSet();
    const bool active = ds && ds->Active();
    const bool browse = active && ds->State() == dsBrowse;
    const bool editing = active && (ds->State() == dsEdit || ds->State() == dsInsert);
    const bool canModify = active && ds->CanModify();
    // Testing !active first keeps a null ds from being dereferenced.
    const bool empty = !active || ds->IsEmpty();
    FButtons[nbFirst]->setEnabled(browse && !ds->Bof());
    FButtons[nbPrior]->setEnabled(browse && !ds->Bof());
    FButtons[nbNext]->setEnabled(browse && !ds->Eof());
    FButtons[nbLast]->setEnabled(browse && !ds->Eof());
    FButtons[nbInsert]->setEnabled(browse && canModify);
    // An open, modifiable dataset without records in browse state allows insert, but not delete or
    // edit.
    FButtons[nbDelete]->setEnabled(browse && canModify && !empty);
    FButtons[nbEdit]->setEnabled(browse && canModify && !empty);
    // In dsEdit or dsInsert browse is false, so post and cancel are the only buttons enabled.
    FButtons[nbPost]->setEnabled(editing);
    FButtons[nbCancel]->setEnabled(editing);
    FButtons[nbRefresh]->setEnabled(browse);
}
