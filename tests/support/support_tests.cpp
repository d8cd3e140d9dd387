#include "support/LoopbackServer.h"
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
    TempDir rig;
    giveTreeToServerUser(rig.path());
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
