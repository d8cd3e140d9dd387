/*
 * Builds the MDI main window and turns named commands into actions, menu items and toolbar
 * buttons. The constructor makes widgets, actions, menus and tray menu in that order;
 * AfterConstruction, to be called once the derived object is complete, applies settings, rights
 * and the bar layout. A triggered action goes to runAction, which prefers an entry of FHandlers
 * and otherwise hands the name to ExecuteFrameCommand. A database connection event runs
 * applyRights and CheckControls again for the user now logged in. Close requests are decided in
 * FormCloseQuery from the flags FSessionEnding and FTerminating, the start parameters and, last, a
 * question.
 */
#include "app/BaseMainFormUnit.h"

#include "app/AppParamStrUnit.h"
#include "app/FrameCommandsUnit.h"
#include "app/LoginUnit.h"
#include "app/StartUpUnit.h"
#include "app/SystemInfoUnit.h"
#include "app/UserProgramUnit.h"
#include "app/ExceptionHandlerUnit.h"
#include "app/kwProfilerUNit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/ActionBarLayoutUnit.h"
#include "core/RusCustomizeDlgUnit.h"
#include "core/CalcFileNameUnit.h"
#include "core/DMSharedUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwKeyboardLayoutLabel.h"
#include "core/kwMessageUnit.h"
#include "core/kwShellUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWinButtons.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/ImageList.h"
#include "platform/widgets/X11Windows.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QGuiApplication>
#include <QMdiArea>
#include <QScreen>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QSessionManager>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStandardPaths>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QToolBar>
#include <QUrl>

// Length of one waiting round in RunAndFindWindow, in milliseconds. With its six rounds, 1000
// gives a search of about six seconds.
int TBaseMainForm::FindWindowAttemptMs = 1000;

namespace {

// Dynamic property set to true on an action that has something to run. HasHandler reads it, and
// SetActionHandler uses it to tell whether triggered is already connected.
const char *const kHandlerProperty = "kwHasHandler";

// A Boolean of the window's section: "1"/"0" (or "true"/"false"); anything
// else gives the default.
bool readSwitch(TMyIniFile *Ini, const QString &Section, const QString &Key, bool Default)
{
    const QString text = Ini->ReadString(Section, Key, QString()).trimmed();
    bool ok = false;
    // Numbers are tried first and any non-zero one counts as true, so "2" and "-1" switch on as
    // "1" does. A missing key reads as empty text, fails the tests and ends in Default.
    const int n = text.toInt(&ok);
    if (ok)
        return n != 0;
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return Default;
}

QString windowHintText()
{
    return QStringLiteral("Kavit - система обмена данными между оптовыми и розничными контрагентами");
}

QString todayText()
{
    // The date is taken at the call, so a hint set before midnight keeps the old day until it is
    // set again.
    return QStringLiteral(" :Cегодня :") + kw::formatDateTime(u"dddddd (dddd)", TDateTime::now());
}

// Pictures of the actions (numbers of the shared lists).
int imageOf(const QString &name)
{
    using namespace SharedImages;
    // Built once, at the first call. The lookup is case-sensitive, unlike Action(), so the keys
    // must be spelled exactly as in the command table.
    static const QHash<QString, int> images = {
        {QStringLiteral("ActionAbout"), iiInformation},
        {QStringLiteral("ActionSeeSys"), iiComputer},
        {QStringLiteral("ActionExit"), iiExit},
        {QStringLiteral("ActionPanelSetup"), iiSettings},
        {QStringLiteral("ActionColor"), iiColor},
        {QStringLiteral("ActionCascade"), iiCascade},
        {QStringLiteral("ActionTopBottom"), iiTile},
        {QStringLiteral("ActionCloseAll"), iiCloseAll},
        {QStringLiteral("ActionAdmin"), iiSettings},
        {QStringLiteral("ActionReserv"), iiBackup},
        {QStringLiteral("ActionCalc"), iiCalculator},
        {QStringLiteral("ActionLOGACTIVE"), iiClock},
        {QStringLiteral("ActionLogOpen"), iiOpen},
        {QStringLiteral("ActionUpdate"), iiRefresh},
        {QStringLiteral("ActionVeskWeb"), iiNetwork},
        {QStringLiteral("ActionEmailUs"), iiMailSend},
        {QStringLiteral("ActionMailDispatcher"), iiMail},
        {QStringLiteral("ActionImportPacket"), iiImport},
        {QStringLiteral("ActionExportPacket"), iiExport},
        {QStringLiteral("ActionCreateQueryPackets"), iiMailSend},
        {QStringLiteral("ActionExportPacketToAll"), iiExport},
        {QStringLiteral("ActionDispatchMail"), iiMailReceive},
        {QStringLiteral("ActionSyncState"), iiSync},
        {QStringLiteral("ActionSyncTrade1"), iiSync},
        {QStringLiteral("ActionFRPreview"), iiPreview},
        {QStringLiteral("ActionValute"), iiTable},
        {QStringLiteral("ActionEnums"), iiTable},
        {QStringLiteral("ActionDefect"), iiReport},
        {QStringLiteral("ActionShowUpdates"), iiRefresh},
        {QStringLiteral("ActionSeeTableFirebird"), iiDatabase},
        {QStringLiteral("ActionSeeTableBDE"), iiTable},
        {QStringLiteral("ActionDATAPUMP"), iiImport},
        {QStringLiteral("ActionSQLScripter"), iiScript},
        {QStringLiteral("ActionEditScript"), iiScript},
        {QStringLiteral("ActionEditScheduler"), iiClock},
        {QStringLiteral("ActionUsers"), iiUsers},
        {QStringLiteral("ActionUsrMenu"), iiEdit},
        {QStringLiteral("ActionCheckOpenSSL"), iiLock},
        {QStringLiteral("ActionReconnect"), iiDatabase},
        {QStringLiteral("ActionProfiler"), iiClock},
        {QStringLiteral("ActionHelp"), iiHelp},
        {QStringLiteral("ActionInstantSupport"), iiNetwork},
        {QStringLiteral("ActionSpTovar"), iiTable},
        {QStringLiteral("ActionTovarGroup"), iiFolder},
        {QStringLiteral("ActionAgents"), iiUsers},
        {QStringLiteral("ActionProducer"), iiComputer},
        {QStringLiteral("ActionCountry"), iiNetwork},
        {QStringLiteral("ActionSertif"), iiOk},
        {QStringLiteral("ActionPrices"), iiReport},
        {QStringLiteral("ActionNotify"), iiInformation},
        {QStringLiteral("ActionBrak"), iiWarning},
        {QStringLiteral("ActionFindBadSeria"), iiFind},
        {QStringLiteral("ActionSubscriber"), iiUsers},
        {QStringLiteral("ActionPReq"), iiFile},
        {QStringLiteral("ActionInvoiceList"), iiFolder},
        {QStringLiteral("ActionRefusal"), iiCancel},
        {QStringLiteral("ActionCards"), iiFind},
        {QStringLiteral("ActionReestr"), iiReport},
        {QStringLiteral("ActionSyncPrice"), iiImport},
        {QStringLiteral("ActionSyncPreq"), iiExport},
        {QStringLiteral("ActionSyncInvoiceWHS"), iiImport},
        {QStringLiteral("ActionSyncRefusalWHS"), iiImport},
        {QStringLiteral("ActionSyncDefectWHS"), iiExport},
        {QStringLiteral("ActionSyncTradeOLD"), iiSync},
    };
    // A name without a picture gives -1, and AddTableAction then leaves the action without an
    // icon.
    return images.value(name, -1);
}

// The administrator commands (levels 0 and 1 only) and the backup command.
const QStringList &adminActions()
{
    // ActionReserv is absent because applyRights decides it by a separate right, MayUseBackup.
    // AdminActionNames appends it for callers that want the full set.
    static const QStringList names = {
        QStringLiteral("ActionUsers"),          QStringLiteral("ActionAdmin"),
        QStringLiteral("ActionUpdate"),         QStringLiteral("ActionNoTranslateOfSQLErrors"),
        QStringLiteral("ActionCheckDatabase"),  QStringLiteral("ActionValidateFirebird"),
        QStringLiteral("ActionSeeTableFirebird"), QStringLiteral("ActionDATAPUMP"),
        QStringLiteral("ActionIBPump"),         QStringLiteral("ActionSeeTableBDE"),
        QStringLiteral("ActionEditScript"),     QStringLiteral("ActionUsrMenu"),
        // Commands that run any SQL, schedule commands or show every statement.
        QStringLiteral("ActionSQLScripter"),    QStringLiteral("ActionEditScheduler"),
        QStringLiteral("ActionLOGACTIVE"),      QStringLiteral("ActionLogOpen"),
    };
    return names;
}

// A colour read from the settings: plain colours and known system colours only.
bool validColor(int value)
{
    // System colours have 0xFF in the top byte and are negative as int, so the masks work on the
    // unsigned value. 0x00FF8000 passes as a plain colour, 0xFF00000C as system colour 12, while
    // 0xFF00001F is refused because 31 is above 30.
    const auto v = std::uint32_t(value);
    if ((v & 0xFF000000u) == 0)
        return true;
    return (v & 0xFFFFFF00u) == 0xFF000000u && (v & 0xFFu) <= 30;
}

QMdiSubWindow *subWindowOf(QWidget *w)
{
    // Null, or a widget of another class, gives null, which lets eventFilter and FindAllWindows
    // use the result as a plain test.
    return qobject_cast<QMdiSubWindow *>(w);
}

// Tells when the application is asked to quit: the windows it then asks to
// close may close without a question.
class TQuitWatcher : public QObject
{
public:
    // The flag belongs to the window that is also the parent, so watcher and flag live and die
    // together.
    TQuitWatcher(QObject *parent, bool *flag) : QObject(parent), FFlag(flag) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter on the application object also sees events meant for other objects, so the
        // receiver has to be compared. The filter only observes: it returns false and the quit
        // goes on.
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
            *FFlag = true;
        return false;
    }

private:
    bool *FFlag;
};

}  // namespace

