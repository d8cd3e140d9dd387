/*
 * Lets the user rearrange toolbars while the dialog is open: show or hide them, choose caption
 * styles, and drag buttons and separators onto, between and off them. TActionBarLayout owns the
 * operations; the dialog reads its state into the controls and sends changes back. Showing the
 * dialog installs event filters on the bars and their buttons, and hiding it removes them and
 * saves the layout. Each drag carries a small text payload, written by MimeDataForItem and parsed
 * by readDragItem on the drop side. Widgets are created without captions, which
 * RussifyCustomizeDlg then fills in by object name, so names in build and in its tables must
 * agree.
 */
#include "core/RusCustomizeDlgUnit.h"

#include "core/ActionBarLayoutUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/rtl/Exception.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDrag>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

const char *const TCustomizeDlg::MimeType = "application/x-kavit-bar-item";

namespace {

// These texts are also keys: RefreshActions compares the text of the selected category row with
// them to choose its filter.
const QString kAllCategories = QStringLiteral("(Все кнопки)");
const QString kNoCategory = QStringLiteral("(Без категории)");

struct CaptionChoice
{
    Qt::ToolButtonStyle style;
    const char *text;
};
// The order here is the order in the combo box, and the first entry is what the combo shows for a
// bar whose style is not listed. CaptionStyles reads the same table.
const CaptionChoice kCaptionChoices[] = {
    {Qt::ToolButtonIconOnly, "Без заголовков"},
    {Qt::ToolButtonTextBesideIcon, "Заголовки справа"},
    {Qt::ToolButtonTextUnderIcon, "Заголовки снизу"},
    {Qt::ToolButtonTextOnly, "Только заголовки"},
};

QString plainActionText(const QAction *a)
{
    QString t = a->text();
    // A doubled ampersand is parked as \x01 while single mnemonic marks are removed, so "Save &&
    // &Close" becomes "Save & Close".
    t.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return t;
}

// The label is left empty; its object name is the key by which RussifyCustomizeDlg finds it and
// sets the text.
QLabel *plainLabel(const char *name, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The list of actions: dragging an item carries the action's name.
class ActionsListWidget : public QListWidget
{
public:
    using QListWidget::QListWidget;

protected:
    QStringList mimeTypes() const override { return {QString::fromLatin1(TCustomizeDlg::MimeType)}; }
    QMimeData *mimeData(const QList<QListWidgetItem *> &items) const override
    {
        if (items.isEmpty())
            return nullptr;
        // Only the name is sent, with no source bar, so a drop from this list adds a button and
        // removes none.
        return TCustomizeDlg::MimeDataForItem(items.first()->data(Qt::UserRole).toString());
    }
};

// An empty fromBar or a fromIndex of -1 means that there is no button to take away from a source
// bar.
struct DragItem
{
    QString name;
    QString fromBar;
    int fromIndex = -1;
};

// Parses "name" or "name\nbar\nindex": "actOpen\nbarMain\n3" gives the name actOpen, the bar
// barMain and the index 3. A foreign format or an empty name returns false, and a bare name leaves
// the source fields at their defaults.
bool readDragItem(const QMimeData *data, DragItem &item)
{
    if (!data || !data->hasFormat(QString::fromLatin1(TCustomizeDlg::MimeType)))
        return false;
    const QStringList parts =
        QString::fromUtf8(data->data(QString::fromLatin1(TCustomizeDlg::MimeType))).split(QLatin1Char('\n'));
    if (parts.isEmpty() || parts[0].isEmpty())
        return false;
    item.name = parts[0];
    if (parts.size() >= 3) {
        item.fromBar = parts[1];
        bool ok = false;
        item.fromIndex = parts[2].toInt(&ok);
        // toInt yields 0 on failure, which would point at the first button of the bar, so the
        // index is put back to -1.
        if (!ok)
            item.fromIndex = -1;
    }
    return true;
}

// Returns null for children of the bar that stand for no action, which buttonMouseEvent uses to
// leave their events alone.
QAction *actionOfWidget(const QToolBar *bar, const QWidget *w)
{
    for (QAction *a : bar->actions())
        if (bar->widgetForAction(a) == w)
            return a;
    return nullptr;
}

}  // namespace

// The order matters: build creates the named widgets, RussifyCustomizeDlg looks them up, and the
// refresh calls then fill the lists. Layout must not be null, because build already reads its
// options.
TCustomizeDlg::TCustomizeDlg(TActionBarLayout *Layout, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), FLayout(Layout)
{
    setObjectName(QStringLiteral("CustomizeDlg"));
    // The bars in the other windows must stay reachable, as they are both the source and the
    // target of the drags.
    setModal(false);
    build();
    RussifyCustomizeDlg(this);
    RefreshBars();
    RefreshActions();
}

// Covers deletion while the dialog is still shown: the filters come off and the bars regain their
// own drop setting. The layout file is written in hideEvent, not here.
TCustomizeDlg::~TCustomizeDlg() { stopCustomizing(); }

QList<int> TCustomizeDlg::CaptionStyles()
{
    QList<int> out;
    for (const CaptionChoice &c : kCaptionChoices)
        out << int(c.style);
    return out;
}

void TCustomizeDlg::build()
{
    auto *top = new QVBoxLayout(this);
    FPages = new QTabWidget(this);
    FPages->setObjectName(QStringLiteral("Pages"));
    top->addWidget(FPages);

    // Bars.
    auto *barsPage = new QWidget(FPages);
    barsPage->setObjectName(QStringLiteral("pageToolbars"));
    auto *barsLayout = new QVBoxLayout(barsPage);
    barsLayout->addWidget(plainLabel("labToolbars", barsPage));
    FBarsList = new QListWidget(barsPage);
    FBarsList->setObjectName(QStringLiteral("lstToolbars"));
    barsLayout->addWidget(FBarsList);
    barsLayout->addWidget(plainLabel("labVisibilityNote", barsPage));
    auto *options = new QGroupBox(barsPage);
    options->setObjectName(QStringLiteral("grpToolbarOptions"));
    auto *optionsLayout = new QVBoxLayout(options);
    auto *captionsRow = new QHBoxLayout;
    captionsRow->addWidget(plainLabel("labCaptionOptions", options));
    FCaptionsCombo = new QComboBox(options);
    FCaptionsCombo->setObjectName(QStringLiteral("cbCaptionOptions"));
    // The style is kept as an int in the item data, so findData can match it with a bar's
    // CaptionStyle and captionsChosen can read it back.
    for (const CaptionChoice &c : kCaptionChoices)
        FCaptionsCombo->addItem(QString::fromUtf8(c.text), int(c.style));
    captionsRow->addWidget(FCaptionsCombo, 1);
    optionsLayout->addLayout(captionsRow);
    FApplyToAll = new QCheckBox(options);
    FApplyToAll->setObjectName(QStringLiteral("chkApplyToAll"));
    optionsLayout->addWidget(FApplyToAll);
    barsLayout->addWidget(options);
    // The tab title stays blank here; RussifyCustomizeDlg sets it through the object name of the
    // page.
    FPages->addTab(barsPage, QString());

    // Actions.
    auto *actionsPage = new QWidget(FPages);
    actionsPage->setObjectName(QStringLiteral("pageActions"));
    auto *actionsLayout = new QVBoxLayout(actionsPage);
    auto *listsRow = new QHBoxLayout;
    auto *catColumn = new QVBoxLayout;
    catColumn->addWidget(plainLabel("labCategories", actionsPage));
    FCategoriesList = new QListWidget(actionsPage);
    FCategoriesList->setObjectName(QStringLiteral("lstCategories"));
    catColumn->addWidget(FCategoriesList);
    auto *actColumn = new QVBoxLayout;
    actColumn->addWidget(plainLabel("labActions", actionsPage));
    FActionsList = new ActionsListWidget(actionsPage);
    FActionsList->setObjectName(QStringLiteral("lstActions"));
    FActionsList->setDragEnabled(true);
    // The list takes no drops, so a bar button released over it counts as dropped off every bar
    // and is removed by startItemDrag.
    FActionsList->setDragDropMode(QAbstractItemView::DragOnly);
    FActionsList->setDefaultDropAction(Qt::CopyAction);
    actColumn->addWidget(FActionsList);
    listsRow->addLayout(catColumn, 1);
    listsRow->addLayout(actColumn, 2);
    actionsLayout->addLayout(listsRow);
    auto *descGroup = new QGroupBox(actionsPage);
    descGroup->setObjectName(QStringLiteral("grpDescription"));
    auto *descLayout = new QVBoxLayout(descGroup);
    FDescription = plainLabel("labDescription", descGroup);
    FDescription->setWordWrap(true);
    descLayout->addWidget(FDescription);
    actionsLayout->addWidget(descGroup);
    QLabel *info = plainLabel("labInfo", actionsPage);
    info->setWordWrap(true);
    actionsLayout->addWidget(info);
    FPages->addTab(actionsPage, QString());

    // Options.
    auto *optionsPage = new QWidget(FPages);
    optionsPage->setObjectName(QStringLiteral("pageOptions"));
    auto *optLayout = new QVBoxLayout(optionsPage);
    optLayout->addWidget(plainLabel("labPersonalize", optionsPage));
    auto *hideDisabled = new QCheckBox(optionsPage);
    hideDisabled->setObjectName(QStringLiteral("chkHideDisabled"));
    optLayout->addWidget(hideDisabled);
    auto *reset = new QPushButton(optionsPage);
    reset->setObjectName(QStringLiteral("btnResetUsage"));
    optLayout->addWidget(reset, 0, Qt::AlignLeft);
    optLayout->addWidget(plainLabel("labOther", optionsPage));
    auto *largeIcons = new QCheckBox(optionsPage);
    largeIcons->setObjectName(QStringLiteral("chkLargeIcons"));
    optLayout->addWidget(largeIcons);
    auto *showTips = new QCheckBox(optionsPage);
    showTips->setObjectName(QStringLiteral("chkShowTips"));
    optLayout->addWidget(showTips);
    auto *shortCutTips = new QCheckBox(optionsPage);
    shortCutTips->setObjectName(QStringLiteral("chkShortCutTips"));
    optLayout->addWidget(shortCutTips);
    auto *animRow = new QHBoxLayout;
    animRow->addWidget(plainLabel("labMenuAnimation", optionsPage));
    FAnimationCombo = new QComboBox(optionsPage);
    FAnimationCombo->setObjectName(QStringLiteral("cbMenuAnimation"));
    FAnimationCombo->addItem(QStringLiteral("Нет"), int(maNone));
    FAnimationCombo->addItem(QStringLiteral("Развертывание"), int(maUnfold));
    FAnimationCombo->addItem(QStringLiteral("Угасание"), int(maFade));
    animRow->addWidget(FAnimationCombo, 1);
    optLayout->addLayout(animRow);
    optLayout->addStretch(1);
    FPages->addTab(optionsPage, QString());

    // Bottom row.
    auto *bottom = new QHBoxLayout;
    FSeparatorBtn = new QPushButton(this);
    FSeparatorBtn->setObjectName(QStringLiteral("btnSeparator"));
    // The button has no click handler; eventFilter watches its mouse events and starts the
    // separator drag.
    FSeparatorBtn->installEventFilter(this);
    bottom->addWidget(FSeparatorBtn);
    bottom->addStretch(1);
    auto *closeBtn = new QPushButton(this);
    closeBtn->setObjectName(QStringLiteral("btnClose"));
    bottom->addWidget(closeBtn);
    top->addLayout(bottom);

    // Options follow the layout.
    hideDisabled->setChecked(FLayout->HideDisabled());
    largeIcons->setChecked(FLayout->LargeIcons());
    showTips->setChecked(FLayout->ShowHints());
    shortCutTips->setChecked(FLayout->ShortCutsInHints());
    FAnimationCombo->setCurrentIndex(FAnimationCombo->findData(int(FLayout->MenuAnimation())));
    // The connections are made after the initial values are set, so loading the options does not
    // call the layout's setters.
    connect(hideDisabled, &QCheckBox::toggled, FLayout, &TActionBarLayout::SetHideDisabled);
    connect(largeIcons, &QCheckBox::toggled, FLayout, &TActionBarLayout::SetLargeIcons);
    connect(showTips, &QCheckBox::toggled, FLayout, &TActionBarLayout::SetShowHints);
    connect(shortCutTips, &QCheckBox::toggled, FLayout, &TActionBarLayout::SetShortCutsInHints);
    connect(FAnimationCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
        FLayout->SetMenuAnimation(TMenuAnimation(FAnimationCombo->itemData(i).toInt()));
    });
    connect(reset, &QPushButton::clicked, this, [this] {
        if (GetConfirm(QStringLiteral("Вернуть панелям исходный набор кнопок?")) != 1)
            return;
        // Runs only after the confirmation returned 1. The bar list is then read again, so that
        // its check marks and the caption combo match the reset bars.
        FLayout->ResetToDesign();
        RefreshBars();
    });
    connect(closeBtn, &QPushButton::clicked, this, &QDialog::close);

