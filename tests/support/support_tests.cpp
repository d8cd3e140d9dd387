#include "support/CupsServer.h"
#include "support/LoopbackServer.h"
#include "support/Pop3Server.h"
#include "support/SmtpServer.h"
#include "support/TempDir.h"
#include "support/WholeTexts.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <functional>

using namespace kw::test;

TEST(TempDirSupport, WritesNestedFilesAndRemovesTheFolder)
{
    QString kept;
    {
        TempDir dir;
        kept = dir.path();
        dir.write(QStringLiteral("a/b/c.txt"), "текст");
        EXPECT_EQ(dir.read(QStringLiteral("a/b/c.txt")), QByteArray("текст"));
    }
    if (!qEnvironmentVariableIsSet("KW_KEEP_TEMP")) {
        EXPECT_FALSE(QFileInfo::exists(kept));
    }
}

TEST(LoopbackServerTest, StartsAServerOnAFreePortAndStopsIt)
{
    // Debian's python3, as every rig runs it (a python3 earlier on the PATH may be a
    // version manager's wrapper that takes seconds to start on a busy machine).
    const QString python = QStringLiteral("/usr/bin/python3");
    TempDir dir;
    dir.write(QStringLiteral("index.txt"), "hello");
    LoopbackServer server(python, {QStringLiteral("-m"), QStringLiteral("http.server"),
                                   QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                   QStringLiteral("{port}")});
    server.setWorkingDirectory(dir.path());
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    ASSERT_NE(server.port(), 0);

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    // A busy machine may keep the server from answering for a good while.
    ASSERT_TRUE(socket.waitForConnected(30000));
    socket.write("GET /index.txt HTTP/1.0\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(30000))
        reply += socket.readAll();
    EXPECT_TRUE(reply.endsWith("hello")) << reply.constData();

    server.stop();
    EXPECT_FALSE(server.isRunning());
}

TEST(LoopbackServerTest, ReportsAProgramThatEndsAtOnce)
{
    LoopbackServer server(QStringLiteral("/bin/false"), {});
    EXPECT_FALSE(server.start(3000));
    EXPECT_FALSE(server.errorString().isEmpty());
}

// On a loaded machine a server may take many seconds to hold its port: the rig waits for
// it to be ready, far longer than such a machine needs (a server ready after 16 s here),
// and a server that is never ready is given up with how long the rig waited.
TEST(LoopbackServerTest, WaitsForASlowServerAndSaysHowLongItWaitedForOneNeverReady)
{
    const QString slow = QStringLiteral("import socket, sys, time\n"
                                        "time.sleep(float(sys.argv[2]))\n"
                                        "s = socket.socket()\n"
                                        "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                                        "s.listen()\n"
                                        "print('ready', flush=True)\n"
                                        "time.sleep(60)\n");
    LoopbackServer late(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-c"), slow, QStringLiteral("{port}"), QStringLiteral("16")});
    late.setReadyText("ready");
    ASSERT_TRUE(late.start()) << late.errorString().toStdString();
    EXPECT_TRUE(late.isRunning());
    late.stop();

    LoopbackServer never(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral("-c"), slow, QStringLiteral("{port}"), QStringLiteral("60")});
    never.setReadyText("ready");
    EXPECT_FALSE(never.start(1500));
    const QString said = never.errorString();
    const QString prefix = QStringLiteral("printed no line \"ready\" and is not ready on port %1 after ").arg(never.port());
    ASSERT_TRUE(said.contains(prefix)) << said.toStdString();
    const QString seconds = said.mid(said.indexOf(prefix) + prefix.size()).section(u' ', 0, 0);
    EXPECT_GE(seconds.toDouble(), 1.5) << said.toStdString();
    EXPECT_TRUE(said.contains(seconds + QStringLiteral(" s of waiting"))) << said.toStdString();
    EXPECT_FALSE(never.isRunning()) << "a server given up is stopped";
}

// A server that names its readiness is started only when it holds the port
// itself: a port another server took meanwhile gives the program's own failure.
TEST(LoopbackServerTest, ReadyTextTellsTheProgramsOwnPortFromAnothers)
{
    const QStringList args{QStringLiteral("-c"),
                           QStringLiteral("import socket, sys, time\n"
                                          "s = socket.socket()\n"
                                          "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                                          "s.listen()\n"
                                          "print('ready', flush=True)\n"
                                          "time.sleep(60)\n"),
                           QStringLiteral("{port}")};
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    LoopbackServer taken(QStringLiteral("/usr/bin/python3"), args);
    taken.setPort(other.serverPort());
    taken.setReadyText("ready");
    EXPECT_FALSE(taken.start(10000));
    EXPECT_TRUE(taken.errorString().contains(QStringLiteral("already in use"))) << taken.errorString().toStdString();

    LoopbackServer own(QStringLiteral("/usr/bin/python3"), args);
    own.setReadyText("ready");
    ASSERT_TRUE(own.start()) << own.errorString().toStdString();
    EXPECT_TRUE(own.isRunning());
}

// Whatever a test or Qt itself writes under the home folder stays in the test's
// own temporary home, never in the real one of the user running the suite.
TEST(PrivateHomeSupport, HomeAndXdgFoldersAreTheTestsOwn)
{
    const QString home = qEnvironmentVariable("HOME");
    const passwd *pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_NE(QDir(home).canonicalPath(), QDir(QString::fromLocal8Bit(pw->pw_dir)).canonicalPath());
    EXPECT_TRUE(home.startsWith(QDir::tempPath())) << home.toStdString();
    const struct
    {
        QStandardPaths::StandardLocation where;
        const char *name;
    } places[] = {
        {QStandardPaths::ConfigLocation, "config"},
        {QStandardPaths::GenericDataLocation, "data"},
        {QStandardPaths::GenericCacheLocation, "cache"},
        {QStandardPaths::RuntimeLocation, "runtime"},
    };
    for (const auto &p : places) {
        const QString path = QStandardPaths::writableLocation(p.where);
        EXPECT_TRUE(path.startsWith(home + QLatin1Char('/'))) << p.name << ": " << path.toStdString();
    }
    // Qt's own settings file (written by file dialogs and the like) goes there too.
    QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
    qt.setValue(QStringLiteral("probe"), 1);
    qt.sync();
    EXPECT_TRUE(qt.fileName().startsWith(home + QLatin1Char('/'))) << qt.fileName().toStdString();
}

// Under root the test servers run as the server user, who cannot enter a clone below a
// private folder (mode 700, as /root is): a file of the tree they read is handed over as a
// copy in a folder of theirs, which they can read; the original stays out of their reach.
TEST(LoopbackServerTest, AServerReadsItsFileFromItsOwnFolderUnderAPrivateClone)
{
    if (!testsRunAsRoot())
        GTEST_SKIP() << "the server user is the test's own user";
    TempDir privateClone;
    ASSERT_TRUE(QFile::setPermissions(privateClone.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString script = privateClone.write(QStringLiteral("tests/support/server.py"), "print('served')\n");
    ServerRigDir rig;
    rig.giveToServerUser();
    auto readAsServerUser = [](const QString &file) {
        QProcess cat;
        cat.start(serverUserProgram(QStringLiteral("/bin/cat")), serverUserArguments(QStringLiteral("/bin/cat"), {file}));
        return cat.waitForFinished(30000) && cat.exitStatus() == QProcess::NormalExit && cat.exitCode() == 0
                   ? cat.readAllStandardOutput()
                   : QByteArray();
    };
    EXPECT_EQ(readAsServerUser(script), QByteArray()) << "the clone is private";
    const QString readable = serverReadablePath(script, rig.path());
    EXPECT_TRUE(readable.startsWith(rig.path() + QLatin1Char('/'))) << readable.toStdString();
    EXPECT_EQ(readAsServerUser(readable), QByteArray("print('served')\n"));
}

namespace {

// One command on a line-based connection and the server's reply line(s) to it
// (the greeting when `command` is empty).
QByteArray exchange(QTcpSocket &socket, const QByteArray &command)
{
    if (!command.isEmpty())
        socket.write(command + "\r\n");
    QByteArray reply;
    while (!reply.endsWith('\n') && socket.waitForReadyRead(30000))
        reply += socket.readAll();
    return reply;
}

}  // namespace

// The rigs of servers run as the server user work whatever TMPDIR is: with a
// private one (mode 700 below a mode-700 parent, as a per-user TMPDIR module sets
// it), dovecot, the SMTP server and cupsd still reach what they read and write.
TEST(LoopbackServerTest, ServerRigsWorkUnderAPrivateTmpdir)
{
    TempDir parent;
    ASSERT_TRUE(QFile::setPermissions(parent.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString privateTmp = parent.file(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkdir(privateTmp));
    ASSERT_TRUE(QFile::setPermissions(privateTmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    TempFolderScope scope(privateTmp);
    if (testsRunAsRoot()) {
        EXPECT_FALSE(serverUserCanPass(privateTmp));
        EXPECT_TRUE(serverUserCanPass(serverReachableTempPath())) << serverReachableTempPath().toStdString();
    }

    Pop3Server pop;
    pop.addUser(QStringLiteral("whs"));
    ASSERT_TRUE(pop.start()) << pop.errorString().toStdString();
    pop.deliver(QStringLiteral("whs"), "Subject: first\r\n\r\nbody\r\n");
    SmtpServer smtp(pop);
    ASSERT_TRUE(smtp.start()) << smtp.errorString().toStdString();
    QTcpSocket mail;
    mail.connectToHost(QStringLiteral("127.0.0.1"), smtp.port());
    ASSERT_TRUE(mail.waitForConnected(30000));
    EXPECT_TRUE(exchange(mail, {}).startsWith("220"));
    const QList<QByteArray> conversation = {"HELO kw.test", "MAIL FROM:<pharmacy@kw.test>", "RCPT TO:<whs@kw.test>",
                                            "DATA"};
    for (const QByteArray &line : conversation)
        EXPECT_FALSE(exchange(mail, line).startsWith('5')) << line.constData();
    EXPECT_TRUE(exchange(mail, "Subject: second\r\n\r\nbody\r\n.").startsWith("250"));
    exchange(mail, "QUIT");

    QTcpSocket pop3;
    pop3.connectToHost(QStringLiteral("127.0.0.1"), pop.port());
    ASSERT_TRUE(pop3.waitForConnected(30000));
    EXPECT_TRUE(exchange(pop3, {}).startsWith("+OK")) << pop.log().constData();
    EXPECT_TRUE(exchange(pop3, "USER whs").startsWith("+OK"));
    EXPECT_TRUE(exchange(pop3, "PASS secret").startsWith("+OK")) << pop.log().constData();
    EXPECT_TRUE(exchange(pop3, "STAT").startsWith("+OK 2 ")) << pop.log().constData();
    exchange(pop3, "QUIT");

    CupsServer cups;
    ASSERT_TRUE(cups.start()) << cups.errorString().toStdString();
    ASSERT_TRUE(cups.addQueue(QStringLiteral("kwtest"))) << cups.errorString().toStdString();
    TempDir job;
    const QString file = job.write(QStringLiteral("job.txt"), "printed\n");
    QProcess lp;
    lp.start(QStringLiteral("lp"), {QStringLiteral("-h"), cups.serverName(), QStringLiteral("-d"), QStringLiteral("kwtest"),
                                    QStringLiteral("-o"), QStringLiteral("raw"), file});
    ASSERT_TRUE(lp.waitForFinished(60000));
    EXPECT_EQ(lp.exitCode(), 0) << lp.readAllStandardError().constData();
    ASSERT_TRUE(cups.waitForJobs(1, 60000)) << cups.errorLog().constData();
    EXPECT_EQ(cups.jobs().value(0).data, QByteArray("printed\n"));
}

// The check of whole texts finds each way a text gets cut, and passes what shows whole.
TEST(WholeTextsSupport, FindsEachWayATextIsCut)
{
    const QString text = QStringLiteral("Скачать также библиотеку (потребуется после загрузки)");
    struct Case
    {
        const char *what;
        std::function<void(QWidget &window)> build;
        bool cut;
    };
    const Case cases[] = {
        {"a label as wide as its text", [&](QWidget &w) { (new QLabel(text, &w))->adjustSize(); }, false},
        {"a label narrower than its text", [&](QWidget &w) { (new QLabel(text, &w))->resize(60, 20); }, true},
        {"a wrapped label lower than its lines",
         [&](QWidget &w) {
             auto *l = new QLabel(text, &w);
             l->setWordWrap(true);
             l->resize(80, 20);
         },
         true},
        {"a check box reaching past the window's edge",
         [&](QWidget &w) {
             auto *c = new QCheckBox(text, &w);
             c->adjustSize();
             c->move(w.width() - c->width() / 2, 0);
         },
         true},
        {"a button inside a narrower panel",
         [&](QWidget &w) {
             auto *panel = new QWidget(&w);
             panel->resize(100, 40);
             (new QPushButton(text, panel))->adjustSize();
         },
         true},
        {"a hidden label", [&](QWidget &w) { (new QLabel(text, &w))->hide(); }, false},
        {"a tree item cut by its column",
         [&](QWidget &w) {
             auto *tree = new QTreeWidget(&w);
             tree->setHeaderHidden(true);
             new QTreeWidgetItem(tree, QStringList{text});
             tree->resize(120, 100);
         },
         true},
        {"a tree wide enough for its item",
         [&](QWidget &w) {
             auto *tree = new QTreeWidget(&w);
             tree->setHeaderHidden(true);
             new QTreeWidgetItem(tree, QStringList{text});
             tree->resize(QFontMetrics(tree->font()).horizontalAdvance(text) + 80, 100);
         },
         false},
    };
    for (const Case &c : cases) {
        QWidget window;
        window.resize(900, 300);
        c.build(window);
        window.show();
        EXPECT_EQ(!cutTexts(&window).isEmpty(), c.cut) << c.what << ": " << cutTexts(&window).join('|').toStdString();
    }
}