// ---------------------------------------------------------------------------
// Settings of the maker's site, support mailbox and update folder

QString SupportWebSite()
{
    return AppIniFile()->ReadString(QStringLiteral("support"), QStringLiteral("WebSite"),
                                    QStringLiteral("https://www.kavit.example/"));
}

QString SupportEmail()
{
    return AppIniFile()->ReadString(QStringLiteral("support"), QStringLiteral("SupportEmail"),
                                    QStringLiteral("support@kavit.example"));
}

QString ProgramUpdatesUrl()
{
    return AppIniFile()->ReadString(QStringLiteral("support"), QStringLiteral("UpdatesUrl"),
                                    QStringLiteral("https://www.kavit.example/updates/"));
}

// ---------------------------------------------------------------------------
// Construction

TBaseMainForm::TBaseMainForm(QWidget *Owner)
    : QMainWindow(Owner), FMainColor(clAppWorkSpace)
{
    setObjectName(QStringLiteral("BaseMainForm"));
    // Closing hides the window but leaves the object alive; whoever created it deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    FWindowHint = windowHintText();
    // The order matters: the menus look up actions by name, and the tray menu needs both those
    // actions and the TrayIcon made by buildComponents.
    buildComponents();
    buildBaseActions();
    buildMenus();
    buildTrayMenu();
    // Maximised; where nothing maximises windows (no window manager, as under a bare
    // virtual X server) it still takes the screen's room.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    setWindowState(Qt::WindowMaximized);
}

TBaseMainForm::~TBaseMainForm()
{
    // FormDestroy.
    if (FExceptionListener)
        RemoveExceptionListener(FExceptionListener);
    // An exception that left a destructor would end the program, so a failed write is only logged.
    // FormCreate reads this switch back at the next start.
    try {
        if (QAction *a = Action(QStringLiteral("ActionNoTranslateOfSQLErrors")))
            AppIniFile()->WriteBool(IniSection(), QStringLiteral("NoTranslaterOfSQLErrors"), a->isChecked());
    } catch (const std::exception &e) {
        qWarning("main window: settings not written: %s", e.what());
    }
    // A window destroyed without a close request still keeps its bars.
    if (!FCloseAccepted)
        if (TActionBarLayout *layout = ActionManager(); layout && !layout->FileName().isEmpty()) {
            // FCloseAccepted is false here, so the window goes without an accepted close request
            // and the layout is written now, provided it has been given a file name.
            try {
                layout->SaveToFile();
            } catch (const std::exception &e) {
                qWarning("main window: bar layout not written: %s", e.what());
            }
        }
    // Cleared only while it still points here, so a main window registered later keeps its place.
    if (kw::widgets::mainForm() == this)
        kw::widgets::setMainForm(nullptr);
}

void TBaseMainForm::buildComponents()
{
    MdiArea = new QMdiArea(this);
    MdiArea->setObjectName(QStringLiteral("MdiArea"));
    MdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    MdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    MdiArea->setBackground(QBrush(TColorToQColor(FMainColor, palette())));
    // The viewport, not the area, receives mouse events on the empty background; eventFilter opens
    // the colour dialog on a double click there.
    MdiArea->viewport()->installEventFilter(this);
    setCentralWidget(MdiArea);
    // A new child window is met here first: watchSubWindows puts the event filter on it, then the
    // toolbar is shown or hidden to suit the window states.
    connect(MdiArea, &QMdiArea::subWindowActivated, this, [this] {
        watchSubWindows();
        ApplicationEvents1Idle();
    });

    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    setMenuBar(MainMenu);

    BtnToolbar = new QToolBar(QStringLiteral("Кнопки"), this);
    BtnToolbar->setObjectName(QStringLiteral("BtnToolbar"));
    BtnToolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    addToolBar(Qt::TopToolBarArea, BtnToolbar);

    auto *bar = new QStatusBar(this);
    bar->setSizeGripEnabled(false);
    setStatusBar(bar);
    PanelStatus = new QWidget(bar);
    PanelStatus->setObjectName(QStringLiteral("PanelStatus"));
    auto *lay = new QHBoxLayout(PanelStatus);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(2);
    tbWinButtons = new QWidget(PanelStatus);
    tbWinButtons->setObjectName(QStringLiteral("tbWinButtons"));
    tbWinButtons->setMinimumHeight(22);
    PanelHint = new QLabel(PanelStatus);
    PanelHint->setObjectName(QStringLiteral("PanelHint"));
    // Plain text keeps characters such as "<" in a hint from being read as markup.
    PanelHint->setTextFormat(Qt::PlainText);
    PanelHint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    PanelHint->setMinimumWidth(10);
    // The Ignored policy takes the text's length out of the layout; otherwise a long hint would
    // force the window to grow wider.
    PanelHint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    PanelENRUS = new QWidget(PanelStatus);
    PanelENRUS->setObjectName(QStringLiteral("PanelENRUS"));
    auto *enrus = new QHBoxLayout(PanelENRUS);
    enrus->setContentsMargins(0, 0, 0, 0);
    labENGRUS = new TkwKeyboardLayoutLabel(PanelENRUS);
    labENGRUS->setObjectName(QStringLiteral("labENGRUS"));
    enrus->addWidget(labENGRUS);
    PanelUserName = new QWidget(PanelStatus);
    PanelUserName->setObjectName(QStringLiteral("PanelUserName"));
    auto *user = new QHBoxLayout(PanelUserName);
    user->setContentsMargins(0, 0, 0, 0);
    LabelUserName = new QLabel(PanelUserName);
    LabelUserName->setObjectName(QStringLiteral("LabelUserName"));
    LabelUserName->setTextFormat(Qt::PlainText);
    user->addWidget(LabelUserName);
    lay->addWidget(tbWinButtons);
    lay->addWidget(PanelHint, 1);
    lay->addWidget(PanelENRUS);
    lay->addWidget(PanelUserName);
    // The one panel takes the whole status bar. event() sends status tips to PanelHint so that a
    // temporary bar message does not cover it.
    bar->addWidget(PanelStatus, 1);

    TrayIcon = new QSystemTrayIcon(this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setToolTip(QStringLiteral("Kavit"));
    TrayIcon->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    // Single and double clicks bring the window back. Other reasons, such as the request for the
    // context menu, are left to the tray icon itself.
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
            ShowFromTray();
    });

    FormSaver = new TkwFormSaver(this);

    // Without a GUI application object the cast gives null and there is no session or quit signal
    // to connect.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // The session manager asks for data to be saved when the desktop session ends. The flag
        // set there lets the close that follows pass without a question.
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { WMQueryEndSession(); });
        connect(gui, &QCoreApplication::aboutToQuit, this, [this] { FTerminating = true; });
        gui->installEventFilter(new TQuitWatcher(this, &FTerminating));
    }
}

