// Building a package from the database and posting it to the outbox.

#include "mail/TolmarMailPackage.h"

#include "app/tmDBUnit.h"
#include "mail/StreamMemIniFile.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMessage.h"
#include "mail/MailStopPoints.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"

#include <limits>
#include <vector>

namespace {

// Compared without regard to case in SavePackageToMail, to recognise a package whose single entry
// is the header.
const QString kHeader = QStringLiteral("INI.INI");

// One row of mail_package_sqls. The rows are copied out and the query closed before the first
// table is read.
struct TPackageRule
{
    QString TableName;
    QString SQL;
};

// Narrows an identifier or change number to 32 bits and throws instead of wrapping: 2147483647
// passes, 2147483648 raises ERangeError with the parameter's name in the text.
qint32 param32(qint64 value, const char *name)
{
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        throw kw::ERangeError(QStringLiteral("Ошибка проверки диапазона: значение %1 = %2 не помещается в 32-битное целое")
                                  .arg(QString::fromLatin1(name))
                                  .arg(value));
    return qint32(value);
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// Names in address lists: "," and ";" would split them.
QString addressName(const QString &name)
{
    // Works on a copy, so "A,B;C" gives "A B C" and the caller's string stays as it was.
    QString out = name;
    out.replace(u',', u' ');
    out.replace(u';', u' ');
    return out;
}

TkwMailAddress mailAddress(const QString &address, const QString &name)
{
    TkwMailAddress a;
    a.Address = address.trimmed();
    a.Name = addressName(name);
    return a;
}

// With nowait a lock conflict fails at once instead of blocking the posting; rec_version lets
// reads take the last committed version of a row that another transaction is changing.
const QStringList &postingWords()
{
    static const QStringList w = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                  QStringLiteral("read_committed")};
    return w;
}

// Turns a missing module, a missing database or a closed connection into one exception.
// GenerateFullPackage reports it as pprError, while SavePackageToMail and RecordSyncPoint let it
// reach their caller.
TDM &connectedDM()
{
    if (!DM || !DM->DB || !DM->DB->connected())
        throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
    return *DM;
}

} // namespace

