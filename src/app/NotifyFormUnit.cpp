/*
 * Turns unread rows of NOTIFY_LOGS into alerts and records that they were read. ShowLastNotify
 * reopens one data set for each alert, and buildAlert hangs the row's id on the alert as a child
 * object, by which FindAlert recognises rows already on the screen. A closing alert comes back
 * through its Closed signal to AlertClosed, which marks the row and starts a short timer that asks
 * for one more alert. The data set follows the current data module, so bindToDataModule has to run
 * before it is opened.
 */
#include "app/NotifyFormUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/DMSharedUnit.h"
#include "core/kwGraphics.h"
#include "grids/kwDB.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/ImageList.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <climits>

namespace {

// The text between % and the closing @ is the macro's default. ShowLastNotify either brings it
// back or blanks it, and the descending order makes the first row not yet shown the newest one.
const char *const kNotifySelect =
    "select id, msg, sender, subject, regdt_create, regdt_close, regdt_read,notify_log_type\r\n"
    "from notify_logs \r\n"
    "where regdt_read is null\r\n"
    "  @@filter_notify%and notify_log_type in (1,2)@ order by regdt_create desc";

// Colours of the kinds ($00BBGGRR).
constexpr TColor kErrorFrame = 255;
constexpr TColor kErrorFrom = 14013949;
constexpr TColor kErrorTo = 9013730;
constexpr TColor kAlertFrom = 13103604;
constexpr TColor kAlertTo = 4049618;

TNotifyManager *g_notifyManager = nullptr;

QString notifyErrorText(const std::exception &e)
{
    if (const auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromLocal8Bit(e.what());
}

// Line breaks of any kind become one new line.
QString normalizedLines(const QString &text)
{
    QString s = text;
    // The pair goes first: "a\r\nb" becomes "a\nb", while replacing the single \r first would
    // leave an empty line between a and b.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    return s;
}

}  // namespace

// ---------------------------------------------------------------- header

QString NotifySenderName(const QString &Sender)
{
    if (!Sender.startsWith(u'"'))
        return Sender;
    // "Display name" <address>: the name alone.
    const QString rest = Sender.mid(1);
    const qsizetype close = rest.indexOf(u'"');
    return close < 0 ? rest : rest.left(close);
}

QString NotifyHeader(const QString &Sender, const QString &Subject, const QString &Created)
{
    const QString sender = NotifySenderName(Sender);
    const QString f = sender.isEmpty() ? QString() : QStringLiteral("От: ") + sender;
    // At most one of s1 and s2 is filled. Subject Order without a sender gives "Тема:Order
    // <10:00>"; with sender Sales it goes on a second line below "От: Sales <10:00>".
    const QString s1 = !Subject.isEmpty() && sender.isEmpty() ? QStringLiteral("Тема:") + Subject : QString();
    const QString s2 =
        !Subject.isEmpty() && !sender.isEmpty() ? QStringLiteral("\nТема:") + Subject : QString();
    return f + s1 + QStringLiteral(" <") + Created + QStringLiteral(">") + s2;
}

// ---------------------------------------------------------------- stack

TNotifyDesktopAlertStack::TNotifyDesktopAlertStack(TAlertStackPosition position) : FPosition(position) {}

void TNotifyDesktopAlertStack::UpdatePositions()
{
    if (RemovePending())
        return;
    place(nullptr);
}

void TNotifyDesktopAlertStack::PlaceNew(TDesktopAlert *alert)
{
    place(alert);
}

void TNotifyDesktopAlertStack::place(TDesktopAlert *extra)
{
    // The alerts that are showing (and the one about to show), in stack order.
    QList<TDesktopAlert *> shown;
    int total = 0;
    for (int i = 0; i < Count(); ++i) {
        TDesktopAlert *a = Item(i);
        if (!a)
            continue;
        total += a->height();
        // An alert about to show may not be visible yet, so it is let in by comparing with extra;
        // one that is ending gets no new place.
        if (a == extra || (a->isVisible() && !a->Ending()))
            shown << a;
    }
    if (shown.isEmpty())
        return;
    const QRect wa = GetMainFormWorkArea();
    const int right = wa.x() + wa.width();
    const int bottom = wa.y() + wa.height();
    switch (FPosition) {
    case spTopLeft:
    case spTopRight: {
        int top = wa.y();
        for (TDesktopAlert *a : shown) {
            a->move(FPosition == spTopLeft ? wa.x() : right - a->width(), top);
            top += a->height();
        }
        break;
    }
    case spBottomLeft: {
        // y is the lower edge of the next alert: with a bottom of 1000 and heights 76 and 100 the
        // tops are 924 and 824.
        int y = bottom;
        for (TDesktopAlert *a : shown) {
            y -= a->height();
            a->move(wa.x(), y);
        }
        break;
    }
    case spBottomRight: {
        // From the last alert to the first, downwards: the first one lowest.
        int top = bottom - total;
        for (qsizetype i = shown.size() - 1; i >= 0; --i) {
            TDesktopAlert *a = shown[i];
            a->move(right - a->width(), top);
            top += a->height();
        }
        break;
    }
    }
}

// ---------------------------------------------------------------- manager

TNotifyManager::TNotifyManager()
    : FDS(std::make_unique<TFbDataSet>()), FAlertStack(std::make_unique<TNotifyDesktopAlertStack>(spBottomRight))
{
    FDS->Name = QStringLiteral("FDS");
    FDS->setSelectSQL(QString::fromUtf8(kNotifySelect));
    FDS->UpdateTableName = QStringLiteral("NOTIFY_LOGS");
    FDS->KeyFields = QStringLiteral("ID");
    // Single shot, and a further start() begins the interval again, so several alerts closed in
    // quick succession lead to one call of ShowLastNotify.
    FAlertAfterCloseTimer.setInterval(AfterCloseInterval);
    FAlertAfterCloseTimer.setSingleShot(true);
    connect(&FAlertAfterCloseTimer, &QTimer::timeout, this, [this] {
        FAlertAfterCloseTimer.stop();
        try {
            ShowLastNotify(1);
        } catch (const std::exception &e) {
            CreateHintE(notifyErrorText(e), QStringLiteral("Ошибка при показе уведомлений"));
        }
    });
}

// The alerts were given a pointer to FAlertStack, so they are deleted here, while the stack still
// exists; the members are destroyed after this body.
TNotifyManager::~TNotifyManager()
{
    FAlertAfterCloseTimer.stop();
    // Alerts closed with the manager keep their rows unread.
    for (int i = FAlertStack->Count() - 1; i >= 0; --i)
        if (TDesktopAlert *a = FAlertStack->Item(i)) {
            a->disconnect(this);
            delete a;
        }
}

// Does nothing while the data set already uses the current module's database and read transaction.
// Otherwise the data set is closed before it is moved to the new ones.
void TNotifyManager::bindToDataModule()
{
    if (FDS->database() == DM->DB && FDS->transaction() == DM->trRead)
        return;
    FDS->Close();
    FDS->setDatabase(DM->DB);
    FDS->setTransaction(DM->trRead);
    FDS->setUpdateTransaction(DM->trWrite);
}

// Matches by the TNotifyHintData child. A closing alert is passed over, and so is one whose child
// AlertClosed has deleted, so their rows count as not shown.
TDesktopAlert *TNotifyManager::FindAlert(qint64 ID) const
{
    for (int i = 0; i < FAlertStack->Count(); ++i) {
        TDesktopAlert *a = FAlertStack->Item(i);
        if (!a || a->Closing())
            continue;
        const auto *data = a->findChild<TNotifyHintData *>(QString(), Qt::FindDirectChildrenOnly);
        if (data && data->ID == ID)
            return a;
    }
    return nullptr;
}

bool TNotifyManager::IsNotifyShown(qint64 ID) const
{
    return FindAlert(ID) != nullptr;
}

// Each pass opens the query anew and adds at most one alert. With rows 9, 8, 7 unread, 9 on the
// screen and NumberOfNotifies 3, two passes show 8 and then 7.
void TNotifyManager::ShowLastNotify(int NumberOfNotifies)
{
    if (!DM)
        return;
    bindToDataModule();
    auto openAlerts = [this] {
        int n = 0;
        for (int i = 0; i < FAlertStack->Count(); ++i)
            if (TDesktopAlert *a = FAlertStack->Item(i); a && !a->Closing())
                ++n;
        return n;
    };
    while (openAlerts() < NumberOfNotifies) {
        FDS->Close();
        if (AppIniFile()->ShowNotifyOnlyErrors())
            FDS->query().resetMacro(QStringLiteral("filter_notify"));
        else
            FDS->setMacro(QStringLiteral("filter_notify"), QString());
        FDS->Open();
        FDS->First();
        while (!FDS->Eof() && IsNotifyShown(FDS->FieldByName(QStringLiteral("ID")).AsLargeInt()))
            FDS->Next();
        if (FDS->Eof())
            return;
        // The whole row is read before any window is made.
        const qint64 id = FDS->FieldByName(QStringLiteral("ID")).AsLargeInt();
        const QString msg = FDS->FieldByName(QStringLiteral("MSG")).AsString();
        const QString sender = FDS->FieldByName(QStringLiteral("SENDER")).AsString();
        const QString subject = FDS->FieldByName(QStringLiteral("SUBJECT")).AsString();
        const TDateTime created = FDS->FieldByName(QStringLiteral("REGDT_CREATE")).AsDateTime();
        const int kind = FDS->FieldByName(QStringLiteral("NOTIFY_LOG_TYPE")).AsInteger();
        const QString header = NotifyHeader(sender, subject, kw::formatDateTime(u"c", created));
        TDesktopAlert *alert = buildAlert(id, header, normalizedLines(msg), kind);
        // The column stays inside the work area, one alert below the other: a
        // row whose alert would not fit waits unread until alerts are closed.
        int column = 0;
        for (int i = 0; i < FAlertStack->Count(); ++i)
            if (TDesktopAlert *a = FAlertStack->Item(i))
                column += a->height();
        // When column is 0 the alert is shown whatever its height, so one tall text cannot block
        // the rest. In an area 1000 high, a column of 950 and an alert of 76 make 1026, so the
        // alert is dropped unshown. The break still lets the earlier alerts be lined up below.
        if (column > 0 && column + alert->height() > GetMainFormWorkArea().height()) {
            delete alert;
            break;
        }
        alert->Execute();
    }
    // One column: the width of the widest alert, the left edge of the leftmost.
    int width = 0, left = INT_MAX;
    for (int i = 0; i < FAlertStack->Count(); ++i)
        if (TDesktopAlert *a = FAlertStack->Item(i)) {
            width = std::max(width, a->width());
            left = std::min(left, a->x());
        }
    // Alerts flush with a right edge of 1920 and 329 and 500 wide start at 1591 and 1420; both end
    // up 500 wide at 1420, which keeps the right edge.
    for (int i = 0; i < FAlertStack->Count(); ++i)
        if (TDesktopAlert *a = FAlertStack->Item(i)) {
            a->resize(width, a->height());
            a->move(left, a->y());
        }
}

// Prepares the alert without showing it; the caller runs Execute or deletes it. The helper and the
// row data are children of the alert and go with it. fitSize comes after the icon, header and text
// because it measures them.
TDesktopAlert *TNotifyManager::buildAlert(qint64 id, const QString &header, const QString &message, int kind)
{
    auto *alert = new TDesktopAlert;
    alert->setObjectName(QStringLiteral("NotifyAlert"));
    alert->SetStack(FAlertStack.get());
    auto *helper = new TDesktopAlertHelper(alert);
    new TNotifyHintData(id, alert);
    alert->resize(DefaultAlertWidth, DefaultAlertHeight);
    alert->SetClickable(false);
    alert->SetDisplayDuration(0);

    // Read before the switch overwrites them; the SimpleAlerts branch puts them back.
    const TColor defCaptionTo = alert->CaptionTo();
    const TColor defWindowTo = alert->WindowTo();
    QPixmap icon;
    switch (kind) {
    case atError:
        alert->SetFrameColor(kErrorFrame);
        alert->SetCaptionColors(kErrorFrom, kErrorTo);
        alert->SetWindowColors(kErrorFrom, kErrorTo);
        icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32);
        break;
    case atALERT:
        alert->SetCaptionColors(kAlertFrom, kAlertTo);
        alert->SetWindowColors(kAlertFrom, kAlertTo);
        icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32);
        break;
    case atAnnouncement:
        alert->SetCaptionColors(clBtnHighlight, clBtnFace);
        alert->SetWindowColors(clBtnHighlight, clBtnFace);
        break;
    default:
        if (TDMShared *shared = DMShared())
            icon = shared->ImageList20()->Pixmap(SharedImages::iiInformation);
        break;
    }
    // Only the end colours go back: an error alert keeps its red frame and its pale red start
    // colour.
    if (SimpleAlerts) {
        // Flat: the "to" colours stay the alert's own, no picture.
        alert->SetCaptionColors(alert->CaptionFrom(), defCaptionTo);
        alert->SetWindowColors(alert->WindowFrom(), defWindowTo);
        icon = QPixmap();
    }
    alert->SetIcon(icon);
    alert->SetHeaderText(header);
    alert->SetMessageText(message);
    alert->setToolTip(header + u'\n' + message);
    fitSize(alert);

    QObject::connect(alert->PinButton(), &QToolButton::clicked, helper,
                     &TDesktopAlertHelper::DesktopAlertDoPinButtonClick);
    QAction *closeAll = alert->PopupMenu()->addAction(QStringLiteral("Закрыть все"));
    closeAll->setObjectName(QStringLiteral("miCloseAll"));
    // Queued: the alert whose menu runs the command closes meanwhile.
    connect(closeAll, &QAction::triggered, this, &TNotifyManager::CloseAllNotifies, Qt::QueuedConnection);
    // The pointer turns null when the alert is destroyed, so the handler passes on no dangling
    // one; with this as context the connection ends with the manager.
    QPointer<TDesktopAlert> guard(alert);
    connect(alert, &TDesktopAlert::Closed, this, [this, guard] {
        if (guard)
            AlertClosed(guard.data());
    });
    return alert;
}

