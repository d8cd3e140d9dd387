// The MIME model: what it writes is checked with Python's email package (an
// independent reader), what it reads comes from hand-made messages of other mailers.

#include "platform/inet/MimeCodec.h"
#include "platform/inet/MimeMessage.h"
#include "platform/rtl/CodePages.h"

#include "support/PythonMailReader.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QBuffer>
#include <QDateTime>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using kw::inet::TMimeHeaders;
using kw::inet::TMimeLimits;
using kw::inet::TMimeMessage;
using kw::inet::TMimePart;

namespace {

// Fills only the name and the box. User and Domain are worked out when a message is read, so an
// address made here must not be compared by them.
TkwMailAddress addr(const QString &name, const QString &box)
{
    TkwMailAddress a;
    a.Name = name;
    a.Address = box;
    return a;
}

// The Python reader hands bodies over in base64, because JSON strings cannot hold arbitrary bytes.
// A missing value turns into an empty array, so a wrong key shows up as a failed comparison.
QByteArray b64(const QJsonValue &v) { return QByteArray::fromBase64(v.toString().toLatin1()); }

// The headers come as pairs of name and value. The first match wins, whatever its case, and a
// header that is absent gives a null string.
QString headerOf(const QJsonObject &py, const QString &name)
{
    for (const QJsonValue &h : py.value(QStringLiteral("headers")).toArray())
        if (h.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return h.toArray().at(1).toString();
    return QString();
}

// Turns the reader's pairs of name and address into the model's type, in the order of the header,
// so that both sides can go through sameAddresses.
QList<TkwMailAddress> pyAddresses(const QJsonObject &py, const char *key)
{
    QList<TkwMailAddress> out;
    for (const QJsonValue &a : py.value(QLatin1String(key)).toArray())
        out.append(addr(a.toArray().at(0).toString(), a.toArray().at(1).toString()));
    return out;
}

// Order counts, as a writer that shuffled recipients would be wrong. User and Domain are left out
// because addr does not fill them.
bool sameAddresses(const QList<TkwMailAddress> &a, const QList<TkwMailAddress> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].Name != b[i].Name || a[i].Address != b[i].Address)
            return false;
    return true;
}

// Lets the messages below be written with plain line feeds. The text must not contain CR LF
// already, since that would become CR CR LF, and it ends at the first zero byte.
QByteArray crlf(const char *text)
{
    QByteArray b(text);
    b.replace("\n", "\r\n");
    return b;
}

// Long enough to need several encoded words, and with guillemets, which Windows-1251 has and
// KOI8-R lacks.
const QString kLongSubject = QStringLiteral(
    "Пакет данных от склада номер один для аптеки «Здоровье» и ещё немного текста, чтобы строка была длинной");

// A message with everything the writer has to carry.
TMimeMessage fullMessage()
{
    TMimeMessage m;
    // Quotes and a comma inside a name: left bare, the comma would split one address into two.
    m.From = {addr(QStringLiteral("Склад \"Южный\", отдел"), QStringLiteral("sklad@example.ru"))};
    // One recipient has a name and one has none, as the two are written in different forms.
    m.Recipients = {addr(QStringLiteral("Аптека №5"), QStringLiteral("apteka5@example.ru")),
                    addr(QString(), QStringLiteral("bare@example.ru"))};
    m.CCList = {addr(QStringLiteral("Smith, John"), QStringLiteral("js@example.com"))};
    m.ReplyTo = {addr(QString(), QStringLiteral("reply@example.ru"))};
    m.Subject = kLongSubject;
    m.Date = TDateTime::fromQDateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3)));
    m.MsgId = QStringLiteral("<45356.38.1.1sklad@example.ru>");
    // The empty middle line has to survive as a line of its own, giving two CR LF pairs in a row.
    m.Body = {QStringLiteral("Первая строка"), QString(), QStringLiteral("третья: ёЁ№")};
    m.MessageParts.append(TMimePart::Text({QStringLiteral("<p>Привет</p>")}, QStringLiteral("text/html")));
    QByteArray binary;
    // Steps of 7 reach every byte value, because 7 and 256 have no common factor: i = 37 gives
    // 259, which wraps to 3. The data thus includes zero, CR and LF, which only a binary-safe
    // encoding carries through.
    for (int i = 0; i < 1000; ++i)
        binary.append(char(i * 7));
    m.MessageParts.append(TMimePart::Attachment(QStringLiteral("packagedata"), binary));
    // A non-ASCII file name together with a content type and a Content-ID, none of which the
    // attachment before it sets.
    m.MessageParts.append(TMimePart::Attachment(QStringLiteral("Счёт №12.xlsx"), QByteArray("PK\x03\x04", 4),
                                                QStringLiteral("application/vnd.ms-excel"),
                                                QStringLiteral("<img1@kavit>")));
    return m;
}

} // namespace

// ---- writing, checked by Python -------------------------------------------------

