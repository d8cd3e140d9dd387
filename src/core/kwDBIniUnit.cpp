// The store-backed INI objects of kwIniUnit: the cached base and its Firebird table store.

#include "core/CompHelpersU.h"
#include "core/kwIniUnit.h"
#include "core/kwStringUtils.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

#include <QHash>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>

// ---------------------------------------------------------------------------
// TDBIniFile

struct TDBIniFile::Cache
{
    // Key: section + "|||" + ident, upper-cased, so letter case is ignored.
    QHash<QString, std::shared_ptr<TStringObj>> items;
};

namespace {

QString cacheKey(const QString &Section, const QString &Ident)
{
    return (Section + QStringLiteral("|||") + Ident).toUpper();
}

}  // namespace

TDBIniFile::TDBIniFile(const QString &FileName) : TCustomIniFile(FileName), FIniCash(std::make_unique<Cache>()) {}

TDBIniFile::~TDBIniFile() = default;

// A miss caches whatever DoReadString produced, the default included, so an absent key costs one
// query and then answers from memory until ClearCash.
QString TDBIniFile::ReadString(const QString &Section, const QString &Ident, const QString &Default)
{
    const QString key = cacheKey(Section, Ident);
    if (const auto it = FIniCash->items.constFind(key); it != FIniCash->items.constEnd())
        return (*it)->FValue;
    QString value;
    DoReadString(Section, Ident, value, Default);
    FIniCash->items.insert(key, std::make_shared<TStringObj>(value));
    return value;
}

void TDBIniFile::WriteString(const QString &Section, const QString &Ident, const QString &Value)
{
    // The whole cache goes before the store is touched, so a write that throws still leaves no
    // outdated value behind; the next read fetches the row again.
    ClearCash();
    DoWriteString(Section, Ident, Value);
}

bool TDBIniFile::ReadBool(const QString &Section, const QString &Ident, bool Default)
{
    return StrToBoolProtected(ReadString(Section, Ident, Default ? QStringLiteral("1") : QStringLiteral("0")));
}

TDateTime TDBIniFile::ReadDate(const QString &Section, const QString &Name, TDateTime Default)
{
    return StrToDateProtected(ReadString(Section, Name, QString()), Default);
}

void TDBIniFile::WriteDate(const QString &Section, const QString &Name, TDateTime Value)
{
    WriteString(Section, Name, kw::formatDateTime(u"dd/mm/yyyy", Value));
}

TDateTime TDBIniFile::ReadDateTime(const QString &Section, const QString &Name, TDateTime Default)
{
    return TDateTime(StrToFloatProtected(ReadString(Section, Name, QString()), Default.value()));
}

void TDBIniFile::WriteDateTime(const QString &Section, const QString &Name, TDateTime Value)
{
    WriteFloat(Section, Name, Value.value());
}

QStringList TDBIniFile::ReadSection(const QString &Section)
{
    QStringList list;
    DoReadSection(Section, list);
    return list;
}

QStringList TDBIniFile::ReadSections()
{
    QStringList list;
    DoReadSections(list);
    return list;
}

QStringList TDBIniFile::ReadSectionValues(const QString &Section)
{
    QStringList out;
    // The names come straight from the store, the values through the cache, so each name not
    // cached yet costs one more query. A line looks like WIDTH=100.
    for (const QString &ident : ReadSection(Section))
        out << ident + u'=' + ReadString(Section, ident, QString());
    return out;
}

void TDBIniFile::EraseSection(const QString &Section)
{
    ClearCash();
    DoEraseSection(Section);
}

void TDBIniFile::DeleteKey(const QString &Section, const QString &Ident)
{
    ClearCash();
    DoDeleteKey(Section, Ident);
}

// Writes have already reached the store, so there is nothing to flush; dropping the cache makes
// later reads see what others changed there.
void TDBIniFile::UpdateFile() { ClearCash(); }

