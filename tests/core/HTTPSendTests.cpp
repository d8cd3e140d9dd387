// The HTTP client with the wait window against real HTTP(S) servers on
// loopback with their own certificate: headers, redirects, the result file,
// stream and lines, the refusals (untrusted certificate, a redirect down to http
// or to a file, an answer over the cap, a cut transfer, a closed port), the
// progress texts on an injected clock and the user's stop.

#include "core/kwHTTPSend.h"
#include "core/kwWaitUnit1.h"
#include "core/kwWaitunitF4.h"
#include "platform/rtl/Format.h"
#include "support/HttpsService.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One HTTPS and one plain HTTP server serve the whole suite. What a test sets on them, and the
// list of requests they received, stays for the tests after it; that is why requests are counted
// as a difference and the big size is put back to 1024.
class HTTPSendTest : public kw::test::TempDirTest
{
protected:
    static void SetUpTestSuite()
    {
        service = new kw::test::HttpsService;
        ASSERT_TRUE(service->start()) << service->errorString().toStdString();
        plain = new kw::test::HttpsService(kw::test::HttpsService::Scheme::Http);
        ASSERT_TRUE(plain->start()) << plain->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        // plain is still null when the start of the first server failed; delete accepts a null
        // pointer.
        delete service;
        delete plain;
        service = plain = nullptr;
    }
    void prepare(TkwHTTPSend &http)
    {
        // The server is accepted through this CA file; with a different one the same request is
        // refused, as the untrusted case below shows. Tests that need the wait window switch it on
        // after this call.
        http.CAFile = service->caFile();
        http.ShowWaitForm = false;
        http.Timeout = 20000;
        http.ConnectionTimeout = 20000;
    }
    QString url(const QString &path) const { return service->baseUrl() + path; }
    // The folder's entries, hidden ones too.
    QStringList entries() const
    {
        // Hidden files are listed because a leftover temporary file may have a name that begins
        // with a dot.
        return QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    static kw::test::HttpsService *service;
    static kw::test::HttpsService *plain;
};

kw::test::HttpsService *HTTPSendTest::service = nullptr;
kw::test::HttpsService *HTTPSendTest::plain = nullptr;

TEST_F(HTTPSendTest, ReadsHeadersAndWritesTheResultFileDatedByTheServer)
{
    TkwHTTPSend http;
    prepare(http);
    http.ResultFileName = tmp.file(QStringLiteral("answer.txt"));
    ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), url(QStringLiteral("/headers/")))) << http.ErrorText().toStdString();
    EXPECT_TRUE(http.MethodResult());
    EXPECT_EQ(http.ResultCode(), 200);
    EXPECT_EQ(http.ResultString(), QStringLiteral("OK"));
    EXPECT_EQ(tmp.read(QStringLiteral("answer.txt")), QByteArray("hello"));
    // The body went to the file only, written under a temporary name that is gone.
    EXPECT_TRUE(http.Document.isEmpty());
    EXPECT_EQ(entries(), QStringList{QStringLiteral("answer.txt")});

    // The lookup ignores case, spaces around the name and a colon at its end, but the name must be
    // whole: "Content" below finds nothing although Content-Length begins with it.
    for (const char *name : {"content-length", "Content-Length:", "  CONTENT-LENGTH  "})
        EXPECT_EQ(http.HeaderValue(QString::fromLatin1(name)), QStringLiteral("5")) << name;
    EXPECT_EQ(http.HeaderContentLength(), 5);
    EXPECT_EQ(http.HeaderValue(QStringLiteral("x-test")), QStringLiteral("value one"));
    EXPECT_EQ(http.HeaderValue(QStringLiteral("X-Absent")), QString());
    EXPECT_EQ(http.HeaderValue(QStringLiteral("Content")), QString());
    // Without a name the whole header block comes back, its lines still separated by CRLF.
    EXPECT_TRUE(http.HeaderValue().contains(QStringLiteral("X-Test: value one")));
    EXPECT_TRUE(http.HeaderValue().contains(QStringLiteral("\r\n")));

    // The moment the server names in Last-Modified. The result file gets it as its modification
    // time, so the date of the file tells the age of the content and not the time of the download.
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
        // Requests the server receives for one call, the first included: /chain/3/ gives three
        // redirects and then the body, 3 + 1 = 4.
        int requestsMade;
    };
    const Case cases[] = {
        {"/chain/3/", true, 200, "end", 4},
        // A 201 with a Location is followed too.
        {"/created/", true, 200, "hello", 2},
        // Sixteen redirects in a row: the fifteenth answer is the result, still a redirect.
        {"/chain/16/", true, 302, "", 15},
        {"/chain/2/", false, 302, "", 1},
        {"/created/", false, 201, "created", 1},
        // A Location relative to the path that answered.
        {"/relative/", true, 200, "hello", 2},
    };
    for (const Case &c : cases) {
        // The server remembers the requests of earlier cases and tests, so only the growth of its
        // list counts.
        const int before = int(service->requests().size());
        TkwHTTPSend http;
        prepare(http);
        http.CanRedirect = c.canRedirect;
        // A redirect that is not followed, because of the limit or because CanRedirect is off, is
        // still a completed exchange: the call returns true and the caller sees 302 in ResultCode.
        ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), url(QString::fromLatin1(c.path)))) << c.path;
        EXPECT_EQ(http.ResultCode(), c.status) << c.path;
        EXPECT_EQ(http.Document, c.body) << c.path;
        EXPECT_EQ(service->requests().size() - before, c.requestsMade) << c.path;
    }
}

