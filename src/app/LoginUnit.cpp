/*
 * Logs a user in to the program's database, through a window or unattended. LoginToDatabase fills
 * the window's fields and starts a background test, which connects with the technical account,
 * checks the schema and reads the enabled rows of db_user. A poll timer on the GUI thread picks up
 * the end of that test, and the typed name and password are then compared with those rows in
 * memory. An accepted login is copied into the program's user record, its connection is tried once
 * more in the background, and the main database is reopened. Waits run in local event loops, so
 * the windows go on answering and clicks can arrive in the middle of a wait; the busy flag and the
 * shared pointers to the running work exist for that.
 */
#include "app/LoginUnit.h"

#include "app/DatabaseSchemaUnit.h"
#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwKeyboardLayoutLabel.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Query.h"
#include "platform/fb/SchemaScripts.h"
#include "platform/fb/Transaction.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTcpSocket>
#include <QVBoxLayout>
#include <memory>

// When set, it is called at the end of LoginToDatabase instead of closing and reopening DM's
// database there.
std::function<void()> TLoginHooks::ReconnectMainDatabase;
// When set, it gets the text of a schema refusal just before LoginToDatabase throws that refusal
// on to its caller.
std::function<void(const QString &)> TLoginHooks::SchemaRefused;

namespace {

// LoginToDatabase takes a copy of this at its start, while WaitForDatabaseServer reads it anew at
// each call.
bool g_unattended = false;
// Emptied at the start of LoginToDatabase. Filled when an unattended login fails and, in either
// mode, when the wait for the main database ends without an answer.
QString g_lastLoginError;

const QString kFormSection = QStringLiteral("TFBGetUserLocForm");
// The ini section whose values fill the list of databases; Button1Click adds newly used names to
// it.
const QString kDatabases = QStringLiteral("logdatabases");
const QString kHeader = QStringLiteral("Вход в систему");
const QString kDefaultClient = QStringLiteral("libfbclient.so.2");

const QStringList &readWords()
{
    // Parameters of a read-only, read committed transaction. With rec_version a row that somebody
    // else is changing is read in its last committed version, so the user list does not hang on
    // another program's open transaction.
    static const QStringList w = {QStringLiteral("read"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                                  QStringLiteral("read_committed")};
    return w;
}
const QStringList &writeWords()
{
    // As readWords, but for an update. With wait, an update that meets an uncommitted change of
    // the same row waits for the other transaction to end instead of failing at once, which is
    // bearable because it runs on a background thread.
    static const QStringList w = {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                                  QStringLiteral("read_committed")};
    return w;
}

// How long a test or a connection may take before the window says that the
// server does not answer (a live server on a busy machine answers well within it).
constexpr int kNoAnswerMs = 3000;

// The pre-check of the server's port failed (the whole message for the window).
class EServerCheckFailed : public kw::Exception
{
public:
    using kw::Exception::Exception;
};

// Whether a TCP connection to the server's port can be made (a bounded wait,
// made on the test's own thread); the window's message when it cannot.
QString checkServerPort(const QString &Server, int Port)
{
    QTcpSocket socket;
    socket.connectToHost(Server, quint16(Port));
    // waitForConnected blocks its thread for up to 1.5 s without an event loop, so this must not
    // be called on the GUI thread. An empty result means that the port accepted the connection.
    if (socket.waitForConnected(1500)) {
        socket.disconnectFromHost();
        return QString();
    }
    return QStringLiteral("Невозможно подключиться к указанному серверу: <%1>!\r\nОшибка: %2")
        .arg(Server, socket.errorString());
}

// "сервер базы данных 127.0.0.1/3050" for a server, "база данных <file>" for a
// file of the embedded engine.
QString serverSubject(const QString &Server)
{
    // Callers pass the whole database name when it has no server part, so a text that begins like
    // a path is taken for a file: "/data/a.fdb" becomes "база данных /data/a.fdb".
    const bool file = Server.startsWith(QLatin1Char('/')) || Server.startsWith(QLatin1Char('.')) ||
                      Server.startsWith(QLatin1Char('~'));
    return file ? QStringLiteral("база данных %1").arg(Server) : QStringLiteral("сервер базы данных %1").arg(Server);
}

// The same for a database name ("server/port:path" or a file).
QString waitedSubject(const QString &Name)
{
    // An empty server part means a file of the embedded engine; the whole name is then passed on,
    // and serverSubject words it as a database.
    const QString server = kw::fb::serverOfDatabaseName(Name);
    return serverSubject(server.isEmpty() ? Name : server);
}

// The subjects start in lower case so that they fit inside a sentence; this one makes them fit its
// beginning. The check keeps an empty text from being indexed.
QString capitalized(QString Text)
{
    if (!Text.isEmpty())
        Text[0] = Text[0].toUpper();
    return Text;
}

// Waits in a local event loop until Done() or, for a non-negative Milliseconds,
// that long; Tick runs at each turn with the time waited.
void waitLocally(const std::function<bool()> &Done, int Milliseconds,
                 const std::function<void(qint64)> &Tick = {})
{
    // Work that has already ended returns here without running the event loop, so no click or
    // timer gets in between.
    if (Done())
        return;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        // Tick comes before Done, so whatever Tick changes already counts in the check of the same
        // turn.
        if (Tick)
            Tick(clock.elapsed());
        // A negative limit leaves Done as the one way out. Both are looked at every 20 ms, so a
        // wait may overrun its limit by about that much.
        if (Done() || (Milliseconds >= 0 && clock.elapsed() >= Milliseconds))
            loop.quit();
    });
    timer.start();
    // User input is processed in here: a caller's window can be clicked, closed or given other
    // fields before this returns, so callers must read their members again afterwards.
    loop.exec();
}

QString errorText(const std::exception &e)
{
    // The program's own exceptions carry a QString; the text of other exceptions is read as UTF-8.
    if (auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// A splash screen stays above every other window: one would cover the window
// the user has to answer. Hidden while this lives, shown again afterwards.
class SplashesHidden
{
public:
    SplashesHidden()
    {
        // A splash that is already hidden is left out of the list, so the destructor does not
        // bring up one that was not on the screen.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->windowType() == Qt::SplashScreen && w->isVisible()) {
                w->hide();
                FHidden << w;
            }
    }
    ~SplashesHidden()
    {
        for (const QPointer<QWidget> &w : std::as_const(FHidden))
            if (w)
                w->show();
    }
    SplashesHidden(const SplashesHidden &) = delete;
    SplashesHidden &operator=(const SplashesHidden &) = delete;

private:
    // Guarded pointers: a splash deleted while the user answers the window turns to null, and the
    // destructor skips it.
    QList<QPointer<QWidget>> FHidden;
};

void centre(QWidget *w)
{
    // Uses the widget's present size, so it has to be called after the window got its final size.
    QScreen *s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    const QRect r = s->availableGeometry();
    w->move(r.center() - QPoint(w->width() / 2, w->height() / 2));
}

}  // namespace

// ---------------------------------------------------------------------------

