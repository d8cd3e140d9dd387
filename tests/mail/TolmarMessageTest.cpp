// The exchange message: its header, digest, Message-Id and single attachment.
// Written messages are read by Python's email package; digests are computed here
// from the expected text, independently of the message code.

#include "mail/TolmarMessage.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"

#include "support/PythonMailReader.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

using kw::inet::TMimePart;

namespace {

// An empty name stands for a bare address: the digest text then holds the address alone, without
// angle brackets.
TkwMailAddress addr(const QString &name, const QString &box)
{
    TkwMailAddress a;
    a.Name = name;
    a.Address = box;
    return a;
}

// Builds the date from local time, without any zone conversion, so the digits passed here are the
// ones expected in the digest text.
TDateTime at(int y, int mo, int d, int h, int mi, int s)
{
    return TDateTime::fromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s)));
}

// MD5 of the windows-1251 bytes of the text, upper-case hex.
QString md5Hex(const QString &text)
{
    // Upper case matters, because the digest is compared character by character. The conversion to
    // windows-1251 matters too: Cyrillic names would give other bytes, and so another digest, in
    // UTF-8.
    return QString::fromLatin1(
        QCryptographicHash::hash(kw::toWin1251(text), QCryptographicHash::Md5).toHex().toUpper());
}

// Each header arrives from Python as a pair of name and value. The first one whose name matches in
// any case is returned; a missing header gives an empty string, which kTolmarValue then refuses.
QString headerOf(const QJsonObject &py, const QString &name)
{
    for (const QJsonValue &h : py.value(QStringLiteral("headers")).toArray())
        if (h.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return h.toArray().at(1).toString();
    return QString();
}

// Binary content comes through the JSON as base64, because arbitrary bytes cannot be carried in a
// JSON string.
QByteArray b64(const QJsonValue &v) { return QByteArray::fromBase64(v.toString().toLatin1()); }

// A request package as the package layer posts it: one attachment "packagedata".
TTolmarMessage packageMessage(const QByteArray &archive)
{
    // The sender's name holds a comma on purpose: unquoted, it would read as two addresses. Date
    // is left unset, so a caller that needs a fixed date sets it.
    TTolmarMessage m;
    m.MessageType = QStringLiteral("RWR");
    m.From = {addr(QStringLiteral("Склад, Южный"), QStringLiteral("whs@example.ru"))};
    m.Recipients = {addr(QStringLiteral("Аптека №5"), QStringLiteral("apteka5@example.ru"))};
    m.Subject = QStringLiteral("Запрос данных");
    m.Body = {QStringLiteral(".")};
    m.MessageParts.append(TMimePart::Attachment(QStringLiteral("packagedata"), archive));
    return m;
}

// Anchored at both ends: the type must be non-empty capital letters and the digest exactly 32
// upper-case hex digits, with nothing around them.
const QRegularExpression kTolmarValue(QStringLiteral("^MsgType=([A-Z]+)\\*MessageEDS=([0-9A-F]{32})$"));

} // namespace

