/*
 * Attaches to a tool bar as its child, adds a caption switch to the bar's popup menu and keeps the
 * bar and its parent panel at matching sizes. Construction measures the parent's other controls
 * once, restores the stored caption choice, then applies style and size. Afterwards an event
 * filter on the bar calls CheckSizes, as does SetShowCaptions when the button style changes. The
 * counter FInCheckSizes, shared by these paths, stops the resizes made inside CheckSizes from
 * starting it again.
 */
#include "core/ToolbarHelperUnit.h"

#include "core/DMSharedUnit.h"
#include "core/kwControls.h"
#include "core/kwIniUnit.h"
#include "platform/rtl/Exception.h"

#include <QAction>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QToolBar>

#include <climits>

TToolbarDrawingStyle ToolbarDrawingStyle = dsNormal;
TColor ToolbarGradientStartColor = clNone;
TColor ToolbarGradientEndColor = clNone;
TColor ToolbarHotTrackColor = clNone;

const char *const ToolbarHelperIniSection = "PopupmenuHelper";

namespace {

const char *const kPopupProperty = "kwPopupMenu";
const char *const kPopupWiredProperty = "kwPopupMenuWired";

// Called while the base class is being initialized, so a wrong owner raises before the helper
// exists and Toolbar() can cast parent() without a check.
QToolBar *checkedToolbar(QObject *owner)
{
    auto *bar = qobject_cast<QToolBar *>(owner);
    if (!bar)
        throw kw::Exception(QStringLiteral("Owner должен быть элементом класса TToolbar"));
    return bar;
}

// ToolButtonFollowStyle counts as having no captions; for such a bar init chooses text under the
// icon as the style to switch to.
bool isCaptionStyle(Qt::ToolButtonStyle style)
{
    return style != Qt::ToolButtonIconOnly && style != Qt::ToolButtonFollowStyle;
}

}  // namespace

QMenu *ToolbarPopupMenu(const QWidget *Bar)
{
    if (!Bar)
        return nullptr;
    return qobject_cast<QMenu *>(Bar->property(kPopupProperty).value<QObject *>());
}

void SetToolbarPopupMenu(QWidget *Bar, QMenu *Menu)
{
    if (!Bar)
        return;
    Bar->setProperty(kPopupProperty, QVariant::fromValue<QObject *>(Menu));
    Bar->setContextMenuPolicy(Qt::CustomContextMenu);
    // One connection per bar is enough, because the handler looks the menu up at each request.
    // Setting another menu changes just the property; a second connection would pop the menu up
    // twice.
    if (Bar->property(kPopupWiredProperty).toBool())
        return;
    Bar->setProperty(kPopupWiredProperty, true);
    QObject::connect(Bar, &QWidget::customContextMenuRequested, Bar, [Bar](const QPoint &pos) {
        if (QMenu *menu = ToolbarPopupMenu(Bar))
            menu->popup(Bar->mapToGlobal(pos));
    });
}

TToolbarHelper::TToolbarHelper(QObject *AOwner) : TToolbarHelper(AOwner, QList<QWidget *>(), false) {}

TToolbarHelper::TToolbarHelper(QObject *AOwner, bool pDisableCheckParentHeight)
    : TToolbarHelper(AOwner, QList<QWidget *>(), pDisableCheckParentHeight)
{
}

TToolbarHelper::TToolbarHelper(QObject *AOwner, const QList<QWidget *> &Exclude, bool pDisableCheckParentHeight)
    : QObject(checkedToolbar(AOwner)), FExclude(Exclude), FDisableCheckParentHeight(pDisableCheckParentHeight)
{
    setObjectName(QStringLiteral("ToolbarHelper"));
    init();
}

TToolbarHelper::~TToolbarHelper() = default;

QToolBar *TToolbarHelper::Toolbar() const { return static_cast<QToolBar *>(parent()); }

bool TToolbarHelper::ShowCaptions() const { return isCaptionStyle(Toolbar()->toolButtonStyle()); }

// The parent counts as a panel when it is neither a window nor a QMainWindow. CheckSizes adjusts
// the parent's height in that case alone.
bool TToolbarHelper::parentIsPanel() const
{
    QWidget *parent = Toolbar()->parentWidget();
    return parent && !parent->isWindow() && !qobject_cast<QMainWindow *>(parent);
}