TChangeUserPassWordForm::TChangeUserPassWordForm(QWidget *parent)
    : QDialog(parent)
{
    // The window does not compare the two fields: "Принять" accepts whatever they hold.
    // BtnChangePassClick compares them and opens a new window when they differ.
    setObjectName(QStringLiteral("ChangeUserPassWordForm"));
    setWindowTitle(QStringLiteral("Изменение пароля"));
    auto *lay = new QGridLayout(this);
    EditPassWord = new QLineEdit(this);
    EditPassWord->setObjectName(QStringLiteral("EditPassWord"));
    EditPassWord->setEchoMode(QLineEdit::Password);
    EditPassWord1 = new QLineEdit(this);
    EditPassWord1->setObjectName(QStringLiteral("EditPassWord1"));
    EditPassWord1->setEchoMode(QLineEdit::Password);
    lay->addWidget(new QLabel(QStringLiteral("Укажите новый пароль:"), this), 0, 0);
    lay->addWidget(EditPassWord, 0, 1);
    lay->addWidget(new QLabel(QStringLiteral("Введите пароль еще раз:"), this), 1, 0);
    lay->addWidget(EditPassWord1, 1, 1);
    BtnOk = new QPushButton(QStringLiteral("Принять"), this);
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отказ"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    lay->addLayout(buttons, 2, 0, 1, 2);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// ---------------------------------------------------------------------------

TFBGetUserLocForm::TFBGetUserLocForm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FBGetUserLocForm"));
    setWindowTitle(kHeader);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    auto *top = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    EditUserNameLOC = new QComboBox(this);
    EditUserNameLOC->setObjectName(QStringLiteral("EditUserNameLOC"));
    EditUserNameLOC->setEditable(true);
    EditUserNameLOC->setMaxVisibleItems(30);
    // Pressing Enter in the field does not add the typed name to the list, which stays the list of
    // users read from the database.
    EditUserNameLOC->setInsertPolicy(QComboBox::NoInsert);
    EditPassword = new QLineEdit(this);
    EditPassword->setObjectName(QStringLiteral("EditPassword"));
    EditPassword->setEchoMode(QLineEdit::Password);
    grid->addWidget(new QLabel(QStringLiteral("Укажите имя:"), this), 0, 0);
    grid->addWidget(EditUserNameLOC, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Пароль:"), this), 1, 0);
    grid->addWidget(EditPassword, 1, 1);
    grid->addWidget(new TkwKeyboardLayoutLabel(this), 1, 2);
    top->addLayout(grid);

    LabelServerState = new QLabel(this);
    LabelServerState->setObjectName(QStringLiteral("LabelServerState"));
    LabelServerState->setWordWrap(true);
    // Database names and error texts go into this line as they are; plain text keeps Qt from
    // reading a "<" in them as markup.
    LabelServerState->setTextFormat(Qt::PlainText);
    LabelServerState->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelServerState->setFrameShape(QFrame::StyledPanel);
    LabelServerState->setMargin(4);
    // Being hidden is also the line's "no state" mark: SetServerState, ServerState and FitSize go
    // by isHidden().
    LabelServerState->hide();
    top->addWidget(LabelServerState);

    auto *buttons = new QHBoxLayout;
    Button1 = new QPushButton(QStringLiteral("Принять"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Отменить"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    BtnAdvanced = new QPushButton(QStringLiteral("Доп-но >>"), this);
    BtnAdvanced->setObjectName(QStringLiteral("BtnAdvanced"));
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addStretch();
    buttons->addWidget(BtnAdvanced);
    top->addLayout(buttons);

    BevelAdvDelimiter = new QFrame(this);
    BevelAdvDelimiter->setObjectName(QStringLiteral("BevelAdvDelimiter"));
    BevelAdvDelimiter->setFrameShape(QFrame::HLine);
    top->addWidget(BevelAdvDelimiter);

    PanelAdvanced = new QWidget(this);
    auto *adv = new QGridLayout(PanelAdvanced);
    adv->setContentsMargins(0, 0, 0, 0);
    EditServerName = new QLineEdit(PanelAdvanced);
    EditServerName->setObjectName(QStringLiteral("EditServerName"));
    BtnChangePass = new QPushButton(QStringLiteral("Сменить\r\nпароль").replace(QLatin1Char('\r'), QString()),
                                    PanelAdvanced);
    BtnChangePass->setObjectName(QStringLiteral("BtnChangePass"));
    EditDatabaseName = new QComboBox(PanelAdvanced);
    EditDatabaseName->setObjectName(QStringLiteral("EditDatabaseName"));
    EditDatabaseName->setEditable(true);
    EditDatabaseName->setInsertPolicy(QComboBox::InsertAlphabetically);
    BitBtn1 = new QPushButton(QStringLiteral("..."), PanelAdvanced);
    EditClientDLL = new QLineEdit(PanelAdvanced);
    EditClientDLL->setObjectName(QStringLiteral("EditClientDLL"));
    BitBtn5 = new QPushButton(QStringLiteral("..."), PanelAdvanced);
    EditPort = new QLineEdit(PanelAdvanced);
    EditPort->setObjectName(QStringLiteral("EditPort"));
    // Lets through port numbers as well as service names made of letters, digits and underscores.
    // StartTest tells the two apart.
    EditPort->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9_]*")), EditPort));
    CheckNotPing = new QCheckBox(QStringLiteral("Отключить предварительную проверку"), PanelAdvanced);
    CheckNotPing->setObjectName(QStringLiteral("CheckNotPing"));
    CheckNotPing->setToolTip(QStringLiteral(
        "Предварительная проверка сервера может иногда мешать\r\nпри запуске программы, и ее можно отключить. В "
        "этом случае\r\nпроверка будет производиться непосредственно после нажатия\r\nкнопки \"принять\"."));
    BitBtn1->setFixedWidth(32);
    BitBtn5->setFixedWidth(32);
    adv->addWidget(new QLabel(QStringLiteral("Сервер:"), PanelAdvanced), 0, 0);
    adv->addWidget(EditServerName, 0, 1);
    adv->addWidget(BtnChangePass, 0, 2);
    adv->addWidget(new QLabel(QStringLiteral("База данных:"), PanelAdvanced), 1, 0);
    adv->addWidget(EditDatabaseName, 1, 1);
    adv->addWidget(BitBtn1, 1, 2);
    adv->addWidget(new QLabel(QStringLiteral("Клиентская \nбиблиотека:"), PanelAdvanced), 2, 0);
    adv->addWidget(EditClientDLL, 2, 1);
    adv->addWidget(BitBtn5, 2, 2);
    adv->addWidget(new QLabel(QStringLiteral("Порт/сервис:"), PanelAdvanced), 3, 0);
    adv->addWidget(EditPort, 3, 1);
    adv->addWidget(CheckNotPing, 4, 0, 1, 3);
    top->addWidget(PanelAdvanced);

    testDB = new kw::fb::Database(this);
    testDB->setObjectName(QStringLiteral("testDB"));
    testDB->setSqlDialect(3);
    testDB->setRestoreWait(-1);

    // EditServerNameChange restarts this timer at each edit, so a test begins 1.5 s after the last
    // keystroke and not at each letter. The timer repeats, and its handler stops it.
    ConnectTimer = new QTimer(this);
    ConnectTimer->setInterval(1500);
    ConnectTimer->setSingleShot(false);
    // Looks after the work the window waits for: its end, and how long it has waited.
    FTestPoll = new QTimer(this);
    // One poll serves both kinds of work. The end of FTest is handled here, while the end of FJob
    // is noticed by the loop in RunOnServer; for FJob the poll just shows the waiting.
    FTestPoll->setInterval(50);
    connect(FTestPoll, &QTimer::timeout, this, [this] {
        if (FTest && FTest->ended())
            FinishTest();
        else if (FTest || FJob)
            ShowWaiting(FTestClock.elapsed());
        // Read again here because FinishTest empties FTest and may close the window.
        if (!FTest && !FJob)
            FTestPoll->stop();
    });

    connect(Button1, &QPushButton::clicked, this, &TFBGetUserLocForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFBGetUserLocForm::Button2Click);
    connect(BtnAdvanced, &QPushButton::clicked, this, &TFBGetUserLocForm::BtnAdvancedClick);
    connect(BtnChangePass, &QPushButton::clicked, this, &TFBGetUserLocForm::BtnChangePassClick);
    connect(BitBtn1, &QPushButton::clicked, this, &TFBGetUserLocForm::BitBtn1Click);
    connect(BitBtn5, &QPushButton::clicked, this, &TFBGetUserLocForm::BitBtn5Click);
    // textEdited reports typing but not setText, so filling the line edits from code starts no
    // test. The combo box below uses editTextChanged, which also reports changes made by code;
    // that is why code that fills it blocks its signals.
    connect(EditServerName, &QLineEdit::textEdited, this, &TFBGetUserLocForm::EditServerNameChange);
    connect(EditPort, &QLineEdit::textEdited, this, &TFBGetUserLocForm::EditServerNameChange);
    connect(EditDatabaseName, &QComboBox::editTextChanged, this, &TFBGetUserLocForm::EditServerNameChange);
    connect(ConnectTimer, &QTimer::timeout, this, &TFBGetUserLocForm::ConnectTimerTimer);

    // Must come last: it reads the widgets created above and folds the advanced panel.
    FormCreate();
}

TFBGetUserLocForm::~TFBGetUserLocForm()
{
    // A destructor never throws: a connection the engine already dropped (or a
    // settings file that cannot be written) must not end the program here.
    try {
        FormDestroy();
    } catch (const std::exception &e) {
        qWarning("login: the window's settings were not saved: %s", e.what());
    }
    // Whatever still waits for the server is given up; its thread ends by itself.
    GiveUpTest();
    if (FJob)
        FJob->giveUp();
}

void TFBGetUserLocForm::FormCreate()
{
    TMyIniFile *ini = AppIniFile();
    CheckNotPing->setChecked(ini->ReadBool(kFormSection, QStringLiteral("notping"), false));
    const QStringList items = ini->ReadSectionValues(kDatabases);
    // Adding the first item to an empty combo box changes its text, which would otherwise start
    // ConnectTimer while the window is still being built.
    const QSignalBlocker block(EditDatabaseName);
    for (const QString &line : items) {
        // The lines look like "item0=/data/a.fdb", of which "/data/a.fdb" is kept. The first "="
        // is the separator, so a path may contain another one. A line without "=" is taken whole;
        // empty values and repeated names are skipped.
        const int eq = line.indexOf(QLatin1Char('='));
        const QString v = eq >= 0 ? line.mid(eq + 1) : line;
        if (!v.isEmpty() && EditDatabaseName->findText(v) < 0)
            EditDatabaseName->addItem(v);
    }
    EditDatabaseName->model()->sort(0);
    OnlyAdmins = false;
    adjustSize();
    // Measured while the advanced panel still counts towards the size; the call below folds it.
    FDesignedHeight = sizeHint().height();
    // The panel has not been hidden yet, so this first toggle folds it, sizes the window and
    // centres it.
    BtnAdvancedClick();
}

void TFBGetUserLocForm::FormDestroy()
{
    AppIniFile()->WriteBool(kFormSection, QStringLiteral("notping"), CheckNotPing->isChecked());
}

bool TFBGetUserLocForm::Expanded() const
{
    // isVisibleTo also answers correctly before the window itself is on the screen, when
    // isVisible() would give false.
    return PanelAdvanced->isVisibleTo(this);
}

void TFBGetUserLocForm::BtnAdvancedClick()
{
    // Goes by the panel's own hidden flag, not by its visibility, so the toggle works before the
    // window is shown.
    if (!PanelAdvanced->isHidden()) {
        PanelAdvanced->hide();
        BevelAdvDelimiter->hide();
        BtnAdvanced->setText(QStringLiteral("Доп-но >>"));
    } else {
        PanelAdvanced->show();
        BevelAdvDelimiter->show();
        BtnAdvanced->setText(QStringLiteral("<< Доп-но"));
    }
    // The window has a fixed size and does not follow its contents by itself, so whoever shows or
    // hides a part of it has to call this. Centring needs the new size and comes after it.
    FitSize();
    centre(this);
}

void TFBGetUserLocForm::FitSize()
{
    // The state line wraps at the width the fields give the window.
    const bool state = !LabelServerState->isHidden();
    // Taken out first so that a long text does not widen the window. activate() makes the layout
    // recalculate at once, as the size hint below is needed now and not at the next event.
    LabelServerState->hide();
    layout()->activate();
    const int width = sizeHint().width();
    if (state) {
        LabelServerState->show();
        layout()->activate();
    }
    // A wrapped label needs more height the narrower it is, so the height is asked for the width
    // just fixed.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    setFixedSize(width, height);
}

void TFBGetUserLocForm::LoginHint(const QString &Text)
{
    // A text that is still on the screen gets its display restarted, so tests failing again and
    // again with the same words do not pile up hints.
    if (TDesktopAlert *shown = FindHint(Text, kHeader))
        shown->RestartDisplay();
    else
        CreateHint(Text, kHeader);
}

// LastError is what an unattended LoginToDatabase hands on as the reason of the failure.
void TFBGetUserLocForm::Report(const QString &Text)
{
    // The first message names the cause; later ones follow from it.
    if (LastError.isEmpty())
        LastError = Text;
    LoginHint(Text);
}

void TFBGetUserLocForm::SetServerState(const QString &Text, bool Error)
{
    if (Text.isEmpty()) {
        // StartTest and GiveUpTest clear the state as a matter of course; with nothing shown the
        // window is not laid out again.
        if (LabelServerState->isHidden())
            return;
        LabelServerState->clear();
        LabelServerState->hide();
    } else {
        LabelServerState->setText(Text);
        LabelServerState->setStyleSheet(Error ? QStringLiteral("color: #a00000;") : QStringLiteral("color: #7a4500;"));
        // A line that is already visible keeps the window's size: while a test waits, its text is
        // set anew about every 50 ms.
        if (!LabelServerState->isHidden())
            return;
        LabelServerState->show();
    }
    FitSize();
}

QString TFBGetUserLocForm::ServerState() const
{
    return LabelServerState->isHidden() ? QString() : LabelServerState->text();
}

void TFBGetUserLocForm::ShowWaiting(qint64 WaitedMs)
{
    // The poll calls this from the start of the work; a server that answers within three seconds
    // leaves no trace in the window.
    if (WaitedMs < kNoAnswerMs)
        return;
    const QString subject = waitedSubject(TestedName());
    // "Сервер" and "база" differ in gender, so the pronouns and verbs of the sentence are chosen
    // together with the subject.
    const bool server = !kw::fb::serverOfDatabaseName(TestedName()).isEmpty();
    SetServerState(QStringLiteral("%1 не отвечает (ожидание %2 с). Окно ждёт %3 и продолжит само, как только %4; "
                                  "«Отменить» прекращает ожидание.")
                       .arg(capitalized(subject))
                       .arg(WaitedMs / 1000)
                       .arg(server ? QStringLiteral("его ответа") : QStringLiteral("её"))
                       .arg(server ? QStringLiteral("он ответит") : QStringLiteral("она откроется")),
                   false);
    // Nobody sees the window: the line says it where the run's caller reads.
    if (!FReportedWaiting && (Unattended || !isVisible())) {
        // Written once per wait. FinishTest looks at the same flag and reports the answer if the
        // waiting had been reported.
        FReportedWaiting = true;
        kw::widgets::reportUnattended(QStringLiteral("%1 не отвечает (%2): вход ждёт ответа")
                                          .arg(capitalized(subject), TestedName()));
    }
}

void TFBGetUserLocForm::CloseUserQuery()
{
    // Without the active flag LogOn compares no passwords with the list, and Button1Click runs a
    // test first.
    FUsers.clear();
    FQueryActive = false;
}

void TFBGetUserLocForm::FillTestSettings()
{
    // Builds the name out of its parts: server "srv", port "3051" and database "/data/a.fdb" give
    // "srv/3051:/data/a.fdb". With no server the port is ignored and the bare path is left, which
    // the embedded engine opens.
    const QString server = EditServerName->text().trimmed();
    const QString port = EditPort->text().trimmed();
    QString name = server;
    if (!port.isEmpty() && !server.isEmpty())
        name += QLatin1Char('/') + port;
    if (!server.isEmpty())
        name += QLatin1Char(':');
    name += EditDatabaseName->currentText().trimmed();
    // The connection is made with the technical account. The name and password typed by the user
    // are not sent to the server as its account; LogOn checks them against db_user.
    testDB->setUserName(TechnicalUserName());
    testDB->setPassword(TechnicalPassword());
    const QString client = UnquoteStr(EditClientDLL->text().trimmed());
    testDB->setLibraryName(client.isEmpty() ? kDefaultClient : client);
    testDB->setDatabaseName(name);
    testDB->setCharSet(QStringLiteral("UTF8"));
}

QString TFBGetUserLocForm::FieldsKey() const
{
    // Whatever decides the outcome of a test is in this key, so comparing it with FTestKey tells
    // whether the running test still answers for the fields. The user's name is left out: the test
    // does not depend on it.
    return QStringList{EditServerName->text().trimmed(), EditPort->text().trimmed(),
                       EditDatabaseName->currentText().trimmed(), EditClientDLL->text().trimmed(),
                       CheckNotPing->isChecked() ? QStringLiteral("1") : QStringLiteral("0")}
        .join(QLatin1Char('\n'));
}

QString TFBGetUserLocForm::TestedName() const
{
    // Taken from testDB and not from the fields, so messages go on naming the database being
    // waited for after the user has edited them.
    return testDB->databaseName();
}

void TFBGetUserLocForm::GiveUpTest()
{
    // Cleared even when no test is running, so a request left over from an earlier click cannot
    // close the window later.
    FRefusalEndsLogin = false;
    if (!FTest)
        return;
    // The member is emptied before the test is told to stop: the poll and WaitForTest take an
    // empty FTest for "no test under way".
    std::shared_ptr<kw::fb::BackgroundConnection> test = std::exchange(FTest, nullptr);
    FTestUsers.reset();
    test->giveUp();
    // A line is written just for a program that ends after the server has been silent for at least
    // three seconds; replacing a test or closing the window says nothing.
    if (kw::widgets::programEnding() && FTestClock.elapsed() >= kNoAnswerMs)
        kw::widgets::reportUnattended(QStringLiteral("Вход в систему прерван: программа завершается, а %1 так и не "
                                                     "ответил за %2 с")
                                          .arg(waitedSubject(TestedName()))
                                          .arg(FTestClock.elapsed() / 1000));
    FReportedWaiting = false;
    SetServerState(QString(), false);
}

void TFBGetUserLocForm::StartTest(bool RefusalEndsLogin)
{
    // Drops the current test and begins one for the present fields. It returns at once: the poll
    // timer calls FinishTest when the work has ended. RefusalEndsLogin makes a schema refusal
    // close the visible window.
    ConnectTimer->stop();
    GiveUpTest();
    // Has to follow GiveUpTest, which clears this flag.
    FRefusalEndsLogin = RefusalEndsLogin;
    // The earlier refusal and the earlier user list belong to the previous fields; a password must
    // not be checked against the users of another database.
    SchemaRefusal = nullptr;
    CloseUserQuery();
    SetServerState(QString(), false);
    const QString server = EditServerName->text().trimmed();
    const QString port = EditPort->text().trimmed();
    // The server's port is tried first (not for a service name, which only the client resolves).
    int checkPort = 0;
    // Which port is tried: an empty field gives 3050, the usual Firebird port; "3051" gives 3051;
    // a service name such as "gds_db" gives 0, which means no check. Without a server, or with the
    // check switched off, it stays 0 too.
    if (!CheckNotPing->isChecked() && !server.isEmpty()) {
        bool numeric = false;
        const int p = port.toInt(&numeric);
        if (port.isEmpty())
            checkPort = 3050;
        else if (numeric && p != 0)
            checkPort = p;
    }
    const QString database = EditDatabaseName->currentText().trimmed();
    // Neither a database to open nor a port to try: no test starts, and FTest stays empty. With
    // just a port to try, the test still runs but reads no users.
    if (database.isEmpty() && checkPort == 0) {
        FRefusalEndsLogin = false;
        return;
    }
    EditUserNameLOC->blockSignals(true);
    // clear() also empties the edit line, so the typed name is put back. The signals are blocked
    // so that nobody sees the empty moment.
    const QString typed = EditUserNameLOC->currentText();
    EditUserNameLOC->clear();
    EditUserNameLOC->setEditText(typed);
    EditUserNameLOC->blockSignals(false);
    FillTestSettings();
    const QString name = TestedName();
    // Read here on the GUI thread and handed to the work by value; the work itself touches neither
    // the window nor its fields.
    const int needed = ProgramSchemaVersion();
    // Owned jointly by the window and the work: when the test is given up, the thread may still be
    // adding rows, and its own reference keeps the list alive.
    auto users = std::make_shared<std::vector<UserRow>>();
    kw::fb::BackgroundConnection::Prepare prepare;
    if (checkPort != 0)
        prepare = [server, checkPort] {
            // An exception is how this step reports failure: it stops the test before the database
            // is opened and reaches FinishTest through test->error().
            const QString failure = checkServerPort(server, checkPort);
            if (!failure.isEmpty())
                throw EServerCheckFailed(failure);
        };
    kw::fb::BackgroundConnection::Work work;
    kw::fb::BackgroundConnection::Open open;
    if (!database.isEmpty()) {
        // What the database holds, read in one snapshot as it is opened; a file
        // of no byte is not opened at all.
        auto schema = std::make_shared<kw::fb::SchemaState>();
        open = [schema](kw::fb::Database &db) { *schema = kw::fb::openSchemaState(db); };
        work = [users, name, needed, schema](kw::fb::Database &db) {
            // A database with no schema to work with (nothing in it, not even a
            // byte of a file, an interrupted creation, somebody else's) or one
            // newer than the program is refused with the reason, not with the
            // error of a table it lacks.
            const kw::fb::SchemaState &state = *schema;
            if (!state.whole())
                throw NotWholeSchemaRefusal(name, state, needed);
            // An older schema passes: if the program needs version 12, a database of version 13 is
            // refused here, while 12 and 11 go on to the user list.
            if (state.version > needed)
                throw ESchemaMismatch(SchemaNewerText(name, state.version, needed), state.version, needed);
            kw::fb::Transaction tr(&db, readWords());
            kw::fb::Query q(&db, &tr);
            q.setStartTransaction(true);
            q.setSQL(QStringList{QStringLiteral("select * "), QStringLiteral("from db_user"),
                                 QStringLiteral("where isenabled =1"), QStringLiteral("order by name")});
            q.execQuery();
            // "select *" returns the columns in the table's own order, so they are looked up by
            // name.
            const int idCol = q.fieldIndex(QStringLiteral("ID")), nameCol = q.fieldIndex(QStringLiteral("NAME")),
                      passCol = q.fieldIndex(QStringLiteral("PASS")),
                      levelCol = q.fieldIndex(QStringLiteral("USER_LEVEL"));
            while (!q.eof()) {
                UserRow row;
                row.ID = q.asInt64(idCol);
                row.Name = q.asString(nameCol).trimmed();
                // A NULL password is kept as an empty string and goes to CheckUserPassword like
                // any other value.
                row.Pass = q.isNull(passCol) ? QString() : q.asString(passCol);
                row.UserLevel = int(q.asInt64(levelCol));
                // Written on the test's thread without a lock: FinishTest reads the list after the
                // test has reported its end.
                users->push_back(row);
                q.next();
            }
            q.close();
            tr.commit();
        };
    }
    // The list, the key and the clock are set before the work starts, so they describe this test
    // from its first poll on.
    FTestUsers = users;
    FTestKey = FieldsKey();
    FTestClock.start();
    FReportedWaiting = false;
    // Work and Open are empty when no database was named; then the port check in Prepare is all
    // there is to do.
    FTest = kw::fb::BackgroundConnection::start(*testDB, std::move(work), std::move(prepare), std::move(open));
    FTestPoll->start();
}

bool TFBGetUserLocForm::WaitForTest(int Milliseconds)
{
    // FTest becomes empty while the local loop runs, when the poll calls FinishTest or somebody
    // gives the test up.
    waitLocally([this] { return !FTest || kw::widgets::programEnding(); }, Milliseconds);
    // The program ends: nobody waits for the server any more.
    if (FTest && kw::widgets::programEnding())
        GiveUpTest();
    // True means that no test is under way any more, not that it succeeded; FQueryActive and
    // SchemaRefusal tell the outcome.
    return !FTest;
}

bool TFBGetUserLocForm::TestConnect()
{
    // A test of the same fields already under way is waited for, not started again.
    if (!FTest || FieldsKey() != FTestKey)
        StartTest();
    // Waits without a limit; closing the window gives the test up and thereby ends the wait.
    WaitForTest(-1);
    // True just when the user list was read. A test that checked nothing but the server's port
    // ends with false.
    return FQueryActive;
}

void TFBGetUserLocForm::FinishTest()
{
    // The members are emptied before anything else. Closing the window further down goes through
    // done() and GiveUpTest, which then find no test and leave the refusal's text in place.
    std::shared_ptr<kw::fb::BackgroundConnection> test = std::exchange(FTest, nullptr);
    std::shared_ptr<std::vector<UserRow>> users = std::exchange(FTestUsers, nullptr);
    const bool refusalEnds = std::exchange(FRefusalEndsLogin, false);
    if (FReportedWaiting)
        kw::widgets::reportUnattended(QStringLiteral("%1 ответил через %2 с")
                                          .arg(capitalized(waitedSubject(TestedName())))
                                          .arg(FTestClock.elapsed() / 1000));
    FReportedWaiting = false;
    SetServerState(QString(), false);
    const QString name = TestedName();
    if (const std::exception_ptr error = test->error()) {
        // Rethrown to be sorted by type; the two special cases have to stand before
        // std::exception, which would take them as well.
        try {
            std::rethrow_exception(error);
        } catch (const ESchemaMismatch &e) {
            // Kept as the exception itself so that LoginToDatabase can throw it on with its type.
            // It also looks here when the window was not visible and therefore could not be closed
            // below.
            SchemaRefusal = error;
            // The sentence stays in the window while its fields name that database.
            SetServerState(e.message(), true);
            Report(e.message());
            // Asked for by "Принять" or the window's start: the login ends with the
            // refusal (the caller shows it in a window that stays until it is read).
            if (refusalEnds && isVisible())
                done(QDialog::Rejected);
        } catch (const EServerCheckFailed &e) {
            // The message already names the server and the cause, so it is not wrapped in the
            // sentence about the database.
            Report(e.message());
        } catch (const std::exception &e) {
            Report(QStringLiteral("Невозможно подключиться к указанной базе данных: <%1>!\r\nОшибка: %2")
                       .arg(name, errorText(e)));
        }
        return;
    }
    // Only the server was checked: no database to read the users from.
    if (EditDatabaseName->currentText().trimmed().isEmpty() || !users)
        return;
    FUsers = std::move(*users);
    // The list is filled under the user's hands: the name being typed is kept, and adding the
    // items does not replace it with the first user.
    const QString typed = EditUserNameLOC->currentText();
    EditUserNameLOC->blockSignals(true);
    for (const UserRow &row : FUsers)
        EditUserNameLOC->addItem(row.Name, row.UserLevel);
    EditUserNameLOC->setEditText(typed);
    EditUserNameLOC->blockSignals(false);
    // Set after the rows are in place: from here on LogOn accepts the list.
    FQueryActive = true;
    // A bold server name is the sign that the database answered; EditServerNameChange takes it
    // back at the first edit.
    QFont f = EditServerName->font();
    f.setBold(true);
    EditServerName->setFont(f);
}

void TFBGetUserLocForm::RunOnServer(const kw::fb::BackgroundConnection::Work &Work)
{
    // Runs Work on a connection of its own and returns when it has ended, rethrowing its error.
    // The caller sees a plain blocking call, while the window goes on answering.
    FillTestSettings();
    std::shared_ptr<kw::fb::BackgroundConnection> job = kw::fb::BackgroundConnection::start(*testDB, Work);
    // The member lets done() give the job up; the local copy keeps it alive and, once the two
    // differ, tells the loop below to stop waiting.
    FJob = job;
    FTestClock.start();
    FReportedWaiting = false;
    FTestPoll->start();
    // The window's closing (done) or the end of the program gives the wait up.
    waitLocally([&] { return job->ended() || FJob != job || kw::widgets::programEnding(); }, -1);
    // Asked again after the loop: a job that finished just as the window was closed counts as
    // done.
    const bool ended = job->ended();
    if (FJob == job)
        FJob.reset();
    FReportedWaiting = false;
    SetServerState(QString(), false);
    if (!ended) {
        // Giving up does not tell whether the work still took effect on the server; the caller
        // just learns that no answer came.
        job->giveUp();
        throw kw::fb::FbError::noAnswer(kw::fb::serverOfDatabaseName(TestedName()), int(FTestClock.elapsed() / 1000));
    }
    if (const std::exception_ptr error = job->error())
        std::rethrow_exception(error);
}

void TFBGetUserLocForm::RehashPassword(qint64 ID, const QString &Password)
{
    // Hashed before the job starts, so the plain password does not travel to the other thread. The
    // id and the hash are captured by value because the thread may outlive this call when the wait
    // is given up.
    const QString hash = HashUserPassword(Password);
    RunOnServer([ID, hash](kw::fb::Database &db) {
        kw::fb::Transaction tr(&db, writeWords());
        tr.start();
        kw::fb::Query q(&db, &tr);
        q.setSQL(QStringLiteral("update db_user set pass = :pass where id = :id"));
        q.setParams({kw::Variant(hash), kw::Variant(ID)});
        q.execQuery();
        tr.commit();
    });
}

void TFBGetUserLocForm::done(int Result)
{
    // QDialog's accept and reject both end up here, so every ordinary way of closing the window
    // stops the waiting. Emptying FJob is what releases the loop in RunOnServer.
    GiveUpTest();
    if (FJob)
        std::exchange(FJob, nullptr)->giveUp();
    QDialog::done(Result);
}

void TFBGetUserLocForm::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    // The flag is used up by the first showing. The click is put off to the next turn of the event
    // loop, when the window is already up; by then it may have been closed again, hence the check.
    if (std::exchange(AcceptWhenShown, false))
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                Button1Click();
        });
}