TEST(MimeWriter, BodyOnlyMessageIsPlainWindows1251Text)
{
    TMimeMessage m;
    m.From = {addr(QString(), QStringLiteral("a@example.ru"))};
    m.Recipients = {addr(QString(), QStringLiteral("b@example.ru"))};
    m.Subject = QStringLiteral("[COMMON]");
    m.Body = {QStringLiteral("[COMMON]"), QStringLiteral("PackageType=RWR"), QStringLiteral("Текст=Ёлка")};
    const QByteArray bytes = m.SaveToBytes();

    // With no parts added the message is a single text, not a multipart with one member.
    const QJsonObject py = kw::test::readMailWithPython(bytes);
    EXPECT_EQ(py.value("content_type").toString(), "text/plain");
    EXPECT_EQ(py.value("charset").toString(), "windows-1251");
    EXPECT_EQ(py.value("cte").toString(), "8bit");
    EXPECT_FALSE(py.value("is_multipart").toBool());
    // The last line gets its CR LF too, so three lines give three line ends.
    EXPECT_EQ(b64(py.value("body")), kw::toWin1251(u"[COMMON]\r\nPackageType=RWR\r\nТекст=Ёлка\r\n"));
    // Python's parser notes structural faults here instead of raising them, so an empty list is
    // the real sign of a well-formed message.
    EXPECT_TRUE(py.value("defects").toArray().isEmpty());
    // Every line ends in CR LF.
    EXPECT_FALSE(QByteArray(bytes).replace("\r\n", "").contains('\n'));
}

TEST(MimeWriter, HeadersAndPartsReadTheSameInPython)
{
    TMimeMessage m = fullMessage();
    const QByteArray bytes = m.SaveToBytes();
    const QJsonObject py = kw::test::readMailWithPython(bytes);

    EXPECT_EQ(py.value("subject").toString(), kLongSubject);
    EXPECT_TRUE(sameAddresses(pyAddresses(py, "from"), m.From));
    EXPECT_TRUE(sameAddresses(pyAddresses(py, "to"), m.Recipients));
    EXPECT_EQ(py.value("content_type").toString(), "multipart/mixed");
    // A multipart has to declare 8bit as soon as one of its parts is 8bit, and the text parts here
    // are.
    EXPECT_EQ(py.value("cte").toString(), "8bit");
    EXPECT_EQ(headerOf(py, "Message-Id"), m.MsgId);
    EXPECT_TRUE(py.value("defects").toArray().isEmpty()) << bytes.constData();

    const QJsonArray parts = py.value("parts").toArray();
    ASSERT_EQ(parts.size(), 4); // the body first, then the three parts
    const QJsonObject body = parts[0].toObject();
    EXPECT_EQ(body.value("content_type").toString(), "text/plain");
    EXPECT_EQ(body.value("cte").toString(), "8bit");
    EXPECT_EQ(b64(body.value("payload")), kw::toWin1251(u"Первая строка\r\n\r\nтретья: ёЁ№\r\n"));
    const QJsonObject html = parts[1].toObject();
    EXPECT_EQ(html.value("content_type").toString(), "text/html");
    EXPECT_EQ(html.value("charset").toString(), "windows-1251");
    EXPECT_EQ(b64(html.value("payload")), kw::toWin1251(u"<p>Привет</p>\r\n"));
    const QJsonObject pkg = parts[2].toObject();
    EXPECT_EQ(pkg.value("filename").toString(), "packagedata");
    EXPECT_EQ(pkg.value("cte").toString(), "base64");
    EXPECT_EQ(pkg.value("disposition").toString(), "attachment");
    // The body takes the first place when written, so part 2 in Python is MessageParts[1] in the
    // model.
    EXPECT_EQ(b64(pkg.value("payload")), m.MessageParts[1].Data);
    const QJsonObject xls = parts[3].toObject();
    EXPECT_EQ(xls.value("filename").toString(), QStringLiteral("Счёт №12.xlsx"));
    EXPECT_EQ(xls.value("content_type").toString(), "application/vnd.ms-excel");
    EXPECT_EQ(xls.value("content_id").toString(), "<img1@kavit>");
    EXPECT_EQ(b64(xls.value("payload")), QByteArray("PK\x03\x04", 4));
}

TEST(MimeWriter, EmptyMessageWritesWithoutErrors)
{
    TMimeMessage m;
    // An attachment with neither name nor data. The message has no body, and the count of 1 below
    // shows that an empty body is not written as a part.
    m.MessageParts.append(TMimePart::Attachment(QString(), QByteArray()));
    QByteArray bytes;
    ASSERT_NO_THROW(bytes = m.SaveToBytes());
    const QJsonObject py = kw::test::readMailWithPython(bytes);
    EXPECT_EQ(py.value("content_type").toString(), "multipart/mixed");
    EXPECT_EQ(py.value("parts").toArray().size(), 1);
    EXPECT_TRUE(py.value("defects").toArray().isEmpty());
}

