/*
 * Works through the unprocessed inbox: parses data packages into the database, posts answers and
 * owed packages, and hands plain mail to a script or unpacks it to the export folder. Execute
 * takes the parsing lock and calls Run, which passes over the messages until nothing more settles
 * and then generates what is owed. Database changes are made in TWork transactions; while a
 * TWorkScope lives, Notify and Journal collect into its work, to be written with the commit.
 * Requests gather in FDataNeeded during the passes, and flags set on the way decide which
 * hand-overs are queued at the end.
 */
#include "mail/MultiParserUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/kwControls.h"
#include "core/kwFiles.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "core/kwZIPUnit.h"
#include "mail/CreatePacketsUnit.h"
#include "mail/HeldPackageData.h"
#include "mail/MailMessageUnit.h"
#include "mail/MailThreadManagerUnit.h"
#include "mail/PackageStatsUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailPackage.h"
#include "mail/TolmarMessage.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "mail/MailStopPoints.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// An empty hook is allowed. A missing script hook raises an error only when a script is due, and a
// missing hand-over hook is passed over when its turn comes.
std::function<QString(const QString &, const QVariantMap &)> TMultiParserHooks::RunActiveScript;
std::function<int(const QString &, const QVariantMap &)> TMultiParserHooks::RunEngineScript;
std::function<void()> TMultiParserHooks::SyncTrade;
std::function<void()> TMultiParserHooks::SyncPreq;
std::function<void()> TMultiParserHooks::SyncInvoiceRTL;
std::function<void()> TMultiParserHooks::SyncRefusalRTL;
std::function<void()> TMultiParserHooks::SyncDefectWHS;

namespace {

QString text(const char *s)
{
    return QString::fromUtf8(s);
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// Message and subscriber ids pass through 32-bit operations of the mail store.
int id32(qint64 value)
{
    // A value out of range is refused, not cut: 2147483648 throws here, where a plain cast would
    // give the id of a different message.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        throw kw::ERangeError(QStringLiteral("Ошибка проверки диапазона: значение %1 не помещается в 32-битное целое")
                                  .arg(value));
    return int(value);
}

// Throws without a connection, so code that got the reference need not test DM again.
TDM &connectedDM()
{
    if (!DM || !DM->DB || !DM->DB->connected())
        throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
    return *DM;
}

// A notification written at once; the sender and subject are cut to what the table keeps
// (a received list of senders may be longer, and the row would be lost).
void notifyNow(const QString &Msg, const QString &Sender, TNotifyLogTypes Type, const QString &Subject,
               qint64 MessageID)
{
    // Does not look at FWork, so it also serves where a work has failed and its collected notices
    // are lost. Without DM the notice is dropped.
    if (DM)
        DM->CreateNotify(Msg, MailStoreText(Sender, 255), Type, MailStoreText(Subject, 255), MessageID);
}

void journalNow(QChar Mark, const QString &Text)
{
    TMailThreadSafeLogger *log = MailThreadSafeLogger();
    // The name is set again for each line, so the line goes to the file that MailJournalFileName
    // gives at that moment.
    log->SetLogFileName(MailJournalFileName());
    log->AddToLog(MailJournalLine(Mark, mopFetch, Text));
}

// A subscriber as the user knows it: its name and id ("Аптека №3 (1003)"), the id alone
// when it is not in the list.
QString subscriberTitle(qint64 ID)
{
    const TSubscriberProperties s = DM ? DM->FindSubscriber(ID) : TSubscriberProperties();
    if (s.ID < 0 || s.Name.trimmed().isEmpty())
        return QString::number(ID);
    return s.Name.trimmed() + QStringLiteral(" (") + QString::number(ID) + u')';
}

// The reason of a failure as the journal's line gives it: its first line.
QString firstLine(const QString &Text)
{
    // CR is turned into LF first, so texts with either line end, or both, split alike. Blank lines
    // are passed over: "\r\n \r\nОшибка" gives "Ошибка".
    for (const QString &line : QString(Text).replace(u'\r', u'\n').split(u'\n', Qt::SkipEmptyParts))
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    return QString();
}

// Looks only at notices already in the table; one still waiting in an open TWork is not seen. DM
// must be connected, which both callers have made sure of.
bool notifyExists(const QString &sql, const TParamValues &values)
{
    const kw::Variant v = DM->QueryValue(sql, values, DM->trRead);
    return !v.isNull() && !v.isEmpty();
}

} // namespace

// One row of the inbox list.
struct TMultiParser::TRow
{
    qint64 ID = 0;
    // Run stores the type trimmed and in upper case, and the comparisons in HandleRow and the
    // final pass rely on that.
    QString MsgType;
    QString Subject;
    QString Senders;
    TDateTime Created;
    // Starts the waiting time when data is missing; without it Created is used. Created alone sets
    // the order of the rows.
    TDateTime Received;
};

// The transaction in which one message (or one package owed) is finished.
struct TMultiParser::TWork
{
    // A transaction of its own with the settings of trWrite, started at once, so that one message
    // can be rolled back without touching the transactions DM holds.
    explicit TWork(TDM &dm) : Tr(dm.DB, dm.trWrite->params()) { Tr.start(); }
    // Leaving a scope without Commit undoes the work and drops the collected notices and journal
    // lines. A failing rollback is swallowed, as this may run while another exception is on its
    // way.
    ~TWork()
    {
        if (Tr.active()) {
            try {
                Tr.rollback();
            } catch (...) {
            }
        }
    }
    // Writes the collected notices in the same transaction as the data, commits, and only then
    // raises the counter and writes the journal. If the commit throws, nothing is counted and no
    // journal line tells of work that was undone.
    void Commit(TMultiParser &Parser)
    {
        kw::fb::Query q(Tr.defaultDatabase(), &Tr);
        q.setSQL(QStringLiteral("insert into notify_logs(id_mail_messages, notify_log_type, msg, sender, subject) "
                                "values (:id_mail_messages, :notify_log_type, :msg, :sender, :subject)"));
        for (const TPendingNotify &n : Notifies) {
            // Id 0 stands for a notice that belongs to no message and is stored as null, as are an
            // empty sender and subject.
            q.setParam(QStringLiteral("id_mail_messages"),
                       n.MessageID == 0 ? kw::Variant::null() : kw::Variant(n.MessageID));
            q.setParam(QStringLiteral("notify_log_type"), n.Type);
            q.setParam(QStringLiteral("msg"), n.Msg);
            const QString sender = MailStoreText(n.Sender, 255);
            const QString subject = MailStoreText(n.Subject, 255);
            q.setParam(QStringLiteral("sender"), sender.isEmpty() ? kw::Variant::null() : kw::Variant(sender));
            q.setParam(QStringLiteral("subject"), subject.isEmpty() ? kw::Variant::null() : kw::Variant(subject));
            q.execQuery();
            q.close();
        }
        MailStopPoint(MailStop::RulesApplied);
        Tr.commit();
        MailStopPoint(MailStop::ParseCommitted);
        Parser.FSavedPackageCount += Posted;
        // Count and lists are emptied once written, so nothing in this work could be counted or
        // written twice. The transaction is not started again here.
        Posted = 0;
        Notifies.clear();
        for (const auto &line : std::as_const(Journal))
            journalNow(line.first, line.second);
        Journal.clear();
    }