bool TFBGetUserLocForm::LogOn()
{
    // Checks the typed name and password and on success sets BackUpOperator, User_DB_ID and
    // UserLevel. It does not start a test, so the user list must have been read before. An empty
    // name and a test still under way return false without a message.
    const QString name = EditUserNameLOC->currentText().trimmed();
    const QString password = EditPassword->text();
    if (name.isEmpty()) {
        EditUserNameLOC->setFocus();
        return false;
    }
    if (password.isEmpty()) {
        Report(QStringLiteral("Укажите пароль!"));
        EditPassword->setFocus();
        return false;
    }
    // The backup operator is no row of db_user, so this branch needs neither a database nor a
    // finished test. The id and level of -1 mark a login without a row; BtnChangePassClick relies
    // on the id.
    if (IsBackupOperatorName(name)) {
        if (password.compare(BackupOperatorPassword(), Qt::CaseInsensitive) != 0) {
            Report(QStringLiteral("Пароль указан неверно!"));
            return false;
        }
        BackUpOperator = true;
        User_DB_ID = -1;
        UserLevel = -1;
        return true;
    }
    // The list comes from the window's test (the callers wait for it); a test
    // still under way has not read it yet.
    if (!FQueryActive) {
        if (FTest)
            return false;
        Report(QStringLiteral("Не могу сверить данные с данными в таблице!\rCистема сообщает, что данные не "
                                 "открыты. Обратитесь в службу поддержки."));
        return false;
    }
    const UserRow *found = nullptr;
    // Names are compared without regard to case, and the first match in the list's order by name
    // is taken.
    for (const UserRow &row : FUsers) {
        if (row.Name.compare(name, Qt::CaseInsensitive) == 0) {
            found = &row;
            break;
        }
    }
    if (!found) {
        Report(QStringLiteral("Не найден пользователь с таким именем в данной системе или он отключен.\rПопробуйте "
                                 "выбрать его их списка пользователей"));
        return false;
    }
    // Level 1 and below passes, level 2 and above is refused. The backup operator has already
    // returned above.
    if (OnlyAdmins && found->UserLevel > 1) {
        Report(QStringLiteral("Здесь можно входить только пользователям с правами администраторов."));
        return false;
    }
    // Set by CheckUserPassword when the password matches but its stored form should be replaced.
    bool rehash = false;
    if (!CheckUserPassword(found->Pass, password, &rehash)) {
        Report(QStringLiteral("Пароль указан неверно!"));
        return false;
    }
    if (rehash) {
        // The password has already been found right, so a failed update is just logged and the
        // login goes on with the old form.
        try {
            RehashPassword(found->ID, password);
        } catch (const std::exception &e) {
            qWarning("login: the password of user %lld stays in its old form: %s", found->ID, e.what());
        }
    }
    BackUpOperator = false;
    User_DB_ID = int(found->ID);
    UserLevel = found->UserLevel;
    return true;
}

