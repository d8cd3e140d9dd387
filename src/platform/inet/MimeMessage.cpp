/*
 * Turns a message object into MIME bytes and fills it back from them. On writing, GenerateHeader
 * rebuilds the header list from the fields and picks the boundary, and SaveToBytes then writes
 * that list followed by the body and parts, so the two must run in this order. On reading,
 * LoadFromBytes splits off the header block, keeps the rest raw or has it parsed into body and
 * parts, and ends with ProcessHeaders, which fills the fields from the list. The stream and file
 * functions only wrap these byte functions. raw_ and boundary_ carry the state between the steps.
 */
#include "platform/inet/MimeMessage.h"

#include "platform/inet/MimeCodec.h"
#include "platform/inet/MimeParse.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"

#include <QFile>
#include <QIODevice>

namespace kw::inet {

// ---- TMimeHeaders ----------------------------------------------------------

int TMimeHeaders::IndexOf(const QString &name) const
{
    for (int i = 0; i < items_.size(); ++i)
        if (items_[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString TMimeHeaders::Value(const QString &name) const
{
    const int i = IndexOf(name);
    // items_ keeps the folding as it came, so it is removed at each lookup and the stored value
    // stays untouched.
    return i < 0 ? QString() : codec::unfold(items_[i].Value).trimmed();
}

void TMimeHeaders::Add(const QString &name, const QString &value) { items_.append({name, value}); }

void TMimeHeaders::Set(const QString &name, const QString &value)
{
    const int i = IndexOf(name);
    if (i < 0) {
        Add(name, value);
        return;
    }
    // The entry keeps its place in the list but takes the caller's spelling of the name.
    items_[i] = {name, value};
    // Walks backwards so that a removal shifts only entries already checked, and stops above i so
    // that the new entry survives. With matches at 1, 3 and 4, i is 1 and 4 goes first, then 3.
    for (int j = int(items_.size()) - 1; j > i; --j)
        if (items_[j].Name.compare(name, Qt::CaseInsensitive) == 0)
            items_.removeAt(j);
}

void TMimeHeaders::Remove(const QString &name)
{
    items_.removeIf([&](const TMimeHeader &h) { return h.Name.compare(name, Qt::CaseInsensitive) == 0; });
}

QString TMimeHeaders::Text() const
{
    QStringList lines;
    lines.reserve(items_.size());
    for (const TMimeHeader &h : items_)
        lines.append(h.Name + QStringLiteral(": ") + h.Value);
    return lines.join(QStringLiteral("\r\n"));
}

void TMimeHeaders::SetText(const QString &text)
{
    // Headers end at the first empty line; a text without one is all headers.
    items_ = codec::parseHeaderBlock(kw::toWin1251(text));
}

// ---- TMimePart -------------------------------------------------------------

qint64 TMimePart::Size() const
{
    if (IsAttachment())
        return Data.size();
    // Each line counts two more for its CR LF: "ab" and an empty line give 4 + 2 = 6. Characters
    // are counted, not encoded bytes.
    qint64 n = 0;
    for (const QString &l : Lines)
        n += l.size() + 2;
    return n;
}

TMimePart TMimePart::Text(const QStringList &lines, const QString &contentType, const QString &charSet)
{
    TMimePart p;
    // A new part starts out as an attachment, so the kind has to be set for Lines to be used.
    p.Kind = TMimePartKind::Text;
    p.Lines = lines;
    p.ContentType = contentType.isEmpty() ? QStringLiteral("text/plain") : contentType;
    // An empty charset is stored as it is; GenerateHeader and SaveToBytes replace it by the
    // message's charset when they write.
    p.CharSet = charSet;
    return p;
}

TMimePart TMimePart::Attachment(const QString &fileName, const QByteArray &data, const QString &contentType,
                                const QString &contentID)
{
    TMimePart p;
    p.Kind = TMimePartKind::Attachment;
    p.FileName = fileName;
    p.Data = data;
    // May stay empty; attachmentPart writes "application/octet-stream" in that case.
    p.ContentType = contentType;
    p.ContentID = contentID;
    return p;
}

// ---- TMimeMessage ----------------------------------------------------------

TMimeMessage::TMimeMessage() = default;
TMimeMessage::~TMimeMessage() = default;

void TMimeMessage::Clear()
{
    From.clear();
    Sender = {};
    ReplyTo.clear();
    Recipients.clear();
    CCList.clear();
    Date = TDateTime();
    MsgId.clear();
    Subject.clear();
    CharSet = QStringLiteral("windows-1251");
    ContentType.clear();
    ContentTransferEncoding = QStringLiteral("8bit");
    Body.clear();
    MessageParts.clear();
    Headers.Clear();
    // As long as raw bytes are held and NoEncode is set, SaveToBytes returns them instead of the
    // fields, so they must go together with the old message.
    raw_.clear();
    boundary_.clear();
}

int TMimeMessage::AttachmentCount() const
{
    int n = 0;
    for (const TMimePart &p : MessageParts)
        if (p.IsAttachment())
            ++n;
    return n;
}

int TMimeMessage::AttachmentIndex(int n) const
{
    for (int i = 0; i < MessageParts.size(); ++i)
        if (MessageParts[i].IsAttachment() && n-- == 0)
            return i;
    return -1;
}

// An override can give header words another charset than the body, which goes on using CharSet.
QString TMimeMessage::HeaderCharSet() const { return CharSet; }

namespace {

// Addresses match without regard to case, names only exactly. GenerateHeader uses this to leave
// out a Sender that repeats From.
bool sameMailbox(const TkwMailAddress &a, const TkwMailAddress &b)
{
    return a.Address.compare(b.Address, Qt::CaseInsensitive) == 0 && a.Name == b.Name;
}

// The name goes along because the length limit is for the whole header line. The stored value then
// already holds its line breaks.
void addFolded(TMimeHeaders &h, const QString &name, const QString &value)
{
    h.Add(name, codec::foldHeader(name, value));
}

} // namespace

// Starts from an empty list, so headers read earlier or added by hand are lost here. An override
// has to add its own after calling this one.
void TMimeMessage::GenerateHeader()
{
    Headers.Clear();
    const QString hcs = codec::writableCharset(HeaderCharSet());
    if (!From.isEmpty())
        addFolded(Headers, QStringLiteral("From"), codec::encodeAddressList(From, hcs));
    // ProcessHeaders copies the first From address into Sender when the header is missing. Leaving
    // out an equal Sender keeps such a message from gaining the header when it is saved again.
    // With two or more From addresses, Sender is written whenever its address is not blank.
    if (!Sender.Address.trimmed().isEmpty() && !(From.size() == 1 && sameMailbox(From.first(), Sender)))
        addFolded(Headers, QStringLiteral("Sender"), codec::encodeAddressList({Sender}, hcs));
    if (!ReplyTo.isEmpty())
        addFolded(Headers, QStringLiteral("Reply-To"), codec::encodeAddressList(ReplyTo, hcs));
    if (!Recipients.isEmpty())
        addFolded(Headers, QStringLiteral("To"), codec::encodeAddressList(Recipients, hcs));
    if (!CCList.isEmpty())
        addFolded(Headers, QStringLiteral("Cc"), codec::encodeAddressList(CCList, hcs));
    addFolded(Headers, QStringLiteral("Subject"), codec::encodeHeaderText(Subject, hcs));
    Headers.Add(QStringLiteral("Date"), codec::formatDate(Date.isNull() ? TDateTime::now() : Date));
    if (!MsgId.trimmed().isEmpty())
        Headers.Add(QStringLiteral("Message-Id"), MsgId.trimmed());
    Headers.Add(QStringLiteral("MIME-Version"), QStringLiteral("1.0"));

    const QString bcs = codec::writableCharset(CharSet);
    const QString type = ContentType.trimmed().toLower();
    if (!MessageParts.isEmpty()) {
        // The boundary is checked against the texts in the same charsets SaveToBytes writes them
        // in. Attachments need no check: they go out as base64, whose alphabet has no "-", while a
        // delimiter line starts with "--".
        QList<QByteArray> texts;
        texts.append(codec::joinLines(Body, bcs));
        for (const TMimePart &p : MessageParts)
            if (!p.IsAttachment())
                texts.append(codec::joinLines(p.Lines, codec::writableCharset(p.CharSet.isEmpty() ? CharSet : p.CharSet)));
        boundary_ = codec::makeBoundary(texts);
        // A multipart type such as "multipart/alternative" is kept; anything else, "text/plain"
        // included, becomes "multipart/mixed" once there are parts.
        const QString mp = type.startsWith(QLatin1String("multipart/")) ? type : QStringLiteral("multipart/mixed");
        Headers.Add(QStringLiteral("Content-Type"), mp + QStringLiteral(";\r\n boundary=\"") + boundary_ + QLatin1Char('"'));
        Headers.Add(QStringLiteral("Content-Transfer-Encoding"), QStringLiteral("8bit"));
    } else {
        // An empty boundary tells SaveToBytes to write the body without delimiters.
        boundary_.clear();
        // A multipart type left over from a message whose parts were removed would need a
        // boundary, so it falls back to plain text.
        const QString tp = type.isEmpty() || type.startsWith(QLatin1String("multipart/")) ? QStringLiteral("text/plain") : type;
        Headers.Add(QStringLiteral("Content-Type"), tp + QStringLiteral("; charset=") + bcs);
        // Content is written in two encodings only: a field holding "quoted-printable" from a read
        // message gives "8bit".
        const bool base64 = ContentTransferEncoding.trimmed().compare(QLatin1String("base64"), Qt::CaseInsensitive) == 0;
        Headers.Add(QStringLiteral("Content-Transfer-Encoding"), base64 ? QStringLiteral("base64") : QStringLiteral("8bit"));
    }
}

void TMimeMessage::ProcessHeaders()
{
    From.clear();
    ReplyTo.clear();
    Recipients.clear();
    CCList.clear();
    // Repeated headers add up: two "To" headers end in one Recipients list, in header order.
    auto collect = [this](const QString &name, QList<TkwMailAddress> &out) {
        for (const TMimeHeader &h : Headers.Items())
            if (h.Name.compare(name, Qt::CaseInsensitive) == 0)
                out += parse::addressList(h.Value);
    };
    collect(QStringLiteral("From"), From);
    collect(QStringLiteral("Reply-To"), ReplyTo);
    collect(QStringLiteral("To"), Recipients);
    collect(QStringLiteral("Cc"), CCList);
    const int s = Headers.IndexOf(QStringLiteral("Sender"));
    const QList<TkwMailAddress> sender = s < 0 ? QList<TkwMailAddress>() : parse::addressList(Headers[s].Value);
    // Needs From already filled, so it comes after the collect calls.
    Sender = !sender.isEmpty() ? sender.first() : (!From.isEmpty() ? From.first() : TkwMailAddress());
    const int subj = Headers.IndexOf(QStringLiteral("Subject"));
    // Takes the value as held, not through Value(), since parse::headerText unfolds and decodes it
    // itself.
    Subject = subj < 0 ? QString() : parse::headerText(Headers[subj].Value);
    const int d = Headers.IndexOf(QStringLiteral("Date"));
    Date = d < 0 ? TDateTime() : parse::date(Headers[d].Value);
    MsgId = Headers.Value(QStringLiteral("Message-Id"));
    const int ct = Headers.IndexOf(QStringLiteral("Content-Type"));
    if (ct < 0) {
        ContentType = QStringLiteral("text/plain");
        // An empty charset is written as windows-1251, as writableCharset gives that for an empty
        // name.
        CharSet.clear();
    } else {
        parse::contentType(Headers[ct].Value, ContentType, CharSet);
        if (ContentType.isEmpty())
            ContentType = QStringLiteral("text/plain");
    }
    ContentTransferEncoding = Headers.Value(QStringLiteral("Content-Transfer-Encoding"));
}

void TMimeMessage::LoadFromBytes(const QByteArray &data)
{
    // Clear() is virtual, so the switches are carried across it and survive an override that
    // resets them.
    const bool noDecode = NoDecode, noEncode = NoEncode;
    Clear();
    NoDecode = noDecode;
    NoEncode = noEncode;
    qsizetype bodyStart = 0;
    {
        QList<TMimeHeader> list = codec::parseHeaderBlock(data, &bodyStart);
        for (const TMimeHeader &h : list)
            Headers.Add(h.Name, h.Value);
    }
    if (NoDecode) {
        // Takes the whole input, header block included, because SaveToBytes returns it without
        // putting anything in front.
        raw_ = data;
        // The offset is capped because sliced() requires a position within the data. The text is
        // read as windows-1251 whatever charset the headers name.
        Body = codec::splitLines(kw::fromWin1251(QByteArrayView(data).sliced(qMin(bodyStart, data.size()))));
    } else {
        // Headers must be filled by now: the content type, the boundary and the transfer encoding
        // are taken from them.
        parse::content(Headers, QByteArrayView(data).sliced(qMin(bodyStart, data.size())), Body, MessageParts);
    }
    // Comes last, so an override also finds Body and MessageParts filled.
    ProcessHeaders();
}

void TMimeMessage::LoadFromStream(QIODevice &stream) { LoadFromBytes(stream.readAll()); }

void TMimeMessage::LoadFromFile(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Не удалось открыть файл %1: %2").arg(fileName, f.errorString()));
    LoadFromBytes(f.readAll());
}

namespace {

QByteArray headerBytes(const TMimeHeaders &headers)
{
    QByteArray out;
    for (const TMimeHeader &h : headers.Items()) {
        QString value = h.Value;
        // CR LF and lone CR are brought to LF first, then each LF becomes CR LF. Without this
        // first step a CR LF would turn into two line breaks, and the empty line would end the
        // header block early.
        value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        value.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        value.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        out += kw::toWin1251(h.Name) + ": " + kw::toWin1251(value) + "\r\n";
    }
    return out;
}

QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray b = data.toBase64();
    QByteArray out;
    // Room for the text, a CR LF per full line and one more. 60 bytes give 80 characters, written
    // as lines of 76 and 4, and 80 + 2 + 2 = 84 bytes are reserved. Empty data gives no line at
    // all.
    out.reserve(b.size() + b.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < b.size(); i += 76) {
        out += b.mid(i, 76);
        out += "\r\n";
    }
    return out;
}

QByteArray textPart(const QStringList &lines, const QString &type, const QString &writable, const QString &contentID)
{
    QByteArray out = "Content-Type: " + type.toLatin1() + "; charset=" + writable.toLatin1() + "\r\n"
                     + "Content-Transfer-Encoding: 8bit\r\n";
    if (!contentID.isEmpty())
        out += "Content-ID: " + contentID.toLatin1() + "\r\n";
    out += "\r\n";
    out += codec::joinLines(lines, writable);
    return out;
}

QByteArray attachmentPart(const TMimePart &p, const QString &hcs)
{
    const QString type = p.ContentType.trimmed().isEmpty() ? QStringLiteral("application/octet-stream")
                                                           : p.ContentType.trimmed();
    QString ct = QStringLiteral("Content-Type: ") + type;
    QString cd = QStringLiteral("Content-Disposition: attachment");
    if (!p.FileName.isEmpty()) {
        ct += codec::encodeParameter(QStringLiteral("name"), p.FileName, hcs, false);
        cd += codec::encodeParameter(QStringLiteral("filename"), p.FileName, hcs, true);
    }
    // The name is empty because ct and cd already start with theirs.
    QByteArray out = codec::foldHeader(QString(), ct).toLatin1() + "\r\n"
                     + "Content-Transfer-Encoding: base64\r\n"
                     + codec::foldHeader(QString(), cd).toLatin1() + "\r\n";
    if (!p.ContentID.isEmpty())
        out += "Content-ID: " + p.ContentID.toLatin1() + "\r\n";
    out += "\r\n";
    out += base64Lines(p.Data);
    return out;
}

} // namespace

QByteArray TMimeMessage::SaveToBytes()
{
    // Returns before GenerateHeader, so changes made to the fields after loading do not show in
    // the output. Without raw bytes the message is written from its fields even if NoEncode is
    // set.
    if (NoEncode && !raw_.isEmpty())
        return raw_;
    GenerateHeader();
    QByteArray out = headerBytes(Headers);
    out += "\r\n";
    const QString bcs = codec::writableCharset(CharSet);
    if (MessageParts.isEmpty() || boundary_.isEmpty()) {
        const QByteArray content = codec::joinLines(Body, bcs);
        // Asks the generated header, not the field, so the content matches what the header says
        // even after an override changed it.
        const bool base64 = Headers.Value(QStringLiteral("Content-Transfer-Encoding"))
                                .compare(QLatin1String("base64"), Qt::CaseInsensitive) == 0;
        out += base64 ? base64Lines(content) : content;
        return out;
    }
    const QByteArray delimiter = "--" + boundary_.toLatin1();
    const QString hcs = codec::writableCharset(HeaderCharSet());
    // Read back, this text is a part like the others: a message with a body and one attachment
    // returns with an empty Body and two entries in MessageParts.
    if (!Body.isEmpty()) {
        out += delimiter + "\r\n";
        out += textPart(Body, QStringLiteral("text/plain"), bcs, QString());
        // In MIME the line break before a delimiter belongs to the delimiter, so this extra one
        // leaves the last line of the text its own CR LF.
        out += "\r\n";
    }
    for (const TMimePart &p : MessageParts) {
        out += delimiter + "\r\n";
        if (p.IsAttachment()) {
            out += attachmentPart(p, hcs);
        } else {
            const QString type = p.ContentType.trimmed().isEmpty() ? QStringLiteral("text/plain") : p.ContentType.trimmed();
            out += textPart(p.Lines, type, codec::writableCharset(p.CharSet.isEmpty() ? CharSet : p.CharSet), p.ContentID);
        }
        out += "\r\n";
    }
    out += delimiter + "--\r\n";
    return out;
}

void TMimeMessage::SaveToStream(QIODevice &stream)
{
    // Built in full before the first write, so an exception while building leaves the stream
    // untouched. A short write counts as a failure.
    const QByteArray bytes = SaveToBytes();
    if (stream.write(bytes) != bytes.size())
        throw kw::Exception(QStringLiteral("Не удалось записать письмо: %1").arg(stream.errorString()));
}

void TMimeMessage::SaveToFile(const QString &fileName)
{
    const QByteArray bytes = SaveToBytes();
    TSaveFile f(fileName);
    // The file counts as written only after commit(), so a failure there raises as well.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw kw::Exception(QStringLiteral("Не удалось записать файл %1: %2").arg(fileName, f.errorString()));
}

} // namespace kw::inet
