/*
 * Answers questions about package types: what the database records of a type, which data type a
 * code belongs to, which code to send to a given partner, and whether a package may be sent or
 * accepted. Only the loading of properties reads the database; the other checks work on their
 * arguments alone. The properties loaded here are what the role check compares with the sender's
 * and the own type code, so a type that was not found has empty role lists and is refused there.
 */
#include "mail/PackageTypes.h"

#include "app/tmDBUnit.h"

namespace {

// Blanks are trimmed before the cut, so leading ones do not use up the 255 characters. Null
// becomes an empty string.
QString upTo255(const kw::Variant &v)
{
    return v.isNull() ? QString() : v.toString().trimmed().left(255);
}

// Null becomes 0, which the callers here read as "no such record".
qint64 idOf(const kw::Variant &v)
{
    return v.isNull() ? 0 : v.toInt64();
}

QString codeOfId(TDM &dm, qint64 id)
{
    return upTo255(dm.QueryValue(QStringLiteral("select char_code from mail_message_types where id = :id"),
                                 TParamValues{id}, dm.trRead));
}

} // namespace

// Finds the id by code, reads the row, then follows the links both ways: to the type that answers
// this one and to the type this one answers. Without a connection, or for an unknown code, the
// result is a default-constructed TPackageProperties, so callers can tell by its ID.
TPackageProperties LoadPackageProperties(const QString &TypeCode)
{
    TPackageProperties r;
    if (!DM || !DM->DB || !DM->DB->connected())
        return r;
    TDM &dm = *DM;
    const qint64 id = idOf(dm.QueryValue(QStringLiteral("select id from mail_message_types where char_code = :char_code"),
                                         TParamValues{TypeCode}, dm.trRead));
    if (id == 0)
        return r;
    const bool found = kw::fb::runInTransaction(*dm.trRead, [&] {
        TFIBQuery q(dm.DB, dm.trRead);
        q.setTrimCharFields(true);
        q.setSQL(QStringLiteral("select * from mail_message_types where id = :id"));
        q.setParam(0, id);
        q.execQuery();
        // The row may have gone since its id was looked up; the result is then the same as for an
        // unknown code.
        if (q.eof())
            return false;
        const auto value = [&q](const char *name) { return q.value(QString::fromLatin1(name)); };
        r.ID = idOf(value("ID"));
        r.CODE = upTo255(value("CHAR_CODE"));
        r.RecipientCODE = upTo255(value("RECIPIENT"));
        r.SenderCODE = upTo255(value("SENDER"));
        r.CodeNAME = upTo255(value("CODE_NAME"));
        r.Description = upTo255(value("DESCRIPTION"));
        r.ShortName = upTo255(value("SHORT_NAME"));
        r.IDAnswer = idOf(value("ID_ANSWER"));
        r.Attach = !value("ATTACH").isNull() && value("ATTACH").toInt() != 0;
        r.GeneralType = upTo255(value("GENERAL_TYPE"));
        return true;
    });
    if (!found)
        return TPackageProperties();
    if (r.IDAnswer != 0)
        r.CODEAnswer = codeOfId(dm, r.IDAnswer);
    // The parent link is not stored in the row: it is the type whose ID_ANSWER points here. If
    // several do, the query has no ordering and any one of them may be taken.
    r.IDParent = idOf(dm.QueryValue(QStringLiteral("select first 1 id from mail_message_types where id_answer = :id"),
                                    TParamValues{r.ID}, dm.trRead));
    if (r.IDParent != 0)
        r.CODEParent = codeOfId(dm, r.IDParent);
    return r;
}

// Only the bare code or the code plus one letter A or R matches, with case respected: WX, WXA and
// WXR all give WX. XH is folded into HX, so XHR gives HX. Other codes give an empty string.
QString BasePackageType(const QString &TypeCode)
{
    static const QStringList kData = {QStringLiteral("WX"), QStringLiteral("WR"), QStringLiteral("XW"),
                                      QStringLiteral("XR"), QStringLiteral("RX"), QStringLiteral("RW"),
                                      QStringLiteral("HX"), QStringLiteral("XH")};
    for (const QString &data : kData) {
        if (TypeCode == data || TypeCode == data + u'A' || TypeCode == data + u'R')
            return data == QLatin1String("XH") ? QStringLiteral("HX") : data;
    }
    return QString();
}

// A request carries the code of the data wanted back, with R added. A stWHS sending to the server
// uses WX for data, but asks with XWR, which is a request for XW.
QString OutgoingPackageType(TSubscriberTypes OwnRole, qint64 RecipientID, TSubscriberTypes RecipientRole,
                            bool Request)
{
    const auto pick = [Request](const char *data, const char *request) {
        return QString::fromLatin1(Request ? request : data);
    };
    // Subscriber id 0 stands for the exchange server, so the recipient's role is not looked at in
    // that case.
    const bool server = RecipientID == 0;
    switch (OwnRole) {
    case stWHS:
        return server ? pick("WX", "XWR") : pick("WR", "RWR");
    case stRTL:
        return server ? pick("RX", "XRR") : pick("RW", "WRR");
    case stMGREM:
        return pick("HX", "XHR");
    // Any own role not handled above is treated like stNONE, where the recipient's role decides;
    // one that is neither stRTL nor stWHS gets the XH pair.
    case stNONE:
    default:
        if (RecipientRole == stRTL)
            return pick("XR", "RXR");
        if (RecipientRole == stWHS)
            return pick("XW", "WXR");
        return pick("XH", "HXR");
    }
}

// pprNone means there is no objection. The error text is appended, so messages already in Errors
// are kept.
TPackageProcessingResult CheckPackageRecipient(qint64 RecipientID, qint64 OwnID, QStringList &Errors)
{
    if (RecipientID != OwnID)
        return pprNone;
    Errors << QStringLiteral("Ошибка: Нельзя послать пакет самому себе");
    return pprError;
}

// The checks run in order and the first that fails sets the code and text: the sender's role, then
// the own role, then the sender's identity for DS and PQ. With GeneralType neither A nor D, a DS
// from subscriber 5 is refused with recInvalidSubscriber, while one from 0 passes.
TPackageAdmission CheckPackageRoles(const TPackageProperties &Type, const QString &SenderTypeCode,
                                    qint64 SenderID, const QString &OwnTypeCode)
{
    TPackageAdmission r;
    const auto refuse = [&r](TPackageProcessingResultErrorCode code, const QString &text) {
        r.Accepted = false;
        r.ErrorCode = code;
        r.Text = text;
        return r;
    };
    // An empty letter would be found in any text.
    if (SenderTypeCode.isEmpty() || !Type.SenderCODE.contains(SenderTypeCode))
        return refuse(recNone, QStringLiteral("Данные типы пользователей не могут посылать пакеты данного типа."));
    if (OwnTypeCode.isEmpty() || !Type.RecipientCODE.contains(OwnTypeCode))
        return refuse(recNone, QStringLiteral("Данные типы пользователей не могут получать пакеты данного типа."));
    // Scripts and queries run on the whole database: only the exchange server itself sends them.
    if ((Type.CODE == QLatin1String("DS") || Type.CODE == QLatin1String("PQ")) && Type.GeneralType != QLatin1String("A")
        && Type.GeneralType != QLatin1String("D") && SenderID != 0)
        return refuse(recInvalidSubscriber, QStringLiteral("Данный подписчик не может присылать пакеты данного типа"));
    return r;
}
