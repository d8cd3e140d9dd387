// The HTTP exchange and the THTTPSend object against real HTTP and HTTPS
// servers on loopback: request bodies and headers, cookies kept between
// requests and kept from other hosts, redirects (relative, refused schemes),
// a body written to a device as it arrives, a proxy, the verification switch
// and a stop from another thread.

#include "platform/inet/HttpClient.h"
#include "platform/inet/HttpSend.h"
#include "platform/rtl/CodePages.h"
#include "support/HttpsService.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QFile>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <thread>

using kw::inet::HttpOutcome;
using kw::inet::THTTPSend;
using kw::test::HttpsService;

namespace {

// The suite shares one HTTPS and one HTTP server on loopback, so what a test sets on them, such as
// the sheet, and the requests they record carry over to the tests that follow. A test therefore
// sets the sheet it depends on itself and reads records from the end of the list, never by
// absolute position.
class HttpExchangeTest : public kw::test::TempDirTest
{
protected:
    static void SetUpTestSuite()
    {
        // The pointer is stored before the start is checked, so a server that fails to start is
        // still deleted by TearDownTestSuite. The second pointer is then still null, and deleting
        // null does nothing.
        tls = new HttpsService;
        ASSERT_TRUE(tls->start()) << tls->errorString().toStdString();
        plain = new HttpsService(HttpsService::Scheme::Http);
        ASSERT_TRUE(plain->start()) << plain->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete tls;
        delete plain;
        tls = plain = nullptr;
    }
    // Points the object at the CA file of the HTTPS server, without which its certificate has
    // nothing to be checked against, and bounds the waits so that a hung exchange ends. It
    // replaces only these three settings, so it can be called before or after the others are made.
    static void prepare(THTTPSend &http)
    {
        http.CAFile = tls->caFile();
        http.Timeout = 20000;
        http.ConnectionTimeout = 20000;
    }
    // Takes the newest request the server noted, so it must be called after a finished request and
    // before the next one. The list must not be empty, as last() requires an element.
    static QJsonObject lastRecord(const HttpsService &s) { return s.requestRecords().last(); }

    static HttpsService *tls;
    static HttpsService *plain;
};

HttpsService *HttpExchangeTest::tls = nullptr;
HttpsService *HttpExchangeTest::plain = nullptr;

// The status line reads as the server wrote it, in UTF-8 or, when its bytes are no
// UTF-8, in Windows-1251, as the other protocols' replies read.
TEST_F(HttpExchangeTest, ARussianStatusTextReadsAsTheServerWroteIt)
{
    const QString reason = QStringLiteral("Сервис временно недоступен");
    // The same text goes out in two encodings. In Windows-1251 it begins with the bytes D1 E5: D1
    // opens a two-byte UTF-8 sequence, but E5 cannot continue it, so the bytes are not valid UTF-8
    // and the reader has to fall back.
    for (const QByteArray &bytes : {reason.toUtf8(), kw::toWin1251(reason)}) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        // Percent-encoding carries the raw bytes through the URL whichever encoding they are in.
        // Its output is pure ASCII, so fromLatin1 changes nothing.
        const QString url = plain->baseUrl() + QStringLiteral("/reason/503/") +
                            QString::fromLatin1(bytes.toPercentEncoding()) + u'/';
        const auto r = kw::inet::httpExchange(url, kw::inet::HttpRequestOptions());
        // An error status is still a completed exchange: Outcome tells whether a response was
        // received, Status what the server said.
        EXPECT_EQ(r.Outcome, HttpOutcome::Completed) << r.ErrorText.toStdString();
        EXPECT_EQ(r.Status, 503);
        EXPECT_EQ(r.StatusLine, QStringLiteral("HTTP/1.1 503 ") + reason);

        THTTPSend http;
        prepare(http);
        ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), url)) << http.ErrorText().toStdString();
        EXPECT_EQ(http.ResultCode(), 503);
        // The object gives the reason alone, while StatusLine above also holds the protocol
        // version and the code.
        EXPECT_EQ(http.ResultString(), reason);
    }
}