void TNotifyManager::fitSize(TDesktopAlert *alert)
{
    // As wide as its longest line, from the usual width up to half the work
    // area; then as tall as its text with the lines broken between words at
    // that width, up to the alert's highest (a third of the work area), past
    // which the text scrolls.
    const QRect desk = GetMainFormWorkArea();
    // std::clamp needs a lower bound not above the upper one: half of a work area 600 wide is 300,
    // so widest becomes 329.
    const int widest = std::max(DefaultAlertWidth, desk.width() / 2);
    alert->resize(DefaultAlertWidth, DefaultAlertHeight);
    // What the window takes beside its text: margins, icon, buttons.
    const int chrome = alert->width() - alert->MessageArea().width();
    const QFontMetrics fm = alert->MessageLabel()->fontMetrics();
    int neededWidth = 0;
    for (const QString &line : alert->MessageText().split(u'\n'))
        neededWidth = std::max(neededWidth, chrome + fm.horizontalAdvance(line) + 2);
    // The header (sender and time) is not cut either: its label spans up to
    // the caption's buttons.
    const QFontMetrics hfm = alert->HeaderLabel()->fontMetrics();
    // A label at x 40, a line of 250 and a pin button at 280 in a window 329 wide need 40 + 250 +
    // 4 + 49 = 343.
    for (const QString &line : alert->HeaderText().split(u'\n'))
        neededWidth = std::max(neededWidth, alert->HeaderLabel()->x() + hfm.horizontalAdvance(line) + 4
                                                + (alert->width() - alert->PinButton()->x()));
    alert->resize(std::clamp(neededWidth, DefaultAlertWidth, widest), DefaultAlertHeight);
    // The width is set first because it decides where the lines break, and so the height.
    alert->FitHeight();
    if (alert->height() < DefaultAlertHeight)
        alert->resize(alert->width(), DefaultAlertHeight);
}