TEST(MimeWriter, NeverSetDateWritesTheCurrentTimeAndKeepsTheField)
{
    TMimeMessage m;
    // The header keeps whole seconds only. A message saved at 12:00:00.7 says 12:00:00, which is
    // earlier than the moment the test began, so the lower bound is moved back by a second.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    m.SaveToBytes();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    // Saving takes the clock for the header but does not store it in Date, so the same object
    // saved later gets a fresh time.
    EXPECT_TRUE(m.Date.isNull());
    // The written text is available in Headers after SaveToBytes, so the saved bytes need not be
    // parsed.
    const QDateTime written = QDateTime::fromString(m.Headers.Value("Date"), Qt::RFC2822Date);
    ASSERT_TRUE(written.isValid()) << m.Headers.Value("Date").toStdString();
    EXPECT_LE(before, written);
    EXPECT_LE(written, after);
}

TEST(MimeWriter, LongHeadersAreFoldedAndEncodedWordsStayShort)
{
    TMimeMessage m = fullMessage();
    // Together with the two from fullMessage this makes 32 recipients, far more than one line can
    // hold.
    for (int i = 0; i < 30; ++i)
        m.Recipients.append(addr(QStringLiteral("Получатель %1").arg(i), QStringLiteral("r%1@example.ru").arg(i)));
    const QByteArray bytes = m.SaveToBytes();
    // Cuts at the first blank line, so the limit is checked for the message's own headers and not
    // for those of its parts.
    const QByteArray head = bytes.left(bytes.indexOf("\r\n\r\n"));
    for (const QByteArray &line : head.split('\n'))
        EXPECT_LE(line.size(), 77) << line.constData(); // 76 and the CR
    const QJsonObject py = kw::test::readMailWithPython(bytes);
    // Folding must not change what is read: a break inside an encoded word or between a name and
    // its address would show here.
    EXPECT_TRUE(sameAddresses(pyAddresses(py, "to"), m.Recipients));
}

// ---- reading ---------------------------------------------------------------------

TEST(MimeReader, RoundTripKeepsFieldsPartsAndBytes)
{
    TMimeMessage written = fullMessage();
    // A sender that differs from From, because a message without a Sender header takes the first
    // From address and would hide a lost one.
    written.Sender = addr(QStringLiteral("Оператор"), QStringLiteral("op@example.ru"));
    const QByteArray bytes = written.SaveToBytes();

    TMimeMessage read;
    read.LoadFromBytes(bytes);
    EXPECT_TRUE(sameAddresses(read.From, written.From));
    EXPECT_TRUE(sameAddresses(read.Recipients, written.Recipients));
    EXPECT_TRUE(sameAddresses(read.CCList, written.CCList));
    EXPECT_TRUE(sameAddresses(read.ReplyTo, written.ReplyTo));
    EXPECT_EQ(read.Sender.Name, written.Sender.Name);
    EXPECT_EQ(read.Sender.Address, written.Sender.Address);
    // Reading splits the address at the @ into User and Domain.
    EXPECT_EQ(read.Sender.Domain, "example.ru");
    EXPECT_EQ(read.Sender.User, "op");
    EXPECT_EQ(read.Subject, kLongSubject);
    // Exact equality works because the date in fullMessage has no milliseconds, which the header
    // could not carry.
    EXPECT_EQ(read.Date.toMSecs(), written.Date.toMSecs());
    EXPECT_EQ(read.MsgId, written.MsgId);
    EXPECT_EQ(read.ContentType, "multipart/mixed");
    // In a multipart the text arrives as a part, so Body stays empty. Code that wants the text of
    // a read message has to look in both places.
    EXPECT_TRUE(read.Body.isEmpty());

    // The body travels as the first text part.
    ASSERT_EQ(read.MessageParts.size(), 4);
    EXPECT_FALSE(read.MessageParts[0].IsAttachment());
    EXPECT_EQ(read.MessageParts[0].Lines, written.Body);
    // The body comes first in the read message, so written part i is read as part i + 1.
    for (int i = 0; i < 3; ++i) {
        const TMimePart &w = written.MessageParts[i];
        const TMimePart &r = read.MessageParts[i + 1];
        EXPECT_EQ(r.Kind, w.Kind) << i;
        EXPECT_EQ(r.Lines, w.Lines) << i;
        EXPECT_EQ(r.FileName, w.FileName) << i;
        EXPECT_EQ(r.Data, w.Data) << i;
        EXPECT_EQ(r.ContentID, w.ContentID) << i;
    }
    EXPECT_EQ(read.MessageParts[1].ContentType, "text/html");
    EXPECT_EQ(read.MessageParts[2].ContentType, "application/octet-stream");
    EXPECT_EQ(read.AttachmentCount(), 2);
    // The argument counts attachments and the result is a position in MessageParts. The parts are
    // body, html, packagedata and the xlsx, so attachment 1 is part 3.
    EXPECT_EQ(read.AttachmentIndex(1), 3);
}