    kw::fb::Transaction Tr;
    QList<TPendingNotify> Notifies;
    QList<QPair<QChar, QString>> Journal;  // written once the transaction is committed
    int Posted = 0;  // packages posted in the transaction
};

namespace {

// Makes the parser send its notifications into the work while it lives.
class TWorkScope
{
public:
    // Remembers the work that was current before and puts it back at the end, so scopes may nest.
    // Declare it after its TWork: it then ends first, and FWork does not point at a destroyed
    // work.
    TWorkScope(TMultiParser::TWork *&Slot, TMultiParser::TWork &Work) : slot(Slot), previous(Slot)
    {
        Slot = &Work;
    }
    ~TWorkScope() { slot = previous; }

private:
    TMultiParser::TWork *&slot;
    TMultiParser::TWork *previous;
};

// Which rows a package had refused: those of other partners, those without a key, or
// both.
QString refusedKinds(const TPackageStats &Stats, const char *Foreign)
{
    bool foreign = false, keyless = false;
    // Any reason other than NoKey counts as foreign. Without a keyless row the foreign text is
    // returned, even when no row was refused at all, so a caller has to rule that case out first.
    for (const TRefusedPackageRow &row : Stats.RefusedRows)
        (row.Reason == TRefusedPackageRow::NoKey ? keyless : foreign) = true;
    const QString noKey = QString::fromUtf8(MultiParserText::RefusedNoKey);
    if (!keyless)
        return QString::fromUtf8(Foreign);
    if (!foreign)
        return noKey;
    return QString::fromUtf8(Foreign) + QStringLiteral(" и ") + noKey;
}

} // namespace

QString RefusedRowsHeadline(const TPackageStats &Stats, const QString &Type, const QString &From)
{
    return QString::fromUtf8(MultiParserText::RefusedRows)
        .arg(Type, From, refusedKinds(Stats, MultiParserText::RefusedForeign));
}

QString RefusedRowsJournal(const TPackageStats &Stats, const QString &Type, const QString &From,
                           const QStringList &Lines)
{
    // Gives in one line what the notice spreads over several: the refused lines are joined with ";
    // ", and the foreign rows have a wording of their own for the journal.
    return QString::fromUtf8(MultiParserText::RefusedJournal)
        .arg(Type, From, refusedKinds(Stats, MultiParserText::RefusedForeignJournal),
             Lines.join(QStringLiteral("; ")));
}

TMultiParser::TMultiParser() = default;
TMultiParser::~TMultiParser() = default;

QStringList TMultiParser::DataNeeded() const
{
    QStringList out;
    // The keys are given as first written; the map itself is ordered by their lower-case form.
    for (const auto &entry : FDataNeeded)
        out << entry.second.Key;
    return out;
}

QList<int> TMultiParser::DataNeededMessages(const QString &Key) const
{
    // The map holds its keys in lower case, so the search ignores case. An unknown key gives an
    // empty list.
    const auto it = FDataNeeded.find(Key.toLower());
    return it == FDataNeeded.end() ? QList<int>() : it->second.Messages;
}

QStringList TMultiParser::InvalidSubscribers() const
{
    QStringList out;
    for (const QString &id : FInvalidSubscribers)
        out << id;
    return out;
}

// Gathers messages that ask for the same thing under one key. Messages 7 and 9, both asking for
// "Ack" from subscriber 1003, give one entry "1003=Ack" with both ids, so one package serves both.
// A message that comes again in a later pass is not listed twice.
void TMultiParser::AddDataNeeded(qint64 Subscriber, const QString &Kind, int MessageID)
{
    const QString key = QString::number(id32(Subscriber)) + u'=' + Kind;
    TNeeded &entry = FDataNeeded[key.toLower()];
    if (entry.Key.isEmpty())
        entry.Key = key;
    if (!entry.Messages.contains(MessageID))
        entry.Messages << MessageID;
}

// With a work open the notice waits in it and shares its fate; otherwise it is written at once. A
// report about the failure of the work itself must therefore be made after the scope has ended, or
// through notifyNow.
void TMultiParser::Notify(const QString &Msg, const QString &Sender, int Type, const QString &Subject,
                          qint64 MessageID)
{
    if (FWork) {
        FWork->Notifies << TPendingNotify{Msg, Sender, Subject, Type, MessageID};
        return;
    }
    notifyNow(Msg, Sender, TNotifyLogTypes(Type), Subject, MessageID);
}

// ---------------------------------------------------------------------------------