// Accepts decimal text or a 0x prefix: "0x1F" gives 31, and sixteen F digits give -1, as the
// unsigned result is reinterpreted as signed. Seventeen F digits overflow, ok stays false and
// Default is returned, as for other text that does not parse.
qint64 TDBIniFile::ReadInt64(const QString &Section, const QString &Ident, qint64 Default)
{
    const QString text = ReadString(Section, Ident, QString()).trimmed();
    bool ok = false;
    qint64 value = 0;
    if (text.size() >= 3 && (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X")))) {
        const QStringView digits = QStringView(text).mid(2);
        // Only hexadecimal digits: no sign, no blanks inside.
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
        if (hex.match(digits).hasMatch())
            value = qint64(digits.toULongLong(&ok, 16));
    } else {
        ok = kw::tryStrToInt64(text, value);
    }
    return ok ? value : Default;
}

void TDBIniFile::WriteInt64(const QString &Section, const QString &Ident, qint64 Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

void TDBIniFile::ClearCash() { FIniCash->items.clear(); }

int TDBIniFile::CachedCount() const { return int(FIniCash->items.size()); }

// ---------------------------------------------------------------------------
// TFIBDBIniFile

namespace {

// The transaction words of the program's read and write transactions.
QStringList transactionWords(bool Write)
{
    // With nowait a lock conflict fails at once instead of blocking the caller; rec_version lets a
    // read take the last committed version of a row another transaction is changing.
    return {Write ? QStringLiteral("write") : QStringLiteral("read"), QStringLiteral("nowait"),
            QStringLiteral("rec_version"), QStringLiteral("read_committed")};
}

qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The table's name as the catalogue spells it, or empty when the name is not
// a plain identifier or no such table exists. An exact spelling wins over a
// name that differs only in letter case.
QString catalogueTableName(kw::fb::Database *DB, kw::fb::Transaction *Tr, const QString &Name)
{
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]{0,62}$"));
    const QString name = Name.trimmed();
    if (!DB || !ident.match(name).hasMatch())
        return {};
    kw::fb::Query q(DB, Tr);
    q.setStartTransaction(true);
    // System names are padded with blanks, hence the trim; the rdb$view_blr test leaves views out.
    // The iif ranks an exact spelling 0 and others 1, so with tables SETTINGS and settings the
    // name settings picks the second.
    q.setSQL(QStringLiteral("select trim(rdb$relation_name) from rdb$relations "
                            "where upper(trim(rdb$relation_name)) = ? and rdb$view_blr is null "
                            "order by iif(trim(rdb$relation_name) = ?, 0, 1) rows 1"));
    q.setParams({kw::Variant(name.toUpper()), kw::Variant(name)});
    q.execQuery();
    const QString found = q.eof() ? QString() : q.asString(0);
    q.close();
    return found;
}

QString quoteIdentifier(const QString &Name)
{
    QString n = Name;
    return u'"' + n.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

}  // namespace

TFIBDBIniFile::TFIBDBIniFile(kw::fb::Database *DB, const QString &FileName)
    : TDBIniFile(FileName), FClock(&monotonicMs)
{
    // FTRRead is the root of ownership: the write transaction and both queries get it as their
    // parent, so deleting it frees them too.
    FTRRead = new kw::fb::Transaction(DB, transactionWords(false));
    FTRRead->setObjectName(QStringLiteral("trread_ini"));
    FTRWrite = new kw::fb::Transaction(DB, transactionWords(true), FTRRead);
    FTRWrite->setObjectName(QStringLiteral("trwrite_ini"));
    try {
        // A table name cannot be a query parameter, so the statements below get the catalogue's
        // own spelling, quoted, rather than the caller's text.
        const QString table = catalogueTableName(DB, FTRRead, FileName);
        if (FTRRead->active())
            FTRRead->commit();
        if (table.isEmpty())
            throw kw::Exception(QStringLiteral("Таблица настроек не найдена: ") + FileName);
        FTable = quoteIdentifier(table);
    } catch (...) {
        // A constructor that throws never gets its destructor run, so the cleanup has to happen
        // here.
        delete FTRRead;
        throw;
    }
    FQueryReadKey = new kw::fb::Query(DB, FTRRead, FTRRead);
    FQueryReadKey->setStartTransaction(true);
    FQueryReadKey->setSQL(QStringLiteral("select id,fvalue from ") + FTable +
                          QStringLiteral(" where fsection = :FSECTION and ident = :FIDENT"));
    FQueryUpdateKey = new kw::fb::Query(DB, FTRWrite, FTRRead);
    FQueryUpdateKey->setStartTransaction(true);
    // Insert or update in one round trip. ID1 stays null when no row matches, which leads to the
    // insert; a row holding the same value is left alone, with "is distinct from" also comparing
    // nulls. At most one row per section and ident is expected, since a second makes the select
    // into fail.
    FQueryUpdateKey->setSQL(
        QStringLiteral("execute block (FSECTION VARCHAR(300) = :FSECTION,FIDENT VARCHAR(300) = :FIDENT, "
                       "FVALUE VARCHAR(8000) = :FVALUE) as  declare variable ID1 TID; declare variable FVALUE1 "
                       "VARCHAR(8000); begin    select ID,FVALUE from ") +
        FTable + QStringLiteral(" where FSECTION = :FSECTION and IDENT = :FIDENT into :ID1,:FVALUE1;") +
        QStringLiteral("   if( ID1 is not null) then ") + QStringLiteral("   begin") +
        QStringLiteral("     if(FVALUE1 is distinct from FVALUE) then update ") + FTable +
        QStringLiteral(" set FVALUE = :FVALUE where id = :ID1;") + QStringLiteral("   end") +
        QStringLiteral("   else insert into ") + FTable +
        QStringLiteral(" (FSECTION,IDENT,FVALUE) values (:FSECTION,:FIDENT,:FVALUE);") + QStringLiteral(" end;"));
    try {
        // Preparing now makes a missing column fail the construction rather than the first read or
        // write; the commits then leave no transaction open.
        FQueryReadKey->prepare();
        FQueryUpdateKey->prepare();
        if (FTRRead->active())
            FTRRead->commit();
        if (FTRWrite->active())
            FTRWrite->commit();
    } catch (...) {
        delete FTRRead;
        throw;
    }
    // The timer idles until startRead starts it, and CheckTransactionTimeouts stops it once no
    // read transaction is open.
    FTimer = new QTimer;
    FTimer->setInterval(1000);
    QObject::connect(FTimer, &QTimer::timeout, [this] { CheckTransactionTimeouts(); });
}

TFIBDBIniFile::~TFIBDBIniFile()
{
    // The timer's handler uses the transaction and the query, so it must go before them.
    delete FTimer;
    // The queries first, then the transactions: a read left open is committed
    // (it changed nothing), a write never outlives its statement.
    delete FQueryReadKey;
    delete FQueryUpdateKey;
    try {
        if (FTRRead->active())
            FTRRead->commit();
    } catch (...) {
    }
    delete FTRRead;  // and the write transaction with it
}

kw::fb::Database *TFIBDBIniFile::DB() const { return FTRRead->defaultDatabase(); }

void TFIBDBIniFile::SetClock(std::function<qint64()> Clock) { FClock = Clock ? std::move(Clock) : &monotonicMs; }

// The age counts from the start of the transaction, and later reads do not renew it, so a busy
// reader is committed too. With ticks one second apart the commit can come about a second after
// TransactionTimeoutMs. An open query is closed first, as its cursor belongs to the transaction.
void TFIBDBIniFile::CheckTransactionTimeouts()
{
    if (FTRRead->active() && FClock() - FReadStarted >= TransactionTimeoutMs) {
        if (FQueryReadKey->isOpen())
            FQueryReadKey->close();
        FTRRead->commit();
    }
    if (!FTRRead->active())
        FTimer->stop();
}

// Reads that follow one another share a transaction; only the call that really starts it notes the
// time and sets the timer going.
void TFIBDBIniFile::startRead()
{
    if (FTRRead->startIfInactive()) {
        FReadStarted = FClock();
        FTimer->start();
    }
}

void TFIBDBIniFile::DoReadString(const QString &Section, const QString &Ident, QString &Value, const QString &Default)
{
    startRead();
    // Upper case here matches what DoWriteString stores, which makes lookups ignore letter case.
    FQueryReadKey->setParam(QStringLiteral("FSECTION"), kw::Variant(Section.toUpper()));
    FQueryReadKey->setParam(QStringLiteral("FIDENT"), kw::Variant(Ident.toUpper()));
    FQueryReadKey->execQuery();
    // No row means Default, but a row whose value is null reads as an empty string. Column 1 is
    // fvalue, after id.
    if (FQueryReadKey->eof())
        Value = Default;
    else
        Value = FQueryReadKey->isNull(1) ? QString() : FQueryReadKey->asString(1);
    FQueryReadKey->close();
}

void TFIBDBIniFile::DoWriteString(const QString &Section, const QString &Ident, const QString &Value)
{
    try {
        FTRWrite->startIfInactive();
        FQueryUpdateKey->setParam(QStringLiteral("FSECTION"), kw::Variant(Section.toUpper()));
        FQueryUpdateKey->setParam(QStringLiteral("FIDENT"), kw::Variant(Ident.toUpper()));
        FQueryUpdateKey->setParam(QStringLiteral("FVALUE"), kw::Variant(Value));
        FQueryUpdateKey->execQuery();
        FQueryUpdateKey->close();
        FTRWrite->commit();
    } catch (...) {
        if (FTRWrite->active()) {
            // A failing rollback is swallowed so that the caller gets the error that caused it.
            try {
                FTRWrite->rollback();
            } catch (...) {
            }
        }
        throw;
    }
}

// Runs one statement in its own write transaction. Ident is null when the SQL has no :FIDENT, and
// the parameter is then left unset.
void TFIBDBIniFile::runWrite(const QString &SQL, const QString &Section, const QString *Ident)
{
    try {
        FTRWrite->startIfInactive();
        // Declared inside the try, so on an error the query is destroyed before the handler rolls
        // its transaction back.
        kw::fb::Query q(DB(), FTRWrite);
        q.setSQL(SQL);
        q.setParam(QStringLiteral("FSECTION"), kw::Variant(Section.toUpper()));
        if (Ident)
            q.setParam(QStringLiteral("FIDENT"), kw::Variant(Ident->toUpper()));
        q.execQuery();
        q.close();
        FTRWrite->commit();
    } catch (...) {
        if (FTRWrite->active()) {
            try {
                FTRWrite->rollback();
            } catch (...) {
            }
        }
        throw;
    }
}

void TFIBDBIniFile::DoEraseSection(const QString &Section)
{
    runWrite(QStringLiteral("delete from ") + FTable + QStringLiteral(" where Fsection = :FSECTION"), Section, nullptr);
}

void TFIBDBIniFile::DoDeleteKey(const QString &Section, const QString &Ident)
{
    runWrite(QStringLiteral("delete from ") + FTable + QStringLiteral(" where FSECTION = :FSECTION and IDENT = :FIDENT"),
             Section, &Ident);
}

void TFIBDBIniFile::readList(const QString &SQL, const QString *Section, QStringList &Strings)
{
    // Comes first so that the query finds its transaction open; the transaction then stays open
    // for CheckTransactionTimeouts to end.
    startRead();
    kw::fb::Query q(DB(), FTRRead);
    q.setSQL(SQL);
    if (Section)
        q.setParam(QStringLiteral("FSection"), kw::Variant(Section->toUpper()));
    q.execQuery();
    // Collected apart, so Strings keeps its old content when a fetch throws.
    QStringList rows;
    while (!q.eof()) {
        rows << q.asString(0);
        q.next();
    }
    q.close();
    Strings = rows;
}

void TFIBDBIniFile::DoReadSection(const QString &Section, QStringList &Strings)
{
    readList(QStringLiteral("select distinct IDENT from ") + FTable + QStringLiteral(" where FSection = :FSection"),
             &Section, Strings);
}

void TFIBDBIniFile::DoReadSections(QStringList &Strings)
{
    readList(QStringLiteral("select distinct FSECTION from ") + FTable, nullptr, Strings);
}