TEST(MimeReader, BodyOnlyRoundTrip)
{
    TMimeMessage written;
    // The last element is empty on purpose. The final CR LF only ends a line and does not begin a
    // new one, so exactly four lines have to come back, not three or five.
    written.Body = {QStringLiteral("[COMMON]"), QString(), QStringLiteral("a=б"), QString()};
    TMimeMessage read;
    read.LoadFromBytes(written.SaveToBytes());
    EXPECT_EQ(read.Body, written.Body);
    EXPECT_TRUE(read.MessageParts.isEmpty());
    // No charset was set, so this is the one the writer uses by default.
    EXPECT_EQ(read.CharSet, "windows-1251");
    EXPECT_EQ(read.ContentType, "text/plain");
}

TEST(MimeReader, TextInTheCharsetsOfOtherMailers)
{
    // message holds the raw bytes as they would come from the network; name only labels a failure.
    struct Case
    {
        const char *name;
        QByteArray message;
        QString subject;
        QStringList body;
    };
    const QString text = QStringLiteral("Привет, мир ёЁ");
    const QByteArray koi8 = kw::encodeCodePage(kw::CodePage::Koi8R, text);
    const QByteArray cp1251 = kw::toWin1251(text);
    // Raw and encoded text is joined to the headers as bytes, since a single message may mix
    // charsets. In the base64 case a bare line feed inside the decoded text splits it into two
    // lines. In the last case ISO-8859-5 is not decoded as such: BF E0 would be "Пр" there, but
    // the expected result is the Windows-1251 reading, "їа".
    const QList<Case> cases = {
        {"koi8-r quoted-printable",
         crlf("Subject: =?KOI8-R?B?") + koi8.toBase64() + crlf("?=\nContent-Type: text/plain; charset=\"KOI8-R\"\n"
                                                               "Content-Transfer-Encoding: quoted-printable\n\n")
             + QByteArray(koi8).toPercentEncoding("", "", '=') + "\r\n",
         text, {text}},
        {"utf-8 base64",
         crlf("Subject: =?utf-8?q?") + text.toUtf8().toPercentEncoding("", "", '=').replace("%20", "_")
             + crlf("?=\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: base64\n\n")
             + (text + "\n" + text).toUtf8().toBase64() + "\r\n",
         text, {text, text}},
        {"windows-1251 8bit, name cp1251",
         crlf("Subject: =?cp1251?B?") + cp1251.toBase64() + crlf("?=\nContent-Type: text/plain; charset=cp1251\n\n")
             + cp1251 + "\r\n",
         text, {text}},
        {"raw 8-bit utf-8 header, no charset",
         "Subject: " + text.toUtf8() + crlf("\n\n") + cp1251 + "\r\n", text, {text}},
        {"raw 8-bit windows-1251 header, unknown charset taken as windows-1251",
         "Subject: " + cp1251 + crlf("\nContent-Type: text/plain; charset=x-unknown-8bit\n\n") + cp1251 + "\r\n",
         text, {text}},
        {"iso-8859-5 body taken as windows-1251",
         crlf("Content-Type: text/plain; charset=iso-8859-5\n\n") + "\xbf\xe0\r\n", QString(),
         {kw::fromWin1251("\xbf\xe0")}},
    };
    for (const Case &c : cases) {
        TMimeMessage m;
        m.LoadFromBytes(c.message);
        EXPECT_EQ(m.Subject, c.subject) << c.name;
        EXPECT_EQ(m.Body, c.body) << c.name;
    }
}

TEST(MimeReader, SplitEncodedWordsWithPaddingDecodeWhole)
{
    // As Python's email package and many mailers write a long UTF-8 subject: the
    // inner words end in padding and characters are split between words.
    const QByteArray subject =
        "Subject: =?utf-8?b?0J/QsNC60LXRgiDQtNCw0L3QvdGL0YUg0L7RgiDRgdC60LvQsNC00LAg0L3QvtC8?=\r\n"
        " =?utf-8?b?0LXRgCDQvtC00LjQvSDQtNC70Y8g0LDQv9GC0LXQutC4INCX0LTQvtGA0L7QstGM?=\r\n"
        " =?utf-8?b?0LUg0Lgg0LXRidGRINC90LXQvNC90L7Qs9C+INGC0LXQutGB0YLQsCDRh9GC0L4=?=\r\n"
        " =?utf-8?b?0LHRiyDQsdGL0LvQviDQtNC70LjQvdC90L4=?=\r\n"
        "From: =?utf-8?b?0JjQstCw0L3QvtCyINCY0LLQsNC9?= =?utf-8?b?INCY0LLQsNC90L7QstC40Yc=?=\r\n"
        "  =?utf-8?q?_=D1=81=D0=BA=D0=BB=D0=B0=D0=B4?= <i@example.ru>\r\n\r\nx\r\n";
    // Words are decoded one by one and then joined, as padding inside one long base64 string would
    // end it early. The folding between two words is not text: the first ends in "ном", the second
    // starts with "ер", and the result has to read "номер".
    TMimeMessage m;
    m.LoadFromBytes(subject);
    EXPECT_EQ(m.Subject, QStringLiteral("Пакет данных от склада номер один для аптеки Здоровье и ещё немного "
                                        "текста чтобы было длинно"));
    ASSERT_EQ(m.From.size(), 1);
    // The name mixes base64 and quoted words. The spaces around it come from inside the words,
    // such as the leading underscore of the last one, and not from the gaps between them.
    EXPECT_EQ(m.From[0].Name, QStringLiteral("Иванов Иван Иванович склад"));
    EXPECT_EQ(m.From[0].Address, "i@example.ru");
    // Without a Sender header the sender is the first From address.
    EXPECT_EQ(m.Sender.Address, "i@example.ru");
}

