#pragma once

// The common ancestor of the program's main windows: an MDI frame with the
// main menu (operations, reports, administrator, windows, help), the action
// tool bar "Кнопки", the status line (window buttons, hint line, keyboard
// layout, user name), the tray icon with its menu, the rights rule that hides
// administrator commands, the caption that names the database and the closing
// rules.
//
// Its actions are the rows of the command table (FrameCommandsUnit) that
// belong to the base window; a command of another part runs what that part
// registered, or says that the part is not built in. A concrete main window
// adds its own actions, menus and bar, then calls AfterConstruction() at the
// end of its constructor, which runs the creation steps and FormCreate.
//
// The window's own settings live in the program settings file in the section
// named after its class (MainColor, NoTranslaterOfSQLErrors); the layout of
// its bars in "buttons5531_.<program>.<user id>.ini" of the settings folder.

#include "platform/widgets/TColor.h"

#include <QDialog>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class QLabel;
class QMdiArea;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QToolBar;
class TActionBarLayout;
class TkwFormSaver;
class TkwKeyboardLayoutLabel;

// The maker's web site, support mailbox and folder of program updates:
// program settings, section "support", keys WebSite, SupportEmail, UpdatesUrl.
QString SupportWebSite();
QString SupportEmail();
QString ProgramUpdatesUrl();

// The process and window of a program the main window started.
struct TProgramWindow
{
    qint64 Pid = 0;      // 0: none started
    quint64 Window = 0;  // its first visible X11 window; 0 when unknown or without X11
};

class TBaseMainForm : public QMainWindow
{
    Q_OBJECT
public:
    explicit TBaseMainForm(QWidget *Owner = nullptr);
    ~TBaseMainForm() override;

    // --- Components ---------------------------------------------------------
    QMenuBar *MainMenu = nullptr;
    QMenu *NOperation = nullptr;  // "Операции"
    QMenu *NSync = nullptr;       // the synchronisation sub-menu of "Операции"
    QMenu *NReports = nullptr;    // "Отчеты"
    QMenu *BarKW = nullptr;       // "Администратор"
    QMenu *miSQLLogOptions = nullptr;
    QMenu *NMDI = nullptr;        // "&Окна"
    QMenu *N57 = nullptr;         // "Настройка"
    QMenu *NSDI = nullptr;        // "Диалоговые окна"
    QMenu *BarHelp = nullptr;     // "Помощь"
    QAction *NNoTranslateErrors = nullptr;
    QToolBar *BtnToolbar = nullptr;
    QMdiArea *MdiArea = nullptr;
    QWidget *PanelStatus = nullptr;
    QWidget *tbWinButtons = nullptr;
    QLabel *PanelHint = nullptr;
    QWidget *PanelENRUS = nullptr;
    TkwKeyboardLayoutLabel *labENGRUS = nullptr;
    QWidget *PanelUserName = nullptr;
    QLabel *LabelUserName = nullptr;
    QSystemTrayIcon *TrayIcon = nullptr;
    QMenu *PopupMenuIcon = nullptr;
    TkwFormSaver *FormSaver = nullptr;

    // The action of the command table with that name (nullptr for none).
    QAction *Action(const QString &Name) const;
    QList<QAction *> Actions() const;
    // Gives an action its handler: it becomes enabled and runs Handler.
    void SetActionHandler(const QString &Name, std::function<void()> Handler);
    // Whether the action has a handler (an action without one stays disabled).
    static bool HasHandler(const QAction *Action);

    // The caption the window had when it was created.
    const QString &DesignCaption() const { return FCaption; }
    // The section of the program settings that holds this window's state.
    QString IniSection() const;
    // The layout file of the bars for the logged-in user.
    static QString LayoutFileName();
    // The bar layout (the first one the window owns; nullptr without one).
    TActionBarLayout *ActionManager() const;

    // --- Operations ---------------------------------------------------------
    // The about window of the concrete main window; the base has none and raises.
    virtual QDialog *CreateAboutForm(QWidget *Owner);
    void ShowAboutWindow();
    QDialog *AboutForm() const { return FAboutForm; }
    void ShowCalculator();
    void ShowSystemInfo();
    void CloseAllForms();
    // Fills the menu with the windows that are neither this one nor MDI children.
    void FindAllWindows(QMenu *Item);
    void ActionColorExecute();
    void CheckControls();
    // Starts a program from a command line and looks for its first visible
    // window: 0 when it cannot be started, -1 when it started but no window
    // was found in six attempts, 1 when found (Found describes it; without an
    // X11 display a running process counts as found).
    int RunAndFindWindow(const QString &CommandLine, int ShowCmd, TProgramWindow &Found);
    const TProgramWindow &CalculatorWindow() const { return FCalculatorWindowHandle; }
    // How long one attempt waits for the window (ms) and how many were made last.
    static int FindWindowAttemptMs;
    int LastFindWindowAttempts() const { return FLastAttempts; }

    // The application hint (status tips); setting it runs the hint rules.
    QString ApplicationHint() const { return FApplicationHint; }
    void SetApplicationHint(const QString &Hint);
    void MenuHint();
    void ApplicationEvents1Hint();
    // The tool bar follows the MDI children when ToolbarAutoHide is on.
    void ApplicationEvents1Idle();
    void ApplicationEvents1Exception();

    // --- Tray and closing ---------------------------------------------------
    // Start-up makes the tray icon active (AUTO without EXIT and NOSYSTRAY);
    // without a tray on the desktop the window waits minimised.
    void SetTrayActive(bool Active);
    bool TrayActive() const { return FTrayActive; }
    void HideToTray();
    void ShowFromTray();
    // The session asks to end: the window may close without a question.
    void WMQueryEndSession();
    bool FormCloseQuery();
    bool ConfirmExit();

    // The colour of the MDI client area.
    TColor MainColor() const { return FMainColor; }
    void SetMainColor(TColor Value);

    // Administrator commands and the backup command (hidden unless allowed).
    static QStringList AdminActionNames();

protected:
    // Runs the creation steps and FormCreate; called once by the most derived
    // constructor when its components exist.
    void AfterConstruction();
    // Descendants call the base first.
    virtual void FormCreate();
    // Adds the action of a table row (with its handler when the base has one).
    QAction *AddTableAction(const QString &Name);
    // A menu item with its own caption that runs an action and follows its state.
    QAction *AddProxyItem(QMenu *Menu, QAction *Source, const QString &Caption, const QString &Hint = QString());

    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildComponents();
    void buildBaseActions();
    void buildMenus();
    void buildTrayMenu();
    void createSteps();
    void applyRights();
    void applyBackupOperatorView(bool On);
    void runAction(const QString &Name);
    void fillWindowList();
    void watchSubWindows();
    void openHelp();
    void openUrl(const QString &Url);
    void reconnect();
    void programUpdate();
    void openSqlLog();
    void minimise();

    QString FCaption;
    QString FIniSection;
    QString FWindowHint;
    QString FApplicationHint;
    QPointer<QDialog> FAboutForm;
    TProgramWindow FCalculatorWindowHandle;
    int FLastAttempts = 0;
    TColor FMainColor;
    bool FSessionEnding = false;
    bool FTerminating = false;
    bool FTrayActive = false;
    bool FCloseAccepted = false;
    bool FConstructed = false;
    int FExceptionListener = 0;
    QHash<QString, QAction *> FActions;
    QHash<QString, std::function<void()>> FHandlers;
    QHash<QString, QStringList> FSavedBarItems;
    QList<QAction *> FWindowListItems;
};