    connect(FBarsList, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        // The flag marks changes made by code while the controls are being loaded; they must not
        // be written back to the bars.
        if (FFilling)
            return;
        if (QToolBar *bar = FLayout->FindBar(item->data(Qt::UserRole).toString()))
            bar->setVisible(item->checkState() == Qt::Checked);
    });
    connect(FBarsList, &QListWidget::currentRowChanged, this, [this] {
        QToolBar *bar = selectedBar();
        if (!bar)
            return;
        // Without the flag, showing the style of the newly selected bar would run captionsChosen,
        // and with "apply to all" ticked that would give this style to every bar.
        FFilling = true;
        const int at = FCaptionsCombo->findData(TActionBarLayout::CaptionStyle(bar));
        FCaptionsCombo->setCurrentIndex(at < 0 ? 0 : at);
        FFilling = false;
    });
    connect(FCaptionsCombo, &QComboBox::currentIndexChanged, this, &TCustomizeDlg::captionsChosen);
    // Ticking the box applies the current style to all bars at once; clearing it changes no bar.
    connect(FApplyToAll, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            captionsChosen(FCaptionsCombo->currentIndex());
    });
    connect(FCategoriesList, &QListWidget::currentRowChanged, this, [this] { RefreshActions(); });
    // The current item becomes null when the list is emptied, which blanks the description.
    // Otherwise the status tip is preferred and the tool tip is the fallback.
    connect(FActionsList, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        QAction *a = item ? FLayout->FindAction(item->data(Qt::UserRole).toString()) : nullptr;
        FDescription->setText(!a ? QString() : !a->statusTip().isEmpty() ? a->statusTip() : a->toolTip());
    });
    resize(420, 460);
}