TEST_F(HttpExchangeTest, PostsTheDocumentWithItsTypeAndHeadersAndReadsTheAnswer)
{
    THTTPSend http;
    prepare(http);
    // The length is six ASCII characters plus three high bytes. Those three are not valid UTF-8,
    // so a conversion to text and back on the way would damage them and fail the comparison below.
    http.Document = QByteArray("a=1&b=\xcf\xf0\xe8", 9);
    http.MimeType = QStringLiteral("application/x-www-form-urlencoded");
    http.Headers << QStringLiteral("X-Kind: price");
    ASSERT_TRUE(http.HTTPMethod(QStringLiteral("POST"), tls->baseUrl() + QStringLiteral("/echo/")))
        << http.ErrorText().toStdString();
    EXPECT_EQ(http.ResultCode(), 200);
    EXPECT_EQ(http.ResultString(), QStringLiteral("OK"));
    // Document is both input and output: it held the request body before the call and now holds
    // the answer, which here is the same bytes echoed. Headers is replaced in the same way.
    EXPECT_EQ(http.Document, QByteArray("a=1&b=\xcf\xf0\xe8", 9));
    EXPECT_TRUE(http.Headers.contains(QStringLiteral("X-Echo-Method: POST")));
    EXPECT_TRUE(http.Headers.contains(QStringLiteral("X-Echo-Content-Type: application/x-www-form-urlencoded")));
    // Headers now lists the response's fields, so the request header can only be checked in the
    // server's record.
    EXPECT_EQ(HttpsService::recordHeader(lastRecord(*tls), QStringLiteral("X-Kind")), QStringLiteral("price"));

    // Without a document nothing is sent, not even a type; the range goes as a header.
    http.Clear();
    // Clear has to come first, because Document still holds the echoed answer and would count as a
    // body for the next request. A start without an end gives the open range "bytes=100-".
    http.RangeStart = 100;
    ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), tls->baseUrl() + QStringLiteral("/echo/")));
    EXPECT_TRUE(http.Document.isEmpty());
    EXPECT_EQ(HttpsService::recordHeader(lastRecord(*tls), QStringLiteral("Content-Type")), QString());
    EXPECT_EQ(HttpsService::recordHeader(lastRecord(*tls), QStringLiteral("Range")), QStringLiteral("bytes=100-"));
}

TEST_F(HttpExchangeTest, CookiesStayWithTheObjectAndNeverReachAnotherHost)
{
    THTTPSend http;
    prepare(http);
    http.Cookies << QStringLiteral("session=1");
    ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), tls->baseUrl() + QStringLiteral("/setcookie/token/abc/")));
    // A cookie with a new name is added behind those the caller put in.
    EXPECT_EQ(http.Cookies, QStringList({QStringLiteral("session=1"), QStringLiteral("token=abc")}));
    ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), tls->baseUrl() + QStringLiteral("/setcookie/session/2/")));
    // The request carries the cookies as they were before its answer came, so session is still 1
    // here. The answer then replaces that value in its old place, and the order of the list stays.
    EXPECT_EQ(HttpsService::recordHeader(lastRecord(*tls), QStringLiteral("Cookie")),
              QStringLiteral("session=1; token=abc"));
    EXPECT_EQ(http.Cookies, QStringList({QStringLiteral("session=2"), QStringLiteral("token=abc")}));

    // A redirect to another host name gets neither the cookies nor the credentials.
    kw::inet::HttpRequestOptions o;
    o.CAFile = tls->caFile();
    QStringList cookies{QStringLiteral("session=2")};
    // The exchange gets a pointer to the caller's list, so the list has to live until the call
    // returns.
    o.Cookies = &cookies;
    o.Headers << "Authorization: Basic dXNlcjpwYXNz" << "X-Other: kept";
    // The redirect leads back to the same server under the name localhost. Only the host name
    // differs, yet that is enough to drop the cookies, and both requests end up in one record
    // list.
    const auto r = kw::inet::httpExchange(tls->baseUrl() + QStringLiteral("/tohost/localhost/x"), o);
    ASSERT_EQ(r.Outcome, HttpOutcome::Completed) << r.ErrorText.toStdString();
    EXPECT_EQ(r.Requests, 2);
    EXPECT_TRUE(r.FinalUrl.startsWith(QStringLiteral("https://localhost:")));
    const auto records = tls->requestRecords();
    // The two hops are the last two records; earlier ones belong to other requests of the suite.
    const QJsonObject first = records.at(records.size() - 2);
    const QJsonObject second = records.last();
    EXPECT_EQ(HttpsService::recordHeader(first, QStringLiteral("Cookie")), QStringLiteral("session=2"));
    EXPECT_EQ(HttpsService::recordHeader(first, QStringLiteral("Authorization")), QStringLiteral("Basic dXNlcjpwYXNz"));
    EXPECT_EQ(HttpsService::recordHeader(second, QStringLiteral("Cookie")), QString());
    EXPECT_EQ(HttpsService::recordHeader(second, QStringLiteral("Authorization")), QString());
    EXPECT_EQ(HttpsService::recordHeader(second, QStringLiteral("X-Other")), QStringLiteral("kept"));
}

