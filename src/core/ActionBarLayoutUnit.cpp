#include "core/ActionBarLayoutUnit.h"

#include "core/RusCustomizeDlgUnit.h"
#include "core/ToolbarHelperUnit.h"
#include "core/kwControls.h"
#include "core/kwShowHintUnit.h"
#include "platform/rtl/Exception.h"
#include "platform/os/IniFiles.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QFileInfo>
#include <QSet>
#include <QHelpEvent>
#include <QMainWindow>
#include <QToolBar>
#include <QToolButton>
#include <QTimer>
#include <QToolTip>

namespace {

const char *const kCategoryProperty = "kwActionCategory";
const QString kMainSection = QStringLiteral("ActionBarLayout");
const QString kBarPrefix = QStringLiteral("Bar.");
constexpr int kFormatVersion = 1;
constexpr int kLargeIconSize = 32;
// A layout file is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;
constexpr int kMaxItems = 1000;

struct StyleName
{
    Qt::ToolButtonStyle style;
    const char *name;
};
const StyleName kStyles[] = {
    {Qt::ToolButtonIconOnly, "IconOnly"},
    {Qt::ToolButtonTextOnly, "TextOnly"},
    {Qt::ToolButtonTextBesideIcon, "TextBesideIcon"},
    {Qt::ToolButtonTextUnderIcon, "TextUnderIcon"},
};

QString styleName(int style)
{
    for (const StyleName &s : kStyles)
        if (int(s.style) == style)
            return QString::fromLatin1(s.name);
    return QStringLiteral("IconOnly");
}

bool styleOfName(const QString &name, int &style)
{
    for (const StyleName &s : kStyles)
        if (name.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0) {
            style = int(s.style);
            return true;
        }
    return false;
}

bool isCaptionStyle(int style)
{
    return style != Qt::ToolButtonIconOnly && style != Qt::ToolButtonFollowStyle;
}

// A bar counts as shown unless it was hidden on purpose (a bar of a window
// that has not been shown yet is not visible, yet it is not hidden either).
bool barShown(const QToolBar *bar)
{
    return !(bar->isHidden() && bar->testAttribute(Qt::WA_WState_ExplicitShowHide));
}

// The HTML of a tip that shows its text as it stands.
QString plainTip(const QString &text)
{
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace

void SetActionCategory(QAction *Action, const QString &Category)
{
    if (Action)
        Action->setProperty(kCategoryProperty, Category);
}

QString ActionCategory(const QAction *Action)
{
    return Action ? Action->property(kCategoryProperty).toString() : QString();
}

TActionBarLayout::TActionBarLayout(QMainWindow *Window) : QObject(Window), FWindow(Window)
{
    setObjectName(QStringLiteral("ActionBarLayout"));
    for (QToolBar *bar : Bars()) {
        BarDesign d;
        d.items = BarItems(bar);
        d.style = bar->toolButtonStyle();
        d.visible = barShown(bar);
        d.iconSize = bar->iconSize().height();
        FDesign.insert(bar->objectName(), d);
        watchBar(bar);
    }
    if (FWindow)
        FWindow->installEventFilter(this);
}

TActionBarLayout::~TActionBarLayout()
{
    if (FDialog)
        delete FDialog.data();
}

QList<QAction *> TActionBarLayout::Actions() const
{
    QList<QAction *> out;
    if (!FWindow)
        return out;
    for (QAction *a : FWindow->findChildren<QAction *>()) {
        if (a->isSeparator() || a->objectName().isEmpty())
            continue;
        // Actions of the window itself, not of the windows inside it.
        QObject *o = a->parent();
        while (o && !o->isWidgetType())
            o = o->parent();
        if (o && GetParentForm(static_cast<QWidget *>(o)) != FWindow)
            continue;
        out << a;
    }
    return out;
}

QAction *TActionBarLayout::FindAction(const QString &Name) const
{
    if (Name.isEmpty())
        return nullptr;
    for (QAction *a : Actions())
        if (a->objectName().compare(Name, Qt::CaseInsensitive) == 0)
            return a;
    return nullptr;
}

QList<QToolBar *> TActionBarLayout::Bars() const
{
    QList<QToolBar *> out;
    if (!FWindow)
        return out;
    for (QToolBar *bar : FWindow->findChildren<QToolBar *>())
        if (!bar->objectName().isEmpty() && GetParentForm(bar) == FWindow)
            out << bar;
    return out;
}

QToolBar *TActionBarLayout::FindBar(const QString &Name) const
{
    for (QToolBar *bar : Bars())
        if (bar->objectName().compare(Name, Qt::CaseInsensitive) == 0)
            return bar;
    return nullptr;
}

QStringList TActionBarLayout::BarItems(const QToolBar *Bar)
{
    QStringList out;
    if (!Bar)
        return out;
    for (QAction *a : Bar->actions()) {
        if (a->isSeparator())
            out << QStringLiteral("-");
        else if (!a->objectName().isEmpty())
            out << a->objectName();
    }
    return out;
}

void TActionBarLayout::SetBarItems(QToolBar *Bar, const QStringList &Items)
{
    if (!Bar)
        return;
    // Items the layout cannot name (widgets on the bar) stay where they are.
    for (QAction *a : Bar->actions()) {
        if (a->isSeparator()) {
            Bar->removeAction(a);
            if (a->parent() == Bar)
                a->deleteLater();
        } else if (!a->objectName().isEmpty()) {
            Bar->removeAction(a);
        }
    }
    // An action appears once per bar: its first place counts.
    QSet<QString> placed;
    for (const QString &raw : Items) {
        const QString item = raw.trimmed();
        if (item != QLatin1String("-")) {
            if (placed.contains(item.toUpper()))
                continue;
            placed.insert(item.toUpper());
        }
        InsertItem(Bar, item, -1);
    }
    applyHideDisabled();
}

bool TActionBarLayout::InsertItem(QToolBar *Bar, const QString &Name, int Index)
{
    if (!Bar || Name.isEmpty())
        return false;
    const QList<QAction *> items = Bar->actions();
    QAction *before = (Index >= 0 && Index < items.size()) ? items[Index] : nullptr;
    if (Name == QLatin1String("-")) {
        Bar->insertSeparator(before);
        return true;
    }
    QAction *action = FindAction(Name);
    if (!action)
        return false;
    if (action == before)
        return true;
    if (items.contains(action))
        Bar->removeAction(action);
    Bar->insertAction(before, action);
    connect(action, &QAction::changed, this, &TActionBarLayout::onActionChanged, Qt::UniqueConnection);
    return true;
}

void TActionBarLayout::RemoveItem(QToolBar *Bar, int Index)
{
    if (!Bar)
        return;
    const QList<QAction *> items = Bar->actions();
    if (Index < 0 || Index >= items.size())
        return;
    QAction *a = items[Index];
    Bar->removeAction(a);
    if (a->isSeparator() && a->parent() == Bar)
        a->deleteLater();
}

int TActionBarLayout::CaptionStyle(const QToolBar *Bar)
{
    return Bar ? int(Bar->toolButtonStyle()) : int(Qt::ToolButtonIconOnly);
}

void TActionBarLayout::SetCaptionStyle(QToolBar *Bar, int Style, bool Remember)
{
    if (!Bar)
        return;
    Bar->setToolButtonStyle(Qt::ToolButtonStyle(Style));
    if (auto *helper = Bar->findChild<TToolbarHelper *>(QString(), Qt::FindDirectChildrenOnly)) {
        helper->CheckSizes();
        // The companion's item and key follow; the bar is already switched.
        helper->SetShowCaptions(isCaptionStyle(Style), Remember);
    }
}

void TActionBarLayout::ResetToDesign()
{
    for (QToolBar *bar : Bars()) {
        auto it = FDesign.constFind(bar->objectName());
        if (it == FDesign.constEnd())
            continue;
        SetBarItems(bar, it->items);
        SetCaptionStyle(bar, it->style, false);
        bar->setVisible(it->visible);
        applyIconSize(bar);
    }
}

void TActionBarLayout::applyIconSize(QToolBar *Bar)
{
    auto it = FDesign.constFind(Bar->objectName());
    const int design = it != FDesign.constEnd() ? it->iconSize : Bar->iconSize().height();
    const int size = FLargeIcons ? qMax(design, kLargeIconSize) : design;
    Bar->setIconSize(QSize(size, size));
}

void TActionBarLayout::SetLargeIcons(bool Value)
{
    FLargeIcons = Value;
    for (QToolBar *bar : Bars())
        applyIconSize(bar);
}

void TActionBarLayout::SetHideDisabled(bool Value)
{
    FHideDisabled = Value;
    if (Value && !FRecheck) {
        FRecheck = new QTimer(this);
        FRecheck->setInterval(1000);
        connect(FRecheck, &QTimer::timeout, this, &TActionBarLayout::UpdateHiddenActions);
    }
    applyHideDisabled();
}

void TActionBarLayout::UpdateHiddenActions() { applyHideDisabled(); }

void TActionBarLayout::applyHideDisabled()
{
    if (FInActionChange)
        return;
    FInActionChange = true;
    // A hidden action reports itself disabled, so what this layout hid is
    // shown first to see what the window wants now.
    for (const QPointer<QAction> &a : FHiddenByUs)
        if (a)
            a->setVisible(true);
    FHiddenByUs.clear();
    if (FHideDisabled)
        for (QAction *a : Actions()) {
            connect(a, &QAction::changed, this, &TActionBarLayout::onActionChanged, Qt::UniqueConnection);
            if (a->isVisible() && !a->isEnabled()) {
                FHiddenByUs << a;
                a->setVisible(false);
            }
        }
    if (FRecheck) {
        if (FHideDisabled && !FHiddenByUs.isEmpty())
            FRecheck->start();
        else
            FRecheck->stop();
    }
    FInActionChange = false;
}

void TActionBarLayout::onActionChanged()
{
    if (!FInActionChange && FHideDisabled)
        applyHideDisabled();
}

void TActionBarLayout::SetMenuAnimation(TMenuAnimation Value)
{
    FMenuAnimation = Value;
    QApplication::setEffectEnabled(Qt::UI_AnimateMenu, Value == maUnfold);
    QApplication::setEffectEnabled(Qt::UI_FadeMenu, Value == maFade);
}

void TActionBarLayout::watchBar(QToolBar *Bar)
{
    Bar->installEventFilter(this);
    for (QToolButton *b : Bar->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly))
        b->installEventFilter(this);
}

bool TActionBarLayout::tipEvent(QObject *Button, QHelpEvent *Event)
{
    if (!FShowHints) {
        QToolTip::hideText();
        Event->ignore();
        return true;
    }
    auto *button = qobject_cast<QToolButton *>(Button);
    QAction *a = button ? button->defaultAction() : nullptr;
    if (!FShortCutsInHints || !a || a->shortcut().isEmpty())
        return false;
    QString tip = a->toolTip();
    tip.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QLatin1Char('\x01'), QLatin1Char('&'));
    tip += QStringLiteral(" (") + a->shortcut().toString(QKeySequence::NativeText) + QLatin1Char(')');
    QToolTip::showText(Event->globalPos(), plainTip(tip), button);
    return true;
}