void TCustomizeDlg::RefreshBars()
{
    FFilling = true;
    // The name must be taken before clear(), because selectedBar reads the current row. The
    // selection is then restored by name, not by row, so it survives a change in the order of
    // bars.
    const QString current = selectedBar() ? selectedBar()->objectName() : QString();
    FBarsList->clear();
    for (QToolBar *bar : FLayout->Bars()) {
        auto *item = new QListWidgetItem(bar->windowTitle().isEmpty() ? bar->objectName() : bar->windowTitle());
        item->setData(Qt::UserRole, bar->objectName());
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // A bar that has not been shown yet also reports isHidden(), so the second test limits the
        // unchecked state to bars that were hidden explicitly.
        item->setCheckState(bar->isHidden() && bar->testAttribute(Qt::WA_WState_ExplicitShowHide) ? Qt::Unchecked
                                                                                                  : Qt::Checked);
        FBarsList->addItem(item);
        if (bar->objectName() == current)
            FBarsList->setCurrentItem(item);
    }
    // Reached when nothing was selected before or the selected bar is gone; the first bar is taken
    // so that the caption combo has a bar to describe.
    if (!FBarsList->currentItem() && FBarsList->count() > 0)
        FBarsList->setCurrentRow(0);
    if (QToolBar *bar = selectedBar()) {
        const int at = FCaptionsCombo->findData(TActionBarLayout::CaptionStyle(bar));
        FCaptionsCombo->setCurrentIndex(at < 0 ? 0 : at);
    }
    FFilling = false;
}