namespace {

// Holds the window's busy flag for the work of one click, whatever way it ends.
class BusyWhile
{
public:
    // Holds a reference and not a copy, so the flag must outlive this object. The flag is cleared
    // unconditionally at the end, so callers first return if it is already set.
    explicit BusyWhile(bool &flag) : flag_(flag) { flag_ = true; }
    ~BusyWhile() { flag_ = false; }
    BusyWhile(const BusyWhile &) = delete;
    BusyWhile &operator=(const BusyWhile &) = delete;

private:
    bool &flag_;
};

}  // namespace

void TFBGetUserLocForm::Button1Click()
{
    // The click does its own testing; a timer firing during the wait would replace the test being
    // waited for.
    ConnectTimer->stop();
    // A click while the last one waits for the server is that click again.
    if (FBusy)
        return;
    const BusyWhile busy(FBusy);
    // The operator's password is checked without the database, so no test is waited for.
    if (!IsBackupOperatorName(EditUserNameLOC->currentText()) && !FQueryActive) {
        // Waits while the window answers; a database refused for its schema ends the login.
        if (!FTest || FieldsKey() != FTestKey)
            StartTest(true);
        // A test begun by the timer was not asked to end the login; the click turns it into one
        // that does. FTest may be empty when there was nothing to test.
        FRefusalEndsLogin = FTest != nullptr;
        // Also false when the user closed the window during the wait.
        if (!TestConnect())
            return;
    }
    if (LogOn()) {
        CloseHints();
        const QString db = EditDatabaseName->currentText().trimmed();
        // A name not yet listed is remembered for the next start. The key is numbered by the
        // current count: with three entries in the list the new one is written as "item3".
        if (!db.isEmpty() && EditDatabaseName->findText(db) < 0) {
            const int n = EditDatabaseName->count();
            AppIniFile()->WriteString(kDatabases, QStringLiteral("item") + QString::number(n), db);
            EditDatabaseName->addItem(db);
        }
        done(QDialog::Accepted);
    } else {
        // After a refusal the name stays and the password has to be typed again.
        EditPassword->clear();
    }
}