// Works only while the data set is open on the current module's database, since an id read from
// another one could name a different row there. Locate may move the cursor; ShowLastNotify starts
// from the first row anyway.
void TNotifyManager::MarkNotifyAsRead(qint64 ID)
{
    if (!DM || !FDS->Active() || FDS->database() != DM->DB)
        return;
    if (!FDS->Locate(QStringLiteral("ID"), kw::Variant(ID)))
        return;
    // Only this change is committed; a row read elsewhere keeps its time, a
    // row deleted meanwhile is not touched.
    FibExecSQLDB(QStringLiteral("update notify_logs set regdt_read = current_timestamp "
                                "where id = :id and regdt_read is null"),
                 TParamValues{kw::Variant(ID)}, DM->DB);
}

void TNotifyManager::AlertClosed(TDesktopAlert *Alert)
{
    // Windows closed by the program's end are not read: they show again at
    // the next start.
    if (!Alert->CloseRequested())
        return;
    // The id is copied and the child deleted before the update, so a second Closed signal marks
    // nothing. If the update fails, the row stays unread and the timer may show it again.
    if (auto *data = Alert->findChild<TNotifyHintData *>(QString(), Qt::FindDirectChildrenOnly)) {
        const qint64 id = data->ID;
        delete data;
        try {
            MarkNotifyAsRead(id);
        } catch (const std::exception &e) {
            CreateHintE(notifyErrorText(e), QStringLiteral("Ошибка при отметке уведомления"));
        }
    }
    FAlertAfterCloseTimer.start();
}

