#pragma once

// Exchange package types: the results of generating and applying a package, the
// properties of a type as MAIL_MESSAGE_TYPES defines them, and the fixed vocabulary
// the code relies on.
//
// Role letters: W wholesaler, R retail pharmacy, H remote manager, X exchange server
// (SubscriberTypeCode). A data type is two letters, the sender's role then the
// recipient's ("WR": wholesaler to pharmacy); the data code with "A" appended is its
// acknowledgement, sent back by the recipient, and with "R" appended the request by
// which the recipient asks for that data. Further types: "U" ordinary mail, "PQ"/"PQA"
// queries and their answer, "ERR" error report, "IF" message for the developers, "A"
// information (adverts), "DS"/"DSA"/"DSF" update script and its outcome.
//
// The general type (one letter per type) decides how a package is built and applied:
// "D" data, "A" acknowledgement, "R" request, "S" script types; "U", "M", "E" and any
// other letter are not applied.

#include "app/ExchangeTypes.h"

#include <QString>
#include <QStringList>

enum TPackageProcessingResult { pprNone, pprSuccess, pprError, pprEmpty, pprUserCanceled };
enum TPackageProcessingResultErrorCode { recNone, recMissInterval, recDoublePoint, recInvalidSubscriber };

// One row of MAIL_MESSAGE_TYPES; every member is zero or empty for an unknown type.
// Text members hold at most 255 characters.
struct TPackageProperties
{
    qint64 ID = 0;
    QString CODE;
    QString RecipientCODE;  // role letters that may receive the type
    QString SenderCODE;     // role letters that may send it
    QString CodeNAME;
    QString Description;    // the mail subject
    QString ShortName;
    bool Attach = false;
    QString GeneralType;
    qint64 IDAnswer = 0;    // the type that answers this one
    QString CODEAnswer;
    qint64 IDParent = 0;    // the type this one answers
    QString CODEParent;
};

// Reads the row of that type code through the data module's read transaction (see
// the package's PackageType). Without a data module or for an unknown code the
// result is all zero.
TPackageProperties LoadPackageProperties(const QString &TypeCode);

// The data type of a type code: "WR", "WRA" and "WRR" give "WR", and so on for "WX",
// "XW", "XR", "RX", "RW" and "HX"; the "XH" family also gives "HX". Codes are
// compared exactly (upper case); any other code gives an empty text.
QString BasePackageType(const QString &TypeCode);

// The type of a package sent by a workstation of role OwnRole to RecipientID (0 is
// the exchange server); RecipientRole matters only for the exchange server's own
// packages. Request selects the request type instead of the data type. A wholesaler
// sends "WR" to every subscriber (also to another wholesaler) and "WX" to the
// exchange server.
QString OutgoingPackageType(TSubscriberTypes OwnRole, qint64 RecipientID, TSubscriberTypes RecipientRole,
                            bool Request);

// A package is never addressed to the workstation itself: when RecipientID equals
// OwnID the refusal text "Ошибка: Нельзя послать пакет самому себе" is added to
// Errors and the result is pprError; otherwise pprNone and Errors stays as it is.
TPackageProcessingResult CheckPackageRecipient(qint64 RecipientID, qint64 OwnID, QStringList &Errors);

// Whether a received package of a type may be taken from a sender of that role.
struct TPackageAdmission
{
    bool Accepted = true;
    TPackageProcessingResultErrorCode ErrorCode = recNone;
    QString Text;
};

// The role tests of a received package, in order: the sender's role letter must
// stand in the type's SenderCODE, the own letter in its RecipientCODE (both refusals
// recNone), and an update script "DS" or a query package "PQ" is taken only from the
// exchange server, sender id 0 (recInvalidSubscriber otherwise).
TPackageAdmission CheckPackageRoles(const TPackageProperties &Type, const QString &SenderTypeCode,
                                    qint64 SenderID, const QString &OwnTypeCode = AppSubscriberTypeCode());