TEST_F(HTTPSendTest, CompletedExchangeWithAnErrorStatusIsStillAResult)
{
    TkwHTTPSend http;
    prepare(http);
    // The return value tells whether an answer arrived, not whether its status is good, so callers
    // have to look at ResultCode too. MethodResultText stays empty here because the exchange
    // itself did not fail.
    ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), url(QStringLiteral("/missing/"))));
    EXPECT_EQ(http.ResultCode(), 404);
    EXPECT_EQ(http.ResultString(), QStringLiteral("Not Found"));
    EXPECT_EQ(http.MethodResultText(), QString());
}

TEST_F(HTTPSendTest, RefusesUnsafeOrBrokenExchangesAndLeavesTheOldFile)
{
    // Three times the cap of 1 MB that the loop sets, so both big answers exceed it.
    service->setBigSize(3 * 1024 * 1024);
    const QString closed = QStringLiteral("https://127.0.0.1:%1/ok/").arg(kw::test::freeLoopbackPort());
    struct Case
    {
        const char *name;
        QString address;
        // False gives the client a CA file that does not belong to the server.
        bool trusted;
        QString reason;  // the beginning of MethodResultText
    };
    const QString tooLarge = QStringLiteral("Ответ сервера больше допустимого размера (1 МБ)");
    const Case cases[] = {
        {"untrusted certificate", url(QStringLiteral("/headers/")), false, QStringLiteral("Ошибка защищенного соединения")},
        {"redirect to http", url(QStringLiteral("/tohttp/x?a=1")), true,
         QStringLiteral("Переадресация на незащищенный адрес запрещена: http://127.0.0.1:%1/ok/x?a=1").arg(service->port())},
        {"redirect to a file", url(QStringLiteral("/tofile/")), true,
         QStringLiteral("Переадресация на адрес, не являющийся http или https, запрещена: file:///etc/hostname")},
        {"announced size over the cap", url(QStringLiteral("/big/")), true, tooLarge},
        {"chunked body over the cap", url(QStringLiteral("/bigchunked/")), true, tooLarge},
        {"cut transfer", url(QStringLiteral("/cut/")), true, QStringLiteral("Соединение с сервером прервано")},
        {"closed port", closed, true, QStringLiteral("Нет соединения с сервером")},
    };
    for (const Case &c : cases) {
        TkwHTTPSend http;
        prepare(http);
        // The cap holds with and without an announced size: /big/ and /bigchunked/ must end with
        // the same reason.
        http.MaxBodySize = 1024 * 1024;
        if (!c.trusted)
            http.CAFile = service->otherCaFile();
        // Each case has a result file of its own, named after the case, whose old content has to
        // survive the failure.
        http.ResultFileName = tmp.write(QString::fromLatin1(c.name), "old content");
        EXPECT_FALSE(http.HTTPMethod(QStringLiteral("GET"), c.address)) << c.name;
        EXPECT_FALSE(http.MethodResult()) << c.name;
        EXPECT_TRUE(http.MethodResultText().startsWith(c.reason)) << c.name << ": " << http.MethodResultText().toStdString();
        EXPECT_FALSE(http.StoppedByUser()) << c.name;
        // Nothing of a body that had begun to arrive is handed out, as in the cut transfer.
        EXPECT_TRUE(http.Document.isEmpty()) << c.name;
        EXPECT_EQ(tmp.read(QString::fromLatin1(c.name)), QByteArray("old content")) << c.name;
    }
    // One old file for each of the seven cases and nothing more, so no temporary file was left
    // behind by a failed transfer.
    EXPECT_EQ(entries().size(), int(std::size(cases)));
    service->setBigSize(1024);
}