QString TMultiParser::CheckPackageStats(TTolmarMailPackage *APackage, const QString &Sender,
                                        const QString &Subject, qint64 IDMessage)
{
    // Turns the counts of a parsed package into as many as four notices and sets the hand-over
    // flags. Only the first text is returned; taken price lists, dropped tables and refused rows
    // are told separately.
    if (!APackage)
        return QString();
    QString text;
    // Puts a separator between parts only, so the text does not begin with blank lines.
    const auto separate = [&text](const char *separator) {
        if (!text.isEmpty())
            text += QLatin1String(separator);
    };
    const bool tradeRole = AppSubscriberType == stRTL || AppSubscriberType == stWHS;

    struct TBlock
    {
        const char *table;
        const char *title;
        // A null flag means that the table is reported but starts no hand-over, as with PRICES.
        bool TMultiParser::*flag;
        // When false, the presence of the table in the statistics is enough to set the flag. An
        // INVOICE table with a CDSCount of 0 sets its flag, a BADSERIA table with 0 does not.
        bool onlyWithRows;
    };
    static const TBlock blocks[] = {
        {"REGISTRY_ROWS", "Изменения в реестре цен!", &TMultiParser::ShouldCallSyncTrade, true},
        {"BADSERIA", "Изменения в справочнике забракованных серий!", &TMultiParser::ShouldCallSyncTrade, true},
        {"PRICES", "Обновления ПРАЙСЛИСТОВ!", nullptr, false},
        {"PREQ_ROWS", "Поступили ЗАЯВКИ от покупателей!", &TMultiParser::ShouldCallSyncPreq, false},
        {"INVOICE", "Поступили НАКЛАДНЫЕ от поставщиков!", &TMultiParser::ShouldCallSyncInvoiceRTL, false},
        {"REJECT", "Поступили ОТКАЗЫ от поставщиков!", &TMultiParser::ShouldCallSyncRefusalRTL, false},
        {"DEFECT", "Поступила дефектура от покупателей!", &TMultiParser::ShouldCallSyncDefectWHS, false},
    };

    for (const auto &table : APackage->PackageStats().Tables) {
        const QString name = table->TableName.toUpper();
        const QString display = TableDisplayName(name);
        if (table->NotRegistered > 0) {
            separate("\r\n");
            text += QStringLiteral("%1 - не зарегистрировано %2 %3")
                        .arg(display)
                        .arg(table->NotRegistered)
                        .arg(RecordsWord(table->NotRegistered));
        }
        // Roles other than stRTL and stWHS hear about unregistered rows but get no further table
        // texts, and no hand-over flag is set for them.
        if (!tradeRole)
            continue;
        if (table->IsBad > 0) {
            separate("\r\n");
            text += QStringLiteral("%1 - записей, не прошедших ОТК: %2.").arg(display).arg(table->IsBad);
        }
        for (const TBlock &block : blocks) {
            if (name != QLatin1String(block.table))
                continue;
            if (table->CDSCount > 0) {
                separate("\r\n\r\n");
                text += QString::fromUtf8(block.title) + QStringLiteral("\r\n%1 - %2 %3.")
                                                             .arg(display)
                                                             .arg(table->CDSCount)
                                                             .arg(NewRecordsWord(table->CDSCount));
            }
            if (block.flag && (table->CDSCount > 0 || !block.onlyWithRows))
                this->*block.flag = true;
        }
    }

    // From here on the texts do not depend on the role or on single tables, so they come after the
    // loop.
    const QString skipped = APackage->PackageStats().SkippedEntriesText();
    if (!skipped.isEmpty()) {
        separate("\r\n\r\n");
        text += skipped;
    }

    const QStringList takenBefore = APackage->PackageStats().RowsTakenBeforeLines();
    if (!takenBefore.isEmpty()) {
        separate("\r\n\r\n");
        text += QString::fromUtf8(MultiParserText::RowsTakenBefore).arg(APackage->PackageType()) +
                QStringLiteral("\r\n") + takenBefore.join(QStringLiteral("\r\n"));
    }

    if (!text.isEmpty())
        Notify(text, Sender, atInformation, Subject, IDMessage);
    // The journal gets the same lines as the notice, but joined into one, and names the sender by
    // its subscriber title.
    if (!takenBefore.isEmpty())
        Journal(u' ', QString::fromUtf8(MultiParserText::RowsTakenBeforeJournal)
                          .arg(APackage->PackageType(), subscriberTitle(APackage->Sender()),
                               takenBefore.join(QStringLiteral("; "))));

    // Lists whose publisher was not known change hands: said, so that a wrong one is seen.
    const QString taken = APackage->PackageStats().TakenPriceListsText();
    if (!taken.isEmpty()) {
        const QString type = APackage->PackageType();
        const QString from = subscriberTitle(APackage->Sender());
        Notify(QString::fromUtf8(MultiParserText::TakenPriceLists).arg(type, from, taken) + QStringLiteral("\r\n") +
                   QString::fromUtf8(MultiParserText::TakenPriceListsEnd),
               Sender, atInformation, Subject, IDMessage);
        Journal(u'!', QString::fromUtf8(MultiParserText::TakenPriceListsJournal).arg(type, from, taken));
    }

    if (!APackage->DroppedTables().isEmpty()) {
        QStringList tables;
        for (const TTolmarMailPackage::TDroppedTable &d : APackage->DroppedTables()) {
            QString line = d.TableName;
            const QString display = TableDisplayName(PackageStatsTableName(d.TableName));
            if (!display.isEmpty())
                line += QStringLiteral(" (") + display + u')';
            // A negative count means that there is no number to give, and the line then says so in
            // words.
            line += QStringLiteral(" - ") + (d.Rows < 0 ? QString::fromUtf8(MultiParserText::DroppedUnreadable)
                                                      : QString::number(d.Rows) + RecordsWord(d.Rows));
            tables << line;
        }
        const QString type = APackage->PackageType();
        Notify(QString::fromUtf8(MultiParserText::DroppedTables).arg(type) + QStringLiteral("\r\n") +
                   tables.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n") +
                   QString::fromUtf8(MultiParserText::DroppedTablesEnd),
               Sender, atError, Subject, IDMessage);
        Journal(u'!', QString::fromUtf8(MultiParserText::DroppedJournal)
                          .arg(type, Sender.isEmpty() ? QString::number(APackage->Sender()) : Sender,
                               tables.join(QStringLiteral("; "))));
    }

    const TPackageStats &stats = APackage->PackageStats();
    const QStringList refused = stats.RefusedRowsLines();
    if (!refused.isEmpty()) {
        const QString type = APackage->PackageType();
        const QString from = subscriberTitle(APackage->Sender());
        Notify(RefusedRowsHeadline(stats, type, from) + QStringLiteral("\r\n") +
                   refused.join(QStringLiteral("\r\n")),
               Sender, atError, Subject, IDMessage);
        Journal(u'!', RefusedRowsJournal(stats, type, from, refused));
    }
    return text;
}

// Tells one failure twice: the full notice for the user, and one journal line with the first line
// of the reason, where a blank type or sender shows as "?". Both follow FWork, so inside a scope
// they are kept only if that work commits.
void TMultiParser::PackageFailed(const QString &Notice, const QString &Type, const QString &From,
                                 const QString &Reason, const QString &Sender, const QString &Subject,
                                 qint64 IDMessage)
{
    Notify(Notice, Sender, atError, Subject, IDMessage);
    Journal(u'!', QString::fromUtf8(MultiParserText::FailedJournal)
                      .arg(Type.trimmed().isEmpty() ? QStringLiteral("?") : Type.trimmed(),
                           From.trimmed().isEmpty() ? QStringLiteral("?") : From.trimmed(), firstLine(Reason)));
}

void TMultiParser::Journal(QChar Mark, const QString &Text)
{
    // Held back like a notice, so that the journal does not report a message whose transaction was
    // rolled back.
    if (FWork) {
        FWork->Journal << qMakePair(Mark, Text);
        return;
    }
    journalNow(Mark, Text);
}

// --- The run ------------------------------------------------------------------------

