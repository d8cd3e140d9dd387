/*
 * Compares the version stored in a database with the number of the last schema script and turns
 * the difference into a plain return, an upgrade or an ESchemaMismatch. CheckDatabaseSchema drives
 * this on a private connection copied from the caller's, opened and closed around the separate
 * steps, so the upgrade starts with it closed. The id of the last notice is read before the
 * scripts run and later picks out the rows they added. An error while the upgrade is prepared or
 * run becomes a refusal, while an error in the notice steps after it is only added to the result
 * as text.
 */
#include "app/DatabaseSchemaUnit.h"

#include "app/tmDBUnit.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/SchemaScripts.h"
#include "platform/fb/Transaction.h"

#include <QStringList>

namespace {

// A connection with the same parameters as `from`, for the check's own work.
void copyConnectParams(const kw::fb::Database &from, kw::fb::Database &to)
{
    to.setDatabaseName(from.databaseName());
    to.setUserName(from.userName());
    to.setPassword(from.password());
    to.setRoleName(from.roleName());
    to.setCharSet(from.charSet());
    to.setLibraryName(from.libraryName());
    to.setSqlDialect(from.sqlDialect());
    // Unlike the settings above, this one is not taken from `from`: the check's connection gets a
    // fixed -1 whatever the caller's component uses.
    to.setRestoreWait(-1);
}

kw::fb::SchemaState readState(kw::fb::Database &db)
{
    // The connection comes in closed and is left closed again, because the steps that follow in
    // CheckDatabaseSchema open it themselves.
    const kw::fb::SchemaState state = kw::fb::openSchemaState(db);
    db.close();
    return state;
}

int readVersion(kw::fb::Database &db)
{
    db.open();
    const int version = kw::fb::schemaVersion(db);
    db.close();
    return version;
}

QString numbers(const QVector<int> &list)
{
    QStringList parts;
    for (int n : list)
        parts << QString::number(n);
    return parts.join(QStringLiteral(", "));
}

// The upgrade as a notification row, for whoever looks at the notices later
// (a night run has nobody at the screen).
void storeNotice(kw::fb::Database &db, const QString &text)
{
    // Expects a closed connection. When a statement below throws, the close at the end is not
    // reached, so the caller closes the connection in its catch.
    db.open();
    // With nowait a lock conflict fails at once instead of holding up the start of the program;
    // the caller turns the failure into text.
    kw::fb::Transaction tr(&db, {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                 QStringLiteral("read_committed")});
    kw::fb::Query q(&db, &tr);
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("insert into notify_logs (notify_log_type, msg, sender, subject) "
                            "values (:notify_log_type, :msg, :sender, :subject)"));
    // The values go in the order of the names in the statement: type, msg, sender, subject. The
    // sender differs from SchemaScriptNoticeSender, so UpgradeNotices does not return this row as
    // a notice of a script.
    q.setParams({kw::Variant(int(atInformation)), kw::Variant(text),
                 kw::Variant(QStringLiteral("Проверка схемы базы данных")),
                 kw::Variant(QStringLiteral("Обновление базы данных"))});
    q.execQuery();
    tr.commit();
    db.close();
}

}  // namespace

qint64 LastNoticeID(kw::fb::Database &db)
{
    kw::fb::Transaction tr(&db, {QStringLiteral("read"), QStringLiteral("read_committed"),
                                 QStringLiteral("rec_version")});
    kw::fb::Query q(&db, &tr);
    q.setStartTransaction(true);
    // max over an empty table is null; coalesce makes it 0, and `id > 0` in UpgradeNotices then
    // covers the rows added later.
    q.setSQL(QStringLiteral("select coalesce(max(id), 0) from notify_logs"));
    q.execQuery();
    const qint64 id = q.value(0).toInt64();
    q.close();
    tr.commit();
    return id;
}

QStringList UpgradeNotices(kw::fb::Database &db, qint64 After)
{
    kw::fb::Transaction tr(&db, {QStringLiteral("read"), QStringLiteral("read_committed"),
                                 QStringLiteral("rec_version")});
    kw::fb::Query q(&db, &tr);
    q.setStartTransaction(true);
    // With After = 40 and new rows 41, 42 and 43, of which 42 has another sender, the result is
    // the texts of 41 and 43.
    q.setSQL(QStringLiteral("select msg from notify_logs where id > :after and sender = :sender order by id"));
    q.setParams({kw::Variant(After), kw::Variant(QString::fromUtf8(SchemaScriptNoticeSender))});
    QStringList notices;
    for (q.execQuery(); !q.eof(); q.next())
        notices << q.value(0).toString();
    q.close();
    tr.commit();
    return notices;
}

QString ProgramSchemaFolder()
{
    return QStringLiteral(":/kw/schema");
}

int ProgramSchemaVersion()
{
    // The scripts are read on the first call and the number is kept for the life of the process.
    // Taking last() relies on schemaScripts returning them in ascending order; an empty folder
    // gives 0.
    static const int version = [] {
        const QVector<kw::fb::SchemaScript> scripts = kw::fb::schemaScripts(ProgramSchemaFolder());
        return scripts.isEmpty() ? 0 : scripts.last().number;
    }();
    return version;
}

ESchemaMismatch::ESchemaMismatch(const QString &Message, int Found, int Needed)
    : kw::fb::FbError(kw::fb::FbError::usage(Message)), Found(Found), Needed(Needed)
{
}