TEST(MimeReader, NestedPartsAndForwardedMessagesAreFlattenedInOrder)
{
    const QByteArray msg = crlf(
        "From: a@example.ru\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\n\n"
        "preamble\n"
        "--outer\n"
        "Content-Type: multipart/alternative; boundary=\"inner\"\n\n"
        "--inner\n"
        "Content-Type: text/plain; charset=koi8-r\n\n"
        "plain\n"
        "--inner\n"
        "Content-Type: text/html; charset=utf-8\n\n"
        "<b>html</b>\n"
        "--inner--\n"
        "--outer\n"
        "Content-Type: image/png\n"
        "Content-ID: <logo@x>\n"
        "Content-Transfer-Encoding: base64\n\n"
        "iVBORw0KGgo=\n"
        "--outer\n"
        "Content-Type: text/plain; name=\"notes.txt\"\n\n"
        "a text file\n"
        "--outer\n"
        "Content-Type: message/rfc822\n"
        "Content-Disposition: attachment; filename=\"Message.eml\"\n\n"
        "From: inner@example.ru\n"
        "Subject: inner\n\n"
        "inner body\n"
        "--outer--\n");
    TMimeMessage m;
    m.LoadFromBytes(msg);
    // The two multipart containers do not count as parts. The inner one gives its text and html,
    // and the image, the text file and the forwarded message follow.
    ASSERT_EQ(m.MessageParts.size(), 5);
    EXPECT_EQ(m.MessageParts[0].ContentType, "text/plain");
    EXPECT_EQ(m.MessageParts[0].Lines, QStringList{"plain"});
    EXPECT_EQ(m.MessageParts[1].ContentType, "text/html");
    EXPECT_EQ(m.MessageParts[1].Lines, QStringList{"<b>html</b>"});
    // No Content-Disposition is given for the image: its type alone makes it an attachment.
    EXPECT_TRUE(m.MessageParts[2].IsAttachment());
    EXPECT_EQ(m.MessageParts[2].ContentID, "<logo@x>");
    EXPECT_EQ(m.MessageParts[2].Data, QByteArray("\x89PNG\r\n\x1a\n"));
    // A text part becomes an attachment through the name in its Content-Type, and its content is
    // then in Data and not in Lines.
    EXPECT_TRUE(m.MessageParts[3].IsAttachment());
    EXPECT_EQ(m.MessageParts[3].FileName, "notes.txt");
    // The line end before a boundary belongs to the boundary, so Data has none at its end.
    EXPECT_EQ(m.MessageParts[3].Data, "a text file");
    EXPECT_EQ(m.MessageParts[4].FileName, "Message.eml");
    TMimeMessage inner;
    // A forwarded message is kept whole as one part and not taken apart, so its headers and body
    // are read by loading Data into a message of its own.
    inner.LoadFromBytes(m.MessageParts[4].Data);
    EXPECT_EQ(inner.Subject, "inner");
    EXPECT_EQ(inner.Body, QStringList{"inner body"});
}

TEST(MimeReader, WithoutDecodingTheBytesStayAsTheyCame)
{
    QByteArray msg = fullMessage().SaveToBytes();
    // Bare line feeds here and invalid bytes after the last boundary are things the writer would
    // not produce itself, so equal output proves that nothing was rebuilt.
    msg.insert(0, "Received: from mx (mx [10.0.0.1])\n\tby box; Thu, 1 Jan 2024 00:00:00 +0000\n");
    msg.append("trailing text after the last boundary\n\xff\xfe");
    TMimeMessage m;
    // The first flag keeps the content undecoded on reading, the second makes saving return the
    // stored bytes. Both are needed for the message to pass through unchanged.
    m.NoDecode = true;
    m.NoEncode = true;
    m.LoadFromBytes(msg);
    EXPECT_EQ(m.RawData(), msg);
    EXPECT_EQ(m.SaveToBytes(), msg);
    // The multipart is not taken apart in this mode and its source text is in Body, but the
    // headers are still read, so the subject and the sender can be shown.
    EXPECT_TRUE(m.MessageParts.isEmpty());
    EXPECT_FALSE(m.Body.isEmpty());
    EXPECT_EQ(m.Subject, kLongSubject);
    EXPECT_EQ(m.From.size(), 1);
    EXPECT_EQ(m.Headers[0].Name, "Received");
    // The header list holds the fold as CR LF although the message had a bare line feed. Only
    // RawData keeps the original line ends.
    EXPECT_EQ(m.Headers[0].Value, "from mx (mx [10.0.0.1])\r\n\tby box; Thu, 1 Jan 2024 00:00:00 +0000");

    kw::test::TempDir tmp;
    // The file goes through the same rule as SaveToBytes and must get the raw bytes as well.
    const QString file = tmp.file("raw.eml");
    m.SaveToFile(file);
    EXPECT_EQ(tmp.read("raw.eml"), msg);
}