// Covers the two shapes a message can take: multipart with an attachment, and a plain body when
// there are no parts.
TEST(TolmarMessage, WrittenMessagesAsPythonReadsThem)
{
    // The length is given explicitly, so the array holds exactly these four bytes before the loop
    // adds 5000 more. The multiplier 31 is odd, so the loop passes through all 256 byte values,
    // including zero, CR and LF, which a text conversion on the way would damage.
    QByteArray archive("PK\x03\x04", 4);
    for (int i = 0; i < 5000; ++i)
        archive.append(char(i * 31 + 7));

    // A package message with its attachment.
    {
        TTolmarMessage m = packageMessage(archive);
        // Saving also generates the exchange header and stores the digest in MessageHash, which is
        // why the member can be compared with the header below.
        const QByteArray bytes = m.SaveToBytes();
        const QJsonObject py = kw::test::readMailWithPython(bytes);
        const QRegularExpressionMatch x = kTolmarValue.match(headerOf(py, "X-Tolmar"));
        ASSERT_TRUE(x.hasMatch()) << headerOf(py, "X-Tolmar").toStdString();
        EXPECT_EQ(x.captured(1), "RWR");
        EXPECT_EQ(x.captured(2), m.MessageHash);
        EXPECT_EQ(py.value("cte").toString(), "8bit");
        EXPECT_EQ(py.value("content_type").toString(), "multipart/mixed");
        EXPECT_EQ(py.value("subject").toString(), QStringLiteral("Запрос данных"));
        const QJsonArray from = py.value("from").toArray();
        ASSERT_EQ(from.size(), 1);
        // The whole name in a single From entry proves that the comma was quoted.
        EXPECT_EQ(from[0].toArray()[0].toString(), QStringLiteral("Склад, Южный"));
        QByteArray attached;
        int attachments = 0;
        // Counts the matches instead of stopping at the first, so a package written twice would be
        // noticed.
        for (const QJsonValue &p : py.value("parts").toArray())
            if (p.toObject().value("filename").toString() == "packagedata") {
                attached = b64(p.toObject().value("payload"));
                ++attachments;
            }
        EXPECT_EQ(attachments, 1);
        EXPECT_EQ(attached, archive);
        EXPECT_TRUE(py.value("defects").toArray().isEmpty());
    }
    // A header-only package travels as the body.
    {
        TTolmarMessage m;
        m.MessageType = QStringLiteral("WRA");
        // No part is appended here, so the message must be written as text/plain and not as
        // multipart.
        m.Body = {QStringLiteral("[COMMON]"), QStringLiteral("PackageTxt=Пакет")};
        const QJsonObject py = kw::test::readMailWithPython(m.SaveToBytes());
        EXPECT_EQ(py.value("content_type").toString(), "text/plain");
        EXPECT_EQ(py.value("charset").toString(), "windows-1251");
        EXPECT_EQ(py.value("cte").toString(), "8bit");
        // Each body line ends with CRLF, the last one included.
        EXPECT_EQ(b64(py.value("body")), kw::toWin1251(u"[COMMON]\r\nPackageTxt=Пакет\r\n"));
        EXPECT_TRUE(kTolmarValue.match(headerOf(py, "X-Tolmar")).hasMatch());
    }
}

// The digest text is the sender list, the date as ddMMyyyyhhmmss and the recipient list, joined
// without separators. 5 March 2024, 09:07:03 becomes 05032024090703, with each field padded by
// zeros.
TEST(TolmarMessage, DigestOverFromDateAndTo)
{
    struct Case
    {
        const char *name;
        QList<TkwMailAddress> from;
        TDateTime date;
        QList<TkwMailAddress> to;
        QString hashed; // the text as peers hash it
    };
    // Several recipients are joined by a comma and a blank. A date that was never set hashes as
    // day zero, 30 December 1899 at midnight, so even an empty message has 14 digits to hash.
    const QList<Case> cases = {
        {"name with a comma", {addr("Sklad, South", "s@example.ru")}, at(2024, 3, 5, 9, 7, 3),
         {addr("", "a@example.ru")}, "\"Sklad, South\" <s@example.ru>05032024090703a@example.ru"},
        {"name with a double quote", {addr("Sklad \"South\"", "s@example.ru")}, at(2023, 12, 31, 23, 59, 59),
         {addr("", "a@example.ru")}, "\"Sklad \\\"South\\\"\" <s@example.ru>31122023235959a@example.ru"},
        {"Cyrillic name", {addr(QStringLiteral("Склад Южный"), "s@example.ru")}, at(2024, 1, 2, 3, 4, 5),
         {addr(QStringLiteral("Аптека"), "a@example.ru")},
         QStringLiteral("\"Склад Южный\" <s@example.ru>02012024030405\"Аптека\" <a@example.ru>")},
        {"two recipients", {addr("", "s@example.ru")}, at(2024, 6, 7, 18, 0, 0),
         {addr("A", "a@example.ru"), addr("", "b@example.ru")},
         "s@example.ru07062024180000A <a@example.ru>, b@example.ru"},
        {"never-set date", {addr("", "s@example.ru")}, TDateTime(), {addr("", "a@example.ru")},
         "s@example.ru30121899000000a@example.ru"},
        {"nothing at all", {}, TDateTime(), {}, "30121899000000"},
    };
    for (const Case &c : cases) {
        TTolmarMessage m;
        m.From = c.from;
        m.Date = c.date;
        m.Recipients = c.to;
        // GenerateHash both returns the digest and leaves it in MessageHash; the next check covers
        // that second effect.
        EXPECT_EQ(m.GenerateHash(), md5Hex(c.hashed)) << c.name;
        EXPECT_EQ(m.MessageHash, md5Hex(c.hashed)) << c.name;
    }
}

