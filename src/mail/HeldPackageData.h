#pragma once

// Data a receiver did not store. A received data package may carry tables that no
// rule of its type names (MAIL_PACKAGE_SQLS): the tables with rules are applied, the
// others are not, and from the first change number of their rows on nothing is
// acknowledged to the sender. The receiver keeps, on its SYNC row of the type and
// sender, the last change number it acknowledges (HELD_SID) and the tables held back
// (HELD_TABLES, one a line). Every acknowledgement of that sender's data of the type
// stops there while the hold lasts. Once every held table has a rule, the receiver
// lowers its own point to HELD_SID, clears the hold and asks the sender for the data
// again from there (TMultiParser). A hold may also be written with a reason
// (HELD_REASON) for data to be asked for again whose tables always had rules: the
// request then gives that reason.
//
// When the data is asked for again, the receiver keeps where it was asked from and
// the tables it lacked (RESEND_SID, RESEND_TABLES) and the point it had acknowledged
// until then (RESEND_UPTO). The answer repeats what came before: of its changes up
// to RESEND_UPTO only the rows of the tables asked for are written again, the other
// rows were taken then (ReadResend, the applier).

#include <QList>
#include <QString>
#include <QStringList>

namespace kw::fb {
class Transaction;
}

struct THeldData
{
    QString PackageType;  // the data type ("WR")
    qint64 Partner = 0;   // the sender (0: the exchange server)
    qint64 HeldSID = -1;  // last change number acknowledged; -1: nothing held
    QStringList Tables;   // upper case, sorted
    bool Repeated = false; // the data was asked for again before and not taken
    QString Reason;       // why it is asked for again, when no missing rule is the reason

    bool Held() const { return HeldSID >= 0; }
};

// The table a package entry holds: its name without a ".cds" ending, upper case.
QString PackageEntryTableName(const QString &EntryName);

// The hold of the type and sender as the transaction sees it (nothing held when none).
THeldData ReadHeldData(kw::fb::Transaction &Tr, const QString &PackageType, qint64 Partner);
// Holds the sender's data back from HeldSID for the tables, merged with what is held
// already (the lower number, the tables of both). The SYNC row must exist: the
// confirmed point is written first. Returns the hold as it now stands.
THeldData HoldBackData(kw::fb::Transaction &Tr, const QString &PackageType, qint64 Partner, qint64 HeldSID,
                       const QStringList &Tables);
// Every hold of the database.
QList<THeldData> HeldDataList(kw::fb::Transaction &Tr);
// The tables of the list that no rule of the type names.
QStringList TablesWithoutRules(kw::fb::Transaction &Tr, const QString &PackageType, const QStringList &Tables);
// Ends the hold: the sender's confirmed point of the type goes back to HeldSID (when it
// is beyond it), so that the data asked for again is taken, and the hold is cleared;
// HeldSID and the tables are kept as the data asked for again.
void ReleaseHeldData(kw::fb::Transaction &Tr, const THeldData &Held);
// A data package of the sender starting after LastSID failed to apply. When data was
// asked for again from a point not before LastSID, it is held back again from that
// point for its tables (the mark stays, so the hold is Repeated) and the hold is
// returned; otherwise nothing is written and nothing held is returned.
THeldData HoldFailedResend(kw::fb::Transaction &Tr, const QString &PackageType, qint64 Partner,
                           qint64 LastSID);
// A data package of the sender was applied and nothing is held back: the data asked
// for again has come, and the mark is cleared.
void EndResend(kw::fb::Transaction &Tr, const QString &PackageType, qint64 Partner);

// The data of the type and sender asked for again, as a package of it is applied.
struct TResendData
{
    qint64 SID = -1;     // asked for from this change number; -1: nothing asked for
    QStringList Tables;  // the tables asked for (upper case, sorted)
    qint64 UpTo = -1;    // the point acknowledged when it was asked for; -1: not known

    // Whether a package starting after LastSID answers the request, so that its rows
    // of other tables up to UpTo are not written again.
    bool Answers(qint64 LastSID) const { return SID >= 0 && UpTo > LastSID && LastSID <= SID; }
};
TResendData ReadResend(kw::fb::Transaction &Tr, const QString &PackageType, qint64 Partner);