TEST_F(HttpExchangeTest, RedirectsResolveRelativeAddressesAndRefuseOtherSchemes)
{
    // finalPath is the address whose answer ended the exchange: the target of a followed redirect,
    // but the redirecting address itself when the target was refused. error is the start of the
    // expected text, empty where none is expected.
    struct Case
    {
        const char *path;
        HttpOutcome outcome;
        const char *finalPath;
        const char *error;
    };
    const Case cases[] = {
        {"/relative/", HttpOutcome::Completed, "/headers/", ""},
        {"/tofile/", HttpOutcome::RedirectRefused, "/tofile/",
         "Переадресация на адрес, не являющийся http или https, запрещена: file:///etc/hostname"},
        {"/tohttp/a", HttpOutcome::RedirectRefused, "/tohttp/a", "Переадресация на незащищенный адрес запрещена: "},
    };
    for (const Case &c : cases) {
        kw::inet::HttpRequestOptions o;
        o.CAFile = tls->caFile();
        const auto r = kw::inet::httpExchange(tls->baseUrl() + QString::fromLatin1(c.path), o);
        EXPECT_EQ(r.Outcome, c.outcome) << c.path;
        EXPECT_EQ(r.FinalUrl, tls->baseUrl() + QString::fromLatin1(c.finalPath)) << c.path;
        // The first character of an empty string is its terminating zero, so this is false for the
        // case that should succeed.
        if (*c.error)
            EXPECT_TRUE(r.ErrorText.startsWith(QString::fromUtf8(c.error))) << c.path << " " << r.ErrorText.toStdString();
        else
            EXPECT_TRUE(r.ErrorText.isEmpty()) << c.path;
    }
}