void TFBGetUserLocForm::Button2Click()
{
    done(QDialog::Rejected);
}

void TFBGetUserLocForm::BtnChangePassClick()
{
    if (FBusy)
        return;
    const BusyWhile busy(FBusy);
    // The same list of users as for a login is needed, as the old password is checked first.
    if (!IsBackupOperatorName(EditUserNameLOC->currentText()) && !FQueryActive && !TestConnect())
        return;
    // Nobody changes a password without having given the present one correctly; LogOn also finds
    // the id of the row.
    if (!LogOn())
        return;
    if (User_DB_ID <= 0)
        return;  // the backup operator has no row to change
    for (;;) {
        // A new window at each pass, so after a mismatch both fields start empty.
        TChangeUserPassWordForm form(this);
        if (kw::widgets::execModal(&form) != QDialog::Accepted)
            return;
        if (form.EditPassWord->text() != form.EditPassWord1->text()) {
            Report(QStringLiteral("Пароли не совпадают!\rБудьте внимательны!"));
            continue;
        }
        const QString newPassword = form.EditPassWord->text();
        const QString hash = HashUserPassword(newPassword);
        // Copied into a local for the capture: the work runs on another thread and must not read
        // the window's members.
        const qint64 id = User_DB_ID;
        RunOnServer([id, hash](kw::fb::Database &db) {
            kw::fb::Transaction tr(&db, writeWords());
            tr.start();
            kw::fb::Query q(&db, &tr);
            q.setSQL(QStringLiteral("update db_user set pass = :pass where id = :id"));
            q.setParams({kw::Variant(hash), kw::Variant(id)});
            q.execQuery();
            tr.commit();
        });
        // The login goes on with the new password, so that the old one no
        // longer counts as the current user's.
        EditPassword->setText(newPassword);
        // Old hints go first, and the hint about the new password is created after them, so it is
        // not closed along with them.
        CloseHints();
        // The window ends just as after "Принять", and LoginToDatabase takes the account from the
        // fields, which by now hold the new password.
        done(QDialog::Accepted);
        LoginHint(QStringLiteral("Пароль сменен и произведен вход в базу данных. Не забудьте новый пароль!"));
        return;
    }
}