QAction *TBaseMainForm::AddTableAction(const QString &Name)
{
    const TFrameCommandInfo *info = FindFrameCommand(Name);
    // A name missing from the command table throws, so a typing mistake shows up while the window
    // is being built.
    if (!info)
        throw kw::Exception(QStringLiteral("Команда %1 не описана").arg(Name));
    auto *a = new QAction(info->Caption, this);
    a->setObjectName(info->Name);
    a->setStatusTip(info->Hint);
    // Without a hint the caption serves as tooltip, minus the "&" that marks a hot key in menus.
    a->setToolTip(info->Hint.isEmpty() ? QString(info->Caption).remove(QLatin1Char('&')) : info->Hint);
    a->setIconVisibleInMenu(true);
    SetActionCategory(a, info->Category);
    const int image = imageOf(info->Name);
    // Both a missing picture and a missing shared module are tolerated: the action simply has no
    // icon.
    if (image >= 0)
        if (TDMShared *shared = DMShared())
            a->setIcon(shared->ImageList20()->Icon(image));
    // Kind None means nothing runs the command yet: the action exists and can stand in menus, but
    // stays disabled and unconnected until SetActionHandler supplies a handler.
    const bool handled = info->Kind != TFrameCommandKind::None;
    a->setProperty(kHandlerProperty, handled);
    a->setEnabled(handled);
    if (handled) {
        // The lambda keeps its own copy of the name, so it does not depend on the table entry or
        // on the action's object name later.
        const QString name = info->Name;
        connect(a, &QAction::triggered, this, [this, name] { runAction(name); });
    }
    // Keys are stored in upper case and Action() converts its argument too, which makes lookups by
    // name independent of case.
    FActions.insert(info->Name.toUpper(), a);
    return a;
}

void TBaseMainForm::buildBaseActions()
{
    // Rows marked Wholesaler get no action here, so Action() returns null for them until something
    // else adds them.
    for (const TFrameCommandInfo &i : FrameCommandTable())
        if (!i.Wholesaler)
            AddTableAction(i.Name);

    // The names used from here on must be in the command table without the Wholesaler mark,
    // because Action() returns null for an unknown one and the result is used directly.
    Action(QStringLiteral("ActionExit"))->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
    QAction *help = Action(QStringLiteral("ActionHelp"));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    // With application scope F1 also works while another window of the program has the focus.
    help->setShortcutContext(Qt::ApplicationShortcut);
    Action(QStringLiteral("ActionLOGACTIVE"))->setCheckable(true);
    Action(QStringLiteral("ActionNoTranslateOfSQLErrors"))->setCheckable(true);
    // The web site's caption names the site.
    const QString host = QUrl(SupportWebSite()).host();
    // An address without a host part, such as a bare folder, leaves the caption from the command
    // table.
    if (!host.isEmpty())
        Action(QStringLiteral("ActionVeskWeb"))->setText(QStringLiteral("Сайт ") + host);

    // The table is assigned whole, so handlers set through SetActionHandler have to come after
    // this. An entry does not enable its action: that was settled from info->Kind when the action
    // was made. Commands without an entry go on to ExecuteFrameCommand.
    FHandlers = {
        {QStringLiteral("ActionAbout"), [this] { ShowAboutWindow(); }},
        {QStringLiteral("ActionSeeSys"), [this] { ShowSystemInfo(); }},
        {QStringLiteral("ActionExit"), [this] { close(); }},
        {QStringLiteral("ActionPanelSetup"),
         [this] {
             if (TActionBarLayout *layout = ActionManager())
                 layout->Customize();
         }},
        {QStringLiteral("ActionColor"), [this] { ActionColorExecute(); }},
        {QStringLiteral("ActionCascade"), [this] { MdiArea->cascadeSubWindows(); }},
        {QStringLiteral("ActionTopBottom"),
         [this] {
             // One under another, each as wide as the client area.
             QList<QMdiSubWindow *> list;
             // Hidden and minimised windows take no strip, so they do not leave gaps between the
             // others.
             for (QMdiSubWindow *w : MdiArea->subWindowList())
                 if (w->isVisible() && !w->isMinimized())
                     list << w;
             if (list.isEmpty())
                 return;
             const QRect r = MdiArea->viewport()->rect();
             // An area 600 high with three windows gives strips of 200 at 0, 200 and 400. The
             // lower bound of 1 keeps the height positive when there are more windows than pixels.
             const int h = qMax(1, r.height() / int(list.size()));
             for (int i = 0; i < list.size(); ++i) {
                 // A maximised window is brought to its normal state first, so that the geometry
                 // set next is the one it shows.
                 list[i]->showNormal();
                 list[i]->setGeometry(0, i * h, r.width(), h);
             }
         }},
        {QStringLiteral("ActionCloseAll"), [this] { CloseAllForms(); }},
        {QStringLiteral("ActionCalc"), [this] { ShowCalculator(); }},
        {QStringLiteral("ActionLOGACTIVE"),
         [this] {
             // DM may still be null. A checkable action has already changed its state when
             // triggered arrives, so isChecked gives the new choice.
             if (DM)
                 DM->SetSQLMonitorActive(Action(QStringLiteral("ActionLOGACTIVE"))->isChecked());
         }},
        {QStringLiteral("ActionLogOpen"), [this] { openSqlLog(); }},
        {QStringLiteral("ActionUpdate"), [this] { programUpdate(); }},
        {QStringLiteral("ActionNoTranslateOfSQLErrors"),
         [this] {
             // The sense is inverted: a checked "no translation" passes 0, meaning no handler
             // options, and an unchecked one passes the full set.
             if (DM)
                 DM->SetErrorHandlerOptions(Action(QStringLiteral("ActionNoTranslateOfSQLErrors"))->isChecked()
                                                ? 0
                                                : AllErrorHandlerOptions);
         }},
        {QStringLiteral("ActionVeskWeb"), [this] { openUrl(SupportWebSite()); }},
        {QStringLiteral("ActionEmailUs"), [this] { openUrl(QStringLiteral("mailto:") + SupportEmail()); }},
        {QStringLiteral("ActionKurs"), [] { throw kw::Exception(QStringLiteral("Пока не реализовано!")); }},
        {QStringLiteral("ActionUsrMenu"),
         [this] {
             // The operation is a replaceable function that may be unset; the user then gets the
             // "not available" message instead of a call through an empty function.
             if (!TFrameOperations::EditUserMenu) {
                 ShowNotAvailable(QStringLiteral("ActionUsrMenu"));
                 return;
             }
             TFrameOperations::EditUserMenu(MainMenu, BarKW->menuAction(), 1);
         }},
        {QStringLiteral("ActionReconnect"), [this] { reconnect(); }},
        {QStringLiteral("ActionProfiler"), [] { GetProfiler()->ShowResults(); }},
        {QStringLiteral("ActionHelp"), [this] { openHelp(); }},
    };
}

// Makes a second menu entry for a command, with its own caption and hint. The entry holds no
// logic: it copies the source's state and passes its trigger on.
QAction *TBaseMainForm::AddProxyItem(QMenu *Menu, QAction *Source, const QString &Caption, const QString &Hint)
{
    auto *item = new QAction(Caption, Menu);
    // The suffix keeps the entry apart from the command: "ActionHelp" gives "ActionHelpItem", a
    // name that is not a key of FActions.
    item->setObjectName(Source->objectName() + QStringLiteral("Item"));
    item->setStatusTip(Hint.isEmpty() ? Source->statusTip() : Hint);
    item->setIcon(Source->icon());
    item->setShortcut(Source->shortcut());
    // The item shows the key but must not claim it in the window: Qt treats one key on two active
    // actions as ambiguous and triggers neither.
    item->setShortcutContext(Qt::WidgetShortcut);  // the action keeps the key
    const auto follow = [item, Source] {
        item->setEnabled(Source->isEnabled());
        item->setVisible(Source->isVisible());
    };
    // Called once by hand because changed reports later changes only. The item is the context of
    // the connection, so the link ends when the item is deleted.
    follow();
    connect(Source, &QAction::changed, item, follow);
    connect(item, &QAction::triggered, Source, [Source] { Source->trigger(); });
    Menu->addAction(item);
    return item;
}

