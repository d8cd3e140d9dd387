/*
 * Writes and checks the exchange's own header on top of the MIME model. For sending,
 * GenerateHeader lets the base class build its headers, then hashes sender, date and recipients
 * and adds the X-Tolmar line. On receipt, ProcessHeaders takes type and digest out of that line,
 * and TestHash computes the digest afresh to compare. Both directions use MessageHash, so what it
 * holds depends on which of them ran last. The remaining code reaches a sole attachment, renders
 * address lists and makes message ids.
 */
#include "mail/TolmarMessage.h"

#include "core/kwMailAddress.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

#include <QCoreApplication>
#include <QIODevice>

#include <openssl/evp.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <utility>

namespace kw::mail {

QByteArray rc4(const QByteArray &key, const QByteArray &data)
{
    // Besides passing data through unchanged, this keeps the modulo by key.size() below from
    // dividing by zero.
    if (key.isEmpty())
        return data;
    std::array<unsigned char, 256> s;
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        // The key repeats over the 256 steps, so a 16-byte key is used 16 times. The mask keeps j
        // a valid index: 200 + 100 + 10 = 310 becomes 54.
        j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    QByteArray out(data.size(), Qt::Uninitialized);
    for (qsizetype n = 0, i = 0, j = 0; n < data.size(); ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        // The output index is taken after the swap; both ends must keep this order to get the same
        // keystream. XOR with that stream a second time restores the data.
        out[n] = char(static_cast<unsigned char>(data[n]) ^ s[(s[i] + s[j]) & 0xFF]);
    }
    return out;
}

QByteArray md5(const QByteArray &data)
{
    // Sized for the largest digest OpenSSL offers; len receives the real length, 16 for MD5.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), digest, &len, EVP_md5(), nullptr) != 1)
        throw kw::Exception(QStringLiteral("Не удалось вычислить MD5"));
    return QByteArray(reinterpret_cast<const char *>(digest), int(len));
}

} // namespace kw::mail

namespace {

const QString kHeader = QStringLiteral("X-Tolmar");

// The hex digits of the digest over the message's From, date and To.
QString plainDigest(const TTolmarMessage &m)
{
    // In this format nn means minutes, so 5 March 2024 14:07:09 becomes 05032024140709. The three
    // pieces are joined without separators, and changing one of them afterwards makes a stored
    // digest stop matching.
    const QString text = TTolmarMessage::DigestAddressText(m.From)
                         + kw::formatDateTime(u"ddmmyyyyhhnnss", m.Date)
                         + TTolmarMessage::DigestAddressText(m.Recipients);
    return QString::fromLatin1(kw::mail::md5(kw::toWin1251(text)).toHex().toUpper());
}

// Hashing turns a phrase of whatever length into a 16-byte key, so rc4 does not meet an empty key
// from here.
QByteArray passKey(const QString &PassPhrase) { return kw::mail::md5(kw::toWin1251(PassPhrase)); }

} // namespace

QString AppTypeCode(TAppType AppType)
{
    switch (AppType) {
    case atTolmar:
        return QStringLiteral("M");
    case atWHS:
        return QStringLiteral("W");
    case atRetail:
        return QStringLiteral("R");
    }
    // Reached only for a value outside the enumeration.
    return QString();
}

TTolmarMessage::TTolmarMessage() = default;

bool TTolmarMessage::CanRead() const
{
    return MessageType == QLatin1String("XA") || MessageType == QLatin1String("XRA")
           || MessageType == QLatin1String("XWA") || MessageType == QLatin1String("U");
}

// The reference points into MessageParts, so it holds only while the message lives and its parts
// are not changed.
const QByteArray &TTolmarMessage::SingleAttachStream() const
{
    const int n = AttachmentCount();
    if (n == 0)
        throw kw::Exception(QStringLiteral("В данном письме не обнаружено вложений (1)!"));
    if (n > 1)
        throw kw::Exception(QStringLiteral("В данном письме несколько вложений. Предполагалось одно.(1)!"));
    return MessageParts[AttachmentIndex(0)].Data;
}