int TMultiParser::Execute()
{
    // A call made while a run is under way (from an event loop the run keeps going)
    // returns at once; it must not touch the lock the run holds.
    if (FInExecute)
        return 0;
    if (!DM)
        return 0;
    // A refused lock is no error: the user gets a hint, nothing is read, and the messages stay for
    // a later run.
    if (!DM->LockParsing()) {
        CreateHint(text(MultiParserText::ParsingElsewhere));
        return 0;
    }
    // Released in every case, after the long-operation mark below.
    const auto unlock = qScopeGuard([] {
        if (DM)
            DM->UnLockParsing();
    });
    TActiveProcess active;
    FInExecute = true;
    // The parser object lives on between runs, so everything a run gathers is reset here and not
    // at the end. After a run its requests and unknown senders can still be read.
    ShouldCallSyncTrade = ShouldCallSyncPreq = ShouldCallSyncInvoiceRTL = ShouldCallSyncRefusalRTL =
        ShouldCallSyncDefectWHS = false;
    FDataNeeded.clear();
    FInvalidSubscribers.clear();
    FDeferred.clear();
    FRowTexts.clear();
    FSavedPackageCount = 0;
    // Runs after success and after failure alike, so flags set before an error still lead to their
    // hand-overs. An error while queueing becomes a notice; thrown, it would take the place of the
    // exception that is being passed on.
    const auto finish = [this] {
        FInExecute = false;
        try {
            QueueHandOvers();
        } catch (const std::exception &e) {
            notifyNow(QStringLiteral("Ошибка при постановке передачи данных в торговую программу: ") + errorText(e),
                      QString(), atError, QString(), 0);
        }
    };
    try {
        Run();
    } catch (...) {
        finish();
        throw;
    }
    finish();
    // Holds only packages whose transaction was committed, since TWork::Commit is what raises it.
    return FSavedPackageCount;
}

void TMultiParser::Run()
{
    connectedDM();
    TdmTolmarMail *store = EnsureTolmarMail();
    // Comes before the inbox is read: releasing a hold puts the own point back, and the packages
    // handled below are to be judged by the new point.
    RequestHeldData();

    // The list is copied out and the dataset released before any message is handled, so marking
    // messages cannot disturb the walk through it.
    std::vector<TRow> rows;
    {
        TClientDataSet list;
        store->GetNotProcessedInboxMessages(&list);
        if (list.Active()) {
            // A column missing from the list gives a null field, and each use below falls back to
            // 0 or an empty value.
            const auto field = [&list](const char *name) { return list.FindField(QString::fromLatin1(name)); };
            TField *id = field("ID");
            TField *type = field("MSG_TYPE");
            TField *subject = field("SUBJECT");
            TField *senders = field("SENDERS");
            TField *created = field("CREATED");
            TField *received = field("RECEIVED");
            for (list.First(); !list.Eof(); list.Next()) {
                TRow r;
                // The id is read as a floating value and rounded to a whole number; a null id
                // becomes 0.
                r.ID = id && !id->IsNull() ? qint64(std::llround(id->AsVariant().toDouble())) : 0;
                r.MsgType = type ? type->AsString().trimmed().toUpper() : QString();
                r.Subject = subject ? subject->AsString() : QString();
                r.Senders = senders ? senders->AsString() : QString();
                if (created && !created->IsNull())
                    r.Created = created->AsVariant().toDateTime();
                if (received && !received->IsNull())
                    r.Received = received->AsVariant().toDateTime();
                rows.push_back(r);
            }
        }
    }
    if (rows.empty())
        return;
    // Oldest first; messages of one moment in the order they were stored.
    std::stable_sort(rows.begin(), rows.end(), [](const TRow &a, const TRow &b) {
        if (a.Created.value() != b.Created.value())
            return a.Created.value() < b.Created.value();
        return a.ID < b.ID;
    });

    // Passes until one changes nothing.
    for (;;) {
        // A message may need what a later one brings. If A lacks data that is in B, the first pass
        // keeps A and settles B, and the second settles A. Each further pass needs at least one
        // row settled in the one before, so the loop ends.
        const size_t before = rows.size();
        for (auto it = rows.begin(); it != rows.end();) {
            if (HandleRow(*it))
                it = rows.erase(it);
            else
                ++it;
        }
        if (rows.empty() || rows.size() == before)
            break;
    }

    // Done after the passes, so that requests for the same data have come together under one key
    // and the data taken in by those passes is already committed.
    GenerateOwedPackages();

    // Final pass: the packages of senders still unknown get their answer now.
    static const QStringList kSkipped = {QStringLiteral("DS"),  QStringLiteral("DSA"), QStringLiteral("DSF"),
                                         QStringLiteral("A"),   QStringLiteral("IF"),  QStringLiteral("ERR"),
                                         QStringLiteral("U")};
    for (TRow &row : rows) {
        // Only messages once noted for an unknown sender come here. Those waiting for missing data
        // are left unprocessed for a later run.
        if (kSkipped.contains(row.MsgType) || !FInvalidSubscribers.count(QString::number(row.ID)))
            continue;
        try {
            ProcessPackageMessage(row, true);
        } catch (const std::exception &e) {
            // No work is open at this point, so the report is written at once, and the remaining
            // rows still get their turn.
            PackageFailed(text(MultiParserText::ReceiveError) + errorText(e), row.MsgType, row.Senders, errorText(e),
                          row.Senders, row.Subject, row.ID);
        }
    }
}

// Goes through the data set aside earlier. Where the tables all have rules now, it releases the
// hold and posts a request for the data in one transaction, so that a failure undoes both.
void TMultiParser::RequestHeldData()
{
    TDM &dm = connectedDM();
    QList<THeldData> holds;
    {
        // The list is read in a short transaction that ends before the works begin, so none of
        // them runs inside it.
        kw::fb::Transaction tr(dm.DB, dm.trRead->params());
        holds = HeldDataList(tr);
        tr.commit();
    }
    for (const THeldData &held : holds) {
        const TSubscriberProperties sender = dm.FindSubscriber(held.Partner);
        const QString name = sender.ID < 0 ? QString::number(held.Partner) : sender.Name;
        try {
            TWork work(dm);
            TWorkScope scope(FWork, work);
            // Some table still has no rules, so the hold stays; leaving the scope rolls the unused
            // transaction back.
            if (!TablesWithoutRules(work.Tr, held.PackageType, held.Tables).isEmpty())
                continue;
            // The own point goes back first, so that the data asked for is taken when it
            // comes; packages of the sender that come before it wait for it.
            ReleaseHeldData(work.Tr, held);
            TTolmarMailPackage request;
            // The request type is the held type with "R" appended. The check below stops a name
            // that is not known as a request before anything is posted.
            request.SetPackageType(held.PackageType + u'R');
            if (request.PackageProperties().GeneralType != QLatin1String("R"))
                throw kw::Exception(QStringLiteral("Тип пакета запроса %1 не найден").arg(held.PackageType + u'R'));
            request.SetRecipient(held.Partner);
            request.SetLastSID(held.HeldSID);
            request.GenerateFullPackage();
            // Generation reports failure by its result code, so it is turned into an exception
            // here to reach the same handler and undo the release.
            if (request.ResultCode() == pprError)
                throw kw::Exception(request.ResultString());
            request.SavePackageToMail(&work.Tr);
            ++work.Posted;
            const QString tables = held.Tables.join(QStringLiteral(", "));
            const QString told =
                held.Repeated ? text(MultiParserText::HeldRequestedAgain)
                                    .arg(tables, name, held.PackageType, QString::number(held.HeldSID))
                : held.Reason.isEmpty()
                    ? text(MultiParserText::HeldRequested)
                          .arg(tables, name, held.PackageType, QString::number(held.HeldSID))
                    : text(MultiParserText::HeldRequestedFor)
                          .arg(tables, name, held.PackageType, QString::number(held.HeldSID), held.Reason);
            Notify(told, name, atInformation, text(MultiParserText::HeldRequestSubject), 0);
            Journal(u' ', told);
            work.Commit(*this);
        } catch (const std::exception &e) {
            // The hold stays: the next run tries again.
            notifyNow(text(MultiParserText::HeldRequestError) + errorText(e), name, atError,
                      text(MultiParserText::HeldRequestSubject), 0);
        }
    }
}

