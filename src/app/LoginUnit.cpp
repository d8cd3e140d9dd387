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
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTcpSocket>
#include <QVBoxLayout>
#include <memory>

std::function<void()> TLoginHooks::ReconnectMainDatabase;
std::function<void(const QString &)> TLoginHooks::SchemaRefused;

namespace {

bool g_unattended = false;
QString g_lastLoginError;

const QString kFormSection = QStringLiteral("TFBGetUserLocForm");
const QString kDatabases = QStringLiteral("logdatabases");
const QString kHeader = QStringLiteral("Вход в систему");
const QString kDefaultClient = QStringLiteral("libfbclient.so.2");

const QStringList &readWords()
{
    static const QStringList w = {QStringLiteral("read"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                                  QStringLiteral("read_committed")};
    return w;
}
const QStringList &writeWords()
{
    static const QStringList w = {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                                  QStringLiteral("read_committed")};
    return w;
}

QString errorText(const std::exception &e)
{
    if (auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// The hourglass while the window talks to the server.
struct WaitCursor
{
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

void centre(QWidget *w)
{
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
    trRead = new kw::fb::Transaction(testDB, readWords(), this);
    trWrite = new kw::fb::Transaction(testDB, writeWords(), this);

    ConnectTimer = new QTimer(this);
    ConnectTimer->setInterval(1500);
    ConnectTimer->setSingleShot(false);

    connect(Button1, &QPushButton::clicked, this, &TFBGetUserLocForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFBGetUserLocForm::Button2Click);
    connect(BtnAdvanced, &QPushButton::clicked, this, &TFBGetUserLocForm::BtnAdvancedClick);
    connect(BtnChangePass, &QPushButton::clicked, this, &TFBGetUserLocForm::BtnChangePassClick);
    connect(BitBtn1, &QPushButton::clicked, this, &TFBGetUserLocForm::BitBtn1Click);
    connect(BitBtn5, &QPushButton::clicked, this, &TFBGetUserLocForm::BitBtn5Click);
    connect(EditServerName, &QLineEdit::textEdited, this, &TFBGetUserLocForm::EditServerNameChange);
    connect(EditPort, &QLineEdit::textEdited, this, &TFBGetUserLocForm::EditServerNameChange);
    connect(EditDatabaseName, &QComboBox::editTextChanged, this, &TFBGetUserLocForm::EditServerNameChange);
    connect(ConnectTimer, &QTimer::timeout, this, &TFBGetUserLocForm::ConnectTimerTimer);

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
    try {
        CloseUserQuery();
        testDB->close();
    } catch (const std::exception &) {
    }
}

void TFBGetUserLocForm::FormCreate()
{
    TMyIniFile *ini = AppIniFile();
    CheckNotPing->setChecked(ini->ReadBool(kFormSection, QStringLiteral("notping"), false));
    const QStringList items = ini->ReadSectionValues(kDatabases);
    const QSignalBlocker block(EditDatabaseName);
    for (const QString &line : items) {
        const int eq = line.indexOf(QLatin1Char('='));
        const QString v = eq >= 0 ? line.mid(eq + 1) : line;
        if (!v.isEmpty() && EditDatabaseName->findText(v) < 0)
            EditDatabaseName->addItem(v);
    }
    EditDatabaseName->model()->sort(0);
    OnlyAdmins = false;
    adjustSize();
    FDesignedHeight = sizeHint().height();
    BtnAdvancedClick();
}

void TFBGetUserLocForm::FormDestroy()
{
    AppIniFile()->WriteBool(kFormSection, QStringLiteral("notping"), CheckNotPing->isChecked());
}

bool TFBGetUserLocForm::Expanded() const
{
    return PanelAdvanced->isVisibleTo(this);
}

void TFBGetUserLocForm::BtnAdvancedClick()
{
    if (!PanelAdvanced->isHidden()) {
        PanelAdvanced->hide();
        BevelAdvDelimiter->hide();
        BtnAdvanced->setText(QStringLiteral("Доп-но >>"));
    } else {
        PanelAdvanced->show();
        BevelAdvDelimiter->show();
        BtnAdvanced->setText(QStringLiteral("<< Доп-но"));
    }
    layout()->activate();
    setFixedSize(sizeHint());
    centre(this);
}

void TFBGetUserLocForm::LoginHint(const QString &Text)
{
    if (TDesktopAlert *shown = FindHint(Text, kHeader))
        shown->RestartDisplay();
    else
        CreateHint(Text, kHeader);
}

void TFBGetUserLocForm::Report(const QString &Text)
{
    // The first message names the cause; later ones follow from it.
    if (LastError.isEmpty())
        LastError = Text;
    LoginHint(Text);
}

bool TFBGetUserLocForm::CheckServer(const QString &Server, int Port)
{
    if (Server.isEmpty())
        return true;
    QTcpSocket socket;
    socket.connectToHost(Server, quint16(Port));
    if (socket.waitForConnected(1500)) {
        socket.disconnectFromHost();
        return true;
    }
    Report(QStringLiteral("Невозможно подключиться к указанному серверу: <%1>!\r\nОшибка: %2")
                  .arg(Server, socket.errorString()));
    return false;
}

void TFBGetUserLocForm::CloseUserQuery()
{
    FUsers.clear();
    FQueryActive = false;
    if (trRead->active())
        trRead->rollback();
}

bool TFBGetUserLocForm::TestConnect()
{
    ConnectTimer->stop();
    SchemaRefusal = nullptr;
    const QString server = EditServerName->text().trimmed();
    const QString port = EditPort->text().trimmed();
    if (!CheckNotPing->isChecked()) {
        bool numeric = false;
        const int p = port.toInt(&numeric);
        if (port.isEmpty()) {
            if (!CheckServer(server, 3050))
                return false;
        } else if (numeric && p != 0) {
            if (!CheckServer(server, p))
                return false;
        }
    }
    CloseUserQuery();
    testDB->close();
    WaitCursor wait;
    const QString database = EditDatabaseName->currentText().trimmed();
    if (database.isEmpty())
        return false;
    EditUserNameLOC->blockSignals(true);
    const QString typed = EditUserNameLOC->currentText();
    EditUserNameLOC->clear();
    EditUserNameLOC->setEditText(typed);
    EditUserNameLOC->blockSignals(false);
    QString name = server;
    if (!port.isEmpty() && !server.isEmpty())
        name += QLatin1Char('/') + port;
    if (!server.isEmpty())
        name += QLatin1Char(':');
    name += database;
    try {
        testDB->setUserName(TechnicalUserName());
        testDB->setPassword(TechnicalPassword());
        const QString client = UnquoteStr(EditClientDLL->text().trimmed());
        testDB->setLibraryName(client.isEmpty() ? kDefaultClient : client);
        testDB->setDatabaseName(name);
        testDB->setCharSet(QStringLiteral("UTF8"));
        // A database with no schema to work with (nothing in it, not even a byte
        // of a file, an interrupted creation, somebody else's) is refused with
        // the reason, not with the error of a table it lacks.
        const kw::fb::SchemaState state = kw::fb::openSchemaState(*testDB);
        if (!state.whole())
            throw NotWholeSchemaRefusal(name, state, ProgramSchemaVersion());
        kw::fb::Query q(testDB, trRead);
        q.setStartTransaction(true);
        q.setSQL(QStringList{QStringLiteral("select * "), QStringLiteral("from db_user"),
                             QStringLiteral("where isenabled =1"), QStringLiteral("order by name")});
        q.execQuery();
        const int idCol = q.fieldIndex(QStringLiteral("ID")), nameCol = q.fieldIndex(QStringLiteral("NAME")),
                  passCol = q.fieldIndex(QStringLiteral("PASS")), levelCol = q.fieldIndex(QStringLiteral("USER_LEVEL"));
        while (!q.eof()) {
            UserRow row;
            row.ID = q.asInt64(idCol);
            row.Name = q.asString(nameCol).trimmed();
            row.Pass = q.isNull(passCol) ? QString() : q.asString(passCol);
            row.UserLevel = int(q.asInt64(levelCol));
            FUsers.push_back(row);
            q.next();
        }
        EditUserNameLOC->blockSignals(true);
        for (const UserRow &row : FUsers)
            EditUserNameLOC->addItem(row.Name, row.UserLevel);
        EditUserNameLOC->setEditText(typed);
        EditUserNameLOC->blockSignals(false);
        FQueryActive = true;
    } catch (const ESchemaMismatch &e) {
        CloseUserQuery();
        testDB->close();
        SchemaRefusal = std::current_exception();
        Report(e.message());
        return false;
    } catch (const std::exception &e) {
        CloseUserQuery();
        Report(QStringLiteral("Невозможно подключиться к указанной базе данных: <%1>!\r\nОшибка: %2")
                      .arg(name, errorText(e)));
        return false;
    }
    QFont f = EditServerName->font();
    f.setBold(true);
    EditServerName->setFont(f);
    return true;
}

void TFBGetUserLocForm::RehashPassword(qint64 ID, const QString &Password)
{
    trWrite->startIfInactive();
    try {
        kw::fb::Query q(testDB, trWrite);
        q.setSQL(QStringLiteral("update db_user set pass = :pass where id = :id"));
        q.setParams({kw::Variant(HashUserPassword(Password)), kw::Variant(ID)});
        q.execQuery();
        trWrite->commit();
    } catch (...) {
        if (trWrite->active())
            trWrite->commit();
        throw;
    }
}

bool TFBGetUserLocForm::LogOn()
{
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
    if (!FQueryActive)
        TestConnect();
    if (!FQueryActive) {
        Report(QStringLiteral("Не могу сверить данные с данными в таблице!\rCистема сообщает, что данные не "
                                 "открыты. Обратитесь в службу поддержки."));
        return false;
    }
    const UserRow *found = nullptr;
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
    if (OnlyAdmins && found->UserLevel > 1) {
        Report(QStringLiteral("Здесь можно входить только пользователям с правами администраторов."));
        return false;
    }
    bool rehash = false;
    if (!CheckUserPassword(found->Pass, password, &rehash)) {
        Report(QStringLiteral("Пароль указан неверно!"));
        return false;
    }
    if (rehash) {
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

void TFBGetUserLocForm::Button1Click()
{
    ConnectTimer->stop();
    if (!IsBackupOperatorName(EditUserNameLOC->currentText()) && !FQueryActive) {
        if (!TestConnect())
            return;
    }
    if (LogOn()) {
        CloseHints();
        const QString db = EditDatabaseName->currentText().trimmed();
        if (!db.isEmpty() && EditDatabaseName->findText(db) < 0) {
            const int n = EditDatabaseName->count();
            AppIniFile()->WriteString(kDatabases, QStringLiteral("item") + QString::number(n), db);
            EditDatabaseName->addItem(db);
        }
        done(QDialog::Accepted);
    } else {
        EditPassword->clear();
    }
}

void TFBGetUserLocForm::Button2Click()
{
    done(QDialog::Rejected);
}

void TFBGetUserLocForm::BtnChangePassClick()
{
    if (!LogOn())
        return;
    if (User_DB_ID <= 0)
        return;  // the backup operator has no row to change
    for (;;) {
        TChangeUserPassWordForm form(this);
        if (kw::widgets::execModal(&form) != QDialog::Accepted)
            return;
        if (form.EditPassWord->text() != form.EditPassWord1->text()) {
            Report(QStringLiteral("Пароли не совпадают!\rБудьте внимательны!"));
            continue;
        }
        const QString newPassword = form.EditPassWord->text();
        trWrite->startIfInactive();
        try {
            kw::fb::Query q(testDB, trWrite);
            q.setSQL(QStringLiteral("update db_user set pass = :pass where id = :id"));
            q.setParams({kw::Variant(HashUserPassword(newPassword)), kw::Variant(qint64(User_DB_ID))});
            q.execQuery();
            trWrite->commit();
        } catch (...) {
            if (trWrite->active())
                trWrite->commit();
            throw;
        }
        // The login goes on with the new password, so that the old one no
        // longer counts as the current user's.
        EditPassword->setText(newPassword);
        CloseHints();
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
    if (!f.isEmpty())
        EditDatabaseName->setEditText(f);
}

void TFBGetUserLocForm::BitBtn5Click()
{
    const QString f = QFileDialog::getOpenFileName(this, QString(), EditClientDLL->text(),
                                                   QStringLiteral("Libraries (*.so *.so.*);;ALL files (*)"));
    if (!f.isEmpty())
        EditClientDLL->setText(f);
}

void TFBGetUserLocForm::EditServerNameChange()
{
    QFont f = EditServerName->font();
    f.setBold(false);
    EditServerName->setFont(f);
    ConnectTimer->start();
}

void TFBGetUserLocForm::ConnectTimerTimer()
{
    ConnectTimer->stop();
    if (!CheckNotPing->isChecked())
        TestConnect();
}

void TFBGetUserLocForm::SaveLoginParams()
{
    TMyIniFile *ini = AppIniFile();
    ini->WriteString(kFormSection, QStringLiteral("USERNAMELOC"), EditUserNameLOC->currentText().trimmed());
    ini->WriteString(kFormSection, QStringLiteral("LIBRARYNAME"), EditClientDLL->text());
    ini->WriteString(kFormSection, QStringLiteral("DATABASENAME"), EditDatabaseName->currentText().trimmed());
    ini->WriteString(kFormSection, QStringLiteral("SERVERNAME"), EditServerName->text().trimmed());
    ini->WriteString(kFormSection, QStringLiteral("PORT"), EditPort->text().trimmed());
}

// ---------------------------------------------------------------------------

void SetUnattendedLogin(bool On)
{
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

bool LoginToDatabase(bool OnlyAdmins, bool NonStop, const QString &UserName, const QString &Password,
                     const QString &Database, const QString &Server, const QString &Port, bool NoSave)
{
    Q_UNUSED(NonStop);
    g_lastLoginError.clear();
    // Nobody answers a window in an unattended run: a refused login ends here.
    const bool unattended = g_unattended;
    TFBUserProgram &u = FBUserProgram();
    const auto sameOrEmpty = [](const QString &arg, const QString &current) {
        return arg.isEmpty() || arg == current;
    };
    const bool shortcut = u.Logged && !UserName.isEmpty() && UserName == u.UserNameLoc && Password == u.PasswordLoc &&
                          sameOrEmpty(Database, u.DatabaseName) && sameOrEmpty(Server, u.ServerName) &&
                          sameOrEmpty(Port, u.Port);
    if (!shortcut) {
        auto form = std::make_unique<TFBGetUserLocForm>();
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
        form->Unattended = unattended;
        form->ConnectTimerTimer();

        bool first = true;
        for (;;) {
            bool accepted;
            if (first && !UserName.isEmpty() && form->LogOn()) {
                accepted = true;
            } else if (unattended) {
                if (!form->LastError.isEmpty())
                    g_lastLoginError = form->LastError;
                else if (UserName.isEmpty() || Password.isEmpty())
                    g_lastLoginError = QStringLiteral("не указаны пользователь и пароль (-USER и -PASSWORD), "
                                                      "а окно входа показать некому");
                else
                    g_lastLoginError = QStringLiteral("Вход в систему не выполнен");
                break;
            } else {
                accepted = kw::widgets::execModal(form.get()) == QDialog::Accepted;
            }
            first = false;
            if (!accepted)
                break;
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
            if (form->BackUpOperator) {
                form->EditUserNameLOC->setEditText(QString());
                if (!NoSave)
                    form->SaveLoginParams();
                u.Logged = true;
                u.BackUpOperator = true;
                break;
            }
            try {
                form->testDB->close();
                SetDatabaseConnectParams(form->testDB);
                form->testDB->open();
                u.Logged = true;
                form->testDB->close();
                if (!NoSave)
                    form->SaveLoginParams();
                break;
            } catch (const std::exception &e) {
                u.Logged = false;
                if (unattended) {
                    g_lastLoginError = QStringLiteral("Ошибка при входе: ") + errorText(e);
                    break;
                }
                kwMessageError(QStringLiteral("Ошибка при входе: \r") + errorText(e));
                form->EditPassword->clear();
                form->EditPassword->setFocus();
            }
        }
        // The database the window was left on has no schema to work with: the
        // caller gets the reason as any other refusal of a database's schema.
        if (!u.Logged && form->SchemaRefusal) {
            try {
                std::rethrow_exception(form->SchemaRefusal);
            } catch (const kw::Exception &e) {
                if (TLoginHooks::SchemaRefused)
                    TLoginHooks::SchemaRefused(e.message());
                throw;
            }
        }
    }
    if (u.Logged) {
        // A main database that does not connect (its schema refused, for
        // instance) leaves nobody logged in; the caller gets the reason.
        try {
            if (TLoginHooks::ReconnectMainDatabase) {
                TLoginHooks::ReconnectMainDatabase();
            } else if (DM) {
                DM->DB->close();
                SetDatabaseConnectParams(DM->DB);
                DM->DB->open();
            }
        } catch (...) {
            u.Logged = false;
            throw;
        }
    }
    return u.Logged;
}