TEST_F(HttpExchangeTest, SinkGetsOnlyTheFinalBodyAndNoCap)
{
    tls->setSheet(QByteArray(3 * 1024 * 1024, 's'));
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    kw::inet::HttpRequestOptions o;
    o.CAFile = tls->caFile();
    o.BodySink = &sink;
    // Zero means no limit here, as the 3 MiB body further down must arrive whole.
    o.MaxBodySize = 0;
    // /created/ answers 201 with a body and a Location to /headers/ ("hello").
    auto r = kw::inet::httpExchange(tls->baseUrl() + QStringLiteral("/created/"), o);
    ASSERT_EQ(r.Outcome, HttpOutcome::Completed);
    EXPECT_EQ(sink.data(), QByteArray("hello"));
    // With a sink the bytes go there and Body stays empty, while BodySize still counts them: 5 for
    // "hello". The 201 answer's own body appears in neither.
    EXPECT_TRUE(r.Body.isEmpty());
    EXPECT_EQ(r.BodySize, 5);

    // Both steps are needed: clearing the array leaves the write position at 5, and the next body
    // would start there instead of at 0.
    sink.buffer().clear();
    sink.seek(0);
    r = kw::inet::httpExchange(tls->baseUrl() + QStringLiteral("/ok/"), o);
    ASSERT_EQ(r.Outcome, HttpOutcome::Completed);
    EXPECT_EQ(sink.data().size(), 3 * 1024 * 1024);

    // A sink that refuses bytes ends the exchange with its reason.
    QFile readOnly(tmp.write(QStringLiteral("ro"), "x"));
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    // The file is open for reading only, so the write itself fails. The server answered properly,
    // which is why the outcome is SinkFailed and not Failed.
    o.BodySink = &readOnly;
    r = kw::inet::httpExchange(tls->baseUrl() + QStringLiteral("/headers/"), o);
    EXPECT_EQ(r.Outcome, HttpOutcome::SinkFailed);
    EXPECT_TRUE(r.ErrorText.startsWith(QStringLiteral("Не удалось записать ответ сервера: ")));
}

// The caller sees the final response's status and headers before any of its body is
// kept (never those of a redirect it follows), and a refusal keeps none of the body,
// also when the body is large or empty.
TEST_F(HttpExchangeTest, AcceptBodyDecidesBeforeTheFinalBodyIsKept)
{
    tls->setSheet(QByteArray(2 * 1024 * 1024, 's'));
    struct Case
    {
        // kept is what must be in the sink at the end, and its length is also the expected
        // BodySize, so a refused body counts as 0 even when the server offers 2 MiB.
        const char *path;
        bool accept;
        int status;
        QByteArray kept;
    };
    const Case cases[] = {
        {"/created/", true, 200, "hello"},      // 201 with a body, then /headers/
        {"/created/", false, 200, ""},
        {"/ok/", false, 200, ""},
        {"/missing/", false, 404, ""},
        {"/status/204/", true, 204, ""},         // no body: asked at the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.accept ? " accepted" : " refused"));
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        kw::inet::HttpRequestOptions o;
        o.CAFile = tls->caFile();
        o.BodySink = &sink;
        o.MaxBodySize = 0;
        // Holds the status from every call of AcceptBody. Comparing it with a one-element list
        // shows that the question came once and that the 201 of /created/ was never put to the
        // caller.
        QList<int> asked;
        // The starting value differs from an empty array, so the check for an empty sink below
        // cannot pass unless AcceptBody ran.
        QByteArray keptWhenAsked = "-";
        o.AcceptBody = [&](int status, const QList<QPair<QByteArray, QByteArray>> &headers) {
            asked << status;
            keptWhenAsked = sink.data();
            EXPECT_FALSE(kw::inet::headerValue(headers, "Content-Length").isEmpty());
            return c.accept;
        };
        const auto r = kw::inet::httpExchange(tls->baseUrl() + QLatin1String(c.path), o);
        EXPECT_EQ(r.Outcome, HttpOutcome::Completed) << r.ErrorText.toStdString();
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(asked, QList<int>{c.status});
        EXPECT_EQ(keptWhenAsked, QByteArray());
        // A refusal is the caller's decision and not an error: Outcome stays Completed and only
        // BodyRefused marks it.
        EXPECT_EQ(r.BodyRefused, !c.accept);
        EXPECT_EQ(sink.data(), c.kept);
        EXPECT_EQ(r.BodySize, c.kept.size());
    }
}

TEST_F(HttpExchangeTest, VerificationCanBeTurnedOffForOneObject)
{
    THTTPSend http;
    prepare(http);
    http.CAFile = tls->otherCaFile();
    EXPECT_FALSE(http.HTTPMethod(QStringLiteral("GET"), tls->baseUrl() + QStringLiteral("/headers/")));
    EXPECT_EQ(http.Outcome(), HttpOutcome::Failed);
    EXPECT_TRUE(http.ErrorText().startsWith(QStringLiteral("Ошибка защищенного соединения"))) << http.ErrorText().toStdString();
    // The wrong CA file stays set, so the second request succeeds only because the check is off.
    // It also shows that a failed request leaves the object usable.
    http.VerifyCert = false;
    EXPECT_TRUE(http.HTTPMethod(QStringLiteral("GET"), tls->baseUrl() + QStringLiteral("/headers/")));
    EXPECT_EQ(http.Document, QByteArray("hello"));
}