// Settles one row by its type. True takes the row off the list of this run; false keeps it for
// another pass. A failure also gives true, or the same error would be reported in each pass.
bool TMultiParser::HandleRow(TRow &Row)
{
    TDM &dm = connectedDM();
    TdmTolmarMail *store = EnsureTolmarMail();
    const QString type = Row.MsgType;
    try {
        if (type.isEmpty() || type == QLatin1String("U"))
            return ProcessOrdinaryMail(Row);

        const int id = id32(Row.ID);
        // The message is not marked as processed here and may be listed again by a later run, so
        // an existing notice is looked for first.
        if (type == QLatin1String("PQA")) {
            if (!notifyExists(QStringLiteral("select 1 from notify_logs where id_mail_messages = :id_mail_messages"),
                              TParamValues{kw::Variant(Row.ID)}))
                notifyNow(text(MultiParserText::AnswerArrived), Row.Senders, atInformation, Row.Subject, Row.ID);
            return true;
        }

        struct TSimple
        {
            const char *type;
            // Whether the message also goes on to the support address; with no address set it is
            // only marked and announced.
            bool forward;
            const char *notice;
            TNotifyLogTypes kind;
        };
        static const TSimple simple[] = {
            {"ERR", true, MultiParserText::ErrorMail, atError},
            {"IF", true, MultiParserText::Developers, atALERT},
            {"A", false, MultiParserText::Information, atInformation},
            {"DSF", true, MultiParserText::ScriptFailed, atALERT},
        };
        for (const TSimple &s : simple) {
            if (type != QLatin1String(s.type))
                continue;
            // Mark, forwarded copy and notice share one transaction: if forwarding throws, the
            // message does not end up marked.
            TWork work(dm);
            TWorkScope scope(FWork, work);
            store->MarkMessageAsProcessed(id, &work.Tr);
            const QString support = dm.SupportAddress().trimmed();
            if (s.forward && !support.isEmpty())
                store->ForwardMessage(id, support, QString(), &work.Tr);
            Notify(text(s.notice), Row.Senders, s.kind, Row.Subject, Row.ID);
            work.Commit(*this);
            return true;
        }
        return ProcessPackageMessage(Row, false);
    } catch (const std::exception &e) {
        // A message that cannot be handled is reported and left for the user; the run
        // goes on with the next one.
        PackageFailed(text(MultiParserText::ReceiveError) + errorText(e), type, Row.Senders, errorText(e),
                      Row.Senders, Row.Subject, Row.ID);
        return true;
    }
}