// Fixes the change range (last SID, current SID], runs one select per rule over it and adds the
// tables that have rows, then writes the header. Exceptions do not leave this method: callers must
// look at the result code. The sent point is only noted in FPendingSync here; SavePackageToMail
// writes it when the message is posted.
void TTolmarMailPackage::GenerateFullPackage()
{
    FProcessed = false;
    SetResult(pprNone, recNone, QString());
    // Drops a point left by an earlier run, so that it cannot be recorded for a package that now
    // fails or comes out empty.
    FPendingSync = TPendingSyncPoint();

    // Declared outside the try block so that the handler can name the table and statement being
    // worked on.
    QString tableName;
    QString sqlText;
    bool tableRead = false;
    bool sqlTaken = false;
    TdmTolmarMail *store = nullptr;
    try {
        TDM &dm = connectedDM();
        store = EnsureTolmarMail();

        // An error report goes back to whoever sent the owner package. This must come before the
        // point lookups, which are made per recipient.
        if (FPackageType == QLatin1String("ERR") && FOwnerPackage)
            FRecipient = FOwnerPackage->Sender();

        // A sent point of 0 means that none is recorded for this type and recipient; the deletion
        // tables are then left out below.
        const bool firstPackage = dm.GetPackageSyncTime(FPackageType, sttSended, FRecipient) == 0;

        const QString general = GeneralType();
        // Whose stored point the range starts from: a "D" package uses its own type, an "R"
        // package the type of its answer, an "A" package the type it acknowledges. For other
        // general types the start stays 0 with a default time.
        QString startType;
        if (general == QLatin1String("D"))
            startType = FPackageType;
        else if (general == QLatin1String("R"))
            startType = FPackageProperties.CODEAnswer;
        else if (general == QLatin1String("A"))
            startType = FPackageProperties.CODEParent;
        qint64 startSID = 0;
        TDateTime startTime;
        if (!startType.isEmpty()) {
            startSID = dm.GetPackageSyncTime(startType, FSyncTimeType, FRecipient);
            startTime = dm.GetPackageSyncTimeAsDateTime(startType, FSyncTimeType, FRecipient);
        }

        if (!FCurrentDateTimeAssigned)
            SetCurrentDateTime(TDateTime::now());
        if (!FLastDateTimeAssigned) {
            FLastDateTime = startTime;
            FLastDateTimeAssigned = true;
        }
        // A start that is already assigned can only be moved back, which widens the range: with
        // 500 assigned, a stored 300 gives 300, and a stored 700 leaves 500.
        if (FLastSIDAssigned) {
            if (startSID < FLastSID)
                FLastSID = startSID;
        } else if (startSID != 0) {
            FLastSID = startSID;
            FLastSIDAssigned = true;
        }

        kw::fb::Transaction &snapshot = *store->PackageSnapshotTransaction;
        snapshot.startIfInactive();
        try {
            if (!FCurrentSIDAssigned) {
                // A request carries no span of its own changes, so both its bounds are the same
                // number.
                if (general == QLatin1String("R")) {
                    SetCurrentSID(FLastSID);
                } else {
                    qint64 maxSID = 0;
                    qint64 genSID = 0;
                    GetMaxSIDAndGenSID(&snapshot, maxSID, genSID);
                    SetCurrentSID(maxSID);
                    // Were the generator behind the tables, later changes could get numbers at or
                    // below the bound just taken, and the next package, selecting above that
                    // bound, would miss them. Equal values are accepted.
                    if (genSID < maxSID)
                        throw kw::Exception(QStringLiteral(
                            "Значение генератора не может быть меньше, чем макс.значение полей SID в таблицах.  "));
                }
            }

            // Built only after both bounds are settled, and shared by the selects of all rules.
            const TMailParams params = {
                {QStringLiteral("current_sid"), kw::Variant(param32(FCurrentSID, "current_sid"))},
                {QStringLiteral("last_sid"), kw::Variant(param32(FLastSID, "last_sid"))},
                {QStringLiteral("ID_ORG_FROM"), kw::Variant(FSender)},
                {QStringLiteral("ID_ORG_TO"), kw::Variant(FRecipient)},
            };
            dm.trRead->startIfInactive();

            std::vector<TPackageRule> rules;
            {
                kw::fb::Query q(dm.DB, dm.trRead);
                q.setSQL(QStringLiteral("select * from mail_package_sqls where id_mail_package_types = :id and "
                                        "table_name is not null "));
                q.setParam(QStringLiteral("id"), FPackageProperties.ID);
                for (q.execQuery(); !q.eof(); q.next()) {
                    const kw::Variant table = q.value(QStringLiteral("TABLE_NAME"));
                    const kw::Variant text = q.value(QStringLiteral("SQL_TEXT"));
                    rules.push_back({table.isNull() ? QString() : table.toString().trimmed(),
                                     text.isNull() ? QString() : text.toString()});
                }
                q.close();
            }

            const int count = int(rules.size());
            for (int i = 0; i < count; ++i) {
                tableName = rules[size_t(i)].TableName;
                tableRead = true;
                // Cleared per rule, so that an error text does not pair the new table with the
                // previous rule's SQL.
                sqlTaken = false;
                // Without an earlier package the partner has nothing to delete. The skipped rule
                // still counts towards the progress.
                if (!(firstPackage && tableName.toUpper().contains(QLatin1String("_DEL")))) {
                    sqlText = rules[size_t(i)].SQL;
                    // The default range excludes its start and includes its end: with last 100 and
                    // current 150 it takes 101 to 150, and a following package from 150 begins at
                    // 151.
                    if (sqlText.trimmed().isEmpty())
                        sqlText = QStringLiteral("select * from ") + tableName +
                                  QStringLiteral(" where SID> :last_SID and SID <=:current_SID");
                    sqlTaken = true;
                    TClientDataSet data;
                    store->Save2CDS(&data, sqlText, params);
                    if (data.RecordCount() > 0)
                        ReadCDS(&data, tableName);
                    data.Close();
                }
                // The count cannot be zero inside the loop. Three rules report 33, 66 and 100.
                if (OnGetPercentPackage)
                    OnGetPercentPackage((i + 1) * 100 / count);
            }

            WritePackageHeader();
            FProcessed = true;
            SetResult(pprSuccess, recNone, QString());
            if (OnGetPercentPackage)
                OnGetPercentPackage(100);

            // An empty package still counts as processed but leaves no pending point. With
            // FSaveEmptyPackageLastDate set it stays pprSuccess, and a "D" package then moves the
            // point although it has no rows.
            if (IsEmpty() && !FSaveEmptyPackageLastDate) {
                SetResult(pprEmpty, recNone, QString());
            } else if (FPackageProperties.GeneralType == QLatin1String("D")) {
                // Recorded when the package is stored: a package that never reaches the
                // outbox must not move the partner's point.
                FPendingSync.Pending = true;
                FPendingSync.PackageType = FPackageType;
                FPendingSync.Partner = FRecipient;
                FPendingSync.SID = FCurrentSID;
                FPendingSync.Time = FCurrentDateTime;
            }
        } catch (...) {
            // An error while closing the snapshot is swallowed, so that the handler below reports
            // the original one.
            if (snapshot.active()) {
                try {
                    snapshot.commit();
                } catch (...) {
                }
            }
            throw;
        }
        if (snapshot.active())
            snapshot.commit();
    } catch (const std::exception &e) {
        QString text = errorText(e);
        if (tableRead)
            text += QStringLiteral("\rТаблица/процедура : ") + tableName;
        if (sqlTaken)
            text += QStringLiteral("\r SQL : ") + sqlText;
        FProcessed = false;
        // The point may already be pending when the final commit of the snapshot fails, so it is
        // withdrawn here.
        FPendingSync = TPendingSyncPoint();
        SetResult(pprError, recNone, text);
    } catch (...) {
        FProcessed = false;
        FPendingSync = TPendingSyncPoint();
        SetResult(pprError, recNone, QStringLiteral("Непредвиденная ошибка при создании пакета"));
    }
}