// The one table of display names and the text the digest hashes for them: a name is
// quoted (with backslash escapes) when it holds anything outside the atom set.
TEST(TolmarMessage, DigestTextOfDisplayNames)
{
    // Blanks, dots, parentheses and all Cyrillic letters force quotes, even in a single word,
    // while the ASCII signs of the third row do not. Inside quotes a double quote and a backslash
    // each get a backslash in front. An empty name leaves the bare address.
    const struct
    {
        QString name;
        QString text;
    } cases[] = {
        {QString(), QStringLiteral("a@example.ru")},
        {QStringLiteral("Apteka5"), QStringLiteral("Apteka5 <a@example.ru>")},
        {QStringLiteral("O'Brien+Co!#$%&*/=?^_`{|}~-"), QStringLiteral("O'Brien+Co!#$%&*/=?^_`{|}~- <a@example.ru>")},
        {QStringLiteral("Аптека N 5"), QStringLiteral("\"Аптека N 5\" <a@example.ru>")},
        {QStringLiteral("Аптека"), QStringLiteral("\"Аптека\" <a@example.ru>")},
        {QStringLiteral("Ivan Petrov"), QStringLiteral("\"Ivan Petrov\" <a@example.ru>")},
        {QStringLiteral("Sklad.South"), QStringLiteral("\"Sklad.South\" <a@example.ru>")},
        {QStringLiteral("Аптека №5 (центр)"), QStringLiteral("\"Аптека №5 (центр)\" <a@example.ru>")},
        {QStringLiteral("a\"b\\c"), QStringLiteral("\"a\\\"b\\\\c\" <a@example.ru>")},
    };
    for (const auto &c : cases) {
        const QList<TkwMailAddress> list{addr(c.name, "a@example.ru")};
        EXPECT_EQ(TTolmarMessage::DigestAddressText(list), c.text) << c.name.toStdString();
        // With only From set, the digest text is the address text followed by the zero date, so a
        // mismatch here points to the display name.
        TTolmarMessage m;
        m.From = list;
        EXPECT_EQ(m.GenerateHash(), md5Hex(c.text + QStringLiteral("30121899000000"))) << c.name.toStdString();
    }
}

TEST(TolmarMessage, StoredMessageHashesTheDateOfItsHeader)
{
    // A new message hashes day zero while its Date header gets the current time; once
    // stored and loaded, the date comes from the header and the digest follows it.
    TTolmarMessage fresh;
    fresh.MessageType = QStringLiteral("WR");
    fresh.From = {addr("", "s@example.ru")};
    fresh.Recipients = {addr("", "a@example.ru")};
    const QByteArray stored = fresh.SaveToBytes();
    // Date was never set on the object, so the digest covers day zero even though the stored
    // header carries a real time.
    EXPECT_EQ(fresh.MessageHash, md5Hex("s@example.ru30121899000000a@example.ru"));

    TTolmarMessage loaded;
    loaded.LoadFromBytes(stored);
    ASSERT_FALSE(loaded.Date.isNull());
    // Loading takes the digest from the header as received and does not compute it anew. That is
    // why it still equals the day-zero digest here, although the loaded date is different.
    EXPECT_EQ(loaded.MessageHash, fresh.MessageHash);
    EXPECT_EQ(loaded.MsgId, fresh.MsgId);
    // The date comes from the clock at saving, so the expected text is built from the loaded value
    // and cannot be a constant.
    const QString dateText = loaded.Date.toQDateTime().toString(QStringLiteral("ddMMyyyyhhmmss"));
    // This call also replaces the received digest in loaded.MessageHash with the one for the
    // header's date.
    EXPECT_EQ(loaded.GenerateHash(), md5Hex("s@example.ru" + dateText + "a@example.ru"));

    // Sending regenerates the header from the loaded message; the receiver's check passes.
    TTolmarMessage received;
    // After this second save the digest and the Date header agree, so the check on the receiving
    // side succeeds. The Message-Id must survive both saves unchanged.
    received.LoadFromBytes(loaded.SaveToBytes());
    received.CheckTolmarMessage();
    EXPECT_TRUE(received.IsTolmarMessage);
    EXPECT_EQ(received.MsgId, fresh.MsgId);
}