// Tells whether something else sets the bar's geometry: a QMainWindow or a parent layout that
// holds the bar. Otherwise the helper resizes and moves the bar itself.
bool TToolbarHelper::barIsLaidOut() const
{
    QToolBar *bar = Toolbar();
    QWidget *parent = bar->parentWidget();
    if (!parent)
        return false;
    if (qobject_cast<QMainWindow *>(parent))
        return true;
    return parent->layout() && parent->layout()->indexOf(bar) >= 0;
}

void TToolbarHelper::init()
{
    QToolBar *bar = Toolbar();
    const Qt::ToolButtonStyle designStyle = bar->toolButtonStyle();
    FCaptionStyle = isCaptionStyle(designStyle) ? int(designStyle) : int(Qt::ToolButtonTextUnderIcon);

    // The bar takes its buttons' size first, so that what stands beside it
    // is measured against the bar as it shows.
    if (!barIsLaidOut())
        bar->resize(bar->sizeHint());
    // The filter goes in after the first resize, so that resize cannot start CheckSizes before the
    // parent has been measured.
    bar->installEventFilter(this);
    measureParent();

    QMenu *menu = ToolbarPopupMenu(bar);
    if (!menu) {
        // The helper's own menu; it goes with the helper.
        menu = new QMenu(bar);
        // The menu is a child of the bar and would outlive a helper deleted on its own, so the
        // helper's destruction removes it.
        connect(this, &QObject::destroyed, menu, &QObject::deleteLater);
        SetToolbarPopupMenu(bar, menu);
    } else if (!menu->actions().isEmpty()) {
        menu->addSeparator();
    }
    FShowCaptionsItem = menu->addAction(QStringLiteral("Отображать заголовки на кнопках"));
    FShowCaptionsItem->setCheckable(true);
    FShowCaptionsItem->setChecked(ShowCaptions());
    // QAction emits triggered on a user's choice and not on setChecked, so ticking the item from
    // code writes nothing to the INI object.
    connect(FShowCaptionsItem, &QAction::triggered, this, [this](bool checked) { SetShowCaptions(checked, true); });
    connect(this, &QObject::destroyed, FShowCaptionsItem, &QObject::deleteLater);

    const QString key = IniKey();
    if (DefaultIniFile && !key.isEmpty()) {
        const bool mark =
            DefaultIniFile->ReadBool(QString::fromLatin1(ToolbarHelperIniSection), key, ShowCaptions());
        FShowCaptionsItem->setChecked(mark);
        // The value has just been read, so it is applied without being written back.
        if (mark != ShowCaptions())
            SetShowCaptions(mark, false);
    }
    CheckToolbarStyle();
    CheckSizes();
}

void TToolbarHelper::measureParent()
{
    HeightBefore = 0;
    HeightAfter = 0;
    FirstCompTop = INT_MAX;
    LastCompBottom = 0;
    QToolBar *bar = Toolbar();
    QWidget *parent = bar->parentWidget();
    if (!parent) {
        FirstCompTop = LastCompBottom;
        return;
    }
    CreateCoordHelpers(parent);
    // A frame lies outside the client area here, so it adds nothing; controls
    // placed by the panel's layout stand for its aligned controls and keep
    // their places by themselves. What is left are the free-standing ones.
    bool seen = false;
    for (QObject *child : parent->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w == bar || w->isWindow() || FExclude.contains(w))
            continue;
        if (parent->layout() && parent->layout()->indexOf(w) >= 0)
            continue;
        seen = true;
        // Controls at y 4 with height 20 and at y 10 with height 24 give a top of 4 and a bottom
        // of 34, a span of 30. With no such control both values end up 0 and the span is 0.
        FirstCompTop = qMin(FirstCompTop, w->y());
        LastCompBottom = qMax(LastCompBottom, w->y() + w->height());
    }
    if (!seen)
        FirstCompTop = LastCompBottom;
}

// For a form of class TMainForm and a bar named ToolBar1 the key is
// "TMainForm_ToolBar1_ShowCaptions". Two windows of one class therefore share the choice, and
// renaming the bar or the class loses it.
QString TToolbarHelper::IniKey() const
{
    QToolBar *bar = Toolbar();
    QWidget *form = GetParentForm(bar);
    if (!form || form == bar)
        return QString();
    return QString::fromLatin1(form->metaObject()->className()) + QLatin1Char('_') + bar->objectName()
           + QStringLiteral("_ShowCaptions");
}