// Loads one package and brings it to one of three ends: finished in its own transaction, noted in
// FDataNeeded for GenerateOwedPackages to finish, or kept by returning false. With Final set, a
// data package from a sender still unknown is refused and answered, not kept.
bool TMultiParser::ProcessPackageMessage(TRow &Row, bool Final)
{
    TDM &dm = connectedDM();
    TdmTolmarMail *store = EnsureTolmarMail();
    const int id = id32(Row.ID);
    // GenerateOwedPackages has only message ids to work with, so the sender and subject for its
    // notices are kept here.
    FRowTexts[id] = qMakePair(Row.Senders, Row.Subject);

    TTolmarMessage message;
    TTolmarMailPackage package;
    try {
        if (!store->GetMessageById(id, message))
            throw kw::Exception(QStringLiteral("Письмо %1 не найдено").arg(id));
        package.LoadFromMessage(message);
    } catch (const std::exception &e) {
        // An unreadable or missing message is finished, not kept for another try: it is reported,
        // sent on to the support address if one is set, and marked, all in one transaction.
        const QString error = errorText(e);
        TWork work(dm);
        TWorkScope scope(FWork, work);
        PackageFailed(text(MultiParserText::ReadError) + QStringLiteral("\r\n") + error, Row.MsgType, Row.Senders,
                      error, Row.Senders, Row.Subject, Row.ID);
        const QString support = dm.SupportAddress().trimmed();
        if (!support.isEmpty())
            store->ForwardMessage(id, support, text(MultiParserText::ReadError) + error, &work.Tr);
        store->MarkMessageAsProcessed(id, &work.Tr);
        work.Commit(*this);
        return true;
    }

    const QString general = package.GeneralType();

    if (package.PackageType() == QLatin1String("DSA")) {
        QString failure;
        {
            TWork work(dm);
            TWorkScope scope(FWork, work);
            try {
                package.ParsePackage(&work.Tr);
                store->MarkMessageAsProcessed(id, &work.Tr);
                Notify(text(MultiParserText::ScriptDone), Row.Senders, atInformation, Row.Subject, Row.ID);
                work.Commit(*this);
            } catch (const std::exception &e) {
                // The message stays unmarked in this case; the true below only ends its handling
                // for this run.
                failure = errorText(e);
            }
        }
        // Said outside the message's transaction, which did not commit.
        if (!failure.isEmpty())
            PackageFailed(text(MultiParserText::ScriptAnswerError) + failure, package.PackageType(),
                          subscriberTitle(package.Sender()), failure, Row.Senders, Row.Subject, Row.ID);
        return true;
    }

    if (general == QLatin1String("R")) {
        if (package.CheckIncomingPackage()) {
            // A request for data from before the sender's confirmed point has to carry that
            // earlier point along. With a confirmed point of 500 a request at 420 becomes
            // "Ack:420", while one at 500 or later becomes plain "Ack" and is served from the
            // confirmed point.
            qint64 sid = -1;
            const QString base = BasePackageType(package.PackageType());
            if (!base.isEmpty() &&
                package.CurrentSID() < dm.GetPackageSyncTime(base, sttConfirmed, package.Sender()))
                sid = package.CurrentSID();
            AddDataNeeded(package.Sender(), sid >= 0 ? QStringLiteral("Ack:") + QString::number(id32(sid))
                                                     : QStringLiteral("Ack"),
                          id);
            return true;
        }
        if (package.ResultErrorCode() == recInvalidSubscriber) {
            if (!Final)
                FInvalidSubscribers.insert(QString::number(id));
            return false;
        }
        TWork work(dm);
        TWorkScope scope(FWork, work);
        store->MarkMessageAsProcessed(id, &work.Tr);
        PackageFailed(text(MultiParserText::RequestError) + package.ResultString(), package.PackageType(),
                      subscriberTitle(package.Sender()), package.ResultString(), Row.Senders, Row.Subject, Row.ID);
        work.Commit(*this);
        return true;
    }

    // One transaction covers the parsed rows, the mark, the answer and the notices. A return
    // without Commit undoes what was done through it, so a package that has to wait is parsed
    // afresh in the next pass.
    TWork work(dm);
    TWorkScope scope(FWork, work);
    {
        std::unique_ptr<TMyWait> wait;
        // The progress window is only for larger packages and not for general type "S". With the
        // hiding option on, it also needs the application to be active.
        if (package.Size() > 100000 && general != QLatin1String("S") &&
            (!AppIniFile()->HideMailProgressOnMinimizeApp() || !IsApplicationInactive())) {
            wait = std::make_unique<TMyWait>(text(MultiParserText::PackageWait));
            wait->SetVisibleProgress(true);
            // The callbacks hold a plain pointer to a window that ends with this block, which is
            // why both are cleared right after parsing.
            TMyWait *w = wait.get();
            package.OnGetPercentPackage = [w](int value) { w->SetProgressBarPosition(value); };
            package.OnGetAdvancedTextPackage = [w](const QString &value) { w->SetAdvancedText(value); };
        }
        package.ParsePackage(&work.Tr);
        package.OnGetPercentPackage = nullptr;
        package.OnGetAdvancedTextPackage = nullptr;
    }

    // The package was taken in: mark, statistics, a possible answer and the notices now go into
    // one commit.
    if (package.Processed()) {
        store->MarkMessageAsProcessed(id, &work.Tr);
        CheckPackageStats(&package, Row.Senders, Row.Subject, Row.ID);
        if (TTolmarMailPackage *answer = package.AnswerPackage()) {
            answer->SavePackageToMail(&work.Tr);
            ++work.Posted;
        }
        // After a data package the sender is also owed the own data, noted here as "Sended". The
        // message itself is already marked in this work.
        if (general == QLatin1String("D"))
            AddDataNeeded(package.Sender(), QStringLiteral("Sended"), id);
        work.Commit(*this);
        return true;
    }

    switch (package.ResultErrorCode()) {
    // This outcome ends quietly: the message is marked, and neither a notice nor an answer goes
    // out.
    case recDoublePoint:
        store->MarkMessageAsProcessed(id, &work.Tr);
        work.Commit(*this);
        return true;
    case recMissInterval: {
        // TDM::Today takes the place of the clock when it is set. A message without a receiving
        // time is measured from its creation.
        const TDateTime now = TDM::Today ? TDM::Today() : TDateTime::now();
        const TDateTime received = Row.Received.value() != 0 ? Row.Received : Row.Created;
        // The values count days. With an interval of 2, a message received 1.5 days ago still
        // waits for the missing data, and one received 2.5 days ago leads to a new request.
        if (now.value() - received.value() <= double(dm.MailMissInterval()))
            return false;
        // The request for the missing data goes with the package generated for it;
        // the message is finished there too.
        AddDataNeeded(package.Sender(), QStringLiteral("Ack"), id);
        FDeferred[id] << TPendingNotify{text(MultiParserText::AutoRequest), dm.FindSubscriber(package.Sender()).Name,
                                         text(MultiParserText::AutoRequestSubject), int(atInformation), Row.ID};
        // Leaves without Commit, so the incomplete parse is rolled back. The row counts as settled
        // for this run, or later passes would parse it again.
        return true;
    }
    // Another message of this run may still make the sender known, so the package is kept for the
    // next pass. In the final pass it goes on to the refusal below.
    case recInvalidSubscriber:
        if (!Final) {
            FInvalidSubscribers.insert(QString::number(id));
            return false;
        }
        break;
    default:
        break;
    }

    // Refused or failed: the sender is told why.
    QString notice = text(MultiParserText::ReceiveError) + package.ResultString();
    try {
        // An answer the package has prepared itself comes first. Otherwise an "ERR" package
        // carrying the result text is made for the sender.
        if (TTolmarMailPackage *answer = package.AnswerPackage()) {
            answer->SavePackageToMail(&work.Tr);
        } else {
            TTolmarMailPackage error;
            error.SetPackageType(QStringLiteral("ERR"));
            error.SetRecipient(package.Sender());
            error.SetPackageText(package.ResultString());
            error.GenerateFullPackage();
            error.SavePackageToMail(&work.Tr);
        }
        // Reached only when saving did not throw, so an answer that failed is not counted.
        ++work.Posted;
    } catch (const std::exception &e) {
        // Nobody to answer (an unknown sender and no exchange server address): the
        // message is still finished, and the user learns that no answer went.
        notice += QStringLiteral("\r\nОтвет отправителю не сохранен: ") + errorText(e);
    }
    store->MarkMessageAsProcessed(id, &work.Tr);
    PackageFailed(notice, package.PackageType(), subscriberTitle(package.Sender()), package.ResultString(),
                  Row.Senders, Row.Subject, Row.ID);
    work.Commit(*this);
    return true;
}

// --- Ordinary mail --------------------------------------------------------------------

namespace {

// A folder name made from outside text: a valid file name that cannot climb out.
QString senderFolderName(const QString &Name)
{
    QString out = CorrectFilename(Name);
    out.remove(u'/');
    out.remove(u'\\');
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("_"));
    out = out.trimmed();
    // An empty name or "." would put the files straight into the export folder, so "_" is used for
    // both.
    if (out.isEmpty() || out == QLatin1String("."))
        out = QStringLiteral("_");
    return out;
}