void TFBGetUserLocForm::BitBtn1Click()
{
    const QString f = QFileDialog::getOpenFileName(
        this, QString(), EditDatabaseName->currentText(),
        QStringLiteral("FireBird Files (*.fdb);;GDB Files (*.gdb);;InterBase Files (*.gdb *.fdb)"));
    // Empty when the dialog was cancelled. Setting the text raises editTextChanged, so the chosen
    // file is tested 1.5 s later.
    if (!f.isEmpty())
        EditDatabaseName->setEditText(f);
}

void TFBGetUserLocForm::BitBtn5Click()
{
    const QString f = QFileDialog::getOpenFileName(this, QString(), EditClientDLL->text(),
                                                   QStringLiteral("Libraries (*.so *.so.*);;ALL files (*)"));
    // Unlike the database field, this one is not connected to EditServerNameChange, so choosing a
    // library starts no test by itself.
    if (!f.isEmpty())
        EditClientDLL->setText(f);
}

void TFBGetUserLocForm::EditServerNameChange()
{
    QFont f = EditServerName->font();
    f.setBold(false);
    EditServerName->setFont(f);
    // start() on a running timer begins the interval anew, which puts the test off until the
    // typing pauses.
    ConnectTimer->start();
}

void TFBGetUserLocForm::ConnectTimerTimer()
{
    // With the preliminary check switched off nothing is started from here; the test is then left
    // to the button.
    ConnectTimer->stop();
    // The test runs while the window answers; its end fills the user list.
    if (!CheckNotPing->isChecked())
        StartTest();
}