void TBaseMainForm::buildMenus()
{
    auto a = [this](const char *name) { return Action(QString::fromLatin1(name)); };
    // Menu and menu action get the same object name, so the entry can be identified from either
    // side; applyBackupOperatorView reads it from the menu.
    auto menu = [this](const char *name, const QString &caption, const QString &hint) {
        auto *m = new QMenu(caption, this);
        m->setObjectName(QString::fromLatin1(name));
        m->menuAction()->setObjectName(QString::fromLatin1(name));
        m->menuAction()->setStatusTip(hint);
        m->setToolTipsVisible(false);
        return m;
    };

    NOperation = menu("NOperation", QStringLiteral("Операции"),
                      QStringLiteral("Операции над товаром (накладные, розница,инвентаризация, заявки)"));
    NOperation->addAction(a("ActionDispatchMail"));
    // A proxy is used because this entry has a caption and hint of its own, while the command
    // keeps those from the table.
    AddProxyItem(NOperation, a("ActionMailDispatcher"), QStringLiteral("Диспетчер почты"),
                 QStringLiteral("Диспетчер почты в системе Kavit."));
    NOperation->addSeparator();
    NSync = menu("NSync", QStringLiteral("Синхронизация Kavit"), QString());
    NSync->addAction(a("ActionSyncState"));
    NSync->addSeparator();
    NSync->addAction(a("ActionCreateQueryPackets"));
    NSync->addAction(a("ActionImportPacket"));
    NSync->addSeparator();
    NSync->addAction(a("ActionExportPacket"));
    NOperation->addMenu(NSync);
    NOperation->addSeparator();
    NOperation->addAction(a("ActionCalc"));
    NOperation->addSeparator();
    NOperation->addAction(a("ActionFRPreview"));

    NReports = menu("NReports", QStringLiteral("Отчеты"), QString());
    NReports->addAction(a("ActionDefect"));
    NReports->addSeparator();
    NReports->addAction(a("ActionShowUpdates"));
    NReports->addSeparator();

    BarKW = menu("BarKW", QStringLiteral("Администратор"),
                 QStringLiteral("Специальные функции для администратора баз данных"));
    for (const char *n : {"ActionAdmin", "ActionReserv", "ActionReconnect"})
        BarKW->addAction(a(n));
    BarKW->addSeparator();
    BarKW->addAction(a("ActionUsers"));
    BarKW->addSeparator();
    for (const char *n : {"ActionEditScript", "ActionUsrMenu", "ActionEditScheduler", "ActionSeeTableFirebird",
                          "ActionSeeTableBDE", "ActionProfiler", "ActionSQLScripter"})
        BarKW->addAction(a(n));
    BarKW->addSeparator();
    BarKW->addAction(a("ActionBDE"));
    BarKW->addAction(a("ActionCheckOpenSSL"));
    BarKW->addSeparator();
    miSQLLogOptions = menu("miSQLLogOptions", QStringLiteral("Журнал SQL-запросов"), QString());
    miSQLLogOptions->addAction(a("ActionLOGACTIVE"));
    miSQLLogOptions->addAction(a("ActionLogOpen"));
    BarKW->addMenu(miSQLLogOptions);
    // The action itself is kept, not a copy, so that applyBackupOperatorView can hide it directly.
    NNoTranslateErrors = a("ActionNoTranslateOfSQLErrors");
    BarKW->addAction(NNoTranslateErrors);
    BarKW->addSeparator();

    NMDI = menu("NMDI", QStringLiteral("&Окна"), QStringLiteral("Работа с окнами, настройка панелей"));
    NMDI->addAction(a("ActionCascade"));
    NMDI->addAction(a("ActionTopBottom"));
    NMDI->addAction(a("ActionCloseAll"));
    NMDI->addSeparator();
    N57 = menu("N57", QStringLiteral("Настройка"), QStringLiteral("Настройки..."));
    N57->addAction(a("ActionColor"));
    N57->addAction(a("ActionPanelSetup"));
    NMDI->addMenu(N57);
    NMDI->addSeparator();
    NSDI = menu("NSDI", QStringLiteral("Диалоговые окна"), QStringLiteral("Доступ в диалоговым окнам"));
    NMDI->addMenu(NSDI);
    // Both window lists are rebuilt each time the menu opens, so windows that appear, vanish or
    // change their title need no tracking in between.
    connect(NMDI, &QMenu::aboutToShow, this, [this] {
        FindAllWindows(NSDI);
        fillWindowList();
    });

    BarHelp = menu("BarHelp", QStringLiteral("Помощь"), QStringLiteral("Помощь, о программе"));
    BarHelp->addAction(a("ActionAbout"));
    AddProxyItem(BarHelp, a("ActionHelp"), QStringLiteral("Руководство по Kavit"));
    BarHelp->addAction(a("ActionVeskWeb"));
    BarHelp->addAction(a("ActionEmailUs"));
    BarHelp->addAction(a("ActionSeeSys"));
    BarHelp->addSeparator();
    BarHelp->addAction(a("ActionUpdate"));
    BarHelp->addAction(a("ActionInstantSupport"));
    BarHelp->addSeparator();
    BarHelp->addAction(a("ActionExit"));

    // This order is the order on the menu bar. NSync, miSQLLogOptions, N57 and NSDI are missing
    // because they were added as submenus above.
    for (QMenu *m : {NOperation, NReports, BarKW, NMDI, BarHelp})
        MainMenu->addMenu(m);
}