// The comparison is exact: the same digest in lower case, an empty one and one cut to 31
// characters are all refused.
TEST(TolmarMessage, TestHashComparesExactly)
{
    TTolmarMessage m;
    m.From = {addr("", "s@example.ru")};
    m.Date = at(2024, 3, 5, 9, 7, 3);
    m.Recipients = {addr("", "a@example.ru")};
    const QString good = md5Hex("s@example.ru05032024090703a@example.ru");
    struct Case
    {
        QString received;
        bool ok;
    };
    for (const Case &c : {Case{good, true}, Case{good.toLower(), false}, Case{QString(), false},
                          Case{good.left(31), false}}) {
        // The matching value comes first, so the cases after it also prove that CheckTolmarMessage
        // clears a flag that was set earlier.
        m.MessageHash = c.received;
        EXPECT_EQ(m.TestHash(), c.ok) << c.received.toStdString();
        // GenerateHash overwrites MessageHash, so TestHash must leave the received value in place;
        // otherwise a second test would compare the computed digest with itself.
        EXPECT_EQ(m.MessageHash, c.received) << "the received value stays";
        m.CheckTolmarMessage();
        EXPECT_EQ(m.IsTolmarMessage, c.ok);
    }
}

// With a phrase, the 32 hex characters of the digest are enciphered by RC4 and written as base64.
// MessageHash keeps the plain digest even so, and only the return value is enciphered.
TEST(TolmarMessage, PassPhraseEnciphersTheDigest)
{
    TTolmarMessage m;
    m.From = {addr("", "s@example.ru")};
    m.Recipients = {addr("", "a@example.ru")};
    const QString plain = md5Hex("s@example.ru30121899000000a@example.ru");
    const QString phrase = QStringLiteral("пароль");
    // The RC4 key is the 16 raw bytes of the phrase's MD5, not their hex text, and the phrase is
    // hashed in windows-1251.
    const QByteArray key = QCryptographicHash::hash(kw::toWin1251(phrase), QCryptographicHash::Md5);
    const QString expected = QString::fromLatin1(kw::mail::rc4(key, plain.toLatin1()).toBase64());
    EXPECT_EQ(m.GenerateHash(phrase), expected);
    EXPECT_EQ(m.MessageHash, plain);
    // Puts the enciphered form where a received message would hold it, because GenerateHash left
    // the plain one there.
    m.MessageHash = expected;
    EXPECT_TRUE(m.TestHash(phrase));
    EXPECT_FALSE(m.TestHash(QStringLiteral("другой")));
    // Text that is not base64 must simply fail the comparison; an exception here would fail the
    // test.
    m.MessageHash = QStringLiteral("not base64 at all!");
    EXPECT_FALSE(m.TestHash(phrase));
}

TEST(TolmarMessage, Rc4MatchesPublishedVectorsAndOpenSsl)
{
    // RFC 6229, first 32 bytes of the keystream.
    struct Vector
    {
        QByteArray key;
        QByteArray stream;
    };
    const QList<Vector> vectors = {
        {QByteArray::fromHex("0102030405"),
         QByteArray::fromHex("b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919")},
        {QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10"),
         QByteArray::fromHex("9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c")},
    };
    // RC4 combines the data with its keystream by XOR, so enciphering zero bytes returns the
    // keystream itself.
    for (const Vector &v : vectors)
        EXPECT_EQ(kw::mail::rc4(v.key, QByteArray(32, '\0')).toHex(), v.stream.toHex());

    // A long stream against OpenSSL's RC4 (legacy provider).
    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    // Only the comparison with OpenSSL is skipped; the vectors above have been checked by this
    // point.
    if (!legacy || !deflt)
        GTEST_SKIP() << "OpenSSL legacy provider not available";
    const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // 5000 bytes take the cipher well past the 256 entries of its state, which the 32-byte vectors
    // do not reach.
    QByteArray data(5000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 13);
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    ASSERT_NE(cipher, nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray out(data.size(), '\0');
    int len = 0;
    // RC4 has no initialisation vector, hence the null pointer. The key is 16 bytes, the cipher's
    // default length in OpenSSL, so no length has to be set.
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char *>(key.data()), nullptr), 1);
    // A stream cipher holds back no partial block, so this one call yields all the output.
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                      reinterpret_cast<const unsigned char *>(data.data()), int(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    EXPECT_EQ(kw::mail::rc4(key, data), out);
    // The same function deciphers, because applying the XOR twice restores the data.
    EXPECT_EQ(kw::mail::rc4(key, out), data);
}