TEST(MimeReader, BrokenInputGivesWhatCouldBeRead)
{
    const QList<QByteArray> inputs = {
        QByteArray(),
        QByteArray("\r\n\r\n"),
        QByteArray("just some text\nwithout headers\n"),
        QByteArray("Subject: half\r\nContent-Type: multipart/mixed; boundary=\"x\"\r\n\r\n--x\r\nContent-Type: te"),
        QByteArray("Subject: no boundary\r\nContent-Type: multipart/mixed\r\n\r\nbody\r\n"),
        QByteArray("From: <<<@@@>>>, \"unclosed\r\nDate: 99 Foo 12345 99:99:99\r\nSubject: =?bad?X?zz?=\r\n\r\n"),
        QByteArray("Content-Type: text/plain; charset=\"\r\nContent-Transfer-Encoding: base64\r\n\r\n!!!*\r\n"),
    };
    for (const QByteArray &in : inputs) {
        TMimeMessage m;
        ASSERT_NO_THROW(m.LoadFromBytes(in)) << in.constData();
        // Only one of the inputs has a Date at all, and that one is nonsense. It must leave the
        // field unset rather than give some accidental date.
        EXPECT_TRUE(m.Date.isNull()) << in.constData();
    }
    TMimeMessage text;
    text.LoadFromBytes("just some text\nwithout headers\n");
    // The first line has no header form, so the whole text counts as body and no line of it is
    // lost.
    EXPECT_EQ(text.Body, (QStringList{"just some text", "without headers"}));
    TMimeMessage half;
    // This input breaks off inside the header of its first part, and the headers before that point
    // must still be usable.
    half.LoadFromBytes(inputs[3]);
    EXPECT_EQ(half.Subject, "half");

    // The fixed seed gives the same junk on each run, so a failing round can be repeated.
    QRandomGenerator gen(60);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 3999, so the empty message can occur as well. The loop below fills
        // the uninitialized bytes before anything reads them.
        QByteArray junk(int(gen.bounded(4000)), Qt::Uninitialized);
        for (char &c : junk)
            c = char(gen.bounded(256));
        // Odd rounds get a valid multipart opening, so that the junk reaches the reading of parts
        // and does not stop at the headers.
        if (round % 2)
            junk.prepend("Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\n");
        TMimeMessage m;
        ASSERT_NO_THROW(m.LoadFromBytes(junk));
        // Whatever was made of the junk has to be writable too, not just readable.
        ASSERT_NO_THROW(m.SaveToBytes());
    }
}

TEST(MimeReader, HostileMessagesAreBounded)
{
    // Deep nesting.
    QByteArray deep = "Subject: deep\r\n";
    // Each level opens a multipart inside the one before it, and the loop after the leaf closes
    // them from the innermost out. A reader that recursed without a limit could run out of stack
    // here.
    const int levels = 5000;
    for (int i = 0; i < levels; ++i)
        deep += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) + "\"\r\n\r\n--b"
                + QByteArray::number(i) + "\r\n";
    deep += "Content-Type: text/plain\r\n\r\nleaf\r\n";
    for (int i = levels - 1; i >= 0; --i)
        deep += "--b" + QByteArray::number(i) + "--\r\n";
    TMimeMessage d;
    ASSERT_NO_THROW(d.LoadFromBytes(deep));
    EXPECT_EQ(d.Subject, "deep");
    // Beyond the depth limit the content is dropped without an error, so even the leaf is not
    // listed, while the outermost headers remain readable.
    EXPECT_TRUE(d.MessageParts.isEmpty());

    // Very many headers and parts.
    QByteArray many = "Content-Type: multipart/mixed; boundary=\"m\"\r\n";
    // Content-Type stands before these 20000 fillers, and the parts are still found although the
    // list stops at MaxHeaders.
    for (int i = 0; i < 20000; ++i)
        many += "X-H" + QByteArray::number(i) + ": v\r\n";
    many += "\r\n";
    for (int i = 0; i < 3000; ++i)
        many += "--m\r\nContent-Type: application/octet-stream\r\n\r\nx\r\n";
    many += "--m--\r\n";
    TMimeMessage m;
    ASSERT_NO_THROW(m.LoadFromBytes(many));
    EXPECT_EQ(m.Headers.Count(), TMimeLimits::MaxHeaders);
    // Reaching a limit cuts the list off and does not throw: 3000 parts are sent, and exactly
    // MaxParts are kept.
    EXPECT_EQ(m.MessageParts.size(), TMimeLimits::MaxParts);
}