void TBaseMainForm::buildTrayMenu()
{
    PopupMenuIcon = new QMenu(this);
    PopupMenuIcon->setObjectName(QStringLiteral("PopupMenuIcon"));
    QAction *open = PopupMenuIcon->addAction(QStringLiteral("Открыть"));
    open->setObjectName(QStringLiteral("miTrayOpen"));
    connect(open, &QAction::triggered, this, &TBaseMainForm::ShowFromTray);
    // Despite its caption this entry only hides the window. The program is ended by the last entry
    // of the menu.
    QAction *hide = PopupMenuIcon->addAction(QStringLiteral("Закрыть"));
    hide->setObjectName(QStringLiteral("miTrayClose"));
    connect(hide, &QAction::triggered, this, &TBaseMainForm::HideToTray);
    PopupMenuIcon->addSeparator();
    PopupMenuIcon->addAction(Action(QStringLiteral("ActionDispatchMail")));
    PopupMenuIcon->addAction(Action(QStringLiteral("ActionCreateQueryPackets")));
    PopupMenuIcon->addAction(Action(QStringLiteral("ActionExportPacket")));
    PopupMenuIcon->addSeparator();
    QAction *stop = PopupMenuIcon->addAction(QStringLiteral("Выход с остановкой"));
    stop->setObjectName(QStringLiteral("miTrayTerminate"));
    connect(stop, &QAction::triggered, this, [this] {
        // The flag is set first so that FormCloseQuery lets the window go without a question. The
        // quit is queued so that the menu finishes handling the click before shutdown begins.
        FTerminating = true;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    TrayIcon->setContextMenu(PopupMenuIcon);
}

QAction *TBaseMainForm::Action(const QString &Name) const
{
    // An unknown name gives null, so callers that take names from elsewhere have to check the
    // result.
    return FActions.value(Name.toUpper());
}

QList<QAction *> TBaseMainForm::Actions() const
{
    QList<QAction *> out;
    // Walking the direct children rather than FActions gives the actions in order of creation. The
    // test against FActions drops other actions that happen to belong to the window.
    for (QAction *a : findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly))
        if (FActions.contains(a->objectName().toUpper()))
            out << a;
    return out;
}

bool TBaseMainForm::HasHandler(const QAction *Action)
{
    return Action && Action->property(kHandlerProperty).toBool();
}

void TBaseMainForm::SetActionHandler(const QString &Name, std::function<void()> Handler)
{
    QAction *a = Action(Name);
    if (!a)
        throw kw::Exception(QStringLiteral("Команда %1 не описана").arg(Name));
    // Read before the property is set below. An action that had a handler is already connected,
    // and a second connection would run the command twice for one click.
    const bool had = HasHandler(a);
    // Stored under the action's own name, not the caller's spelling, because runAction searches
    // FHandlers case-sensitively by that name.
    FHandlers.insert(a->objectName(), std::move(Handler));
    a->setProperty(kHandlerProperty, true);
    a->setEnabled(true);
    if (!had) {
        const QString name = a->objectName();
        connect(a, &QAction::triggered, this, [this, name] { runAction(name); });
    }
}

void TBaseMainForm::runAction(const QString &Name)
{
    const auto it = FHandlers.constFind(Name);
    if (it != FHandlers.constEnd()) {
        // Runs a copy: the handler may itself call SetActionHandler, which could replace or move
        // the stored function while it is still executing.
        const std::function<void()> handler = it.value();
        handler();
        return;
    }
    // Kind Empty marks a command that is enabled but deliberately does nothing; it must not reach
    // ExecuteFrameCommand.
    const TFrameCommandInfo *info = FindFrameCommand(Name);
    if (info && info->Kind == TFrameCommandKind::Empty)
        return;
    ExecuteFrameCommand(Name);
}

QString TBaseMainForm::IniSection() const
{
    // Kept from construction: while the window is destroyed its class is the base's.
    return FIniSection.isEmpty() ? QString::fromLatin1(metaObject()->className()) : FIniSection;
}

QString TBaseMainForm::LayoutFileName()
{
    // The name depends on the user and database id, so each such id keeps its own bars. Program
    // file "kavit" and id 7 give "buttons5531_.kavit.7.ini" in the settings folder.
    const QString id = QString::number(FBUserProgram().User_DB_ID);
    return SettingsFolder() + QStringLiteral("buttons5531_.") + QFileInfo(ProgramFileName()).completeBaseName() +
           QLatin1Char('.') + id + QStringLiteral(".ini");
}

TActionBarLayout *TBaseMainForm::ActionManager() const
{
    // Searched for at each call rather than stored. The result is null while the window has no
    // layout object as a direct child, and callers check for that.
    return findChild<TActionBarLayout *>(QString(), Qt::FindDirectChildrenOnly);
}

QStringList TBaseMainForm::AdminActionNames()
{
    QStringList names = adminActions();
    names << QStringLiteral("ActionReserv");
    return names;
}

// ---------------------------------------------------------------------------
// Creation steps

void TBaseMainForm::AfterConstruction()
{
    // A second call does nothing; repeating the steps would register another exception listener
    // and load the bars again.
    if (FConstructed)
        return;
    FConstructed = true;
    // Taken now because metaObject gives the derived class only while the object is complete. In
    // the base constructor or destructor it would name the base, and settings would land in
    // another section.
    FIniSection = QString::fromLatin1(metaObject()->className());
    // Closing is decided before the bar layout hears of it (it saves on a close request).
    removeEventFilter(this);
    // Qt asks the filter installed last first, so taking this one off and putting it back moves it
    // ahead of filters added since construction.
    installEventFilter(this);
    createSteps();
    FormCreate();
}

void TBaseMainForm::createSteps()
{
    TMyIniFile *ini = AppIniFile();
    // Steps are caught one by one: a failing setting is logged and the remaining ones still run.
    const auto step = [](const std::function<void()> &f) {
        try {
            f();
        } catch (const std::exception &e) {
            qWarning("main window: %s", e.what());
        }
    };
    step([this] { SetApplicationHint(FWindowHint); });
    step([this, ini] {
        const int v = ini->ReadInteger(IniSection(), QStringLiteral("MainColor"), FMainColor);
        // A stored value that is not a usable colour leaves the present one in place.
        SetMainColor(validColor(v) ? TColor(v) : FMainColor);
    });
    step([this] {
        kw::widgets::setMainForm(this);
        CheckWinButtons(tbWinButtons);
    });
    // Sending to everyone by hand is offered only while updates are not generated automatically.
    step([this, ini] { Action(QStringLiteral("ActionExportPacketToAll"))->setVisible(!ini->AutoGenerateUpdates()); });
    step([this, ini] {
        QAction *sync = Action(QStringLiteral("ActionSyncTrade1"));
        // The subscriber type decides whether the command is seen at all; to be enabled it also
        // needs an integration command number above 0. With 0 it is visible but grey.
        const bool visible = AppSubscriberType == stRTL || AppSubscriberType == stWHS;
        sync->setVisible(visible);
        sync->setEnabled(visible && ini->FullIntegrationCommand() > 0);
    });
    // The returned handle is kept because the destructor has to unregister the listener, whose
    // lambda holds a pointer to this window.
    FExceptionListener = AddExceptionListener([this](const TExceptionInfo &) { ApplicationEvents1Exception(); });
}

// Sets administrator and backup commands for the current user. It runs at creation and after every
// connection, so it writes both the allowed and the forbidden state instead of only hiding.
void TBaseMainForm::applyRights()
{
    const TFBUserProgram &u = FBUserProgram();
    const bool admin = IsAdministrator(u);
    for (const QString &name : adminActions())
        if (QAction *a = Action(name)) {
            // HasHandler is part of the test so that an administrator does not get an enabled
            // command with nothing behind it.
            a->setEnabled(admin && HasHandler(a));
            a->setVisible(admin);
        }
    // Backup has its own right, so a backup operator can be given it without the administrator
    // commands.
    if (QAction *reserv = Action(QStringLiteral("ActionReserv"))) {
        const bool may = MayUseBackup(u);
        reserv->setEnabled(may);
        reserv->setVisible(may);
    }
    // The submenu has its own entry, which would otherwise stay behind with its commands hidden.
    miSQLLogOptions->menuAction()->setVisible(admin);
}

void TBaseMainForm::FormCreate()
{
    // The bare title is kept because CheckControls composes the full one from it each time;
    // starting from the current title would pile up user and database names.
    FCaption = windowTitle();
    TMyIniFile *ini = AppIniFile();
    try {
        // Administrators are users of level 0 and 1.
        applyRights();
        QAction *noTranslate = Action(QStringLiteral("ActionNoTranslateOfSQLErrors"));
        // The action's present state is the default, so a missing or unreadable setting changes
        // nothing.
        noTranslate->setChecked(
            readSwitch(ini, IniSection(), QStringLiteral("NoTranslaterOfSQLErrors"), noTranslate->isChecked()));

        // Without a connection the selective mode cannot be asked and counts as off, which leaves
        // mail dispatch enabled. In selective mode the local setting decides.
        const bool selectively = DM && DM->DB->connected() ? DM->DispatchMailSelectively() : false;
        Action(QStringLiteral("ActionDispatchMail"))->setEnabled(!selectively || ini->CanDispatchMail());

        TWaitCursor wait;
        if (TActionBarLayout *layout = ActionManager()) {
            const QString name = LayoutFileName();
            layout->SetFileName(name);
            // Thrown to reach the catch below, which shows the text as a hint; start-up goes on
            // with the bars as built.
            if (!layout->LoadFromFile())
                throw kw::Exception(QStringLiteral("Файл настроек панели «%1» не прочитан: панель осталась такой, "
                                                   "какой задана в программе.")
                                        .arg(name));
            layout->SetFileName(name);
        }
    } catch (const std::exception &e) {
        // kw::Exception carries its text as message(); for any other type what() is read in the
        // local 8-bit encoding.
        const auto *k = dynamic_cast<const kw::Exception *>(&e);
        CreateHintI(k ? k->message() : QString::fromLocal8Bit(e.what()), QStringLiteral("Загрузка меню и кнопок!"));
    }
    // A separate block, so a bar layout that fails to load does not cost the user the menu. The
    // loader may be unset, in which case there is nothing to load.
    if (TFrameOperations::LoadUserMenu) {
        try {
            TFrameOperations::LoadUserMenu(MainMenu, BarKW->menuAction(), 1);
        } catch (const std::exception &e) {
            const auto *k = dynamic_cast<const kw::Exception *>(&e);
            CreateHint(k ? k->message() : QString::fromLocal8Bit(e.what()),
                       QStringLiteral("Ошибка при загрузке пользовательского меню"), 0, mtError);
        }
    }
    CheckControls();
}

// ---------------------------------------------------------------------------
// Caption, user and the backup operator's view

void TBaseMainForm::applyBackupOperatorView(bool On)
{
    // In upper case because the names are compared after toUpper.
    static const QStringList kept = {QStringLiteral("BARKW"), QStringLiteral("NMDI"), QStringLiteral("BARHELP")};
    for (QAction *item : MainMenu->actions()) {
        if (!item->menu())
            continue;
        // With On false each top-level menu is shown again. Entries without a menu are not
        // touched.
        item->setVisible(!On || kept.contains(item->menu()->objectName().toUpper()));
    }
    // These entries are only hidden here. Bringing them back is the work of applyRights, which
    // event() therefore runs before CheckControls.
    if (On) {
        miSQLLogOptions->menuAction()->setVisible(false);
        NNoTranslateErrors->setVisible(false);
        Action(QStringLiteral("ActionAdmin"))->setVisible(false);
    }
    TActionBarLayout *layout = ActionManager();
    const QStringList keep = {QStringLiteral("ActionExit"), QStringLiteral("ActionReserv")};
    for (QToolBar *bar : findChildren<QToolBar *>()) {
        if (bar->objectName() != QLatin1String("BtnToolbar"))
            continue;
        const QString key = bar->objectName();
        if (On) {
            // Saved only the first time: CheckControls repeats at each showing, and a second save
            // would store the list already cut down.
            if (!FSavedBarItems.contains(key))
                FSavedBarItems.insert(key, TActionBarLayout::BarItems(bar));
            QStringList items;
            // Filtering the present items keeps their order and adds nothing that the user had
            // removed from the bar.
            for (const QString &i : TActionBarLayout::BarItems(bar))
                if (keep.contains(i))
                    items << i;
            if (layout) {
                layout->SetBarItems(bar, items);
            } else {
                // bar->actions() returns its own list, so removing actions does not disturb the
                // loop.
                for (QAction *a : bar->actions())
                    if (!keep.contains(a->objectName()))
                        bar->removeAction(a);
            }
        } else if (FSavedBarItems.contains(key) && layout) {
            // take also drops the saved copy, so the next switch to the operator's view saves the
            // bar afresh.
            layout->SetBarItems(bar, FSavedBarItems.take(key));
        }
    }
}

// Brings title, user name, tray tip and menus in line with the current login. It runs at creation,
// at each showing and after each connection, so repeating it must give the same result.
void TBaseMainForm::CheckControls()
{
    const TFBUserProgram &u = FBUserProgram();
    // Before a login there is no user to show, and title and menus stay as they are.
    if (!u.Logged)
        return;
    if (u.BackUpOperator) {
        setWindowTitle(QStringLiteral("%1 - <%2>").arg(FCaption, QStringLiteral("Архив")));
        applyBackupOperatorView(true);
    } else {
        applyBackupOperatorView(false);
        QString identity;
        // The identity is read through the data module and may fail; the title then has an empty
        // name rather than the window failing to show.
        try {
            if (DM && DM->DB->connected())
                identity = DM->MyStringIdentity();
        } catch (const std::exception &e) {
            qWarning("main window: %s", e.what());
        }
        const QString server = u.ServerName.isEmpty() ? QString() : u.ServerName + QLatin1Char(':');
        // Caption "Kavit", identity "A", server "srv" and database "shop" give "Kavit - <A> База
        // :srv:shop:". Without a server the part before the database name is empty, colon
        // included.
        setWindowTitle(QStringLiteral("%1 - <%2> База :%3%4:").arg(FCaption, identity, server, u.DatabaseName));
    }
    // The localised name is preferred; the login name stands in when it is empty.
    const QString name = u.UserNameLoc.isEmpty() ? u.UserName : u.UserNameLoc;
    LabelUserName->setText(QLatin1Char(' ') + name + QLatin1Char(' '));
    TrayIcon->setToolTip(windowTitle());
}

// ---------------------------------------------------------------------------
// Events

bool TBaseMainForm::event(QEvent *e)
{
    // Before AfterConstruction the rights are left alone, since FormCreate applies them itself.
    if (e->type() == TDBConnectedEvent::eventType()) {
        // After every connection: the rights of the user now logged in, the caption.
        if (FConstructed)
            applyRights();
        CheckControls();
        return true;
    }
    if (e->type() == QEvent::StatusTip) {
        // Handled here because QMainWindow would show the tip as a temporary status bar message,
        // which covers PanelStatus.
        SetApplicationHint(static_cast<QStatusTipEvent *>(e)->tip());
        return true;
    }
    return QMainWindow::event(e);
}

bool TBaseMainForm::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == this && e->type() == QEvent::Close) {
        // A refusal marks the event ignored and returns true, which stops it: later filters do not
        // see it and the window stays open.
        if (!FormCloseQuery()) {
            e->ignore();
            return true;
        }
        // Tells the destructor that the layout has had its close request. Returning false passes
        // the event on to the filters behind this one and to the window itself.
        FCloseAccepted = true;
        return false;
    }
    // MdiArea is tested because this filter can be called while the window is still being put
    // together or taken apart.
    if (MdiArea && watched == MdiArea->viewport() && e->type() == QEvent::MouseButtonDblClick) {
        ActionColorExecute();
        return true;
    }
    if (subWindowOf(qobject_cast<QWidget *>(watched))) {
        switch (e->type()) {
        case QEvent::WindowStateChange:
        case QEvent::Hide:
        case QEvent::Show:
            ApplicationEvents1Idle();
            break;
        case QEvent::Destroy:
        case QEvent::DeferredDelete:
            // Queued because the child is still in the area's list while it is being destroyed;
            // the check has to wait until it is gone.
            QMetaObject::invokeMethod(this, &TBaseMainForm::ApplicationEvents1Idle, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

void TBaseMainForm::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    CheckControls();
}

void TBaseMainForm::watchSubWindows()
{
    for (QMdiSubWindow *w : MdiArea->subWindowList())
        if (!w->property("kwWatched").toBool()) {
            // The mark stops a second pass from connecting destroyed again, since this runs at
            // every activation.
            w->setProperty("kwWatched", true);
            w->installEventFilter(this);
            connect(w, &QObject::destroyed, this, &TBaseMainForm::ApplicationEvents1Idle, Qt::QueuedConnection);
        }
}

// ---------------------------------------------------------------------------
// Hints and idle

void TBaseMainForm::SetApplicationHint(const QString &Hint)
{
    FApplicationHint = Hint;
    // The window's own hint takes the path that appends today's date; other hints are shown as
    // they come.
    if (Hint == FWindowHint)
        MenuHint();
    else
        ApplicationEvents1Hint();
}

void TBaseMainForm::MenuHint()
{
    QString t = FApplicationHint;
    if (t == FWindowHint)
        t += todayText();
    PanelHint->setText(t);
}

void TBaseMainForm::ApplicationEvents1Hint()
{
    // An empty hint, as when the mouse leaves a menu entry, shows the date instead of a blank
    // panel.
    QString t = FApplicationHint.isEmpty() ? todayText() : FApplicationHint;
    // The panel has one line, so line breaks become spaces.
    t.replace(QLatin1String("\r\n"), QStringLiteral(" "));
    PanelHint->setText(t);
}

void TBaseMainForm::ApplicationEvents1Idle()
{
    // With the option off the toolbar's visibility is left alone, so a user's own choice stands.
    if (!AppIniFile()->ToolbarAutoHide())
        return;
    const QList<QMdiSubWindow *> children = MdiArea->subWindowList(QMdiArea::CreationOrder);
    // The child created first decides: the toolbar is hidden while that one is maximised and shown
    // otherwise. value(0) gives null for an empty list, which also shows the toolbar.
    QMdiSubWindow *first = children.value(0);
    BtnToolbar->setVisible(!first || !first->isMaximized());
}

void TBaseMainForm::ApplicationEvents1Exception()
{
    const TAppParamStr params(StartUpArguments());
    // Applies only to an interactive run started with the no-tray parameter. The pair of calls
    // puts the window away and brings it back raised and active.
    if (!params.Auto() && params.NoSysTray()) {
        HideToTray();
        ShowFromTray();
    }
}

// ---------------------------------------------------------------------------
// Tray and closing

void TBaseMainForm::SetTrayActive(bool Active)
{
    FTrayActive = Active;
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    // Where the desktop has no tray the icon stays hidden and the window is minimised instead, so
    // it can still be reached.
    TrayIcon->setVisible(Active && available);
    if (Active && !available)
        minimise();
}

void TBaseMainForm::minimise()
{
    // Shown first: the first showing restores the saved placement.
    if (!isVisible())
        show();
    // Adds the minimised bit to the others, so a maximised window comes back maximised.
    setWindowState(windowState() | Qt::WindowMinimized);
}

void TBaseMainForm::HideToTray()
{
    // Hiding is allowed only while the icon is visible, because the icon is then the way back.
    if (TrayIcon->isVisible())
        hide();
    else
        minimise();
}

void TBaseMainForm::ShowFromTray()
{
    // Clears just the minimised bit, since show alone would leave the window minimised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TBaseMainForm::WMQueryEndSession()
{
    // Only a flag is set; FormCloseQuery reads it when the session's close request arrives.
    FSessionEnding = true;
}

bool TBaseMainForm::FormCloseQuery()
{
    const TAppParamStr params(StartUpArguments());
    // The order of the terms matters: ConfirmExit asks the user and closes the child windows, so
    // it comes last and is reached only when nothing else already allows the close and the run is
    // not automatic.
    const bool may = FSessionEnding || FTerminating || ProgramEndRequested() || QCoreApplication::closingDown() ||
                     params.HasExit() ||
                     (!params.Auto() && ConfirmExit());
    // An automatic run has nobody to ask, so a plain close request puts the window away and the
    // work goes on.
    if (!may && params.Auto())
        HideToTray();
    return may;
}

bool TBaseMainForm::ConfirmExit()
{
    if (GetConfirm(QStringLiteral("  Вы хотите закончить работу с программой?")) != mrOk)
        return false;
    // The list is fetched anew in each round because deleting a window and processing events can
    // change it.
    while (!MdiArea->subWindowList().isEmpty()) {
        delete MdiArea->subWindowList().first();
        QCoreApplication::processEvents();
    }
    try {
        // Stored on this path, after a confirmed exit; a forced end skips it. createSteps reads it
        // back, and a failed write does not hold up the exit.
        AppIniFile()->WriteInteger(IniSection(), QStringLiteral("MainColor"), FMainColor);
    } catch (const std::exception &e) {
        qWarning("main window: colour not written: %s", e.what());
    }
    return true;
}

// ---------------------------------------------------------------------------
// Windows

void TBaseMainForm::CloseAllForms()
{
    QList<QMdiSubWindow *> list = MdiArea->subWindowList(QMdiArea::CreationOrder);
    // From the newest window to the oldest. The windows are deleted directly, so they get no close
    // event in which to object.
    for (int i = int(list.size()) - 1; i >= 0; --i)
        delete list[i];
}

void TBaseMainForm::FindAllWindows(QMenu *Item)
{
    Item->clear();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // Leaves out this window, menus and MDI children; the children have their own list from
        // fillWindowList.
        if (w == this || !w->isWindow() || qobject_cast<QMenu *>(w) || subWindowOf(w))
            continue;
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop || type == Qt::SplashScreen)
            continue;
        // A window with neither title nor name could not be told apart in the menu.
        if (w->windowTitle().isEmpty() && w->objectName().isEmpty())
            continue;
        QString caption = w->windowTitle();
        if (!w->isVisible())
            caption += QStringLiteral(" -- Invisible");
        // Other windows' captions are plain text: no hot keys.
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction *item = Item->addAction(caption);
        item->setStatusTip(w->objectName());
        // The window may be deleted between building the menu and the click; the guarded pointer
        // is then null and the click does nothing.
        QPointer<QWidget> form(w);
        connect(item, &QAction::triggered, this, [form] {
            if (!form)
                return;
            form->show();
            form->raise();
            form->activateWindow();
        });
    }
    // An empty list greys the submenu out instead of opening nothing.
    Item->menuAction()->setEnabled(!Item->isEmpty());
}

void TBaseMainForm::fillWindowList()
{
    // Deleting an action also takes it out of the menu. The separator is in the list too, so
    // separators do not pile up from one opening to the next.
    for (QAction *a : FWindowListItems)
        delete a;
    FWindowListItems.clear();
    const QList<QMdiSubWindow *> list = MdiArea->subWindowList(QMdiArea::CreationOrder);
    if (list.isEmpty())
        return;
    FWindowListItems << NMDI->addSeparator();
    int n = 0;
    for (QMdiSubWindow *w : list) {
        QString caption = w->windowTitle();
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // The second window, "Prices", becomes "&2 Prices" with the hot key 2. The caption is
        // inserted last, so a "%1" inside it stays as text.
        QAction *item = NMDI->addAction(QStringLiteral("&%1 %2").arg(++n).arg(caption));
        item->setCheckable(true);
        item->setChecked(w == MdiArea->activeSubWindow());
        QPointer<QMdiSubWindow> target(w);
        connect(item, &QAction::triggered, this, [this, target] {
            if (target) {
                // A minimised window is restored first, so that choosing it makes its contents
                // visible and not only its title bar active.
                if (target->isMinimized())
                    target->showNormal();
                MdiArea->setActiveSubWindow(target);
            }
        });
        FWindowListItems << item;
    }
}

void TBaseMainForm::SetMainColor(TColor Value)
{
    FMainColor = Value;
    // TColor may name a system colour, which is resolved against the window's palette. FMainColor
    // keeps the unresolved value.
    MdiArea->setBackground(QBrush(TColorToQColor(Value, palette())));
    MdiArea->viewport()->update();
}

void TBaseMainForm::ActionColorExecute()
{
    QColorDialog dialog(TColorToQColor(FMainColor, palette()), this);
    dialog.setObjectName(QStringLiteral("ColorDialog1"));
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted)
        return;
    const QColor c = dialog.currentColor();
    // TColor holds red in the lowest byte: red 0x12, green 0x34 and blue 0x56 give 0x563412. The
    // top byte stays 0, so validColor accepts the value at the next start.
    SetMainColor(TColor(c.red() | (c.green() << 8) | (c.blue() << 16)));
}

