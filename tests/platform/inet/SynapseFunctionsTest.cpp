// The one-call HTTP and FTP functions against loopback servers: the multipart
// body byte for byte, refused names, the GET and POST forms, and the FTP
// functions including a copy between two servers.

#include "platform/inet/SynapseFunctions.h"
#include "platform/rtl/CodePages.h"
#include "support/FtpService.h"
#include "support/HttpsService.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <future>
#include <memory>

using kw::test::FtpService;
using kw::test::HttpsService;
namespace inet = kw::inet;

namespace {

// One HTTP server serves the whole suite, so its request records pile up from test to test. A test
// therefore looks at lastRecord() straight after its own call, or compares counts taken before and
// after.
class SynapseFunctionsTest : public kw::test::TempDirTest
{
protected:
    static void SetUpTestSuite()
    {
        web = new HttpsService(HttpsService::Scheme::Http);
        // ASSERT_TRUE returns from the function at once, which is why it can stand only in a void
        // function like this one.
        ASSERT_TRUE(web->start()) << web->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete web;
        web = nullptr;
    }
    static QString url(const char *path) { return web->baseUrl() + QString::fromLatin1(path); }
    // Call this only after a request has reached the server, because last() needs a list that is
    // not empty.
    static QJsonObject lastRecord() { return web->requestRecords().last(); }
    static HttpsService *web;
};

HttpsService *SynapseFunctionsTest::web = nullptr;

TEST_F(SynapseFunctionsTest, FormPostBodyFollowsTheTemplateByteForByte)
{
    // The length is given because the data starts with a zero byte: read up to the terminator it
    // would be empty. The nine bytes also hold a line break and two dashes, so they look like the
    // start of a delimiter and must still pass unchanged.
    const QByteArray data("\x00\x01PK\r\n--\xff", 9);
    QStringList result;
    ASSERT_TRUE(inet::SynHttpPostFileForm(url("/echo/"), QStringLiteral("upload"), QStringLiteral("прайс \"1\".zip"), data,
                                          {QStringLiteral("client=Аптека 5"), QStringLiteral("mode=full")}, &result));
    const QJsonObject r = lastRecord();
    const QString type = HttpsService::recordHeader(r, QStringLiteral("Content-Type"));
    // The boundary differs from call to call, so only its form is fixed: eight upper-case hex
    // digits and a constant tail. The captured part then goes into the expected body.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^multipart/form-data; boundary=([0-9A-F]{8}_Synapse_boundary)$")).match(type);
    ASSERT_TRUE(m.hasMatch()) << type.toStdString();
    const QByteArray b = m.captured(1).toLatin1();
    // The file part comes first, then the fields in the order given. Quotes in the file name
    // become %22, names and values go out in Windows-1251, and only the last delimiter carries two
    // more dashes. The file part spells its first header in lower case, the field parts in mixed
    // case.
    const QByteArray expected = "--" + b + "\r\n" +
                                "content-disposition: form-data; name=\"upload\"; filename=\"" +
                                kw::toWin1251(QStringLiteral("прайс %221%22.zip")) + "\"\r\n" +
                                "Content-Type: Application/octet-string\r\n\r\n" + data + "\r\n--" + b + "\r\n" +
                                "Content-Disposition: form-data; name=\"client\"\r\n\r\n" +
                                kw::toWin1251(QStringLiteral("Аптека 5")) + "\r\n--" + b + "\r\n" +
                                "Content-Disposition: form-data; name=\"mode\"\r\n\r\nfull" + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(HttpsService::recordBody(r), expected);
    EXPECT_EQ(r.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    // The answer (the echo of the body) comes back as lines.
    EXPECT_EQ(result.first(), QStringLiteral("--") + QString::fromLatin1(b));

    // Without fields there is one part only.
    ASSERT_TRUE(inet::SynHttpPostFile(url("/echo/"), QStringLiteral("f"), QStringLiteral("a.txt"), "abc", nullptr));
    const QByteArray single = HttpsService::recordBody(lastRecord());
    // The count is case-sensitive. Mixed case belongs to the field parts and lower case to the
    // file part, so 0 and 1 together mean one part, the file.
    EXPECT_EQ(single.count("Content-Disposition"), 0);
    EXPECT_EQ(single.count("content-disposition"), 1);
    // Everything after the first equals sign is the boundary.
    const QByteArray boundary =
        HttpsService::recordHeader(lastRecord(), QStringLiteral("Content-Type")).section(u'=', 1).toLatin1();
    EXPECT_TRUE(single.endsWith(QByteArray(QByteArray("abc\r\n--") + boundary + "--\r\n")));
}

TEST_F(SynapseFunctionsTest, BoundaryFoundInTheContentIsDrawnAgain)
{
    // Successive draws give 1A, 1B and 1C, which makes the boundaries predictable.
    quint32 next = 0x1A;
    inet::SetBoundaryRandomSource([&next] { return next++; });
    // The file holds the first boundary drawn, a field value the second.
    ASSERT_TRUE(inet::SynHttpPostFileForm(url("/echo/"), QStringLiteral("f"), QStringLiteral("a.bin"),
                                          "x--0000001A_Synapse_boundary--y",
                                          {QStringLiteral("v=0000001B_Synapse_boundary")}, nullptr));
    // The source is cleared while next is still alive, since the lambda holds a reference to it.
    inet::SetBoundaryRandomSource({});
    // 0000001A occurs in the file and 0000001B in the field value, so the third draw is the first
    // one that can be used. This also shows that field values are searched, not just the file.
    EXPECT_EQ(HttpsService::recordHeader(lastRecord(), QStringLiteral("Content-Type")),
              QStringLiteral("multipart/form-data; boundary=0000001C_Synapse_boundary"));
    // Three draws took next from 0x1A to 0x1D, so nothing was drawn beyond the boundary used.
    EXPECT_EQ(next, 0x1Du);
}

TEST_F(SynapseFunctionsTest, RepeatedFieldNamesSendEachLinesOwnValue)
{
    // Looking the value up by name would send 1 for both code lines; each line has to supply its
    // own. A line without an equals sign is a name with an empty value.
    ASSERT_TRUE(inet::SynHttpPostFileForm(url("/echo/"), QStringLiteral("f"), QStringLiteral("a.bin"), "x",
                                          {QStringLiteral("code=1"), QStringLiteral("code=2"), QStringLiteral("flag")},
                                          nullptr));
    const QByteArray body = HttpsService::recordBody(lastRecord());
    // The line break and dashes after the value pin its end, so a longer value such as 12 would
    // not match.
    EXPECT_TRUE(body.contains("name=\"code\"\r\n\r\n1\r\n--"));
    EXPECT_TRUE(body.contains("name=\"code\"\r\n\r\n2\r\n--"));
    // Two line breaks end the headers and the third precedes the next delimiter, with the empty
    // value between them.
    EXPECT_TRUE(body.contains("name=\"flag\"\r\n\r\n\r\n--"));
}

TEST_F(SynapseFunctionsTest, NamesWithLineBreaksSendNothing)
{
    const int before = int(web->requests().size());
    // The old entry is there to show that a refused call empties the result instead of leaving an
    // earlier answer in it.
    QStringList result{QStringLiteral("old")};
    // Put into the header as it is, this name would end the line and start a header of its own.
    EXPECT_FALSE(inet::SynHttpPostFileForm(url("/echo/"), QStringLiteral("a\r\nX-Injected: 1"), QStringLiteral("f"), "x",
                                           {}, &result));
    // A lone line feed is enough for refusal, here in the file name.
    EXPECT_FALSE(inet::SynHttpPostFileForm(url("/echo/"), QStringLiteral("a"), QStringLiteral("f\n.txt"), "x", {}, &result));
    // A lone carriage return counts too, and the names of the additional fields are checked like
    // the others.
    EXPECT_FALSE(inet::SynHttpPostFileForm(url("/echo/"), QStringLiteral("a"), QStringLiteral("f"), "x",
                                           {QStringLiteral("bad\rname=1")}, &result));
    EXPECT_TRUE(result.isEmpty());
    EXPECT_EQ(web->requests().size(), before);
}

TEST_F(SynapseFunctionsTest, GetAndPostFormsDeliverTheAnswer)
{
    // One line ends in CR LF and the next in a bare LF; both must split the text without leaving a
    // stray character.
    web->setSheet("line one\r\nстрока два\nthree");
    QStringList lines;
    ASSERT_TRUE(inet::SynHttpGetText(url("/ok/"), &lines));
    EXPECT_EQ(lines, QStringList({QStringLiteral("line one"), QStringLiteral("строка два"), QStringLiteral("three")}));

    QByteArray binary;
    // The return value tells whether an answer arrived, not whether its status was good: a 404
    // gives true and its body is delivered.
    ASSERT_TRUE(inet::SynHttpGetBinary(url("/status/404/"), &binary));
    EXPECT_EQ(binary, QByteArray("status 404"));

    // The array is both input and output: it is sent, then replaced by the answer. The echo
    // returns the same three bytes.
    QByteArray data("\x01\x02\x03", 3);
    ASSERT_TRUE(inet::SynHttpPostBinary(url("/echo/"), data));
    EXPECT_EQ(data, QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(HttpsService::recordHeader(lastRecord(), QStringLiteral("Content-Type")),
              QStringLiteral("Application/octet-stream"));
    // On failure the array is emptied, so the caller cannot mistake what was sent for an answer.
    // The port is one picked as free, so nothing is expected to listen there.
    data = "lost";
    const QString closed = QStringLiteral("http://127.0.0.1:%1/").arg(kw::test::freeLoopbackPort());
    EXPECT_FALSE(inet::SynHttpPostBinary(closed, data));
    EXPECT_TRUE(data.isEmpty());

    QByteArray answer;
    // The text travels in Windows-1251 exactly as passed: the equals and ampersand signs stay, and
    // the Cyrillic letters are not percent-encoded. Any escaping is up to the caller.
    ASSERT_TRUE(inet::SynHttpPostURL(url("/echo/"), QStringLiteral("q=цена&n=1"), &answer));
    EXPECT_EQ(answer, kw::toWin1251(QStringLiteral("q=цена&n=1")));
    EXPECT_EQ(HttpsService::recordHeader(lastRecord(), QStringLiteral("Content-Type")),
              QStringLiteral("application/x-www-form-urlencoded"));
    EXPECT_FALSE(inet::SynHttpGetText(closed, &lines));
}

// Both servers get the same options, permitForeign among them: in a copy from server to server the
// data peer is not the client that sent the commands.
class SynapseFtpFunctionsTest : public kw::test::TempDirTest
{
protected:
    static void SetUpTestSuite()
    {
        FtpService::Options o;
        o.permitForeign = true;
        first = new FtpService(o);
        ASSERT_TRUE(first->start()) << first->errorString().toStdString();
        second = new FtpService(o);
        ASSERT_TRUE(second->start()) << second->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete first;
        delete second;
        first = second = nullptr;
    }
    // The FTP functions take the port as text.
    static QString port(const FtpService *s) { return QString::number(s->port()); }
    static FtpService *first;
    static FtpService *second;
};

FtpService *SynapseFtpFunctionsTest::first = nullptr;
FtpService *SynapseFtpFunctionsTest::second = nullptr;

TEST_F(SynapseFtpFunctionsTest, PutListGetSizeDateAndDelete)
{
    FtpService &s = *first;
    const QString user = s.user(), pass = s.password(), ip = s.host(), p = port(&s);
    // Seven bytes a thousand times make 7000. A transfer that converted line ends would change the
    // size and the content.
    const QByteArray content = QByteArray("price\r\n").repeated(1000);
    const QString local = tmp.write(QStringLiteral("price.txt"), content);
    // This file gives the listing a second entry besides c.txt.
    s.write(QStringLiteral("a/b/keep"), "k");
    ASSERT_TRUE(inet::SynFtpPutFile(ip, p, QStringLiteral("a/b/c.txt"), local, user, pass));
    EXPECT_EQ(s.read(QStringLiteral("a/b/c.txt")), content);

    QList<inet::TFTPListRec> list;
    ASSERT_TRUE(inet::SynFtpGetFileList(ip, p, user, pass, QStringLiteral("a/b"), &list));
    // This has to be an ASSERT, because the lines below index the list.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).FileName, QStringLiteral("c.txt"));
    EXPECT_EQ(list.at(0).FileSize, content.size());
    EXPECT_FALSE(list.at(0).Directory);
    // Ten characters are the type letter and the three rwx groups of a Unix listing.
    EXPECT_EQ(list.at(0).Permission.size(), 10);

    const QString fetched = tmp.file(QStringLiteral("fetched.txt"));
    ASSERT_TRUE(inet::SynFtpGetFile(ip, p, QStringLiteral("a/b/c.txt"), fetched, user, pass));
    EXPECT_EQ(tmp.read(QStringLiteral("fetched.txt")), content);
    // A missing file leaves what the local file held.
    EXPECT_FALSE(inet::SynFtpGetFile(ip, p, QStringLiteral("a/b/none.txt"), fetched, user, pass));
    EXPECT_EQ(tmp.read(QStringLiteral("fetched.txt")), content);

    // Three outcomes are told apart: the size, -1 for a file that is not there, and 0 when the
    // login fails.
    EXPECT_EQ(inet::SynFtpFileSize(ip, p, QStringLiteral("a/b/c.txt"), user, pass), content.size());
    EXPECT_EQ(inet::SynFtpFileSize(ip, p, QStringLiteral("a/b/none.txt"), user, pass), -1);
    EXPECT_EQ(inet::SynFtpFileSize(ip, p, QStringLiteral("a/b/c.txt"), user, QStringLiteral("wrong")), 0);

    // The listed time (the server lists in UTC) of a/b/c.txt, found in a/b/.
    const QDateTime stamp = QFileInfo(s.home() + QStringLiteral("/a/b/c.txt")).lastModified().toUTC();
    // The comparison stops at the minute, so seconds lost in the listing do not matter.
    const kw::TDateTime t = inet::SynFtpGetFileDateTime(ip, p, QStringLiteral("a/b/c.txt"), user, pass);
    EXPECT_EQ(t.toQDateTime().toString(QStringLiteral("yyyyMMddHHmm")), stamp.toString(QStringLiteral("yyyyMMddHHmm")));
    s.write(QStringLiteral("top.txt"), "t");
    // A path without a directory part must work as well. Zero stands for no date, whether the name
    // was not found or the login failed; the next check shows that names are matched with their
    // case.
    EXPECT_NE(double(inet::SynFtpGetFileDateTime(ip, p, QStringLiteral("top.txt"), user, pass)), 0.0);
    EXPECT_EQ(double(inet::SynFtpGetFileDateTime(ip, p, QStringLiteral("a/b/C.TXT"), user, pass)), 0.0);
    EXPECT_EQ(double(inet::SynFtpGetFileDateTime(ip, p, QStringLiteral("a/b/c.txt"), user, QStringLiteral("x"))), 0.0);

    EXPECT_TRUE(inet::SynFtpDeleteFile(ip, p, QStringLiteral("a/b/c.txt"), user, pass));
    EXPECT_FALSE(inet::SynFtpDeleteFile(ip, p, QStringLiteral("a/b/c.txt"), user, pass));
    EXPECT_FALSE(s.exists(QStringLiteral("a/b/c.txt")));

    // An entry is added so that an empty list afterwards proves the failed call cleared it.
    list << inet::TFTPListRec();
    EXPECT_FALSE(inet::SynFtpGetFileList(ip, p, user, QStringLiteral("wrong"), QStringLiteral("a/b"), &list));
    EXPECT_TRUE(list.isEmpty());
    // A null list is refused with false, even with a correct login.
    EXPECT_FALSE(inet::SynFtpGetFileList(ip, p, user, pass, QStringLiteral("a/b"), nullptr));
}

TEST_F(SynapseFtpFunctionsTest, CopiesBetweenTwoServersWithoutTheData)
{
    // 200000 bytes with zeros, 0xFF and line ends, so a text-mode copy would show.
    const QByteArray content = QByteArray("\x00\xff\r\n", 4).repeated(50000);
    first->write(QStringLiteral("out/source.bin"), content);
    // Earlier commands are dropped so that the checks below see this copy alone.
    first->clearCommands();
    second->clearCommands();
    ASSERT_TRUE(inet::SynFtpInterServerTransfer(first->host(), port(first), QStringLiteral("out/source.bin"), first->user(),
                                                first->password(), second->host(), port(second),
                                                QStringLiteral("copy.bin"), second->user(), second->password()));
    EXPECT_EQ(second->read(QStringLiteral("copy.bin")), content);
    // The source is told to listen and the target gets one PORT command, so the data runs between
    // the servers and not through the caller.
    EXPECT_TRUE(first->commands().contains(QStringLiteral("PASV")));
    EXPECT_TRUE(second->commands().filter(QRegularExpression(QStringLiteral("^PORT "))).size() == 1);

    // A missing source neither empties nor leaves a file of that name on the target.
    second->write(QStringLiteral("kept.bin"), "yesterday's copy");
    // The same failure is tried with a target name that does not exist and with one that holds
    // data.
    for (const QString &target : {QStringLiteral("none.bin"), QStringLiteral("kept.bin")})
        EXPECT_FALSE(inet::SynFtpInterServerTransfer(first->host(), port(first), QStringLiteral("out/none.bin"),
                                                     first->user(), first->password(), second->host(), port(second),
                                                     target, second->user(), second->password()));
    EXPECT_FALSE(second->exists(QStringLiteral("none.bin")));
    EXPECT_EQ(second->read(QStringLiteral("kept.bin")), QByteArray("yesterday's copy"));
}

// The source goes away in the middle of a copy: the part the target received is
// deleted there, so nobody takes it for the whole file.
TEST_F(SynapseFtpFunctionsTest, CopyCutOffByTheSourceLeavesNothingOnTheTarget)
{
    // This test stops its source, so it uses a server of its own and leaves the shared ones
    // running.
    FtpService::Options o;
    o.permitForeign = true;
    o.throttleBytesPerSecond = 20000;
    FtpService slow(o);
    ASSERT_TRUE(slow.start()) << slow.errorString().toStdString();
    // At 20000 bytes a second this file takes about 20 seconds. The wait below gives up after 200
    // times 50 ms, or 10 seconds, so the copy is still running when the source stops.
    slow.write(QStringLiteral("big.bin"), QByteArray(400000, 'x'));
    // The copy blocks, so it runs in another thread. The lambda uses slow by reference; the future
    // is declared later and destroyed earlier, and its destructor waits for the thread.
    auto copy = std::async(std::launch::async, [&] {
        return inet::SynFtpInterServerTransfer(slow.host(), port(&slow), QStringLiteral("big.bin"), slow.user(),
                                               slow.password(), second->host(), port(second), QStringLiteral("cut.bin"),
                                               second->user(), second->password());
    });
    const QFileInfo received(second->home() + QStringLiteral("/cut.bin"));
    // A new QFileInfo is made for each look because the class caches what it has read; the outer
    // one supplies just the path.
    auto receivedSize = [&received] {
        QFileInfo now(received.absoluteFilePath());
        return now.exists() ? now.size() : 0;
    };
    for (int i = 0; i < 200 && receivedSize() == 0; ++i)
        QThread::msleep(50);
    // Without a byte on the target, its absence later would prove nothing about deletion.
    EXPECT_GT(receivedSize(), 0);
    slow.stop();
    // get() waits for the copy to return, so the target is looked at after any clean-up there.
    EXPECT_FALSE(copy.get());
    EXPECT_FALSE(second->exists(QStringLiteral("cut.bin")));
}

}  // namespace