// Rebuilds the category list if it changed, then lists the actions of the selected category. It
// also runs on each change of the category row, so it must not disturb that list without need.
void TCustomizeDlg::RefreshActions()
{
    const QList<QAction *> actions = FLayout->Actions();
    // Categories in the order they first appear.
    QStringList categories;
    bool uncategorised = false;
    for (QAction *a : actions) {
        const QString c = ActionCategory(a);
        if (c.isEmpty())
            uncategorised = true;
        else if (!categories.contains(c))
            categories << c;
    }
    // The two special rows follow the real ones: the categories "File", none, "Edit", "File" give
    // File, Edit, kNoCategory, kAllCategories. The row for uncategorised actions appears only if
    // there are some.
    if (uncategorised)
        categories << kNoCategory;
    categories << kAllCategories;

    const QString chosen = FCategoriesList->currentItem() ? FCategoriesList->currentItem()->text() : QString();
    QStringList shown;
    for (int i = 0; i < FCategoriesList->count(); ++i)
        shown << FCategoriesList->item(i)->text();
    // When the user merely picks another row the texts are equal and the list is left as it is,
    // with its selection.
    if (shown != categories) {
        // Clearing and selecting would emit currentRowChanged, which is connected to this same
        // method, and would call it again halfway through.
        const QSignalBlocker block(FCategoriesList);
        FCategoriesList->clear();
        FCategoriesList->addItems(categories);
        // The former choice is found by its text; on the first fill, or when that category has
        // gone, indexOf gives -1 and row 0 is selected.
        const int at = categories.indexOf(chosen);
        FCategoriesList->setCurrentRow(at < 0 ? 0 : at);
    }
    const QString category = FCategoriesList->currentItem() ? FCategoriesList->currentItem()->text() : kAllCategories;

    FActionsList->clear();
    for (QAction *a : actions) {
        const QString c = ActionCategory(a);
        // For kNoCategory the test is an empty category; for a real one the text must match
        // exactly.
        if (category != kAllCategories && !(category == kNoCategory ? c.isEmpty() : c == category))
            continue;
        auto *item = new QListWidgetItem(a->icon(), plainActionText(a));
        // Rows carry the action's object name, which becomes the drag payload and the key for
        // FindAction.
        item->setData(Qt::UserRole, a->objectName());
        FActionsList->addItem(item);
    }
    FDescription->clear();
}