bool TActionBarLayout::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildPolished:
        // A button made for an item added later.
        if (qobject_cast<QToolBar *>(watched))
            if (auto *button = qobject_cast<QToolButton *>(static_cast<QChildEvent *>(event)->child())) {
                button->removeEventFilter(this);
                button->installEventFilter(this);
            }
        break;
    case QEvent::ToolTip:
        if (qobject_cast<QToolButton *>(watched))
            return tipEvent(watched, static_cast<QHelpEvent *>(event));
        break;
    case QEvent::Close:
        // The window is asked to close: the layout is kept.
        if (watched == FWindow && !FFileName.isEmpty()) {
            // A write error must not keep the window open; it is reported.
            try {
                SaveToFile();
            } catch (const kw::Exception &e) {
                CreateHintE(e.message(), QStringLiteral("Настройки панелей не сохранены"));
            }
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool TActionBarLayout::LoadFromFile() { return LoadFromFile(FFileName); }

bool TActionBarLayout::LoadFromFile(const QString &Name)
{
    if (Name.isEmpty() || !FWindow)
        return false;
    const QFileInfo info(Name);
    if (!info.exists())
        return true;
    if (!info.isFile() || info.size() > kMaxFileSize)
        return false;
    try {
        TMemIniFile ini(Name);
        bool found = false;
        for (QToolBar *bar : Bars()) {
            const QString section = kBarPrefix + bar->objectName();
            if (!ini.SectionExists(section))
                continue;
            found = true;
            const int count = qBound(0, ini.ReadInteger(section, QStringLiteral("Items"), 0), kMaxItems);
            QStringList items;
            for (int i = 1; i <= count; ++i) {
                const QString item = ini.ReadString(section, QStringLiteral("Item") + QString::number(i), QString());
                if (!item.isEmpty())
                    items << item;
            }
            if (ini.ValueExists(section, QStringLiteral("Items")))
                SetBarItems(bar, items);
            int style = 0;
            if (styleOfName(ini.ReadString(section, QStringLiteral("Captions"), QString()), style))
                SetCaptionStyle(bar, style, false);
            if (ini.ValueExists(section, QStringLiteral("Visible")))
                bar->setVisible(ini.ReadBool(section, QStringLiteral("Visible"), true));
        }
        if (ini.SectionExists(kMainSection)) {
            found = true;
            FShowHints = ini.ReadBool(kMainSection, QStringLiteral("ShowHints"), FShowHints);
            FShortCutsInHints = ini.ReadBool(kMainSection, QStringLiteral("ShortCutsInHints"), FShortCutsInHints);
            SetLargeIcons(ini.ReadBool(kMainSection, QStringLiteral("LargeIcons"), FLargeIcons));
            SetHideDisabled(ini.ReadBool(kMainSection, QStringLiteral("HideDisabled"), FHideDisabled));
            const int animation = ini.ReadInteger(kMainSection, QStringLiteral("MenuAnimation"), FMenuAnimation);
            if (animation >= maNone && animation <= maFade)
                SetMenuAnimation(TMenuAnimation(animation));
            const QByteArray state = QByteArray::fromBase64(
                ini.ReadString(kMainSection, QStringLiteral("State"), QString()).toLatin1());
            if (!state.isEmpty())
                FWindow->restoreState(state, kFormatVersion);
        }
        return found;
    } catch (...) {
        // A file that cannot be read leaves the bars as they are.
        return false;
    }
}

void TActionBarLayout::SaveToFile() { SaveToFile(FFileName); }

void TActionBarLayout::SaveToFile(const QString &Name)
{
    if (Name.isEmpty() || !FWindow)
        return;
    TMemIniFile ini(Name);
    ini.Clear();
    ini.WriteInteger(kMainSection, QStringLiteral("Version"), kFormatVersion);
    ini.WriteBool(kMainSection, QStringLiteral("LargeIcons"), FLargeIcons);
    ini.WriteBool(kMainSection, QStringLiteral("ShowHints"), FShowHints);
    ini.WriteBool(kMainSection, QStringLiteral("ShortCutsInHints"), FShortCutsInHints);
    ini.WriteBool(kMainSection, QStringLiteral("HideDisabled"), FHideDisabled);
    ini.WriteInteger(kMainSection, QStringLiteral("MenuAnimation"), FMenuAnimation);
    ini.WriteString(kMainSection, QStringLiteral("State"),
                    QString::fromLatin1(FWindow->saveState(kFormatVersion).toBase64()));
    for (QToolBar *bar : Bars()) {
        const QString section = kBarPrefix + bar->objectName();
        ini.WriteBool(section, QStringLiteral("Visible"), barShown(bar));
        ini.WriteString(section, QStringLiteral("Captions"), styleName(bar->toolButtonStyle()));
        const QStringList items = BarItems(bar);
        ini.WriteInteger(section, QStringLiteral("Items"), int(items.size()));
        for (int i = 0; i < items.size(); ++i)
            ini.WriteString(section, QStringLiteral("Item") + QString::number(i + 1), items[i]);
    }
    ini.UpdateFile();
}

TCustomizeDlg *TActionBarLayout::Customize()
{
    if (!FDialog) {
        FDialog = new TCustomizeDlg(this, FWindow);
        FDialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    FDialog->show();
    FDialog->raise();
    FDialog->activateWindow();
    return FDialog;
}
