/*
 * Gives out locks by name so that the same job is not run twice at once. When the module's
 * HasLockers is set, a lock is a row of the table lockers, held by an open transaction inside a
 * holder object that is a child of the module. Otherwise it is a time stamp in the ini file, which
 * stops counting once it is old enough. A successful LockNamed has to be paired with UnLockNamed
 * on the same module, because the holder is looked up among that module's children.
 */
#include "app/NamedLocksUnit.h"

#include "app/tmDBUnit.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"

#include <QObject>
#include <cmath>

namespace {

const QString kSection = QStringLiteral("lockers");
const QString kPrefix = QStringLiteral("LOCKERS-");

// A static inside the function is built on first use, so it does not depend on the initialisation
// order of other units. An empty function means the system clock.
std::function<TDateTime()> &lockClock()
{
    static std::function<TDateTime()> clock;
    return clock;
}

TDateTime now()
{
    return lockClock() ? lockClock()() : TDateTime::now();
}

TDM *moduleOf(TDM *m)
{
    return m ? m : DM;
}

// Holds the row lock of one name while it lives.
class TLockHolder : public QObject
{
public:
    TLockHolder(TDM *owner, const QString &name)
        : QObject(owner),
          Transaction(owner->DB, owner->trWrite->params(), this),
          Query(owner->DB, &Transaction, this)
    {
        setObjectName(kPrefix + name);
    }
    // The commit ends the transaction and with it the row lock. Nothing may escape a destructor,
    // so a failed commit is swallowed.
    ~TLockHolder() override
    {
        try {
            if (Transaction.active())
                Transaction.commit();
        } catch (...) {
            // The connection is gone: the database has dropped the lock already.
        }
    }
    // Query is built on the address of Transaction, so Transaction must stay declared first.
    kw::fb::Transaction Transaction;
    kw::fb::Query Query;
};

TLockHolder *findHolder(TDM *m, const QString &name)
{
    return m->findChild<TLockHolder *>(kPrefix + name, Qt::FindDirectChildrenOnly);
}

// Text that is not a number gives 0.0, which LockNamed reads as "not locked".
double parseStamp(QString text)
{
    text = text.trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

}  // namespace

void SetNamedLockClock(std::function<TDateTime()> Clock)
{
    lockClock() = std::move(Clock);
}

// Returns false when the name is taken or there is no module. Minutes matters only for the ini
// stamp; a row lock has no age limit.
bool LockNamed(const QString &Name, int Minutes, TDM *Module)
{
    TDM *m = moduleOf(Module);
    if (!m)
        return false;
    if (m->HasLockers) {
        // A lock is not counted: a second request through the same module is refused.
        if (findHolder(m, Name))
            return false;
        const kw::Variant id =
            m->QueryValue(QStringLiteral("select id from lockers where name = :name"), {kw::Variant(Name)});
        if (id.isNull() || id.toInt64() <= 0) {
            // Several workstations may take a new name at once: the row is made by
            // whoever comes first. A name that another connection has made (or is
            // making, uncommitted) leaves the race to the row lock below.
            kw::fb::Transaction tr(m->DB, m->trWrite->params());
            // The insert has a short transaction of its own, committed before the holder starts,
            // so that the new row can be found and locked there.
            kw::fb::Query q(m->DB, &tr);
            try {
                tr.start();
                q.setSQL(QStringLiteral("insert into lockers (name) values (:name)"));
                q.setParams({kw::Variant(Name)});
                q.execQuery();
                tr.commit();
            } catch (const kw::fb::FbError &e) {
                if (tr.active()) {
                    try {
                        tr.rollback();
                    } catch (...) {
                    }
                }
                // Other errors go on to the caller as exceptions, not as false.
                if (e.kind() != kw::fb::FbErrorKind::Unique && e.kind() != kw::fb::FbErrorKind::LockConflict)
                    throw;
            }
        }
        // On success the holder outlives this call, and its open transaction is the lock.
        auto *holder = new TLockHolder(m, Name);
        try {
            holder->Transaction.start();
            holder->Query.setSQL(QStringLiteral("select id from lockers where name = :name  with lock "));
            holder->Query.setParams({kw::Variant(Name)});
            holder->Query.execQuery();
            // No row: another connection made the name's row and has not committed
            // it yet, so it is taking the lock this very moment.
            if (holder->Query.eof()) {
                delete holder;
                return false;
            }
            return true;
        } catch (...) {
            delete holder;
            return false;
        }
    }
    const double stamp = parseStamp(m->IniFile()->ReadString(kSection, Name, QStringLiteral("0")));
    const double current = now().value();
    if (stamp != 0.0) {
        // Whole minutes, counted on milliseconds so that rounding of the day
        // fraction cannot turn 16 minutes into 15.
        const qint64 ms = qint64(std::llround(std::fabs(current - stamp) * 86400000.0));
        // With Minutes 15, an age of 959999 ms divides to 15 and is refused, while 960000 ms gives
        // 16 and the lock is taken over.
        if (ms / 60000 <= Minutes)
            return false;
    }
    // Seventeen significant digits bring the same double back when the stamp is read.
    m->IniFile()->WriteString(kSection, Name, QString::number(current, 'g', 17));
    return true;
}

void UnLockNamed(const QString &Name, TDM *Module)
{
    TDM *m = moduleOf(Module);
    if (!m)
        return;
    if (m->HasLockers) {
        // Deleting null does nothing, so releasing a name that is not held is harmless.
        delete findHolder(m, Name);
        return;
    }
    m->IniFile()->WriteString(kSection, Name, QStringLiteral("0"));
}

bool LockCheckMail(TDM *Module) { return LockNamed(QStringLiteral("checkmail"), 15, Module); }
void UnLockCheckMail(TDM *Module) { UnLockNamed(QStringLiteral("checkmail"), Module); }
bool LockSendMail(TDM *Module) { return LockNamed(QStringLiteral("sendmail"), 15, Module); }
void UnLockSendMail(TDM *Module) { UnLockNamed(QStringLiteral("sendmail"), Module); }
bool LockParsing(TDM *Module) { return LockNamed(QStringLiteral("parsing"), 30, Module); }
void UnLockParsing(TDM *Module) { UnLockNamed(QStringLiteral("parsing"), Module); }
bool LockPackages(TDM *Module) { return LockNamed(QStringLiteral("packages"), 30, Module); }
void UnLockPackages(TDM *Module) { UnLockNamed(QStringLiteral("packages"), Module); }

// The leading :: is needed: inside the class the plain name finds the member, which hides the free
// function.
bool TDM::LockNamed(const QString &Name, int Minutes) { return ::LockNamed(Name, Minutes, this); }
void TDM::UnLockNamed(const QString &Name) { ::UnLockNamed(Name, this); }
bool TDM::LockCheckMail() { return ::LockCheckMail(this); }
void TDM::UnLockCheckMail() { ::UnLockCheckMail(this); }
bool TDM::LockSendMail() { return ::LockSendMail(this); }
void TDM::UnLockSendMail() { ::UnLockSendMail(this); }
bool TDM::LockParsing() { return ::LockParsing(this); }
void TDM::UnLockParsing() { ::UnLockParsing(this); }
bool TDM::LockPackages() { return ::LockPackages(this); }
void TDM::UnLockPackages() { ::UnLockPackages(this); }