// ---------------------------------------------------------------------------
// About, calculator, system information

QDialog *TBaseMainForm::CreateAboutForm(QWidget *)
{
    // A concrete main window has to supply its own form. The exception leaves ShowAboutWindow
    // before the scope guard is set up, and FAboutForm stays null.
    throw kw::Exception(QStringLiteral("Окно «О программе» не задано для этого главного окна"));
}

void TBaseMainForm::ShowAboutWindow()
{
    {
        // The inner block ends the wait cursor before the dialog is shown, so the user does not
        // meet it there.
        TWaitCursor wait;
        if (!FAboutForm)
            FAboutForm = CreateAboutForm(nullptr);
    }
    // Freed after showing, also when showing fails.
    const auto free = qScopeGuard([this] {
        // The form may already have been deleted; the pointer is then null and the delete does
        // nothing.
        delete FAboutForm.data();
        FAboutForm = nullptr;
    });
    kw::widgets::execModal(FAboutForm);
}

// Starts a program and waits for its window. Returns 1 when the window is found, or when there is
// no X display but the process runs; 0 when nothing could be started; -1 when it started but ended
// or showed no window.
int TBaseMainForm::RunAndFindWindow(const QString &CommandLine, int ShowCmd, TProgramWindow &Found)
{
    Q_UNUSED(ShowCmd)  // the desktop decides how a started program's window appears
    Found = TProgramWindow();
    FLastAttempts = 0;
    CommandLineREC rec;
    SplitCommandLine(CommandLine, rec);
    // The replace in the test below changes this variable itself, so a path written with
    // backslashes is also started with forward slashes.
    QString program = rec.FileName;
    // The Windows calculator: the first desktop calculator installed.
    if (QFileInfo(program.replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName().compare(
            QLatin1String("calc.exe"), Qt::CaseInsensitive) == 0) {
        // The folder before calc.exe does not matter, only the file name. With none of the three
        // calculators installed the result is 0, as for a program that does not start.
        program.clear();
        for (const char *c : {"gnome-calculator", "galculator", "qalculate-gtk"})
            if (!QStandardPaths::findExecutable(QString::fromLatin1(c)).isEmpty()) {
                program = QString::fromLatin1(c);
                break;
            }
        if (program.isEmpty())
            return 0;
    }
    const qint64 pid = ShellStartProgram(program, rec.Params);
    if (pid <= 0)
        return 0;
    // Recorded before the search, so that even after -1 ShowCalculator knows the process and does
    // not start a second one.
    Found.Pid = pid;
    // Without X there are no windows to look for, so a living process has to serve as success.
    if (!kw::widgets::x11DisplayAvailable())
        return ProcessRunning(pid) ? 1 : -1;
    TWaitCursor wait;
    // A round is a series of looks about 50 ms apart, lasting FindWindowAttemptMs. The do-while
    // guarantees at least one look even when that is 0.
    for (int attempt = 0; attempt < 6; ++attempt) {
        FLastAttempts = attempt + 1;
        QElapsedTimer t;
        t.start();
        do {
            // Painting and timers go on during the wait, but clicks and keys are held back so that
            // the command cannot be started again from inside itself.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
            QThread::msleep(30);
            if (const quint64 w = kw::widgets::findVisibleWindowOfProcess(pid)) {
                Found.Window = w;
                return 1;
            }
        } while (t.elapsed() < FindWindowAttemptMs);
        // A process that has ended will not open a window, so the remaining rounds are dropped.
        if (!ProcessRunning(pid))
            break;
    }
    return -1;
}

void TBaseMainForm::ShowCalculator()
{
    TMyIniFile *ini = AppIniFile();
    for (;;) {
        // A reference to the member, so what RunAndFindWindow finds is remembered for the next
        // call.
        TProgramWindow &calc = FCalculatorWindowHandle;
        if (calc.Pid && ProcessRunning(calc.Pid)) {
            // The calculator started before still runs: no second one.
            if (!kw::widgets::x11DisplayAvailable())
                return;
            // The remembered window may have been closed and replaced by another of the same
            // process, so it is checked and searched for again.
            if (!calc.Window || !kw::widgets::x11WindowExists(calc.Window))
                calc.Window = kw::widgets::findVisibleWindowOfProcess(calc.Pid);
            if (!calc.Window) {
                kwMessage(QStringLiteral("Не нахожу главного окна калькулятора!"), QStringLiteral("!"));
                return;
            }
            kw::widgets::activateX11Window(calc.Window);
            return;
        }
        const int result = RunAndFindWindow(ini->CalcName(), 5, calc);
        // The program did not start: the user picks another file, it is saved as the new setting,
        // and the loop tries again. It ends with a start, a cancel or an empty name.
        if (result == 0) {
            TCalcFileNameForm form(this);
            form.FileEdit->setText(ini->CalcName());
            form.Filter = QStringLiteral("Программы (*.exe)|*.exe|Все файлы (*.*)|*.*");
            if (kw::widgets::execModal(&form) != QDialog::Accepted || form.FileName().isEmpty())
                return;
            ini->SetCalcName(form.FileName());
            continue;
        }
        if (result == -1)
            kwMessage(QStringLiteral("Не нахожу главного окна калькулятора!"), QStringLiteral("!"));
        return;
    }
}

void TBaseMainForm::ShowSystemInfo()
{
    TWaitCursor wait;
    auto *form = new TSystemInfoForm(nullptr);
    // The window is not modal and this method does not keep it, so it has to delete itself when
    // closed.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
}

// ---------------------------------------------------------------------------
// Help, web, update, login, SQL log

void TBaseMainForm::openUrl(const QString &Url)
{
    // ShellRun follows the ShellExecute convention, where results up to 32 mean failure.
    if (ShellRun(Url, QString()) <= 32)
        kwMessageWarning(QStringLiteral("Не удалось открыть «%1»: в системе нет программы, которая его открывает.")
                             .arg(Url));
}

void TBaseMainForm::openHelp()
{
    const QString name = ApplicationHelpFile();
    QString path;
    // An absolute name is taken as it is; a relative one is looked for in the program folder first
    // and then in the settings folder, so a copy beside the program wins.
    if (QFileInfo(name).isAbsolute()) {
        path = name;
    } else {
        for (const QString &folder : {ProgramFolder(), SettingsFolder()}) {
            const QString candidate = QDir(folder).filePath(name);
            if (QFileInfo::exists(candidate)) {
                path = candidate;
                break;
            }
        }
    }
    // isFile also refuses a folder that happens to have the configured name.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        kwMessageWarning(QStringLiteral("Файл справки «%1» не найден.").arg(name));
        return;
    }
    if (ShellRun(path, QString()) <= 32)
        kwMessageWarning(QStringLiteral("Файл справки «%1» не открывается: в системе нет программы для таких файлов.")
                             .arg(path));
}

