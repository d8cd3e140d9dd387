/*
 * Turns ten tool buttons into commands on one dataset and keeps their enabled state in step with
 * it. DataChanged takes the dataset from the data source, attach moves the observing Link to it,
 * and the Link's events end in UpdateButtons. Clicks go through BtnClick, which runs the hooks
 * around the dataset call. The glyph and name tables, the enabled array and FButtons share the
 * index order of TNavigateBtn, so a new button has to enter them all at the same place.
 */
#include "grids/kwDBNavigator.h"

#include "core/kwConfirmUnit.h"
#include "core/kwLocalization.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/DataSet.h"
#include "platform/widgets/Dialogs.h"

#include <QHBoxLayout>
#include <QToolButton>

// Follows the dataset's events to keep the buttons current.
class TDBNavigator::Link : public TDataSetObserver
{
public:
    explicit Link(TDBNavigator *nav) : nav_(nav) {}
    void dataSetEvent(TDataSet &, DataEvent, int) override { nav_->UpdateButtons(); }

private:
    TDBNavigator *nav_;
};

namespace {

const char16_t *const kGlyphs[10] = {u"|◀", u"◀", u"▶", u"▶|", u"+", u"−", u"▲", u"✓", u"✗", u"↻"};
const char *const kNames[10] = {"First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"};

}  // namespace

TDBNavigator::TDBNavigator(QWidget *parent) : QWidget(parent), FLink(new Link(this))
{
    setObjectName(QStringLiteral("DBNavigator"));
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    FHints = NavigatorHints;
    for (int i = 0; i < 10; ++i) {
        auto *b = new QToolButton(this);
        b->setObjectName(QStringLiteral("Btn") + QLatin1String(kNames[i]));
        b->setText(QString::fromUtf16(kGlyphs[i]));
        b->setAutoRaise(FFlat);
        b->setFocusPolicy(Qt::NoFocus);
        b->setMinimumWidth(26);
        lay->addWidget(b);
        FButtons[size_t(i)] = b;
        connect(b, &QToolButton::clicked, this, [this, i] { BtnClick(TNavigateBtn(i)); });
    }
    lay->addStretch();
    setHints(FHints);
    UpdateButtons();
}

TDBNavigator::~TDBNavigator()
{
    // Unregisters the link while it still exists; otherwise the dataset would go on calling a
    // deleted observer.
    attach(nullptr);
    delete FLink;
}

void TDBNavigator::attach(TDataSet *ds)
{
    // Setting the same dataset again must not register the link twice.
    if (ds == FDataSet)
        return;
    if (FDataSet)
        FDataSet->removeObserver(FLink);
    FDataSet = ds;
    if (FDataSet)
        FDataSet->addObserver(FLink);
}

void TDBNavigator::setDataSource(TDataSource *ds)
{
    FDataSource = ds;
    DataChanged();
}

void TDBNavigator::DataChanged()
{
    // A disabled source counts as no dataset, which turns all ten buttons off.
    attach(FDataSource && FDataSource->Enabled ? FDataSource->DataSet : nullptr);
    UpdateButtons();
}

TDataSet *TDBNavigator::DataSet() const
{
    return FDataSet;
}

void TDBNavigator::setFlat(bool on)
{
    FFlat = on;
    for (QToolButton *b : FButtons)
        b->setAutoRaise(on);
}

void TDBNavigator::setShowHint(bool on)
{
    FShowHint = on;
    setHints(FHints);
}

void TDBNavigator::setHints(const QStringList &hints)
{
    FHints = hints;
    for (int i = 0; i < 10; ++i) {
        // An empty string counts as missing, so a caller can replace one hint and leave blanks for
        // the others.
        const QString h = i < hints.size() && !hints[i].isEmpty() ? hints[i] : NavigatorHints.value(i);
        FButtons[size_t(i)]->setToolTip(FShowHint ? h : QString());
    }
}

void TDBNavigator::setVisibleButtons(unsigned mask)
{
    // Bits above the tenth are dropped: 0x40F is stored as 0x00F and shows the first four buttons.
    FVisible = mask & 0x3FF;
    for (int i = 0; i < 10; ++i)
        FButtons[size_t(i)]->setVisible(FVisible & (1u << i));
}

void TDBNavigator::UpdateButtons()
{
    TDataSet *ds = FDataSet;
    const bool active = ds && ds->Active();
    const bool editing = active && (ds->State() == dsEdit || ds->State() == dsInsert);
    const bool canModify = active && ds->CanModify();
    const bool up = active && !ds->Bof();
    const bool down = active && !ds->Eof();
    const bool empty = !active || ds->IsEmpty();
    // With Bof true, Eof false, rows present, changes allowed and no edit under way, First, Prior,
    // Post and Cancel are off and the other six are on.
    const bool enabled[10] = {up,       up,        down,     down,     canModify,
                              canModify && !empty, canModify && !editing, canModify && editing,
                              canModify && editing, active};
    for (int i = 0; i < 10; ++i)
        FButtons[size_t(i)]->setEnabled(enabled[i]);
}

void TDBNavigator::BtnClick(TNavigateBtn b)
{
    TDataSet *ds = FDataSet;
    if (!ds || !ds->Active())
        return;
    // An exception from the hook leaves before the dataset is touched, and then neither
    // UpdateButtons nor OnClick runs.
    if (BeforeAction)
        BeforeAction(b);
    switch (b) {
    case nbFirst:
        ds->First();
        break;
    case nbPrior:
        ds->Prior();
        break;
    case nbNext:
        ds->Next();
        break;
    case nbLast:
        ds->Last();
        break;
    case nbInsert:
        ds->Insert();
        break;
    case nbDelete:
        if (!ConfirmDelete || GetConfirm(QStringLiteral("Удалить запись?")) == mrOk)
            ds->Delete();
        break;
    case nbEdit:
        ds->Edit();
        break;
    case nbPost:
        ds->Post();
        break;
    case nbCancel:
        ds->Cancel();
        break;
    case nbRefresh:
        ds->Refresh();
        break;
    }
    // Reached after a declined delete too, so OnClick reports the click and not a completed
    // action.
    UpdateButtons();
    if (OnClick)
        OnClick(b);
}