// MessageType is "U" wherever no type can be read, and only a message with a readable type counts
// as an exchange message.
TEST(TolmarMessage, ProcessHeadersReadsTheExchangeHeader)
{
    const QString hash = md5Hex("x");
    struct Case
    {
        const char *name;
        QByteArray header; // empty: no X-Tolmar at all
        QString type;
        QString hash;
        bool tolmar;
    };
    // Names match in any case and blanks around names and values are dropped; a folded value is
    // joined before it is split. Type and digest are independent: a missing digest still leaves an
    // exchange message with its type, while an empty type gives "U" and false even though the
    // digest is read.
    const QList<Case> cases = {
        {"no header", {}, "U", "", false},
        {"query answer", "X-Tolmar: MsgType=PQA*MessageEDS=" + hash.toLatin1(), "PQA", hash, true},
        {"names in another case, blanks", "x-tolmar: msgtype= RWR *  messageeds=" + hash.toLatin1(), "RWR", hash,
         true},
        {"folded value", "X-Tolmar: MsgType=WR*\r\n MessageEDS=" + hash.toLatin1(), "WR", hash, true},
        {"no digest", "X-Tolmar: MsgType=ERR", "ERR", "", true},
        {"broken value", "X-Tolmar: \x01\xff garbage", "U", "", false},
        {"empty type", "X-Tolmar: MsgType=*MessageEDS=" + hash.toLatin1(), "U", hash, false},
        {"empty value", "X-Tolmar:", "U", "", false},
    };
    for (const Case &c : cases) {
        QByteArray msg = "From: s@example.ru\r\n";
        // An empty table entry leaves the line out entirely, unlike the last case, where the
        // header is present without a value.
        if (!c.header.isEmpty())
            msg += c.header + "\r\n";
        msg += "Subject: s\r\n\r\nbody\r\n";
        TTolmarMessage m;
        m.LoadFromBytes(msg);
        EXPECT_EQ(m.MessageType, c.type) << c.name;
        EXPECT_EQ(m.MessageHash, c.hash) << c.name;
        // The flag here reflects only that the header was readable. The digests in the table do
        // not belong to this message, so nothing has been verified yet.
        EXPECT_EQ(m.IsTolmarMessage, c.tolmar) << c.name;
        // A message without the header stays ordinary mail when the store checks it.
        if (c.header.isEmpty()) {
            // The flag must also stay false when the digest check runs on a message that has no
            // digest.
            m.CheckTolmarMessage();
            EXPECT_FALSE(m.IsTolmarMessage);
        }
    }
}

TEST(TolmarMessage, RoundTripKeepsTypeDigestAndParts)
{
    // The date is fixed, and text and attachment parts are mixed, so both the order of the parts
    // and the encoding of a Cyrillic file name are exercised.
    TTolmarMessage w = packageMessage(QByteArray(3000, '\x5a'));
    w.Date = at(2024, 3, 5, 9, 7, 3);
    w.MessageParts.append(TMimePart::Text({QStringLiteral("Пояснение")}));
    w.MessageParts.append(TMimePart::Attachment(QStringLiteral("отчёт.txt"), kw::toWin1251(u"строка")));
    const QByteArray bytes = w.SaveToBytes();

    TTolmarMessage r;
    r.LoadFromBytes(bytes);
    EXPECT_EQ(r.MessageType, "RWR");
    EXPECT_EQ(r.MessageHash, w.MessageHash);
    EXPECT_TRUE(r.IsTolmarMessage);
    // Loading set the flag from the header alone; this call recomputes the digest from the parsed
    // addresses and date, so it fails if writing and reading changed either of them.
    r.CheckTolmarMessage();
    EXPECT_TRUE(r.IsTolmarMessage);
    EXPECT_EQ(r.MsgId, w.MsgId);
    EXPECT_EQ(r.Subject, w.Subject);
    // Text parts are not counted, so the four parts below include only two attachments.
    EXPECT_EQ(r.AttachmentCount(), 2);
    ASSERT_EQ(r.MessageParts.size(), 4); // body ".", package, text, report
    EXPECT_EQ(r.MessageParts[0].Lines, QStringList{"."});
    EXPECT_EQ(r.MessageParts[1].FileName, "packagedata");
    // The body comes back as the first part, so each written part is found one index higher: part
    // 0 of `w` is part 1 of `r`.
    EXPECT_EQ(r.MessageParts[1].Data, w.MessageParts[0].Data);
    EXPECT_EQ(r.MessageParts[2].Lines, w.MessageParts[1].Lines);
    EXPECT_EQ(r.MessageParts[3].FileName, QStringLiteral("отчёт.txt"));
    EXPECT_EQ(r.MessageParts[3].Data, w.MessageParts[2].Data);

    // Read without decoding, the bytes stay as they came, and the header is read.
    TTolmarMessage raw;
    // Both flags are needed: one keeps loading from decoding the bytes, the other keeps saving
    // from encoding them again.
    raw.NoDecode = raw.NoEncode = true;
    raw.LoadFromBytes(bytes);
    // Byte equality also shows that saving in this mode does not generate a new exchange header,
    // date or Message-Id.
    EXPECT_EQ(raw.SaveToBytes(), bytes);
    EXPECT_EQ(raw.MessageType, "RWR");
    EXPECT_TRUE(raw.IsTolmarMessage);
}