// ---- the header list -------------------------------------------------------------

TEST(MimeHeaders, TextRoundTripAndLookups)
{
    TMimeHeaders h;
    h.SetText(QStringLiteral("From: a@b.ru\r\nSubject: one\r\n two\r\nX-Tolmar: MsgType=U\r\nx-tolmar: second\r\n"));
    // Five lines but four headers, as " two" continues the subject. Two headers whose names differ
    // only in case are both kept.
    ASSERT_EQ(h.Count(), 4);
    EXPECT_EQ(h.Value("SUBJECT"), "one two");
    // Access by index gives the value as it stands, fold included, while Value above joins the
    // lines into "one two".
    EXPECT_EQ(h[1].Value, "one\r\n two");
    EXPECT_EQ(h.IndexOf("X-TOLMAR"), 2);
    // Set leaves one header of that name: the first takes the new value and the second is removed,
    // so the count falls from 4 to 3.
    h.Set("X-Tolmar", "MsgType=RWR");
    EXPECT_EQ(h.Count(), 3);
    EXPECT_EQ(h.Value("x-tolmar"), "MsgType=RWR");
    TMimeHeaders copy;
    copy.SetText(h.Text());
    // Comparing the text of the copy shows that writing and parsing again changes nothing further.
    EXPECT_EQ(copy.Text(), h.Text());
    h.Remove("from");
    EXPECT_FALSE(h.Contains("From"));
    h.Set("New", "v");
    // A name that is not there yet goes to the end, so the order of the others stays.
    EXPECT_EQ(h[h.Count() - 1].Name, "New");
}

TEST(MimeHeaders, StoredHeaderTextReplacesTheParsedOne)
{
    TMimeMessage m;
    m.LoadFromBytes(crlf("Subject: from the body\nFrom: body@example.ru\n\ntext\n"));
    // The new text mixes an encoded subject with a name in plain Cyrillic, which stored headers
    // may contain and which must be read as it is.
    m.Headers.SetText(QStringLiteral("Subject: =?windows-1251?B?") + QString::fromLatin1(kw::toWin1251(u"из базы").toBase64())
                      + QStringLiteral("?=\r\nFrom: Склад <db@example.ru>"));
    // ProcessHeaders takes the fields again from the header list, so it has to follow SetText. It
    // leaves the body alone, which still comes from the loaded message.
    m.ProcessHeaders();
    EXPECT_EQ(m.Subject, QStringLiteral("из базы"));
    ASSERT_EQ(m.From.size(), 1);
    EXPECT_EQ(m.From[0].Name, QStringLiteral("Склад"));
    EXPECT_EQ(m.Body, QStringList{"text"});
}

// ---- codec corners ---------------------------------------------------------------

TEST(MimeCodec, PhrasesAndWords)
{
    using namespace kw::inet::codec;
    const QString cs = QStringLiteral("windows-1251");
    // The choice goes from the simplest form up: plain words stay bare, ASCII with special
    // characters is quoted, with a backslash before inner quotes and backslashes, and other
    // letters make an encoded word.
    EXPECT_EQ(encodePhrase("John Smith", cs), "John Smith");
    EXPECT_EQ(encodePhrase("Smith, John", cs), "\"Smith, John\"");
    EXPECT_EQ(encodePhrase("a \"b\" \\c", cs), "\"a \\\"b\\\" \\\\c\"");
    EXPECT_TRUE(encodePhrase(QStringLiteral("Иван"), cs).startsWith("=?windows-1251?B?"));
    EXPECT_EQ(encodeHeaderText("plain subject", cs), "plain subject");
    // Text that looks like an encoded word is encoded, so it reads back as typed.
    EXPECT_TRUE(encodeHeaderText("=?utf-8?q?x?=", cs).startsWith("=?windows-1251?B?"));
    // Words of a single-byte charset never end in padding except the last.
    const QStringList words = encodeHeaderText(kLongSubject, cs).split(' ');
    // Without several words the loop below would have nothing to check and would pass for no
    // reason.
    ASSERT_GT(words.size(), 2);
    // The last word is left out because it alone may be padded. An encoded word may have 75
    // characters; "=?windows-1251?B?" and "?=" take 19, so 56 remain for base64, which is 42
    // bytes. As 42 divides by 3, a full word needs no padding.
    for (int i = 0; i + 1 < words.size(); ++i) {
        EXPECT_FALSE(words[i].endsWith("=?=")) << words[i].toStdString();
        EXPECT_LE(words[i].size(), 75);
    }
    EXPECT_EQ(writableCharset("KOI8-R"), "koi8-r");
    // A charset the writer does not produce is replaced by windows-1251, while a known one is only
    // put in lower case.
    EXPECT_EQ(writableCharset("iso-8859-1"), "windows-1251");
}