// Moves the files unpacked under From into To (names only), each under a name not
// taken yet; returns the names the files came with.
QStringList moveUnpacked(const QString &From, const QString &To)
{
    QStringList moved;
    // Files of any depth land directly in To, which has to end with a slash because the name is
    // simply appended. Links are left out of the search.
    QDirIterator it(From, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString name = QFileInfo(source).fileName();
        QString target = To + name;
        // A link is asked about separately: exists() follows it and says no when its target is
        // gone, though the name is taken all the same.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            target = GetUniqueFileName(To, name);
        // A failed move stops the rest by an exception; files moved before it stay in To.
        if (!QFile::rename(source, target))
            throw kw::Exception(QStringLiteral("Не удалось переместить файл %1 в %2").arg(name, To));
        moved << name;
    }
    return moved;
}

} // namespace

// Mail with the subject "auto_mail" is unpacked into the sender's export folder if an export
// folder is set; other mail goes to the configured command, if there is one. Errors in either path
// are reported here, and the row still counts as settled.
bool TMultiParser::ProcessOrdinaryMail(TRow &Row)
{
    TDM &dm = connectedDM();
    TdmTolmarMail *store = EnsureTolmarMail();
    TMyIniFile *ini = AppIniFile();
    const QString exportDir = ini->StdExportDir();
    TWork work(dm);
    TWorkScope scope(FWork, work);
    try {
        const int id = id32(Row.ID);
        // Cleared when the active script returns an empty text or the engine script returns 0; the
        // script thereby turns the arrival notice off.
        bool notify = true;
        if (Row.Subject != QLatin1String("auto_mail") || exportDir.isEmpty()) {
            const int command = ini->AutoMailCommand();
            const QString fileName = UnquoteStr(ini->AutoMailFileName().trimmed());
            if (command > 0 && !fileName.isEmpty()) {
                QVariantMap vars;
                vars.insert(QStringLiteral("ID"), QVariant(qlonglong(Row.ID)));
                vars.insert(QStringLiteral("EXPORT_DIR"), exportDir);
                // Command 1 hands the name to its hook unchecked. Command 2 runs only if the file
                // exists; otherwise the usual notice is given.
                if (command == 1) {
                    if (!TMultiParserHooks::RunActiveScript)
                        throw kw::Exception(text(MultiParserText::NoScriptHost));
                    if (TMultiParserHooks::RunActiveScript(fileName, vars).isEmpty())
                        notify = false;
                } else if (command == 2 && QFileInfo::exists(fileName)) {
                    if (!TMultiParserHooks::RunEngineScript)
                        throw kw::Exception(text(MultiParserText::NoScriptHost));
                    notify = TMultiParserHooks::RunEngineScript(fileName, vars) != 0;
                }
            }
        } else {
            TTolmarMailMessage message;
            message.SetID(id);
            QString sender = message.SenderName().trimmed();
            // The name serves as the folder's name where there is one, and the address stands in
            // for an empty name.
            if (sender.isEmpty())
                sender = message.SenderAddress().trimmed();
            const QString folder = NormalizeDirName(exportDir) + senderFolderName(sender) + u'/';
            if (!QDir().mkpath(folder))
                throw kw::Exception(QStringLiteral("Не удалось создать папку %1").arg(folder));
            QString temp;
            // Tries random numbers from 0 to 100000 until the name is free. As the folder lies
            // inside the sender's folder, moving the files out of it later stays on the same
            // volume.
            do {
                temp = folder + QStringLiteral("TMPDIR.") +
                       QString::number(QRandomGenerator::global()->bounded(100001)) + u'/';
            } while (QFileInfo::exists(QDir::cleanPath(temp)));
            if (!QDir().mkdir(temp))
                throw kw::Exception(QStringLiteral("Не удалось создать папку %1").arg(temp));
            QStringList files;
            try {
                // Archives and unpacked files are kept apart, so that only what came out of the
                // archives is moved to the sender's folder.
                const QString attachments = temp + QStringLiteral("attachments/");
                const QString unpacked = temp + QStringLiteral("unpacked/");
                message.SaveAttachments(attachments);
                QDirIterator it(attachments, QDir::Files | QDir::NoSymLinks);
                while (it.hasNext())
                    ZipExtractAll(it.next(), unpacked);
                if (QFileInfo::exists(unpacked))
                    files = moveUnpacked(unpacked, folder);
            } catch (...) {
                // The temporary folder is removed on failure too, before the error goes on to the
                // outer handler.
                QDir(temp).removeRecursively();
                throw;
            }
            QDir(temp).removeRecursively();
            for (const QString &name : files)
                Notify(text(MultiParserText::FileArrived) + name, QString(), atInformation, QString(), 0);
            // Without unpacked files the message is not marked, neither as read nor as processed,
            // and only its arrival is announced.
            if (!files.isEmpty()) {
                store->MarkMessageAsRead(id);
                store->MarkMessageAsProcessed(id, &work.Tr);
            }
        }
        // A message left unmarked can come up again in a later run; this keeps its arrival from
        // being announced twice.
        if (notify &&
            !notifyExists(QStringLiteral("select 1 from notify_logs where id_mail_messages = :id_mail_messages  and "
                                         "notify_log_type = :p1"),
                          TParamValues{kw::Variant(Row.ID), kw::Variant(int(atInformation))}))
            Notify(text(MultiParserText::MailArrived), Row.Senders, atInformation, Row.Subject, Row.ID);
        work.Commit(*this);
    } catch (const std::exception &e) {
        // The work is declared outside the try block and is still alive here, so it is rolled back
        // by hand. FWork points at it as well, which is why the error is told through notifyNow
        // and not collected.
        if (work.Tr.active()) {
            try {
                work.Tr.rollback();
            } catch (...) {
            }
        }
        const QString msg = text(MultiParserText::MailError) + errorText(e);
        // Cut to the length the table keeps, or the search below would miss the notice an earlier
        // run wrote for a longer sender or subject.
        const QString sender = MailStoreText(Row.Senders, 255);
        const QString subject = MailStoreText(Row.Subject, 255);
        if (!notifyExists(QStringLiteral("select 1 from notify_logs where id_mail_messages = :id_mail_messages  and "
                                         "notify_log_type = :p1 and  msg = :p2  and sender = :p3  and subject = :p4 "),
                          TParamValues{kw::Variant(Row.ID), kw::Variant(int(atError)), kw::Variant(msg),
                                       kw::Variant(sender), kw::Variant(subject)}))
            notifyNow(msg, sender, atError, subject, Row.ID);
    }
    return true;
}

// --- Packages owed ----------------------------------------------------------------------