void TFBGetUserLocForm::SaveLoginParams()
{
    // Writes what LoginToDatabase reads back as defaults at the next login; the password is not
    // among it.
    TMyIniFile *ini = AppIniFile();
    ini->WriteString(kFormSection, QStringLiteral("USERNAMELOC"), EditUserNameLOC->currentText().trimmed());
    ini->WriteString(kFormSection, QStringLiteral("LIBRARYNAME"), EditClientDLL->text());
    ini->WriteString(kFormSection, QStringLiteral("DATABASENAME"), EditDatabaseName->currentText().trimmed());
    ini->WriteString(kFormSection, QStringLiteral("SERVERNAME"), EditServerName->text().trimmed());
    ini->WriteString(kFormSection, QStringLiteral("PORT"), EditPort->text().trimmed());
}

// ---------------------------------------------------------------------------

TServerWaitForm::TServerWaitForm(const QString &Server, QWidget *parent)
    : QDialog(parent), FServer(Server)
{
    setObjectName(QStringLiteral("ServerWaitForm"));
    setWindowTitle(QStringLiteral("Подключение к базе данных"));
    // The window is opened with show() and not exec(), so modality is what keeps the program's
    // other windows from being used while the wait's event loop runs.
    setWindowModality(Qt::ApplicationModal);
    auto *lay = new QVBoxLayout(this);
    LabelText = new QLabel(this);
    LabelText->setObjectName(QStringLiteral("LabelText"));
    LabelText->setWordWrap(true);
    LabelText->setTextFormat(Qt::PlainText);
    LabelText->setMinimumWidth(420);
    lay->addWidget(LabelText);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BtnGiveUp = new QPushButton(QStringLiteral("Прекратить ожидание"), this);
    BtnGiveUp->setObjectName(QStringLiteral("BtnGiveUp"));
    buttons->addWidget(BtnGiveUp);
    lay->addLayout(buttons);
    connect(BtnGiveUp, &QPushButton::clicked, this, &QDialog::reject);
    // The window appears when the wait reaches this limit, so its first text says 3 s.
    ShowWaited(kNoAnswerMs);
}

void TServerWaitForm::ShowWaited(qint64 WaitedMs)
{
    LabelText->setText(QStringLiteral("%1 не отвечает (ожидание %2 с).\n\nПрограмма ждёт ответа и продолжит сама, "
                                      "как только он ответит. «Прекратить ожидание» отменяет подключение.")
                           .arg(capitalized(serverSubject(FServer)))
                           .arg(WaitedMs / 1000));
}

// Waits until Ended() or until the user or the end of the program stops it. False means no answer:
// the attempt itself is still running, and the caller has to give it up.
bool WaitForDatabaseServer(const QString &Server, const std::function<bool()> &Ended)
{
    // Either setting is enough to suppress the window; the wait then lasts until the server
    // answers or the program is asked to end.
    const bool unattended = g_unattended || kw::widgets::unattended();
    const QString subject = capitalized(serverSubject(Server));
    // Declared before the window and so destroyed after it: the splash screens come back once the
    // window is gone.
    std::unique_ptr<SplashesHidden> splashes;
    std::unique_ptr<TServerWaitForm> window;
    bool reported = false, givenUp = false;
    QElapsedTimer clock;
    clock.start();
    // The callback runs every 20 ms. For the first three seconds it does nothing; after that it
    // writes one line and, if somebody is there to see it, opens the window and keeps its seconds
    // current.
    waitLocally([&] { return givenUp || Ended() || kw::widgets::programEnding(); }, -1, [&](qint64 waited) {
        if (waited < kNoAnswerMs)
            return;
        if (!reported) {
            reported = true;
            kw::widgets::reportUnattended(QStringLiteral("%1 не отвечает: программа ждёт его ответа").arg(subject));
        }
        if (unattended)
            return;
        if (!window) {
            splashes = std::make_unique<SplashesHidden>();
            window = std::make_unique<TServerWaitForm>(Server);
            // "Прекратить ожидание" and closing the window both arrive as a rejection, and the
            // next turn of the loop sees the flag.
            QObject::connect(window.get(), &QDialog::rejected, [&givenUp] { givenUp = true; });
            window->show();
            centre(window.get());
        }
        window->ShowWaited(waited);
    });
    // Asked once more, so an answer that arrived together with the giving up still counts.
    const bool ended = Ended();
    // The closing line is written just when the waiting itself was reported, so a quick connection
    // prints nothing.
    if (reported)
        kw::widgets::reportUnattended(ended ? QStringLiteral("%1 ответил через %2 с").arg(subject).arg(clock.elapsed() / 1000)
                                            : QStringLiteral("%1 не ответил за %2 с: ожидание прекращено")
                                                  .arg(subject)
                                                  .arg(clock.elapsed() / 1000));
    return ended;
}

void SetUnattendedLogin(bool On)
{
    // Has to be set before LoginToDatabase is called, which reads it once at its start.
    g_unattended = On;
}

bool UnattendedLogin()
{
    return g_unattended;
}

QString LastLoginError()
{
    return g_lastLoginError;
}