TEST(MimeWriter, Koi8AndUtf8MessagesReadBackInPython)
{
    // KOI8-R has no guillemets.
    const QString subject = QString(kLongSubject).remove(u'«').remove(u'»');
    // One single-byte charset and one where a Cyrillic letter takes two bytes, which makes a
    // difference to where a subject may be cut into words.
    for (const char *cs : {"koi8-r", "utf-8"}) {
        TMimeMessage m;
        m.CharSet = QString::fromLatin1(cs);
        m.Subject = subject;
        m.Body = {QStringLiteral("Строка ёЁ")};
        const QJsonObject py = kw::test::readMailWithPython(m.SaveToBytes());
        EXPECT_EQ(py.value("subject").toString(), subject) << cs;
        EXPECT_EQ(py.value("charset").toString(), cs);
        TMimeMessage back;
        // The model reads its own output as well, so an error made the same way by writer and
        // reader would still be caught by the Python check above.
        back.LoadFromBytes(m.SaveToBytes());
        EXPECT_EQ(back.Body, m.Body) << cs;
        EXPECT_EQ(back.Subject, subject) << cs;
    }
}

TEST(MimeReader, ThreadsWorkOnTheirOwnMessages)
{
    // Each worker thread (mail checker, sender) has its own message objects; the
    // library is set up once for all of them.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&bad, t] {
            for (int i = 0; i < 50; ++i) {
                TMimeMessage m = fullMessage();
                // The subject is different for each thread and round, so text that leaked from one
                // message into another would be noticed.
                m.Subject = QStringLiteral("Поток %1, письмо %2").arg(t).arg(i);
                TMimeMessage r;
                r.LoadFromBytes(m.SaveToBytes());
                // Four parts are the body and the three that fullMessage adds.
                if (r.Subject != m.Subject || r.MessageParts.size() != 4 || r.From.size() != 1)
                    ++bad;
            }
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(MimeReader, MessageOfAModernMailer)
{
    QProcess py;
    // With -I Python ignores its environment variables and the user's own packages, so the message
    // does not depend on the machine's settings.
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-I"), kw::test::sourceDir() + QStringLiteral("/tests/platform/inet/fixtures/python_mail.py")});
    // This waits without a limit, but it also returns false when the interpreter could not be
    // started.
    ASSERT_TRUE(py.waitForFinished(-1));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    TMimeMessage m;
    m.LoadFromBytes(py.readAllStandardOutput());

    EXPECT_EQ(m.Subject, QStringLiteral("Отчёт о поставках за март — аптека «Здоровье», склад номер один, "
                                        "очень длинная тема письма"));
    ASSERT_EQ(m.From.size(), 1);
    EXPECT_EQ(m.From[0].Name, QStringLiteral("Петров Пётр Петрович, отдел закупок"));
    EXPECT_EQ(m.From[0].Address, "petrov@example.ru");
    ASSERT_EQ(m.Recipients.size(), 2);
    EXPECT_EQ(m.Recipients[0].Name, QStringLiteral("Склад"));
    EXPECT_EQ(m.Recipients[1].Address, "copy@example.ru");
    // The message's time is given in UTC and the model holds local time. Converting the expected
    // value the same way lets the test pass in any time zone.
    EXPECT_EQ(m.Date.toMSecs(),
              TDateTime::fromQDateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3), Qt::UTC).toLocalTime()).toMSecs());
    EXPECT_EQ(m.MsgId, "<python.1@example.ru>");

    ASSERT_EQ(m.MessageParts.size(), 4);
    EXPECT_EQ(m.MessageParts[0].Lines, (QStringList{QStringLiteral("Добрый день!"), QStringLiteral("Во вложении отчёт.")}));
    // The charset is kept for each part as its own header gave it.
    EXPECT_EQ(m.MessageParts[0].CharSet, "utf-8");
    EXPECT_EQ(m.MessageParts[1].ContentType, "text/html");
    EXPECT_EQ(m.MessageParts[2].FileName, QStringLiteral("Отчёт за март 2024 года по всем аптекам сети.zip"));
    QByteArray zip;
    // Four runs through the byte values 0 to 255 make 1024 bytes, so a byte lost or changed at any
    // value is seen.
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 256; ++i)
            zip.append(char(i));
    EXPECT_EQ(m.MessageParts[2].Data, zip);
    EXPECT_EQ(m.MessageParts[2].ContentType, "application/zip");
    // A text file sent as an attachment stays an attachment.
    EXPECT_TRUE(m.MessageParts[3].IsAttachment());
    EXPECT_EQ(m.MessageParts[3].FileName, "data.csv");
    // The final line feed is part of the file and has to be kept, and the line ends stay single
    // line feeds because the content is treated as bytes.
    EXPECT_EQ(m.MessageParts[3].Data, "plain,data\n1,2\n");
}