// A program killed while the body arrives leaves the result file as it was and
// nothing beside it: the body goes to a file without a name until it is complete.
TEST_F(HTTPSendTest, AProgramKilledDuringTheTransferLeavesOnlyTheOldFile)
{
    const QString target = tmp.write(QStringLiteral("answer.txt"), "good old answer");
    // 400000 bytes in pieces of 1000 with 20 ms between them: 400 * 20 ms = 8 s. The last part of
    // the path makes this request easy to find in the server's shared list.
    const QString path = QStringLiteral("/slow/400000/1000/20/killed");
    QProcess child;
    // The transfer runs in a process of its own because SIGKILL cannot be caught: no destructor or
    // other cleanup gets a chance to remove a file.
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/httpsend_result_file"),
                {url(path), service->caFile(), target});
    // The first output of the helper shows that it has started.
    ASSERT_TRUE(child.waitForReadyRead(30000));
    // The body flows for about 8 seconds; the program dies in the middle.
    QDeadlineTimer asked(60000);
    // Waits until the server has the request. A kill before that would prove nothing about a body
    // on its way.
    while (!service->requests().contains(QStringLiteral("GET ") + path) && !asked.hasExpired())
        QThread::msleep(20);
    ASSERT_FALSE(asked.hasExpired()) << "the request never came";
    // At 20 ms a piece, about 50 of the 400 pieces are sent in this second.
    QThread::msleep(1000);
    // A helper that had already ended would have finished or failed the transfer, and the kill
    // would test nothing.
    ASSERT_EQ(child.state(), QProcess::Running);
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("answer.txt")});
    EXPECT_EQ(tmp.read(QStringLiteral("answer.txt")), QByteArray("good old answer"));
}

TEST_F(HTTPSendTest, ResultFileIsNotWrittenThroughALinkAndKeepsItsRights)
{
    const QString target = tmp.write(QStringLiteral("target"), "keep");
    const QString link = tmp.file(QStringLiteral("link"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    TkwHTTPSend http;
    prepare(http);
    http.ResultFileName = link;
    // A link as the result file is refused as a whole: the call fails with a reason, the target
    // keeps its content and the link is not replaced by a file.
    EXPECT_FALSE(http.HTTPMethod(QStringLiteral("GET"), url(QStringLiteral("/headers/"))));
    EXPECT_FALSE(http.MethodResultText().isEmpty());
    EXPECT_EQ(tmp.read(QStringLiteral("target")), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    // A file the caller made beforehand keeps its rights.
    const QString reserved = tmp.write(QStringLiteral("reserved"), "");
    ASSERT_EQ(::chmod(QFile::encodeName(reserved).constData(), 0640), 0);
    // The same object is used again, so this also shows that the refusal does not hinder the next
    // call.
    http.ResultFileName = reserved;
    ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), url(QStringLiteral("/headers/"))));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(reserved).constData(), &st), 0);
    // The mask drops the file type from st_mode and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(tmp.read(QStringLiteral("reserved")), QByteArray("hello"));
}

TEST_F(HTTPSendTest, ResultStreamAndLinesGetTheBodyWithoutStaleBytes)
{
    // The two lines end differently, with CRLF and with LF. The stream must get these bytes
    // unchanged, while the list gets the lines without their ends.
    service->setSheet("first line\r\nвторая строка\n");
    const QByteArray body("first line\r\nвторая строка\n");
    QBuffer memory;
    // Both streams start out longer than the body, so one that is overwritten but not shortened
    // would keep z or y bytes at its end.
    memory.setData(QByteArray(500, 'z'));
    memory.open(QIODevice::ReadWrite);
    QFile file(tmp.write(QStringLiteral("stream.bin"), QByteArray(700, 'y')));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    for (const bool toFile : {false, true}) {
        // In the second round the stream holds the body of the first and stands at its end. The
        // size stays right only if the client writes from the start again.
        for (QIODevice *stream : {static_cast<QIODevice *>(&memory), static_cast<QIODevice *>(&file)}) {
            TkwHTTPSend http;
            prepare(http);
            if (toFile)
                http.ResultFileName = tmp.file(QStringLiteral("result.txt"));
            // The list has to be replaced, not extended, so this line must be gone afterwards.
            QStringList lines{QStringLiteral("old")};
            // The client gets plain pointers; the stream and the list belong to the test and have
            // to live until the call is over.
            http.ResultStream = stream;
            http.ResultStrings = &lines;
            ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), url(QStringLiteral("/ok/"))));
            EXPECT_EQ(stream->size(), body.size());
            stream->seek(0);
            EXPECT_EQ(stream->readAll(), body);
            EXPECT_EQ(lines, QStringList({QStringLiteral("first line"), QStringLiteral("вторая строка")}));
        }
    }
}

