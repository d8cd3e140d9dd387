// The HTTP client against a real HTTPS server on loopback with its own
// certificate: headers, redirects, the result file, the refusals (untrusted
// certificate, a redirect down to http, an answer over the cap, a cut
// transfer, a closed port) and the user's stop.

#include "core/kwHTTPSend.h"
#include "core/kwWaitUnit1.h"
#include "support/HttpsService.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class HTTPSendTest : public kw::test::TempDirTest
{
protected:
    static void SetUpTestSuite()
    {
        service = new kw::test::HttpsService;
        ASSERT_TRUE(service->start()) << service->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }
    void prepare(TkwHTTPSend &http)
    {
        http.CAFile = service->caFile();
        http.ShowWaitForm = false;
        http.Timeout = 20000;
        http.ConnectionTimeout = 20000;
    }
    QString url(const QString &path) const { return service->baseUrl() + path; }

    static kw::test::HttpsService *service;
};

kw::test::HttpsService *HTTPSendTest::service = nullptr;

TEST_F(HTTPSendTest, ReadsBodyHeadersAndWritesTheResultFile)
{
    TkwHTTPSend http;
    prepare(http);
    http.ResultFileName = tmp.file(QStringLiteral("answer.txt"));
    ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), url(QStringLiteral("/headers/"))))
        << http.ErrorText().toStdString();
    EXPECT_TRUE(http.MethodResult());
    EXPECT_EQ(http.ResultCode(), 200);
    EXPECT_EQ(http.Document(), QByteArray("hello"));
    EXPECT_EQ(tmp.read(QStringLiteral("answer.txt")), QByteArray("hello"));

    for (const char *name : {"content-length", "Content-Length:", "  CONTENT-LENGTH  "})
        EXPECT_EQ(http.HeaderValue(QString::fromLatin1(name)), QStringLiteral("5")) << name;
    EXPECT_EQ(http.HeaderContentLength(), 5);
    EXPECT_EQ(http.HeaderValue(QStringLiteral("x-test")), QStringLiteral("value one"));
    EXPECT_EQ(http.HeaderValue(QStringLiteral("X-Absent")), QString());
    EXPECT_TRUE(http.HeaderValue().contains(QStringLiteral("X-Test: value one")));
    EXPECT_TRUE(http.HeaderValue().contains(QStringLiteral("\r\n")));

    const QDateTime stamp(QDate(1994, 11, 15), QTime(8, 12, 31), Qt::UTC);
    EXPECT_EQ(http.HeaderLastModified().toQDateTime(), stamp.toLocalTime());
    EXPECT_EQ(QFileInfo(http.ResultFileName).lastModified().toSecsSinceEpoch(), stamp.toSecsSinceEpoch());
}

TEST_F(HTTPSendTest, FollowsLocationAnswersUpToFifteenRequests)
{
    struct Case
    {
        const char *path;
        bool canRedirect;
        int status;
        QByteArray body;
        int requestsMade;
    };
    const Case cases[] = {
        {"/chain/3/", true, 200, "end", 4},
        // A 201 with a Location is followed too.
        {"/created/", true, 200, "hello", 2},
        // The fifteenth answer is the result, still a redirect.
        {"/chain/40/", true, 302, "", 15},
        {"/chain/2/", false, 302, "", 1},
        {"/created/", false, 201, "created", 1},
    };
    for (const Case &c : cases) {
        const int before = int(service->requests().size());
        TkwHTTPSend http;
        prepare(http);
        http.CanRedirect = c.canRedirect;
        ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), url(QString::fromLatin1(c.path)))) << c.path;
        EXPECT_EQ(http.ResultCode(), c.status) << c.path;
        EXPECT_EQ(http.Document(), c.body) << c.path;
        EXPECT_EQ(service->requests().size() - before, c.requestsMade) << c.path;
    }
}