void TMultiParser::GenerateOwedPackages()
{
    TDM &dm = connectedDM();
    TdmTolmarMail *store = EnsureTolmarMail();
    // Marks each message that asked and adds the notices put off for it. These are copied, not
    // taken out, because after a failed commit the same entry is finished again in a new work.
    const auto finish = [&](TWork &work, const TNeeded &entry) {
        for (int id : entry.Messages) {
            store->MarkMessageAsProcessed(id, &work.Tr);
            const auto deferred = FDeferred.find(id);
            if (deferred != FDeferred.end())
                work.Notifies << deferred->second;
        }
    };

    for (const auto &item : FDataNeeded) {
        const TNeeded &entry = item.second;
        // The key splits at its first "=": "1003=Ack:420" gives subscriber 1003 and kind
        // "Ack:420".
        const int eq = entry.Key.indexOf(u'=');
        const QString kind = entry.Key.mid(eq + 1);
        // One entry may stand for several messages; the first lends its sender and subject to the
        // error notices.
        const int firstID = entry.Messages.isEmpty() ? 0 : entry.Messages.first();
        const QPair<QString, QString> texts = FRowTexts.count(firstID) ? FRowTexts[firstID] : QPair<QString, QString>();
        try {
            bool ok = false;
            const int subscriber = entry.Key.left(eq).toInt(&ok);
            if (!ok)
                throw kw::ERangeError(QStringLiteral("Ошибка проверки диапазона: %1").arg(entry.Key.left(eq)));

            TWork work(dm);
            TWorkScope scope(FWork, work);
            // Only a plain "Ack" entry of the same subscriber takes over the sending. One with a
            // point of its own, such as "Ack:420", is a different key and does not count here.
            if (kind.compare(QLatin1String("Sended"), Qt::CaseInsensitive) == 0 &&
                FDataNeeded.count((QString::number(subscriber) + QStringLiteral("=Ack")).toLower())) {
                // The acknowledgement entry sends the data.
                finish(work, entry);
                work.Commit(*this);
                continue;
            }

            // The kind picks the starting point: "Sended" uses sttSended, "Ack" uses sttConfirmed,
            // and "Ack:420" uses sttCustom with 420. Both "Ack" forms also have an empty package
            // saved, so the asking side gets an answer even without new data.
            TSyncTimeType syncType = sttSended;
            qint64 lastSID = 0;
            bool saveEmpty = false;
            if (kind.startsWith(QLatin1String("Ack"), Qt::CaseInsensitive)) {
                saveEmpty = true;
                syncType = sttConfirmed;
                const int colon = kind.indexOf(u':');
                if (colon >= 0) {
                    const qint64 sid = kind.mid(colon + 1).left(100).toLongLong();
                    if (sid != -1) {
                        syncType = sttCustom;
                        lastSID = sid;
                    }
                }
            }
            QStringList errors;
            const TPackageProcessingResult result = GeneratePackageForSubscriber(
                false, &errors, syncType, subscriber, lastSID, QString(), {}, saveEmpty, &work.Tr);
            if (result == pprError) {
                // The rollback drops whatever generation had written. The transaction is then
                // started again to mark the messages and store the error notice, so the request is
                // not repeated in each run.
                work.Tr.rollback();
                work.Tr.start();
                finish(work, entry);
                Notify(text(MultiParserText::GenerationError) + errors.join(QStringLiteral("\r\n")), texts.first,
                       atError, texts.second, firstID);
            } else {
                finish(work, entry);
                // With saveEmpty a package is posted even if there was nothing to send, so it is
                // counted too.
                if (result == pprSuccess || saveEmpty)
                    ++work.Posted;
            }
            work.Commit(*this);
        } catch (const std::exception &e) {
            // Posting failed: the asking messages are finished with the reason.
            try {
                // The first work ended with its try block, so a new one is needed to mark the
                // messages.
                TWork work(dm);
                TWorkScope scope(FWork, work);
                finish(work, entry);
                Notify(text(MultiParserText::GenerationError) + errorText(e), texts.first, atError, texts.second,
                       firstID);
                work.Commit(*this);
            } catch (const std::exception &inner) {
                // When even this fails, a direct notice is all that remains; the messages stay
                // unmarked.
                notifyNow(text(MultiParserText::GenerationError) + errorText(inner), texts.first, atError,
                                texts.second, firstID);
            }
        }
    }
}

// --- Hand-overs ---------------------------------------------------------------------------

void TMultiParser::QueueHandOvers()
{
    TMyIniFile *ini = AppIniFile();
    // Ties each flag to the setting that permits the hand-over, the hook that does it and the key
    // it waits under. The key must differ from row to row, or queueing one kind would remove
    // another.
    struct THandOver
    {
        bool TMultiParser::*flag;
        bool (TMyIniFile::*setting)() const;
        std::function<void()> *hook;
        const char *key;
    };
    const THandOver handOvers[] = {
        {&TMultiParser::ShouldCallSyncTrade, &TMyIniFile::FullIntegrationCheckMail, &TMultiParserHooks::SyncTrade,
         "TMultiParser.SyncTrade"},
        {&TMultiParser::ShouldCallSyncPreq, &TMyIniFile::IntegrationPreqCheckExists, &TMultiParserHooks::SyncPreq,
         "TMultiParser.SyncPreq"},
        {&TMultiParser::ShouldCallSyncInvoiceRTL, &TMyIniFile::IntegrationInvoiceRTLCheckExists,
         &TMultiParserHooks::SyncInvoiceRTL, "TMultiParser.SyncInvoiceRTL"},
        {&TMultiParser::ShouldCallSyncRefusalRTL, &TMyIniFile::IntegrationRefusalRTLCheckExists,
         &TMultiParserHooks::SyncRefusalRTL, "TMultiParser.SyncRefusalRTL"},
        {&TMultiParser::ShouldCallSyncDefectWHS, &TMyIniFile::IntegrationDefectWHSCheckExists,
         &TMultiParserHooks::SyncDefectWHS, "TMultiParser.SyncDefectWHS"},
    };
    for (const THandOver &h : handOvers) {
        // Both are needed: data of this kind came in during the run, and the setting allows the
        // hand-over.
        if (!(this->*h.flag) || !(ini->*h.setting)())
            continue;
        const QString key = QString::fromLatin1(h.key);
        // One hand-over of a kind waits at a time.
        RemoveFromProcessStack(key);
        // The address of the hook is kept and tested when the entry runs, not now. The hooks are
        // static members, so the address stays valid, and a hook set or cleared in between is
        // taken as it is then.
        std::function<void()> *hook = h.hook;
        AddToProcessStack(
            nullptr, 1000,
            [hook](QObject *) {
                if (*hook)
                    (*hook)();
            },
            key);
    }
}

// --- The one parser -------------------------------------------------------------------------

TMultiParser *GetMultiParser()
{
    // Made on the first call and not deleted, so the pointer may be kept until the program ends.
    // What a run leaves in it can be read until the next run starts.
    static TMultiParser *parser = new TMultiParser();
    return parser;
}

void InstallMultiParser()
{
    // Installing does not create the parser; the first GetMultiParser call does.
    TMailThreadManager::MultiParserExecute = [] { return GetMultiParser()->Execute(); };
}