// Rows hold names, not pointers, so the bar is looked up anew on each call. The result is null
// with no current row or when the lookup finds nothing, and callers have to test it.
QToolBar *TCustomizeDlg::selectedBar() const
{
    QListWidgetItem *item = FBarsList ? FBarsList->currentItem() : nullptr;
    return item ? FLayout->FindBar(item->data(Qt::UserRole).toString()) : nullptr;
}

// Applies a combo row to the selected bar, or to all bars if the box is ticked. An index of -1,
// meaning no choice, is ignored, as are changes made under FFilling.
void TCustomizeDlg::captionsChosen(int index)
{
    if (FFilling || index < 0)
        return;
    const int style = FCaptionsCombo->itemData(index).toInt();
    if (FApplyToAll->isChecked()) {
        for (QToolBar *bar : FLayout->Bars())
            FLayout->SetCaptionStyle(bar, style);
    } else if (QToolBar *bar = selectedBar()) {
        FLayout->SetCaptionStyle(bar, style);
    }
}

// Builds the payload that readDragItem parses. FromIndex is used only together with FromBar, and
// the names must contain no line break, as it separates the fields. The caller receives a new
// object and must pass it on to an owner, as startItemDrag does with QDrag.
QMimeData *TCustomizeDlg::MimeDataForItem(const QString &Name, const QToolBar *FromBar, int FromIndex)
{
    auto *data = new QMimeData;
    QString text = Name;
    if (FromBar)
        text += QLatin1Char('\n') + FromBar->objectName() + QLatin1Char('\n') + QString::number(FromIndex);
    data->setData(QString::fromLatin1(MimeType), text.toUtf8());
    return data;
}

// Finds the first visible item whose centre lies beyond the pointer, along the bar's direction.
// With centres at 12, 36 and 60, x = 40 gives 2 and x = 70 gives -1, meaning past the last one.
// Hidden items are skipped as targets but still counted, so the result is an index into actions().
int TCustomizeDlg::DropIndex(const QToolBar *Bar, const QPoint &Pos)
{
    const QList<QAction *> items = Bar->actions();
    const bool vertical = Bar->orientation() == Qt::Vertical;
    for (int i = 0; i < items.size(); ++i) {
        QWidget *w = Bar->widgetForAction(items[i]);
        if (!w || w->isHidden())
            continue;
        const QPoint c = w->geometry().center();
        if (vertical ? Pos.y() < c.y() : Pos.x() < c.x())
            return i;
    }
    return -1;
}