TEST_F(HTTPSendTest, ProgressTextsFollowTheTicksOfTheClock)
{
    TMyWait wait(QStringLiteral("Загрузка прайса"), nullptr, nullptr, true);
    struct Seen
    {
        quint32 tick;
        QString text;
    };
    for (const bool contentSize : {false, true}) {
        TkwHTTPSend http;
        prepare(http);
        http.ShowWaitForm = true;
        // The window belongs to the test and is used by both rounds and by the request after them.
        http.SetWaitForm(&wait);
        http.UseContentSize = contentSize;
        quint32 tick = 0;
        std::vector<Seen> seen;
        // Every reading of the clock moves it on by 25 ms and notes what the window shows.
        http.TickCount = [&] {
            // The text is noted before the clock moves, so it was made at an earlier reading. What
            // is seen at tick 300 dates from 275 at the latest, which is why the check below
            // includes 300.
            seen.push_back({tick, wait.AdvancedText()});
            const quint32 now = tick;
            tick += 25;
            return now;
        };
        ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), plain->baseUrl() + QStringLiteral("/slow/400000/4096/10/")));
        // More than 60 readings at 25 ms reach at least tick 1500, past both the 300 ms and the
        // 1000 ms limit, so the loop below has texts of both kinds to look at.
        ASSERT_GT(seen.size(), 60u);
        // With UseContentSize the text names the announced total of 400000, otherwise the number
        // of bytes read.
        const QString bytesText = contentSize ? QStringLiteral("Размер: ") + kw::formatFloat(u",0", 400000.0)
                                              : QStringLiteral("Прочитано байт: ");
        bool plainText = false, speedText = false;
        for (const Seen &s : seen) {
            // Before the first 300 ms nothing but the request text.
            if (s.tick <= 300) {
                EXPECT_EQ(s.text, QStringLiteral("Запрос данных")) << s.tick;
            } else if (s.text != QStringLiteral("Запрос данных")) {
                EXPECT_TRUE(s.text.startsWith(bytesText)) << s.text.toStdString();
            }
            // No speed during the first second (a text seen at a tick was made before it).
            if (s.text.contains(QStringLiteral(", ск.: "))) {
                EXPECT_GT(s.tick, 1000u) << s.text.toStdString();
                EXPECT_TRUE(s.text.endsWith(QStringLiteral(" кб/с"))) << s.text.toStdString();
                speedText = true;
            } else if (s.text.startsWith(bytesText)) {
                plainText = true;
            }
        }
        // Without these two checks the loop would also pass if the window had never left the
        // request text.
        EXPECT_TRUE(plainText);
        EXPECT_TRUE(speedText);
        if (contentSize) {
            EXPECT_GT(wait.ProgressBarPos(), 0);
        }
    }

    // Without an announced size the bytes are counted and the bar stays.
    TkwHTTPSend http;
    prepare(http);
    http.ShowWaitForm = true;
    http.SetWaitForm(&wait);
    http.UseContentSize = true;
    // The bar still stands where the previous round left it, so it is set to 0 to make a movement
    // visible.
    wait.SetProgressBarPosition(0);
    quint32 tick = 0;
    // One reading is a step of 400 ms, more than the 300 ms before the first progress text, so a
    // quick transfer shows one too.
    http.TickCount = [&] { return tick += 400; };
    service->setBigSize(300000);
    ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), url(QStringLiteral("/bigchunked/"))));
    EXPECT_TRUE(wait.AdvancedText().startsWith(QStringLiteral("Прочитано байт: "))) << wait.AdvancedText().toStdString();
    EXPECT_EQ(wait.ProgressBarPos(), 0);
    service->setBigSize(1024);
}

