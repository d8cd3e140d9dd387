#include "support/LoopbackServer.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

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
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    ASSERT_FALSE(python.isEmpty());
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