void TTolmarMessage::SaveSingleAttachToStream(QIODevice &Stream) const
{
    const int n = AttachmentCount();
    if (n == 0)
        throw kw::Exception(QStringLiteral("В данном письме не обнаружено вложений!"));
    if (n > 1)
        throw kw::Exception(QStringLiteral("В данном письме обнаружено несколько вложений. Предполагалось одно."));
    const QByteArray &data = MessageParts[AttachmentIndex(0)].Data;
    // A short write counts as failure too, not just the -1 of an error.
    if (Stream.write(data) != data.size())
        throw kw::Exception(QStringLiteral("Не удалось записать вложение: %1").arg(Stream.errorString()));
}

QString TTolmarMessage::AddressText(const QList<TkwMailAddress> &List)
{
    QStringList items;
    items.reserve(List.size());
    for (const TkwMailAddress &a : List)
        items.append(EMailAddressText(a));
    return items.join(QStringLiteral(", "));
}

QString TTolmarMessage::DigestAddressText(const QList<TkwMailAddress> &List)
{
    // The atom set of the mail standard: ASCII letters, digits and these marks. A name with
    // anything else (a blank, a Cyrillic letter, a special) is quoted, with backslash
    // escapes, as partners' programs write it before hashing.
    static const QString atomMarks = QStringLiteral("!#$%&'*+-/=?^_`{|}~");
    const auto isAtom = [](QChar c) {
        const char16_t u = c.unicode();
        // ASCII ranges are spelled out because QChar::isLetter would also accept Cyrillic letters
        // and leave such names unquoted.
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || atomMarks.contains(c);
    };
    QStringList items;
    items.reserve(List.size());
    for (const TkwMailAddress &a : List) {
        if (a.Name.isEmpty()) {
            items.append(a.Address);
            continue;
        }
        QString name = a.Name;
        // Sales stays bare, while Sales Dept is quoted because of the blank. Backslashes are
        // doubled before quotes are escaped; the other way round, the backslash added for a quote
        // would itself be doubled.
        if (!std::all_of(name.cbegin(), name.cend(), isAtom)) {
            name.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
            name.replace(QLatin1Char('"'), QLatin1String("\\\""));
            name = QLatin1Char('"') + name + QLatin1Char('"');
        }
        items.append(name + QStringLiteral(" <") + a.Address + QLatin1Char('>'));
    }
    return items.join(QStringLiteral(", "));
}

QString TTolmarMessage::GenerateHash(const QString &PassPhrase)
{
    MessageHash = plainDigest(*this);
    if (PassPhrase.isEmpty())
        return MessageHash;
    // RC4 output is arbitrary bytes, hence Base64: the 32 digits become 44 characters.
    return QString::fromLatin1(kw::mail::rc4(passKey(PassPhrase), MessageHash.toLatin1()).toBase64());
}