TEST_F(HTTPSendTest, StopButtonEndsTheTransferLeavesNoFileAndIsForgottenByTheNextCall)
{
    TMyWait wait(QStringLiteral("Загрузка"), nullptr, nullptr, true);
    wait.SHOW();
    TkwHTTPSend http;
    prepare(http);
    http.ShowWaitForm = true;
    http.SetWaitForm(&wait);
    http.ResultFileName = tmp.file(QStringLiteral("price.xls"));
    // The cast relies on the window's form being a TWaitForm4; the stop button is reached through
    // it.
    auto *form = static_cast<TWaitForm4 *>(wait.Form());
    ASSERT_TRUE(form && form->BtnStop->isVisible());
    // HTTPMethod does not return until the transfer ends, so the click has to come from a timer
    // that fires while the call handles events. The button is the timer's context: if it were
    // destroyed first, the click would be dropped.
    QTimer::singleShot(300, form->BtnStop, [form] { form->BtnStop->click(); });
    // 2000000 bytes in pieces of 4096 with 20 ms between them take almost 10 seconds, so the click
    // after 300 ms falls well inside the transfer.
    EXPECT_FALSE(http.HTTPMethod(QStringLiteral("GET"), plain->baseUrl() + QStringLiteral("/slow/2000000/4096/20/")));
    EXPECT_TRUE(http.StoppedByUser());
    EXPECT_EQ(http.MethodResultText(), QStringLiteral("Остановлено пользователем"));
    EXPECT_TRUE(entries().isEmpty()) << entries().join(u' ').toStdString();

    // The next request has its own result: a failure tells its own reason.
    wait.SetStopped(false);
    // The stop mark just cleared is kept in the caller's window, so clearing it is up to the
    // caller. The client's own window, in the next test, needs no such step.
    const QString closed = QStringLiteral("http://127.0.0.1:%1/").arg(kw::test::freeLoopbackPort());
    EXPECT_FALSE(http.HTTPMethod(QStringLiteral("GET"), closed));
    EXPECT_FALSE(http.StoppedByUser());
    EXPECT_TRUE(http.MethodResultText().startsWith(QStringLiteral("Нет соединения с сервером")))
        << http.MethodResultText().toStdString();
    // A success after a failure also empties the text of that failure.
    EXPECT_TRUE(http.HTTPMethod(QStringLiteral("GET"), plain->baseUrl() + QStringLiteral("/headers/")));
    EXPECT_EQ(http.MethodResultText(), QString());
}

// The object's own window, stopped by the user, is ready again for the next call.
TEST_F(HTTPSendTest, OwnWaitWindowStoppedOnceDoesNotStopTheNextCall)
{
    TkwHTTPSend http;
    prepare(http);
    http.ShowWaitForm = true;
    // The test has no pointer to the client's own window, so the timer looks for a visible
    // TWaitForm4 among the top-level widgets.
    QTimer::singleShot(300, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *form = qobject_cast<TWaitForm4 *>(w); form && form->isVisible())
                form->BtnStop->click();
    });
    EXPECT_FALSE(http.HTTPMethod(QStringLiteral("GET"), plain->baseUrl() + QStringLiteral("/slow/2000000/4096/20/")));
    EXPECT_TRUE(http.StoppedByUser());
    // Ten pieces of up to 4096 bytes at 20 ms take about 0.2 s. No timer is left to click the
    // button, so a stop here could only come from the mark of the first call.
    ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), plain->baseUrl() + QStringLiteral("/slow/40000/4096/20/")))
        << http.MethodResultText().toStdString();
    EXPECT_FALSE(http.StoppedByUser());
    EXPECT_EQ(http.Document.size(), 40000);
}

TEST_F(HTTPSendTest, OwnWaitWindowIsMadeOnlyWhenShown)
{
    // The count covers the whole program, so only the difference to this value says something
    // about http.
    const int before = GetWaitFormCount();
    {
        TkwHTTPSend http;
        prepare(http);
        // HEAD brings headers without a body, yet the length of 5 is available from them.
        ASSERT_TRUE(http.HTTPMethod(QStringLiteral("HEAD"), url(QStringLiteral("/headers/"))));
        EXPECT_EQ(GetWaitFormCount(), before);
        EXPECT_EQ(http.HeaderContentLength(), 5);
        http.ShowWaitForm = true;
        http.SetWaitFormText(QStringLiteral("Проверка обновлений"));
        ASSERT_TRUE(http.HTTPMethod(QStringLiteral("GET"), url(QStringLiteral("/headers/"))));
        // The first call with ShowWaitForm makes exactly one window. It goes away together with
        // http at the end of the block.
        EXPECT_EQ(GetWaitFormCount(), before + 1);
    }
    EXPECT_EQ(GetWaitFormCount(), before);
}

}  // namespace