void TCustomizeDlg::showEvent(QShowEvent *event)
{
    // Texts, bars and actions are loaded again on every show, since the layout may have changed
    // while the dialog was hidden.
    RussifyCustomizeDlg(this);
    RefreshBars();
    RefreshActions();
    startCustomizing();
    QDialog::showEvent(event);
}

void TCustomizeDlg::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // Without a running session there is nothing to undo or save. The flag has to be tested before
    // stopCustomizing, which clears it.
    if (!FCustomizing)
        return;
    stopCustomizing();
    try {
        FLayout->SaveToFile();
    } catch (const kw::Exception &e) {
        // The exception ends here as a hint, because it must not travel out through Qt's event
        // delivery.
        CreateHintE(e.message(), QStringLiteral("Настройки панелей не сохранены"));
    }
}

void TCustomizeDlg::startCustomizing()
{
    // A second run would record the drop setting this method has already forced to true, and the
    // original value would be lost.
    if (FCustomizing)
        return;
    FCustomizing = true;
    FWatchedBars.clear();
    for (QToolBar *bar : FLayout->Bars()) {
        FWatchedBars << bar;
        // The bar's own setting is kept on the bar itself as a dynamic property, from which
        // stopCustomizing restores it.
        bar->setProperty("kwAcceptedDrops", bar->acceptDrops());
        bar->setAcceptDrops(true);
        bar->installEventFilter(this);
        // The buttons are filtered too, since mouse events go to them and not to the bar; that is
        // how clicks are held back and drags begin.
        for (QObject *child : bar->children())
            if (child->isWidgetType())
                child->installEventFilter(this);
    }
}

void TCustomizeDlg::stopCustomizing()
{
    if (!FCustomizing)
        return;
    FCustomizing = false;
    // Walks the bars recorded at the start, not the layout's present list, so each bar that was
    // changed is restored. A bar deleted meanwhile has become a null QPointer and is skipped.
    for (const QPointer<QToolBar> &bar : FWatchedBars) {
        if (!bar)
            continue;
        bar->removeEventFilter(this);
        for (QObject *child : bar->children())
            child->removeEventFilter(this);
        bar->setAcceptDrops(bar->property("kwAcceptedDrops").toBool());
    }
    FWatchedBars.clear();
}

// Inserts the dragged item at the pointer and, if it came from a bar, takes the old one away. The
// source action is resolved to a pointer before anything is inserted, because the index in the
// payload is valid only until then.
void TCustomizeDlg::dropOnBar(QToolBar *Bar, QDropEvent *Event)
{
    DragItem item;
    if (!readDragItem(Event->mimeData(), item)) {
        Event->ignore();
        return;
    }
    const int index = DropIndex(Bar, Event->position().toPoint());
    QToolBar *from = item.fromBar.isEmpty() ? nullptr : FLayout->FindBar(item.fromBar);
    QAction *moved = nullptr;
    if (from && item.fromIndex >= 0 && item.fromIndex < from->actions().size())
        moved = from->actions().at(item.fromIndex);
    if (moved && !moved->isSeparator() && moved->objectName() != item.name)
        moved = nullptr;  // the bar changed since the drag began

    if (item.name == QLatin1String("-")) {
        FLayout->InsertItem(Bar, item.name, index);
        // The index is looked up again, since inserting earlier in the same bar shifts the old
        // separator: dragged from 1 to 0, it now stands at 2.
        if (moved && moved->isSeparator())
            FLayout->RemoveItem(from, from->actions().indexOf(moved));
    } else {
        if (!FLayout->InsertItem(Bar, item.name, index)) {
            Event->ignore();
            return;
        }
        // A widget holds a given action only once, so after a move within one bar there is no
        // second copy; removing it here would take out the button just placed.
        if (moved && from != Bar)
            FLayout->RemoveItem(from, from->actions().indexOf(moved));
    }
    // An accepted move makes exec() in startItemDrag return something other than IgnoreAction, so
    // the button is not treated as dropped off the bars.
    Event->setDropAction(Qt::MoveAction);
    Event->accept();
    // Buttons made for the new items take part in the customizing too.
    for (QObject *child : Bar->children())
        if (child->isWidgetType()) {
            child->removeEventFilter(this);
            child->installEventFilter(this);
        }
}