// Does nothing unless a "D" package was generated, so SavePackageToMail can call it for other
// types too. In a given transaction the point stays pending, because that transaction may still be
// rolled back; without one it is saved and cleared at once.
void TTolmarMailPackage::RecordSyncPoint(kw::fb::Transaction *Transaction)
{
    if (!FPendingSync.Pending)
        return;
    TDM &dm = connectedDM();
    const TPendingSyncPoint point = FPendingSync;
    if (Transaction) {
        kw::fb::Query q(Transaction->defaultDatabase(), Transaction);
        q.setSQL(QStringLiteral(
            "execute procedure save_package_sync_time  (:package_type,:id_org,:sync_type,:sync_sid, :sync_time)"));
        // The 0 takes the place of sttSended in the other branch; SaveConfirmedPoint passes 1
        // there.
        q.setParams({point.PackageType, point.Partner, 0, point.SID, point.Time});
        q.execQuery();
        q.close();
    } else {
        dm.SavePackageSyncTime(point.PackageType, sttSended, point.Time, point.SID, point.Partner);
        FPendingSync = TPendingSyncPoint();
    }
}

// Posts the package as an outbox message. Unlike GenerateFullPackage it throws on failure.
void TTolmarMailPackage::SavePackageToMail(kw::fb::Transaction *Transaction)
{
    TDM &dm = connectedDM();
    TdmTolmarMail *store = EnsureTolmarMail();

    // An acknowledgement still waiting in the outbox is brought up to the new point instead of
    // queueing a second one. If it cannot be found, loaded or updated, an ordinary new message is
    // built below.
    if (GeneralType() == QLatin1String("A")) {
        TTolmarMessage waiting;
        int waitingID = -1;
        try {
            waitingID = store->GetUnsentTolmarAckMessage(FPackageType, waiting, param32(FRecipient, "Recipient"));
        } catch (const std::exception &) {
            waitingID = -1;
        }
        if (waitingID > 0) {
            TTolmarMailPackage previous;
            bool loaded = true;
            try {
                previous.LoadFromMessage(waiting);
            } catch (const std::exception &) {
                loaded = false;
            }
            if (loaded && previous.Size() > 0) {
                // Only the current point and its time are replaced. The header has to be rewritten
                // after that and before the body is taken from it, or the message would keep the
                // old point.
                previous.FCurrentSID = FCurrentSID;
                previous.FCurrentSIDAssigned = true;
                previous.FCurrentDateTime = FCurrentDateTime;
                previous.FCurrentDateTimeAssigned = true;
                previous.WritePackageHeader();
                waiting.Body = previous.ContentIni()->GetStrings();
                if (waiting.Date.isNull())
                    waiting.Date = TDateTime::now();
                // The sender may hold the row (it is sending it): then a new message goes.
                if (store->UpdateMessageBody(waitingID, waiting.SaveToBytes(), Transaction))
                    return;
            }
        }
    }

    TTolmarMessage msg;
    msg.MessageType = FPackageType;
    const TSubscriberProperties sender = dm.FindSubscriber(FSender);
    msg.From = {mailAddress(sender.tolmar_mail, dm.MyStringIdentity())};
    const TSubscriberProperties recipient = dm.FindSubscriber(FRecipient);
    if (!recipient.tolmar_mail.trimmed().isEmpty())
        msg.Recipients.append(mailAddress(recipient.tolmar_mail, recipient.Name));
    // An error report is also copied to subscriber 0, unless that subscriber is already the sender
    // or the recipient.
    if (FPackageType == QLatin1String("ERR") && FRecipient != 0 && FSender != 0) {
        const TSubscriberProperties server = dm.FindSubscriber(qint64(0));
        if (!server.tolmar_mail.trimmed().isEmpty())
            msg.Recipients.append(mailAddress(server.tolmar_mail, server.Name));
    }
    // Recipients without an address were not added, so an error report can still go out to
    // subscriber 0 alone.
    if (msg.Recipients.isEmpty())
        throw kw::Exception(
            QStringLiteral("Для отправки пакета через почту обязательно необходимо заполнить поле \"Кому\"!"));
    if (FRecipient == FSender)
        throw kw::Exception(QStringLiteral("ID отправителя не может совпадать с ID получателя!"));
    msg.Subject = FPackageProperties.Description;

    // A package with no entries, or with the header alone, travels as the message text; anything
    // else goes through SavePackageToMessage.
    if (FStreamList.empty()) {
        WritePackageHeader();
        msg.Body = FContentIni->GetStrings();
    } else if (FStreamList.size() == 1 && FStreamList.front()->FileName.compare(kHeader, Qt::CaseInsensitive) == 0) {
        TZipStream &entry = *FStreamList.front();
        // The read position is put back afterwards, so that taking the text does not disturb other
        // users of the entry.
        const qint64 pos = entry.pos();
        entry.seek(0);
        QString text = kw::fromWin1251(entry.readAll());
        entry.seek(pos);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QStringList lines = text.split(u'\n');
        // A closing line break would add an empty last line: "A\r\nB\r\n" splits into "A", "B" and
        // "", and the last is dropped.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        msg.Body = lines;
    } else {
        SavePackageToMessage(msg, dm.PackageType() != 0);
    }

    if (Transaction) {
        // The caller commits the message with its own bookkeeping; the sent point stays
        // pending here until the package is freed.
        store->PutOutgoingMailToDB(msg, Transaction);
        RecordSyncPoint(Transaction);
        return;
    }
    // Message and sent point are committed together, so neither can be stored without the other.
    kw::fb::Transaction tr(dm.DB, postingWords());
    tr.start();
    try {
        store->PutOutgoingMailToDB(msg, &tr);
        RecordSyncPoint(&tr);
        MailStopPoint(MailStop::PackageUncommitted);
        tr.commit();
        // Cleared only after the commit: if posting fails, the point is still pending for another
        // attempt.
        FPendingSync = TPendingSyncPoint();
    } catch (...) {
        // A failing rollback is swallowed so that the caller receives the error that stopped the
        // posting.
        if (tr.active()) {
            try {
                tr.rollback();
            } catch (...) {
            }
        }
        throw;
    }
}