TEST_F(HttpExchangeTest, FailuresGiveTheReasonAndNoResponse)
{
    // Nothing listens on a port that was just found free, so the connection is refused at once.
    const QString closed = QStringLiteral("http://127.0.0.1:%1/").arg(kw::test::freeLoopbackPort());
    struct Case
    {
        QString url;
        const char *reason;
    };
    // The cases fail at different stages: connecting, looking up the name (.invalid is reserved
    // and never resolves) and checking the address before any traffic.
    const Case cases[] = {
        {closed, "Нет соединения с сервером"},
        {QStringLiteral("http://no-such-host.invalid/"), "Сервер не найден"},
        {QStringLiteral("ftp://127.0.0.1/x"), "Неверный адрес"},
    };
    for (const Case &c : cases) {
        THTTPSend http;
        http.ConnectionTimeout = 10000;
        EXPECT_FALSE(http.HTTPMethod(QStringLiteral("GET"), c.url)) << c.url.toStdString();
        // Zero means that no response came, which no real HTTP status can be confused with.
        EXPECT_EQ(http.ResultCode(), 0);
        EXPECT_TRUE(http.ErrorText().startsWith(QString::fromUtf8(c.reason))) << http.ErrorText().toStdString();
    }
}

TEST_F(HttpExchangeTest, ProxyGetsTheRequestWithItsCredentials)
{
    THTTPSend http;
    http.ProxyHost = QStringLiteral("127.0.0.1");
    // The plain server plays the proxy. The requested host cannot be resolved, so the request
    // succeeds only if the name is passed on to the proxy and not looked up here.
    http.ProxyPort = QString::number(plain->port());
    http.ProxyUser = QStringLiteral("proxyuser");
    http.ProxyPass = QStringLiteral("proxypass");
    ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), QStringLiteral("http://price.example.invalid/headers/")))
        << http.ErrorText().toStdString();
    EXPECT_EQ(http.Document, QByteArray("hello"));
    const QJsonObject r = lastRecord(*plain);
    EXPECT_TRUE(r.value(QStringLiteral("proxied")).toBool());
    EXPECT_EQ(HttpsService::recordHeader(r, QStringLiteral("Proxy-Authorization")),
              QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("proxyuser:proxypass").toBase64()));
}

// A client whose progress tells another thread that the body arrives.
class ProbeHttpSend : public THTTPSend
{
public:
    // The callback returns true each time, so the transfer is never ended from here and Abort is
    // the only thing that stops it. The flag is atomic because another thread polls it.
    bool run(const QString &url, std::atomic<bool> &arriving)
    {
        return exchange(QStringLiteral("GET"), url, false, 1, {}, [&arriving](qint64 read, qint64) {
            if (read > 0)
                arriving = true;
            return true;
        });
    }
};

TEST_F(HttpExchangeTest, AbortFromAnotherThreadStopsTheTransfer)
{
    ProbeHttpSend http;
    std::atomic<bool> arriving{false};
    // Waiting for the first body bytes makes the abort hit a running transfer rather than one that
    // has not begun.
    std::thread stopper([&] {
        while (!arriving)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        http.Abort();
    });
    const bool ok = http.run(plain->baseUrl() + QStringLiteral("/slow/2000000/4096/20/"), arriving);
    // The thread uses http and arriving by reference, so it has to end before the results are read
    // and before both go out of scope.
    stopper.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(http.Outcome(), HttpOutcome::Stopped);
    EXPECT_LT(http.DownloadSize(), 2000000);
}

}  // namespace