// Returns whether somebody is logged in; false covers a cancelled window and, for an unattended
// run, a failure described by LastLoginError. A refused schema and a main database that fails to
// open for a reason other than silence leave as exceptions.
bool LoginToDatabase(bool OnlyAdmins, bool NonStop, const QString &UserName, const QString &Password,
                     const QString &Database, const QString &Server, const QString &Port, bool NoSave)
{
    Q_UNUSED(NonStop);
    g_lastLoginError.clear();
    // Every connection the login makes on this thread (the schema check's, the
    // main database's) waits for its server while the program's windows answer.
    const kw::fb::AttachWaitScope attachWait(&WaitForDatabaseServer);
    // Nobody answers a window in an unattended run: a refused login ends here.
    const bool unattended = g_unattended;
    TFBUserProgram &u = FBUserProgram();
    const auto sameOrEmpty = [](const QString &arg, const QString &current) {
        return arg.isEmpty() || arg == current;
    };
    // The same account again, with nothing else differing: an empty database, server or port
    // argument counts as "unchanged". The window and its test are skipped, but the main database
    // is still reconnected below.
    const bool shortcut = u.Logged && !UserName.isEmpty() && UserName == u.UserNameLoc && Password == u.PasswordLoc &&
                          sameOrEmpty(Database, u.DatabaseName) && sameOrEmpty(Server, u.ServerName) &&
                          sameOrEmpty(Port, u.Port);
    if (!shortcut) {
        auto form = std::make_unique<TFBGetUserLocForm>();
        // With no usable active window the program may be minimized as a whole, so its windows are
        // brought back before the login window opens.
        if (QWidget *main = QApplication::activeWindow(); !main || main->isMinimized() || !main->isVisible()) {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w->isMinimized())
                    w->showNormal();
            }
        }
        form->raise();
        form->OnlyAdmins = OnlyAdmins;
        TMyIniFile *ini = AppIniFile();
        if (!UserName.isEmpty()) {
            form->EditUserNameLOC->setEditText(UserName);
            form->EditPassword->setText(Password);
            form->EditPassword->setFocus();
        } else {
            form->EditUserNameLOC->setEditText(ini->ReadString(kFormSection, QStringLiteral("USERNAMELOC"), QString()));
            form->EditPassword->clear();
            form->EditUserNameLOC->setFocus();
            if (form->EditUserNameLOC->lineEdit())
                form->EditUserNameLOC->lineEdit()->end(false);
        }
        {
            // Setting the database text would otherwise start ConnectTimer, whose test would
            // replace the one started below.
            const QSignalBlocker b1(form->EditDatabaseName), b2(form->EditServerName), b3(form->EditPort);
            form->EditClientDLL->setText(ini->ReadString(kFormSection, QStringLiteral("LIBRARYNAME"), kDefaultClient));
            form->EditDatabaseName->setEditText(
                !Database.isEmpty() ? Database : ini->ReadString(kFormSection, QStringLiteral("DATABASENAME"), QString()));
            // The program's own database is local (embedded engine), so no server is the default.
            form->EditServerName->setText(
                !Server.isEmpty() ? Server : ini->ReadString(kFormSection, QStringLiteral("SERVERNAME"), QString()));
            form->EditPort->setText(!Port.isEmpty() ? Port
                                                    : ini->ReadString(kFormSection, QStringLiteral("PORT"), QString()));
        }
        u.ResetLogin();
        // Lets ShowWaiting report on standard error instead of counting on a window nobody sees.
        form->Unattended = unattended;
        if (!form->CheckNotPing->isChecked())
            form->StartTest(true);
        // A test that ends soon leaves the window as it was: a given user logs in
        // without it, and otherwise it opens with the list filled. One that does
        // not end by then goes on in the window, which says what it waits for; an
        // unattended login waits for it (a line on standard error says so) until
        // the program is asked to end.
        form->WaitForTest(unattended ? -1 : kNoAnswerMs);
        // The database the login starts with is refused for its schema: the login
        // ends with the refusal instead of waiting in the window.
        const bool refusedAtStart = form->SchemaRefusal != nullptr;

        // One pass is one attempt. The given account is tried without the window in the first pass
        // alone; after a failure the window opens for correction.
        bool first = true;
        for (;;) {
            bool accepted;
            // The loop is left without a login; a schema refusal is thrown on after it.
            if (refusedAtStart || kw::widgets::programEnding()) {
                if (unattended && !form->LastError.isEmpty())
                    g_lastLoginError = form->LastError;
                break;
            } else if (first && !UserName.isEmpty() && !form->TestRunning() && form->LogOn()) {
                // The given name and password were accepted without opening the window.
                accepted = true;
            } else if (unattended) {
                // The first reported message names the cause. Without one, a missing name or
                // password is the likely reason; otherwise a general sentence is left.
                if (!form->LastError.isEmpty())
                    g_lastLoginError = form->LastError;
                else if (UserName.isEmpty() || Password.isEmpty())
                    g_lastLoginError = QStringLiteral("не указаны пользователь и пароль (-USER и -PASSWORD), "
                                                      "а окно входа показать некому");
                else
                    g_lastLoginError = QStringLiteral("Вход в систему не выполнен");
                break;
            } else {
                // A given user whose test is still under way logs in by himself once the server answers.
                form->AcceptWhenShown = first && !UserName.isEmpty() && form->TestRunning();
                const SplashesHidden splashes;
                accepted = kw::widgets::execModal(form.get()) == QDialog::Accepted;
            }
            first = false;
            if (!accepted)
                break;
            // The typed account goes into UserNameLoc and PasswordLoc, while UserName and Password
            // hold the technical account used for connecting. The shortcut above compares with the
            // first pair.
            u.UserNameLoc = form->EditUserNameLOC->currentText().trimmed();
            u.PasswordLoc = form->EditPassword->text();
            u.User_DB_ID = form->User_DB_ID;
            u.UserLevel = form->UserLevel;
            u.RoleName.clear();
            u.UserName = TechnicalUserName();
            u.Password = TechnicalPassword();
            u.Port = form->EditPort->text().trimmed();
            u.LibraryName = form->EditClientDLL->text().trimmed();
            u.ServerName = form->EditServerName->text().trimmed();
            u.DatabaseName = form->EditDatabaseName->currentText().trimmed();
            u.CharSet = QStringLiteral("UTF8");
            // The operator's login is complete without trying the connection. The name is emptied
            // before saving, so the next start does not offer it; the record above has already
            // taken it.
            if (form->BackUpOperator) {
                form->EditUserNameLOC->setEditText(QString());
                if (!NoSave)
                    form->SaveLoginParams();
                u.Logged = true;
                u.BackUpOperator = true;
                break;
            }
            try {
                // The connection the program will make, tried on a thread of its own.
                SetDatabaseConnectParams(form->testDB);
                // The work is empty: opening the connection is the whole check. It runs in the
                // background so that the wait can be shown and given up.
                std::shared_ptr<kw::fb::BackgroundConnection> check =
                    kw::fb::BackgroundConnection::start(*form->testDB, [](kw::fb::Database &) {});
                const QString server = kw::fb::serverOfDatabaseName(form->testDB->databaseName());
                QElapsedTimer waited;
                waited.start();
                // Without a server part the database's file name is passed, so the waiting text
                // speaks of a database and not of a server.
                if (!WaitForDatabaseServer(server.isEmpty() ? form->testDB->databaseName() : server,
                                           [check] { return check->ended(); })) {
                    check->giveUp();
                    // Caught just below like any other failed connection: an attended login shows
                    // the text and opens the window again.
                    throw kw::fb::FbError::noAnswer(server, int(waited.elapsed() / 1000));
                }
                if (const std::exception_ptr error = check->error())
                    std::rethrow_exception(error);
                // Set after the connection has been proved, and the settings are saved after it
                // too, so values that do not connect are not remembered.
                u.Logged = true;
                if (!NoSave)
                    form->SaveLoginParams();
                break;
            } catch (const std::exception &e) {
                u.Logged = false;
                if (unattended) {
                    g_lastLoginError = QStringLiteral("Ошибка при входе: ") + errorText(e);
                    break;
                }
                // The loop goes on with the same window: the fields stay as they were, apart from
                // the password, which has to be typed again.
                kwMessageError(QStringLiteral("Ошибка при входе: \r") + errorText(e));
                form->EditPassword->clear();
                form->EditPassword->setFocus();
            }
        }

        // The database the window was left on has no schema to work with: the
        // caller gets the reason as any other refusal of a database's schema.
        if (!u.Logged && form->SchemaRefusal) {
            try {
                // Thrown to reach its message for the hook; the bare "throw" further down passes
                // the same exception on with its type unchanged.
                std::rethrow_exception(form->SchemaRefusal);
            } catch (const kw::Exception &e) {
                if (TLoginHooks::SchemaRefused)
                    TLoginHooks::SchemaRefused(e.message());
                throw;
            }
        }
    }
    // Reached by the shortcut as well. AttachWaitScope is still in force here, so this connection
    // waits in the same way.
    if (u.Logged) {
        // A main database that does not connect (its schema refused, for
        // instance) leaves nobody logged in; the caller gets the reason. Its
        // attach waits as the login's own connections do: the window stays
        // answering, and a server that does not answer is named and may be given up.
        try {
            // The hook takes precedence; with neither a hook nor DM there is nothing to reconnect
            // and the login stands.
            if (TLoginHooks::ReconnectMainDatabase) {
                TLoginHooks::ReconnectMainDatabase();
            } else if (DM) {
                // Closed before the parameters are changed, as they belong to the connection about
                // to be opened.
                DM->DB->close();
                SetDatabaseConnectParams(DM->DB);
                DM->DB->open();
            }
        } catch (const kw::fb::FbError &e) {
            // Withdrawn before the exception goes on, so the program does not count somebody as
            // logged in without a main database.
            u.Logged = false;
            // Given up waiting for the server: a login that did not happen, with the reason.
            if (!e.isNoAnswer())
                throw;
            g_lastLoginError = e.message();
        } catch (...) {
            u.Logged = false;
            throw;
        }
    }
    return u.Logged;
}