TEST(TolmarMessage, GenerateHeaderReplacesTheExchangeHeaderAndKeepsTheMessageId)
{
    TTolmarMessage m;
    // The loaded message already has both headers, with another type and a digest too short for
    // kTolmarValue, so a header left as it was cannot pass the checks below.
    m.LoadFromBytes("X-Tolmar: MsgType=PQ*MessageEDS=00\r\nMessage-Id: <keep.me@example.ru>\r\n"
                    "From: s@example.ru\r\n\r\nbody\r\n");
    m.MessageType = QStringLiteral("PQA");
    m.GenerateHeader();
    int count = 0;
    // Counted over all the headers, because asking for a single value would not reveal a second
    // X-Tolmar line.
    for (const auto &h : m.Headers.Items())
        if (h.Name.compare("X-Tolmar", Qt::CaseInsensitive) == 0)
            ++count;
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(kTolmarValue.match(m.Headers.Value("X-Tolmar")).hasMatch());
    // The first 12 characters are "MsgType=" (8), "PQA" (3) and the separator (1), so a type that
    // merely begins with PQA would not pass.
    EXPECT_EQ(m.Headers.Value("X-Tolmar").left(12), "MsgType=PQA*");
    EXPECT_EQ(m.MsgId, "<keep.me@example.ru>");
    EXPECT_EQ(m.Headers.Value("Message-Id"), "<keep.me@example.ru>");
    // GenerateHeader also sets the content fields; with no attachment they describe a plain
    // windows-1251 body.
    EXPECT_EQ(m.ContentType, "text/plain");
    EXPECT_EQ(m.CharSet, "windows-1251");
    EXPECT_EQ(m.ContentTransferEncoding, "8Bit");
}

TEST(TolmarMessage, MessageIdsAreDistinctAndCarryTheSendersAddress)
{
    // The set drops duplicates, so its size equals `n` only if no id repeats. The ids are made in
    // a tight loop, where many calls fall within the same tick of the clock.
    QSet<QString> ids;
    const int n = 20000;
    for (int i = 0; i < n; ++i)
        ids.insert(TTolmarMessage::NewMessageId(QStringLiteral("s@example.ru")));
    EXPECT_EQ(ids.size(), n);

    // Three groups of digits, the first with an optional fraction, and then the address directly
    // before the closing bracket. The fraction is capture 1, so the address is capture 2.
    const QRegularExpression form(QStringLiteral("^<\\d+(\\.\\d+)?\\.\\d+\\.\\d+(.*)>$"));
    struct Case
    {
        const char *name;
        TkwMailAddress sender;
        QList<TkwMailAddress> from;
        QString address;
    };
    // The address comes from Sender if there is one, then from the first From entry, and is
    // otherwise empty; an id is still made in that last case.
    const QList<Case> cases = {
        {"sender", addr("", "sender@example.ru"), {addr("", "from@example.ru")}, "sender@example.ru"},
        {"first From", {}, {addr("F", "from@example.ru"), addr("", "x@example.ru")}, "from@example.ru"},
        {"no address", {}, {}, ""},
    };
    for (const Case &c : cases) {
        TTolmarMessage m;
        m.MessageType = QStringLiteral("U");
        m.Sender = c.sender;
        m.From = c.from;
        m.GenerateHeader();
        const QRegularExpressionMatch match = form.match(m.MsgId);
        ASSERT_TRUE(match.hasMatch()) << c.name << " " << m.MsgId.toStdString();
        EXPECT_EQ(match.captured(2), c.address) << c.name;
        EXPECT_EQ(m.Headers.Value("Message-Id"), m.MsgId) << c.name;
    }
}