void TToolbarHelper::SetShowCaptions(bool Value, bool SaveToIni)
{
    QToolBar *bar = Toolbar();
    if (FShowCaptionsItem && FShowCaptionsItem->isChecked() != Value)
        FShowCaptionsItem->setChecked(Value);
    if (Value != ShowCaptions()) {
        // The style in use is remembered before the captions go, so switching them on again
        // restores text beside or under the icon as it was.
        if (!Value && isCaptionStyle(bar->toolButtonStyle()))
            FCaptionStyle = int(bar->toolButtonStyle());
        bar->setToolButtonStyle(Value ? Qt::ToolButtonStyle(FCaptionStyle) : Qt::ToolButtonIconOnly);
        // The buttons size themselves to their new content.
        for (QWidget *w : bar->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            w->updateGeometry();
        CheckSizes();
    }
    const QString key = IniKey();
    if (SaveToIni && DefaultIniFile && !key.isEmpty())
        DefaultIniFile->WriteBool(QString::fromLatin1(ToolbarHelperIniSection), key, Value);
}

void TToolbarHelper::CheckToolbarStyle()
{
    QToolBar *bar = Toolbar();
    QString sheet;
    if (ToolbarDrawingStyle == dsGradient && ToolbarGradientStartColor != clNone
        && ToolbarGradientEndColor != clNone) {
        sheet += QStringLiteral("QToolBar{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 %1,stop:1 %2);}")
                     .arg(TColorToQColor(ToolbarGradientStartColor).name(),
                          TColorToQColor(ToolbarGradientEndColor).name());
    }
    if (ToolbarHotTrackColor != clNone)
        sheet += QStringLiteral("QToolButton:hover{background:%1;}").arg(TColorToQColor(ToolbarHotTrackColor).name());
    // Only a style of ours is ever replaced; a window's own sheet stays.
    const QString previous = bar->property("kwToolbarSheet").toString();
    if (sheet == previous)
        return;
    // The property holds the sheet last computed here. Equality with the bar's sheet means that
    // ours is in force, or that both are empty, so it may be replaced.
    if (bar->styleSheet() == previous)
        bar->setStyleSheet(sheet);
    bar->setProperty("kwToolbarSheet", sheet);
}

void TToolbarHelper::CheckSizes()
{
    if (FInCheckSizes > 0)
        return;
    ++FInCheckSizes;
    // Lowers the counter on every way out, including the early return for bars not on a panel.
    struct Leave
    {
        int &n;
        ~Leave() { --n; }
    } leave{FInCheckSizes};

    QToolBar *bar = Toolbar();
    QWidget *parent = bar->parentWidget();
    const bool laidOut = barIsLaidOut();
    if (laidOut) {
        bar->updateGeometry();
    } else {
        const QSize content = bar->sizeHint();
        if (bar->size() != content)
            bar->resize(content);
    }
    if (FDisableCheckParentHeight || !parentIsPanel())
        return;

    const int before = qMax(HeightBefore, 1);
    const int after = qMax(HeightAfter, 1);
    if (parent->layout()) {
        parent->updateGeometry();
    } else {
        // With both margins at 1, a control span of 30 and a bar 24 high, the client height is 1 +
        // 1 + 30 = 32; a frame of 2 makes the panel 34 high.
        const int client = before + after + qMax(LastCompBottom - FirstCompTop, bar->height());
        const int frame = parent->height() - parent->contentsRect().height();
        QWidget *grand = parent->parentWidget();
        // A layout around the panel would override a plain resize, so there the height is fixed
        // instead.
        if (grand && grand->layout() && grand->layout()->indexOf(parent) >= 0)
            parent->setFixedHeight(client + frame);
        else if (parent->height() != client + frame)
            parent->resize(parent->width(), client + frame);
    }
    if (!laidOut) {
        const QRect cr = parent->contentsRect();
        // In a client area 32 high with margins of 1 and a bar of 24, 6 pixels are free and the
        // bar moves down by 3. A negative remainder counts as 0, which keeps the bar from rising
        // above the top.
        const int free = cr.height() - before - after - bar->height();
        bar->move(bar->x(), cr.top() + HeightBefore + qMax(0, free / 2));
    }
    // Controls beside the bar stay centred and keep their distance from it.
    QList<QWidget *> skip{bar};
    AnchorChildControls(parent, skip, nullptr, 2, 2);
    AnchorChildControls(parent, skip, bar, 1, 0);
}

// Watches the bar's own events and passes them on, so the bar still handles them. Resizes caused
// by CheckSizes arrive here too and end at its counter test.
bool TToolbarHelper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent()) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::LayoutRequest:
        case QEvent::Show:
            CheckSizes();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