QString SchemaNewerText(const QString &DatabaseName, int Found, int Known)
{
    // The three values are put in by one call of arg, so a percent sign with a digit in the
    // database name is not taken for another place marker.
    return QStringLiteral("База данных %1 имеет схему версии %2, а эта программа работает со схемой версии %3: "
                          "базу обновила более новая версия программы. Работайте с этой базой той версией "
                          "программы, которая её обновила, или более новой; эта версия с ней не работает.")
        .arg(DatabaseName, QString::number(Found), QString::number(Known));
}

ESchemaMismatch NotWholeSchemaRefusal(const QString &DatabaseName, const kw::fb::SchemaState &State, int Needed)
{
    // The number is put into the added sentence before it joins the reason, so the reason's own
    // text, database name included, is not searched for markers. The error is returned, not
    // thrown: the caller has to throw it.
    QString text = kw::fb::notWholeReason(DatabaseName, State);
    text += State.unfinished()
                ? QStringLiteral(" Этой программе нужна база со схемой версии %1.").arg(Needed)
                : QStringLiteral(" Этой программе нужна база со схемой версии %1: укажите её или создайте новую "
                                 "командой «kwdbtool ensure --database <новый файл>».")
                      .arg(Needed);
    return ESchemaMismatch(text, State.version, Needed);
}

TSchemaCheckResult CheckDatabaseSchema(const kw::fb::Database &Params, const QString &Folder)
{
    const QVector<kw::fb::SchemaScript> scripts = kw::fb::schemaScripts(Folder);
    TSchemaCheckResult r;
    // Taken from Folder and not from ProgramSchemaVersion, since a caller may pass a folder other
    // than the built-in one.
    r.Needed = scripts.isEmpty() ? 0 : scripts.last().number;
    kw::fb::Database db;
    copyConnectParams(Params, db);
    const QString name = db.databaseName();
    const kw::fb::SchemaState state = readState(db);
    r.Found = state.version;
    // Scripts run on somebody else's database would change it beyond repair, and
    // an unfinished creation has nobody to log in.
    if (!state.whole())
        throw NotWholeSchemaRefusal(name, state, r.Needed);
    // Applied and Text stay empty on this path, which is how the caller sees that nothing was
    // done.
    if (r.Found == r.Needed)
        return r;
    if (r.Found > r.Needed)
        throw ESchemaMismatch(SchemaNewerText(name, r.Found, r.Needed), r.Found, r.Needed);
    // Reached only with an older database, so a newer one on a server has already got the text
    // about a newer program and is not told to upgrade.
    if (!kw::fb::isEmbeddedDatabaseName(name)) {
        throw ESchemaMismatch(
            QStringLiteral("База данных %1 имеет схему версии %2, а этой программе нужна версия %3. Базу на сервере "
                           "программа сама не обновляет: обновите её командой «kwdbtool upgrade --database %1», "
                           "когда к ней не подключено ни одно рабочее место, и запустите программу снова.")
                .arg(name, QString::number(r.Found), QString::number(r.Needed)),
            r.Found, r.Needed);
    }
    // Builds the refusal from the versions found at the start and the given reason; both uses
    // below throw what it returns.
    const auto refused = [&](const QString &reason) {
        return ESchemaMismatch(
            QStringLiteral("База данных %1 имеет схему версии %2, а этой программе нужна версия %3; обновить её не "
                           "удалось, база осталась прежней. Закройте другие программы, работающие с этой базой, и "
                           "запустите программу снова или обновите базу командой «kwdbtool ensure --database %1».\n"
                           "Причина: %4")
                .arg(name, QString::number(r.Found), QString::number(r.Needed), reason),
            r.Found, r.Needed);
    };
    qint64 lastNotice = 0;
    try {
        // The id must be read before the scripts add rows, and the connection closed again before
        // upgradeSchemaFile, which puts a new file in place of the old one.
        db.open();
        lastNotice = LastNoticeID(db);
        db.close();
        r.Applied = kw::fb::upgradeSchemaFile(db, Folder);
    } catch (const kw::Exception &e) {
        db.close();
        throw refused(e.message());
    }
    // Another program may have finished the same upgrade meanwhile.
    const int now = readVersion(db);
    // An empty Applied alone is no failure. With 7 found and 9 needed, a second program may have
    // done the work: nothing is applied here, the version now reads 9, and the check passes.
    if (now != r.Needed)
        throw refused(QStringLiteral("после обновления база имеет схему версии %1").arg(now));
    r.Text = r.Applied.isEmpty()
                 ? QStringLiteral("База данных %1 обновлена другой программой со схемы версии %2 до версии %3.")
                       .arg(name, QString::number(r.Found), QString::number(r.Needed))
                 : QStringLiteral("База данных %1 обновлена со схемы версии %2 до версии %3 (скрипты %4).")
                       .arg(name, QString::number(r.Found), QString::number(r.Needed), numbers(r.Applied));
    if (!r.Applied.isEmpty()) {
        // The database is already upgraded here, so a kw::Exception from reading or storing
        // notices must not turn into a refusal. The two steps have separate try blocks: when
        // reading fails, the close in the catch lets storeNotice open the connection again.
        try {
            db.open();
            r.Notices = UpgradeNotices(db, lastNotice);
            db.close();
        } catch (const kw::Exception &e) {
            db.close();
            r.Notices << QStringLiteral("Уведомления скриптов обновления не прочитаны: ") + e.message();
        }
        try {
            storeNotice(db, r.Text);
        } catch (const kw::Exception &e) {
            db.close();
            r.Text += QStringLiteral(" Уведомление об этом не записано: ") + e.message();
        }
    }
    return r;
}