void TCustomizeDlg::startItemDrag(QWidget *Source, QMimeData *Data, QToolBar *FromBar, int FromIndex)
{
    // exec() runs an event loop in which the drop changes the bars, so the bar and the action are
    // held by QPointer and tested afterwards. value() gives null for an index out of range.
    QPointer<QToolBar> bar(FromBar);
    QPointer<QAction> action(FromBar && FromIndex >= 0 ? FromBar->actions().value(FromIndex) : nullptr);
    auto *drag = new QDrag(Source);
    // The QDrag takes ownership of Data.
    drag->setMimeData(Data);
    drag->setPixmap(Source->grab());
    const Qt::DropAction result = drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
    // Dropped off every bar: the button leaves its bar.
    if (result == Qt::IgnoreAction && bar && action) {
        // The position may have changed during the drag, so it is searched again and FromIndex is
        // not reused. A drag from the separator button has no bar and never gets here.
        const int at = bar->actions().indexOf(action);
        if (at >= 0)
            FLayout->RemoveItem(bar, at);
    }
}

// Returns true to swallow the event, so buttons do not trigger their actions during customizing,
// and false to let it pass. Press, move, release and double click are swallowed; the rest, such as
// painting, goes through.
bool TCustomizeDlg::buttonMouseEvent(QWidget *Button, QEvent *Event)
{
    auto *bar = qobject_cast<QToolBar *>(Button->parentWidget());
    // The extension button that opens the overflow of a bar keeps working, so the items inside
    // remain reachable.
    if (!bar || Button->objectName() == QLatin1String("qt_toolbar_ext_button"))
        return false;
    QAction *action = actionOfWidget(bar, Button);
    if (!action)
        return false;
    switch (Event->type()) {
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(Event);
        if (me->button() == Qt::LeftButton) {
            FPressPos = me->position().toPoint();
            FPressed = Button;
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(Event);
        // The drag starts once the pointer has moved far enough from the press point: with a
        // distance of 10, going from (5,5) to (11,9) gives 6 + 4 = 10 and is enough. FPressed ties
        // the move to the button that was pressed.
        if (FPressed == Button && (me->buttons() & Qt::LeftButton)
            && (me->position().toPoint() - FPressPos).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before the drag, which blocks and consumes the release; a stale value could
            // start another drag on a later move.
            FPressed = nullptr;
            const int index = bar->actions().indexOf(action);
            // A separator travels as "-", the name dropOnBar tests for; readDragItem would reject
            // an empty one.
            const QString name = action->isSeparator() ? QStringLiteral("-") : action->objectName();
            startItemDrag(Button, MimeDataForItem(name, bar, index), bar, index);
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        FPressed = nullptr;
        return true;
    default:
        return false;
    }
}

bool TCustomizeDlg::eventFilter(QObject *watched, QEvent *event)
{
    // The separator button is handled apart from the bars and does not depend on FCustomizing. Its
    // press is passed on, so it still looks pressed.
    if (watched == FSeparatorBtn) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::LeftButton) {
                FPressPos = me->position().toPoint();
                FPressed = FSeparatorBtn;
            }
        } else if (event->type() == QEvent::MouseMove && FPressed == FSeparatorBtn) {
            auto *me = static_cast<QMouseEvent *>(event);
            if ((me->buttons() & Qt::LeftButton)
                && (me->position().toPoint() - FPressPos).manhattanLength() >= QApplication::startDragDistance()) {
                FPressed = nullptr;
                // The drag takes the mouse release away from the button, so it has to be raised by
                // hand.
                FSeparatorBtn->setDown(false);
                startItemDrag(FSeparatorBtn, MimeDataForItem(QStringLiteral("-")), nullptr, -1);
                return true;
            }
        }
        return QDialog::eventFilter(watched, event);
    }
    if (!FCustomizing)
        return QDialog::eventFilter(watched, event);
    if (auto *bar = qobject_cast<QToolBar *>(watched); bar && FWatchedBars.contains(bar)) {
        switch (event->type()) {
        // Qt delivers the drop only if the earlier drag events were accepted, so the payload is
        // checked here as well as in dropOnBar. Both event types share the QDragMoveEvent base,
        // which makes the single cast valid.
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *de = static_cast<QDragMoveEvent *>(event);
            DragItem item;
            if (readDragItem(de->mimeData(), item)) {
                de->setDropAction(Qt::MoveAction);
                de->accept();
            } else {
                de->ignore();
            }
            return true;
        }
        case QEvent::Drop:
            dropOnBar(bar, static_cast<QDropEvent *>(event));
            return true;
        // Buttons that a bar gains while the dialog is open, for instance after a reset, get the
        // filter here; otherwise they would react to clicks as usual.
        case QEvent::ChildPolished:
            if (QObject *child = static_cast<QChildEvent *>(event)->child(); child && child->isWidgetType()) {
                child->removeEventFilter(this);
                child->installEventFilter(this);
            }
            break;
        default:
            break;
        }
        return QDialog::eventFilter(watched, event);
    }
    // What remains are the children of watched bars. Only a direct child of a bar is treated as a
    // button, and events that buttonMouseEvent declines continue to the base class.
    if (watched->isWidgetType())
        if (auto *bar = qobject_cast<QToolBar *>(static_cast<QWidget *>(watched)->parentWidget());
            bar && FWatchedBars.contains(bar))
            if (buttonMouseEvent(static_cast<QWidget *>(watched), event))
                return true;
    return QDialog::eventFilter(watched, event);
}

