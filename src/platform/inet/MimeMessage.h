#pragma once

// The e-mail message model: fields, an ordered header list, body lines and parts
// (text parts and in-memory attachments), written as MIME text and read back.
//
// Writing (SaveTo*): GenerateHeader() builds Headers from the fields, then the
// header list and the content are written with CR LF line ends:
//  - no parts: the body lines in the message's charset, "Content-Transfer-Encoding"
//    as the field says (8bit by default);
//  - parts: "multipart/mixed" (or the multipart type in ContentType); a non-empty
//    body goes first as a text/plain part, then every part in order: text parts in
//    their charset with 8bit, attachments in base64 with their file name;
//  - header texts outside ASCII become RFC 2047 words ("=?charset?B?...?=") in the
//    header charset, display names likewise; long header lines are folded at blanks.
// Charsets written: windows-1251, koi8-r and utf-8; any other name writes
// windows-1251 (and says so). A Date of 0 writes the current time into the header
// and leaves the field at 0.
//
// Reading (LoadFrom*): the header block is split into the header list, then
// ProcessHeaders() fills the fields from it. With NoDecode the content is not
// parsed: the body lines hold the raw content and RawData() the bytes exactly as
// they came, which SaveTo* writes back unchanged while NoEncode is set. Otherwise the
// MIME structure is parsed (GMime): a single text part gives the body lines, parts of
// a multipart (nested ones flattened in order) become text parts or attachments
// (an attachment is a part with a file name, a part marked "attachment", or any part
// that is not text). Text is decoded from windows-1251, koi8-r, utf-8 and us-ascii;
// bytes of any other or unknown charset are taken as windows-1251 characters. Broken
// input never throws: what could be read is kept. Hostile input is bounded by
// TMimeLimits (header count, nesting depth, part count).
//
// GMime is initialised once per process; a message object is used by one thread at a
// time (several threads may each work on their own messages).

#include "platform/inet/MailAddress.h"
#include "platform/rtl/DateTime.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

namespace kw::inet {

struct TMimeHeader
{
    QString Name;
    // The value as it stands in the message, folding line breaks included; raw
    // 8-bit bytes are held as their windows-1251 characters (every byte survives).
    QString Value;
};

// Ordered header list; names compared without regard to case.
class TMimeHeaders
{
public:
    const QList<TMimeHeader> &Items() const { return items_; }
    int Count() const { return int(items_.size()); }
    const TMimeHeader &operator[](int i) const { return items_[i]; }

    // Index of the first header of that name, -1 when there is none.
    int IndexOf(const QString &name) const;
    bool Contains(const QString &name) const { return IndexOf(name) >= 0; }
    // The first value of that name, unfolded and trimmed; empty when missing.
    QString Value(const QString &name) const;
    void Add(const QString &name, const QString &value);
    // Replaces the first header of that name (and drops any further ones) or
    // appends it when missing.
    void Set(const QString &name, const QString &value);
    void Remove(const QString &name);
    void Clear() { items_.clear(); }

    // "Name: value" lines joined by CR LF (no line break after the last).
    QString Text() const;
    // Replaces the list by the headers of a header text (continuation lines join
    // the header above; lines without a colon are skipped).
    void SetText(const QString &text);

private:
    QList<TMimeHeader> items_;
};

enum class TMimePartKind { Text, Attachment };

struct TMimePart
{
    TMimePartKind Kind = TMimePartKind::Attachment;
    QString ContentType; // "text/plain", "text/html", "application/zip"...
    QString CharSet;     // text parts ("" = the message's charset)
    QStringList Lines;   // text parts
    QString FileName;    // attachments
    QString ContentID;   // "<...>" when the part has one
    QByteArray Data;     // attachments

    bool IsAttachment() const { return Kind == TMimePartKind::Attachment; }
    // The size the part stands for: the attachment's bytes or the text's length.
    qint64 Size() const;

    static TMimePart Text(const QStringList &lines, const QString &contentType = QStringLiteral("text/plain"),
                          const QString &charSet = QString());
    static TMimePart Attachment(const QString &fileName, const QByteArray &data,
                                const QString &contentType = QString(), const QString &contentID = QString());
};

// Bounds for hostile input; anything beyond them is dropped while reading.
struct TMimeLimits
{
    static constexpr int MaxHeaders = 1000;   // per header block
    static constexpr int MaxDepth = 32;       // nested multiparts
    static constexpr int MaxParts = 1000;     // leaves kept from one message
};

class TMimeMessage
{
public:
    TMimeMessage();
    virtual ~TMimeMessage();
    TMimeMessage(const TMimeMessage &) = default;
    TMimeMessage &operator=(const TMimeMessage &) = default;

    // Fields. Sender is one mailbox; when a read message has no Sender header it is
    // the first From address.
    QList<TkwMailAddress> From;
    TkwMailAddress Sender;
    QList<TkwMailAddress> ReplyTo;
    QList<TkwMailAddress> Recipients; // To
    QList<TkwMailAddress> CCList;
    TDateTime Date;                   // local time; 0 = never set
    QString MsgId;                    // the Message-Id as written: "<...>"
    QString Subject;
    QString CharSet = QStringLiteral("windows-1251");
    QString ContentType;              // media type only ("text/plain", "multipart/mixed")
    QString ContentTransferEncoding = QStringLiteral("8bit");
    QStringList Body;
    QList<TMimePart> MessageParts;
    // Generated by GenerateHeader or read from a message.
    TMimeHeaders Headers;

    // NoDecode: read headers only and keep the raw bytes. NoEncode: SaveTo* writes
    // those raw bytes unchanged when the message holds them.
    bool NoDecode = false;
    bool NoEncode = false;

    // Empties the fields, headers, body and parts (not the two switches).
    virtual void Clear();

    int AttachmentCount() const;
    // Index in MessageParts of the n-th attachment (0-based), -1 when there is none.
    int AttachmentIndex(int n) const;
    // The bytes the last reading took (kept only when reading without decoding).
    const QByteArray &RawData() const { return raw_; }

    // Reading; never throws for bad content. LoadFromFile raises kw::Exception when
    // the file cannot be read.
    void LoadFromBytes(const QByteArray &data);
    void LoadFromStream(QIODevice &stream);
    void LoadFromFile(const QString &fileName);

    // Writing; runs GenerateHeader first (except when NoEncode writes raw bytes).
    QByteArray SaveToBytes();
    void SaveToStream(QIODevice &stream);
    void SaveToFile(const QString &fileName);

    // Builds Headers from the fields. Overrides adjust fields first, call this,
    // then adjust the generated list.
    virtual void GenerateHeader();
    // Fills the fields from Headers. Overrides call this, then read their own headers.
    virtual void ProcessHeaders();

protected:
    // The charset of RFC 2047 words in generated headers (the message's charset by
    // default).
    virtual QString HeaderCharSet() const;

private:
    QByteArray raw_;
    QString boundary_;
};

} // namespace kw::inet