void TBaseMainForm::reconnect()
{
    // The login routine forgets the current user before it shows its window; a
    // re-login that is cancelled or refused leaves the session as it was (the
    // user, the rights, the connection), which the window and the open
    // data windows still show.
    TFBUserProgram &u = FBUserProgram();
    // A full copy, because the login works on the shared record that u refers to.
    const TFBUserProgram before = u;
    const auto keepSession = [&] {
        // Restores only when the login left nobody logged in although somebody was before; a
        // successful change of user is kept.
        if (!u.Logged && before.Logged)
            u = before;
    };
    try {
        LoginToDatabase(false, false, QString(), QString(), QString(), QString(), QString(), false);
    } catch (...) {
        keepSession();
        // The new database was refused after the old one was disconnected:
        // the session's own database connects again.
        if (u.Logged && DM && !DM->DB->connected()) {
            // Caught here so that a failure to reopen is logged and the exception of the login
            // itself is the one passed on.
            try {
                DM->DB->open();
            } catch (const std::exception &e) {
                qWarning("re-login: the previous database did not connect again: %s", e.what());
            }
        }
        throw;
    }
    // Also needed without an exception, since a cancelled login can return normally.
    keepSession();
}

void TBaseMainForm::programUpdate()
{
    if (!TFrameOperations::UpdateProgramFromWeb) {
        ShowNotAvailable(QStringLiteral("ActionUpdate"));
        return;
    }
    // Frees the automation server before the program file is replaced.
    const std::function<void()> beforeUpdate = [] {
        if (DM)
            DM->BeforeUpdateExecProc();
    };
    // The copy of the program is kept in the shared folder; without one (or with
    // a relative one) it would land wherever the program was started.
    const QString shared = AppIniFile()->SharedDir().trimmed();
    // The text is trimmed first, so a setting made of blanks counts as missing.
    if (shared.isEmpty() || QDir::isRelativePath(shared)) {
        const QString why = shared.isEmpty()
                                ? QStringLiteral("не задан каталог общего доступа")
                                : QStringLiteral("каталог общего доступа «%1» задан не полным путём").arg(shared);
        kwMessageError(QStringLiteral("Программа не обновлена: %1, а копия программы для рабочих мест хранится в его "
                                      "папке «exe». Укажите каталог в окне «Установки».")
                           .arg(why));
        return;
    }
    // A shared folder "/srv/shared" gives "/srv/shared/exe/", with one separator whether or not
    // the setting ended in one.
    const QString archive = IncludeTrailingSeparator(shared) + QStringLiteral("exe/");
    // A true result ends the program. As in the tray menu, FTerminating comes before the queued
    // quit so that closing asks nothing; a false result leaves the program running.
    if (TFrameOperations::UpdateProgramFromWeb(ProgramUpdatesUrl(), beforeUpdate, archive)) {
        FTerminating = true;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

void TBaseMainForm::openSqlLog()
{
    const QString name = SQLLogFileName();
    if (name.isEmpty() || !QFileInfo::exists(name)) {
        // The command answers even when there is nothing to show yet.
        kwMessage(QStringLiteral("Журнал SQL ещё не записан: включите его командой «Включить лог», "
                                 "и он будет показан здесь."));
        return;
    }
    // The viewer is tested after the file, so a missing log gets its own explanation even where no
    // viewer is set.
    if (!TFrameOperations::ShowTextFile) {
        ShowNotAvailable(QStringLiteral("ActionLogOpen"));
        return;
    }
    TFrameOperations::ShowTextFile(name);
}