// Sets the texts by object name and skips names it cannot find, so it can be called repeatedly on
// the same dialog. The constructor and showEvent both do so.
void RussifyCustomizeDlg(QWidget *Dialog)
{
    if (!Dialog)
        return;
    Dialog->setWindowTitle(QStringLiteral("Настройки панели"));
    struct Text
    {
        const char *name;
        const char *text;
    };
    static const Text texts[] = {
        {"btnClose", "Закрыть"},
        {"btnSeparator", "Разделитель"},
        {"labCaptionOptions", "Заголовки"},
        {"chkApplyToAll", "Применить опции заголовков ко всем панелям"},
        {"labToolbars", " Панели"},
        {"labVisibilityNote", "(Флажки - видимость панелей)"},
        {"grpToolbarOptions", "Параметры панелей"},
        {"labCategories", "Категории"},
        {"labActions", "Кнопки"},
        {"grpDescription", "Назначение кнопки"},
        {"labInfo", " Для добавления в меню или на панель инструментов необходимо взять кнопку и перетащить куда нужно."},
        {"chkHideDisabled", "Убрать отключенные"},
        {"labPersonalize", "Персональные меню и панели"},
        {"btnResetUsage", "Очистить все"},
        {"labOther", "Другие"},
        {"chkLargeIcons", "Большие иконки"},
        {"chkShowTips", "Показать подсказки"},
        {"chkShortCutTips", "Показать горячие клавищи в подсказках"},
        {"labMenuAnimation", "Анимация меню"},
    };
    for (const Text &t : texts) {
        QWidget *w = Dialog->findChild<QWidget *>(QString::fromLatin1(t.name));
        const QString text = QString::fromUtf8(t.text);
        // The setter depends on the widget's type: push buttons and check boxes share
        // QAbstractButton, while a group box has a title. A null w fails all three casts and is
        // passed over.
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            b->setText(text);
        else if (auto *l = qobject_cast<QLabel *>(w))
            l->setText(text);
        else if (auto *g = qobject_cast<QGroupBox *>(w))
            g->setTitle(text);
    }
    if (auto *sep = Dialog->findChild<QWidget *>(QStringLiteral("btnSeparator"))) {
        sep->setToolTip(QStringLiteral("Нажать и, не отпуская кнопки, тащить на нужное место"));
        sep->setToolTipDuration(-1);
    }
    static const Text pages[] = {
        {"pageToolbars", "Панели"},
        {"pageActions", "Кнопки"},
        {"pageOptions", "Параметры"},
    };
    for (QTabWidget *tabs : Dialog->findChildren<QTabWidget *>())
        for (const Text &p : pages)
            if (QWidget *page = tabs->findChild<QWidget *>(QString::fromLatin1(p.name))) {
                // findChild searches deeply, as pages sit in an inner container of the tab widget;
                // indexOf then gives -1 for a match that is not itself a page.
                const int at = tabs->indexOf(page);
                if (at >= 0)
                    tabs->setTabText(at, QString::fromUtf8(p.text));
            }
}