TEST_F(HTTPSendTest, CompletedExchangeWithAnErrorStatusIsStillAResult)
{
    TkwHTTPSend http;
    prepare(http);
    ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), url(QStringLiteral("/missing/"))));
    EXPECT_EQ(http.ResultCode(), 404);
    EXPECT_TRUE(http.ResultString().contains(QStringLiteral("404")));
}

TEST_F(HTTPSendTest, RefusesUnsafeOrBrokenExchangesAndWritesNoFile)
{
    service->setBigSize(3 * 1024 * 1024);
    const QString closed = QStringLiteral("https://127.0.0.1:%1/ok/").arg(kw::test::freeLoopbackPort());
    struct Case
    {
        const char *name;
        QString address;
        bool trusted;
        QString programText;  // MethodResultText; empty: the transport's failure
    };
    const QString tooLarge = QStringLiteral("Ответ сервера больше допустимого размера (1 МБ)");
    const Case cases[] = {
        {"untrusted certificate", url(QStringLiteral("/headers/")), false, QString()},
        {"redirect to http", url(QStringLiteral("/tohttp/x?a=1")), true,
         QStringLiteral("Переадресация на незащищенный адрес запрещена: http://127.0.0.1:%1/ok/x?a=1")
             .arg(service->port())},
        {"announced size over the cap", url(QStringLiteral("/big/")), true, tooLarge},
        {"chunked body over the cap", url(QStringLiteral("/bigchunked/")), true, tooLarge},
        {"cut transfer", url(QStringLiteral("/cut/")), true, QString()},
        {"closed port", closed, true, QString()},
    };
    for (const Case &c : cases) {
        TkwHTTPSend http;
        prepare(http);
        http.MaxBodySize = 1024 * 1024;
        if (!c.trusted)
            http.CAFile = service->otherCaFile();
        http.ResultFileName = tmp.file(QString::fromLatin1(c.name));
        EXPECT_FALSE(http.HTTPMethod(QStringLiteral("GET"), c.address)) << c.name;
        EXPECT_FALSE(http.MethodResult()) << c.name;
        EXPECT_EQ(http.MethodResultText(), c.programText) << c.name;
        EXPECT_FALSE(http.ErrorText().isEmpty()) << c.name;
        EXPECT_TRUE(http.Document().isEmpty()) << c.name;
        EXPECT_FALSE(QFile::exists(http.ResultFileName)) << c.name;
    }
    service->setBigSize(1024);
}

TEST_F(HTTPSendTest, ResultFileIsNotWrittenThroughALink)
{
    const QString target = tmp.write(QStringLiteral("target"), "keep");
    const QString link = tmp.file(QStringLiteral("link"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    TkwHTTPSend http;
    prepare(http);
    http.ResultFileName = link;
    EXPECT_FALSE(http.HTTPMethod(QStringLiteral("GET"), url(QStringLiteral("/headers/"))));
    EXPECT_FALSE(http.MethodResultText().isEmpty());
    EXPECT_EQ(tmp.read(QStringLiteral("target")), QByteArray("keep"));
}

TEST_F(HTTPSendTest, UserStopEndsTheTransferAndIsRemembered)
{
    service->setBigSize(20 * 1024 * 1024);
    TMyWait wait(QStringLiteral("Загрузка"), nullptr, nullptr, true);
    TkwHTTPSend http;
    prepare(http);
    http.ShowWaitForm = true;
    http.SetWaitForm(&wait);
    wait.SetStopped(true);
    EXPECT_FALSE(http.HTTPMethod(QStringLiteral("GET"), url(QStringLiteral("/big/"))));
    EXPECT_TRUE(http.StoppedByUser());
    EXPECT_EQ(http.MethodResultText(), QStringLiteral("Остановлено пользователем"));

    wait.SetStopped(false);
    EXPECT_TRUE(http.HTTPMethod(QStringLiteral("GET"), url(QStringLiteral("/headers/"))));
    EXPECT_TRUE(http.StoppedByUser());
    EXPECT_EQ(http.MethodResultText(), QStringLiteral("Остановлено пользователем"));
    service->setBigSize(1024);
}

}  // namespace
