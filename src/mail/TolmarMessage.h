#pragma once

// The exchange e-mail message: every message the exchange stores, sends, fetches,
// forwards or shows. On top of the MIME model it carries
//  - the header "X-Tolmar: MsgType=<type>*MessageEDS=<digest>", written by
//    GenerateHeader and read by ProcessHeaders ("U" = ordinary mail);
//  - windows-1251 text with the transfer encoding 8bit;
//  - a Message-Id of its own form when the message has none;
//  - the single attachment that carries an exchange package.
//
// The digest is an unkeyed MD5 of From, Date and To: anyone can compute it. It marks
// exchange mail and catches damage in transit; it proves nothing about the sender,
// which the package layer checks against the subscriber list.

#include "platform/inet/MimeMessage.h"
#include "platform/rtl/DateTime.h"

#include <QByteArray>
#include <QString>

class QIODevice;

// The sides of the exchange; their letters stand in MAIL_MESSAGE_TYPES.recipient.
enum TAppType { atTolmar = 0, atWHS = 1, atRetail = 2 };
// "M", "W" or "R".
QString AppTypeCode(TAppType AppType);

class TTolmarMessage : public kw::inet::TMimeMessage
{
public:
    TTolmarMessage();

    QString MessageType;      // type code; "U" for ordinary mail
    int MessageTypeID = 0;    // reserved
    int MessageSize = 0;      // bytes of the stored message text
    bool DownLoaded = false;  // loaded from the mail store
    TDateTime RecievedTime;
    int DBID = 0;             // row of MAIL_MESSAGES; 0 = not stored
    TDateTime Processed;      // 0 = not processed
    QString MessageHash;      // received digest after ProcessHeaders, local one after GenerateHash
    bool WasRead = false;
    bool IsTolmarMessage = false;
    QString MessageID;        // the Message-Id as the mail store keeps it

    // Types the dispatcher may show as text: "XA", "XRA", "XWA" and "U".
    bool CanRead() const;

    // The data of the one attachment; raises "В данном письме не обнаружено вложений
    // (1)!" or "В данном письме несколько вложений. Предполагалось одно.(1)!".
    const QByteArray &SingleAttachStream() const;
    // Writes the one attachment into the stream; raises "В данном письме не
    // обнаружено вложений!" or "В данном письме обнаружено несколько вложений.
    // Предполагалось одно.".
    void SaveSingleAttachToStream(QIODevice &Stream) const;

    // The digest: MD5 of the windows-1251 bytes of the From text, the date as
    // "ddmmyyyyhhnnss" and the To text, 32 upper-case hex digits, kept in
    // MessageHash. With a pass phrase the result is those digits enciphered with RC4
    // (key: MD5 of the phrase) in Base64; MessageHash still gets the plain digits.
    QString GenerateHash(const QString &PassPhrase = QString());
    // The received MessageHash against a fresh digest, letter case included; with a
    // pass phrase the received value is deciphered first.
    bool TestHash(const QString &PassPhrase = QString());
    // IsTolmarMessage := TestHash().
    void CheckTolmarMessage();

    // The address list as text, for the store and the logs.
    static QString AddressText(const QList<TkwMailAddress> &List);
    // The address list as the MessageEDS digest hashes it: like AddressText, but a name
    // is quoted whenever it holds a character outside the mail standard's atom set.
    static QString DigestAddressText(const QList<TkwMailAddress> &List);
    // A new Message-Id for that address ("" gives the number alone): the day count
    // with "." as separator, the process id and a per-process counter, then the
    // address, in angle brackets. Two calls never give the same id in one process.
    static QString NewMessageId(const QString &Address);

    void Clear() override;
    void GenerateHeader() override;
    void ProcessHeaders() override;

protected:
    QString HeaderCharSet() const override;
};

namespace kw::mail {

// RC4 keystream applied to the data (enciphering and deciphering alike).
QByteArray rc4(const QByteArray &key, const QByteArray &data);
// MD5 through OpenSSL.
QByteArray md5(const QByteArray &data);

} // namespace kw::mail