// Both ways of reading the single attachment must agree on success and fail on none or several,
// each with its own wording. The "(1)" belongs only to the messages of SingleAttachStream.
TEST(TolmarMessage, SingleAttachment)
{
    TTolmarMessage m;
    m.MessageParts.append(TMimePart::Text({QStringLiteral("text parts do not count")}));
    struct Case
    {
        int attachments;
        QString streamError;
        QString saveError;
    };
    const QList<Case> cases = {
        {0, QStringLiteral("В данном письме не обнаружено вложений (1)!"),
         QStringLiteral("В данном письме не обнаружено вложений!")},
        {1, QString(), QString()},
        {2, QStringLiteral("В данном письме несколько вложений. Предполагалось одно.(1)!"),
         QStringLiteral("В данном письме обнаружено несколько вложений. Предполагалось одно.")},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so attachments do not add up from one case to the next; the
        // text part is in all of them and must not be counted.
        TTolmarMessage t = m;
        // The contents are numbered data0, data1 and so on, so the success case shows which part
        // was read.
        for (int i = 0; i < c.attachments; ++i)
            t.MessageParts.append(TMimePart::Attachment(QStringLiteral("packagedata"), QByteArray("data") + char('0' + i)));
        QBuffer buf;
        buf.open(QIODevice::WriteOnly);
        if (c.streamError.isEmpty()) {
            EXPECT_EQ(t.SingleAttachStream(), "data0");
            t.SaveSingleAttachToStream(buf);
            EXPECT_EQ(buf.data(), "data0");
            continue;
        }
        try {
            t.SingleAttachStream();
            // Reached only if the call above did not throw. Without it, a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << "no error for " << c.attachments;
        } catch (const kw::Exception &e) {
            EXPECT_EQ(e.message(), c.streamError);
        }
        try {
            t.SaveSingleAttachToStream(buf);
            ADD_FAILURE() << "no error for " << c.attachments;
        } catch (const kw::Exception &e) {
            EXPECT_EQ(e.message(), c.saveError);
        }
    }
}

TEST(TolmarMessage, ReadableTypesAndSideLetters)
{
    for (const char *type : {"XA", "XRA", "XWA", "U"}) {
        TTolmarMessage m;
        m.MessageType = QString::fromLatin1(type);
        EXPECT_TRUE(m.CanRead()) << type;
    }
    // The match is on the whole type and in exact case: "u" is not "U", and "XAA" does not pass
    // for beginning with "XA".
    for (const char *type : {"RWR", "PQA", "", "u", "XAA"}) {
        TTolmarMessage m;
        m.MessageType = QString::fromLatin1(type);
        EXPECT_FALSE(m.CanRead()) << type;
    }
    EXPECT_EQ(AppTypeCode(atTolmar), "M");
    EXPECT_EQ(AppTypeCode(atWHS), "W");
    EXPECT_EQ(AppTypeCode(atRetail), "R");
}

TEST(TolmarMessage, GarbageIsOrdinaryMail)
{
    QByteArray junk;
    // 7919 is odd, so each run of 256 bytes holds every byte value once: control characters, zeros
    // and high bytes as well as line ends.
    for (int i = 0; i < 3000; ++i)
        junk.append(char((i * 7919) % 256));
    TTolmarMessage m;
    ASSERT_NO_THROW(m.LoadFromBytes(junk));
    EXPECT_EQ(m.MessageType, "U");
    EXPECT_FALSE(m.IsTolmarMessage);
    TTolmarMessage t;
    // The input ends inside its last header, with no line end, no blank line and no body. The
    // headers must still be read, including the type from the unfinished X-Tolmar line.
    ASSERT_NO_THROW(t.LoadFromBytes("Subject: kept\r\nX-Tolmar: MsgType=W"));
    EXPECT_EQ(t.Subject, "kept");
    EXPECT_EQ(t.MessageType, "W");
}