// The rows are marked before the windows close, so an update made by AlertClosed finds nothing
// left to change. When the update here throws, no alert is closed.
void TNotifyManager::CloseAllNotifies()
{
    if (DM)
        FibExecSQLDB(QStringLiteral("update notify_logs set regdt_read = current_date where regdt_read is null"),
                     TParamValues(), DM->DB);
    // Bounds the loop in case CloseNow leaves an alert on the stack: 3 alerts allow 16 passes.
    int guard = FAlertStack->Count() * 2 + 10;
    while (FAlertStack->Count() > 0 && guard-- > 0) {
        TDesktopAlert *a = FAlertStack->Item(FAlertStack->Count() - 1);
        if (!a) {
            FAlertStack->Remove(nullptr);
            continue;
        }
        a->CloseNow();
    }
}

TNotifyManager *GetNotifyManager()
{
    if (!g_notifyManager) {
        // The static is initialised once, so the exit routine is registered once however often the
        // manager is freed and made again. Qt runs it when the application object is destroyed.
        static const bool freedAtExit = (qAddPostRoutine([] { FreeNotifyManager(); }), true);
        Q_UNUSED(freedAtExit);
        g_notifyManager = new TNotifyManager;
    }
    return g_notifyManager;
}

void FreeNotifyManager()
{
    delete g_notifyManager;
    g_notifyManager = nullptr;
}

void InstallNotifyAlerts()
{
    // The manager is looked up at each call, so installing creates none yet and the hook keeps
    // working after FreeNotifyManager.
    TDMHooks::ShowLastNotify = [](int n) { GetNotifyManager()->ShowLastNotify(n); };
}