bool TTolmarMessage::TestHash(const QString &PassPhrase)
{
    QString received = MessageHash;
    if (!PassPhrase.isEmpty()) {
        // Decoding is strict, so a malformed value gives an empty string, which the last line
        // rejects, instead of having its bad characters skipped.
        const auto decoded = QByteArray::fromBase64Encoding(received.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        received = decoded ? QString::fromLatin1(kw::mail::rc4(passKey(PassPhrase), *decoded)) : QString();
    }
    const QString computed = plainDigest(*this);
    // MessageHash keeps the received value: the check changes nothing.
    return !received.isEmpty() && received == computed;
}

// Needs ProcessHeaders to have filled MessageHash, and replaces the flag set there, which rests on
// the type alone.
void TTolmarMessage::CheckTolmarMessage() { IsTolmarMessage = TestHash(); }

QString TTolmarMessage::NewMessageId(const QString &Address)
{
    // Atomic, so threads asking at the same moment still get different numbers.
    static std::atomic<quint64> counter{0};
    const kw::FormatSettings &fs = kw::FormatSettings::global();
    QString number = kw::floatToStr(TDateTime::now(), fs);
    // The global settings may use a comma: 45000,5 becomes 45000.5. With process 1234 and the
    // first call, the id then starts 45000.5.1234.1, directly followed by the address.
    const qsizetype sep = number.indexOf(fs.decimalSeparator);
    if (sep >= 0)
        number[sep] = QLatin1Char('.');
    QString id = number + QLatin1Char('.') + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('.')
                 + QString::number(++counter) + Address;
    if (!id.startsWith(QLatin1Char('<')))
        id.prepend(QLatin1Char('<'));
    if (!id.endsWith(QLatin1Char('>')))
        id.append(QLatin1Char('>'));
    return id;
}

void TTolmarMessage::Clear()
{
    // The base class empties the MIME part; the fields below are the exchange's own and would
    // otherwise carry over into the next message. MessageType ends up empty, not "U", until
    // headers are processed.
    TMimeMessage::Clear();
    MessageType.clear();
    MessageTypeID = 0;
    MessageSize = 0;
    DownLoaded = false;
    RecievedTime = TDateTime();
    DBID = 0;
    Processed = TDateTime();
    MessageHash.clear();
    WasRead = false;
    IsTolmarMessage = false;
    MessageID.clear();
}

QString TTolmarMessage::HeaderCharSet() const { return QStringLiteral("windows-1251"); }

void TTolmarMessage::GenerateHeader()
{
    ContentTransferEncoding = QStringLiteral("8Bit");
    // Decided from the parts present now, so attachments must be added before this call.
    ContentType = MessageParts.isEmpty() ? QStringLiteral("text/plain") : QStringLiteral("multipart/mixed");
    CharSet = QStringLiteral("windows-1251");
    TMimeMessage::GenerateHeader();
    // Set again so that it holds whatever the base call leaves there.
    CharSet = QStringLiteral("windows-1251");
    // Must come before the header line below, which reads MessageHash, and after sender, date and
    // recipients are final.
    GenerateHash();
    Headers.Set(kHeader, QStringLiteral("%1=%2%3%4=%5")
                             .arg(QStringLiteral("MsgType"), MessageType, QStringLiteral("*"),
                                  QStringLiteral("MessageEDS"), MessageHash));
    // An id already present is kept. Otherwise the address comes from Sender, then the first From
    // entry, then is empty; the header is set directly because the base class has already run.
    if (MsgId.trimmed().isEmpty()) {
        const QString address = !Sender.Address.trimmed().isEmpty() ? Sender.Address.trimmed()
                                : !From.isEmpty()                    ? From.first().Address.trimmed()
                                                                     : QString();
        MsgId = NewMessageId(address);
        Headers.Set(QStringLiteral("Message-Id"), MsgId);
    }
}

void TTolmarMessage::ProcessHeaders()
{
    TMimeMessage::ProcessHeaders();
    IsTolmarMessage = false;
    if (!Headers.Contains(kHeader)) {
        MessageType = QStringLiteral("U");
        MessageHash.clear();
        return;
    }
    QString type, hash;
    bool haveType = false;
    for (const QString &item : Headers.Value(kHeader).split(QLatin1Char('*'))) {
        // Only the first equals sign separates name from value, so later ones stay in the value.
        // Items without one are skipped.
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = item.left(eq).trimmed();
        const QString value = item.mid(eq + 1).trimmed();
        // The first MsgType wins even when its value is empty, whereas an empty MessageEDS lets a
        // later one fill in.
        if (!haveType && name.compare(QLatin1String("MsgType"), Qt::CaseInsensitive) == 0) {
            type = value;
            haveType = true;
        } else if (hash.isEmpty() && name.compare(QLatin1String("MessageEDS"), Qt::CaseInsensitive) == 0) {
            hash = value;
        }
    }
    MessageHash = hash;
    if (type.isEmpty()) {
        // Not readable: ordinary mail.
        MessageType = QStringLiteral("U");
        return;
    }
    MessageType = type;
    // Says only that a type was found; the digest has not been compared at this point.
    IsTolmarMessage = true;
}
