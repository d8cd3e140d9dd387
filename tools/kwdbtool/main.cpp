// kwdbtool: creates a Kavit-WHS database from the numbered schema scripts and
// upgrades an existing one to the newest script. A database at the newest
// script already is left as it is ("already at version N"); one newer than the
// scripts is refused.
//
//   kwdbtool create  --database NAME [--user U] [--password P] [--schema DIR] [--demo DIR] [--verbose]
//   kwdbtool upgrade --database NAME ...
//   kwdbtool ensure  --database NAME ...   (create when the file is missing, else upgrade)
//   kwdbtool version --database NAME ...
//
// A new database belongs to the program's technical account (--user, by
// default the account the program connects with) and gets one administrator,
// whose generated password is printed once ("administrator password: ...") and
// stored only as a salted hash. With --demo DIR it also gets the demonstration
// rows of DIR/*.sql.
//
// NAME is a file path (embedded engine) or server/port:path (a Firebird
// server, where the account needs the right to create databases). A file is
// built and upgraded so that an interrupted run leaves nothing half done: a new
// database gets its name only when complete, and an upgrade works on a copy
// that replaces the file only when every script has succeeded. Through a server
// a new database carries a mark until it is complete (a failure drops it), and
// before the mark it holds nothing at all, which counts as unfinished too (see
// kw::fb::SchemaState); so does a file with no byte in it. `ensure` builds a
// missing database, makes an unfinished one again (a file or through a
// server; never one that another run is still making, which it names as
// such), and upgrades one that is whole;
// `upgrade` and `version` refuse an unfinished one with the reason, and every
// command refuses a database with objects but no schema version (somebody
// else's). The password
// may also come from the environment (ISC_PASSWORD), so it need not be typed
// on the command line. --verbose prints every statement as it runs.

#include "platform/fb/Database.h"
#include "platform/fb/FbError.h"
#include "platform/fb/SchemaScripts.h"
#include "platform/fb/SqlScript.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "app/DatabaseSchemaUnit.h"
#include "app/UserProgramUnit.h"

#include <QDir>
#include <QFile>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

namespace {

QString joinNumbers(const QVector<int> &numbers)
{
    QStringList parts;
    for (int n : numbers)
        parts << QString::number(n);
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QLatin1Char(','));
}

const QString kAdministrator = QStringLiteral("Администратор");

const QStringList &writeWords()
{
    static const QStringList words = {QStringLiteral("write"), QStringLiteral("wait"),
                                      QStringLiteral("read_committed"), QStringLiteral("rec_version")};
    return words;
}

// Loads the demonstration rows of a folder.
void loadDemo(kw::fb::Database &db, const QString &folder)
{
    const QDir dir(folder);
    for (const QString &file : dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(file));
        if (!f.open(QIODevice::ReadOnly))
            throw kw::fb::FbError::usage(QStringLiteral("Не удалось прочитать %1").arg(f.fileName()));
        kw::fb::Transaction tr(&db, writeWords());
        kw::fb::ScriptRunner runner(&db, &tr);
        if (!runner.run(QString::fromUtf8(f.readAll())))
            throw kw::fb::FbError::usage(
                QStringLiteral("%1, строка %2: %3").arg(file).arg(runner.failure().line).arg(runner.failure().message));
        if (tr.active())
            tr.commit();
    }
}

// Adds the administrator; returns the password.
QString addAdministrator(kw::fb::Database &db)
{
    const QString password = GenerateUserPassword(12);
    kw::fb::Transaction tr(&db, writeWords());
    kw::fb::Query q(&db, &tr);
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("insert into db_user (name, pass, user_level, isenabled) values (:name, :pass, 0, 1)"));
    q.setParams({kw::Variant(kAdministrator), kw::Variant(HashUserPassword(password))});
    q.execQuery();
    tr.commit();
    return password;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kwdbtool"));
    QTextStream out(stdout), err(stderr);

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Создание и обновление базы данных Kavit-WHS"));
    p.addHelpOption();
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("create | upgrade | ensure | version"));
    QCommandLineOption dbOpt(QStringLiteral("database"), QStringLiteral("Путь к файлу или server/port:path"),
                             QStringLiteral("name"));
    QCommandLineOption userOpt(QStringLiteral("user"),
                               QStringLiteral("Пользователь (по умолчанию технический пользователь программы)"),
                               QStringLiteral("user"), DefaultTechnicalUserName());
    QCommandLineOption passOpt(QStringLiteral("password"), QStringLiteral("Пароль (или ISC_PASSWORD)"),
                               QStringLiteral("password"), qEnvironmentVariable("ISC_PASSWORD"));
    QCommandLineOption schemaOpt(QStringLiteral("schema"), QStringLiteral("Папка скриптов"), QStringLiteral("dir"),
                                 qEnvironmentVariable("KW_SCHEMA_DIR", QStringLiteral(KW_SCHEMA_DIR)));
    QCommandLineOption demoOpt(QStringLiteral("demo"), QStringLiteral("Папка демонстрационных данных"),
                               QStringLiteral("dir"));
    QCommandLineOption verboseOpt(QStringLiteral("verbose"), QStringLiteral("Показывать каждый выполняемый оператор"));
    p.addOptions({dbOpt, userOpt, passOpt, schemaOpt, demoOpt, verboseOpt});
    p.process(app);

    const QStringList args = p.positionalArguments();
    if (args.size() != 1 || !p.isSet(dbOpt)) {
        err << p.helpText();
        return 2;
    }
    const QString command = args[0];
    if (!QStringList{QStringLiteral("create"), QStringLiteral("upgrade"), QStringLiteral("ensure"),
                     QStringLiteral("version")}
             .contains(command)) {
        err << p.helpText();
        return 2;
    }
    const QString name = p.value(dbOpt);
    const bool local = kw::fb::isEmbeddedDatabaseName(name);
    const QString schema = p.value(schemaOpt);
    kw::fb::Database db;
    db.setDatabaseName(name);
    db.setUserName(p.value(userOpt));
    db.setPassword(p.value(passOpt));
    db.setRestoreWait(-1);
    kw::fb::SchemaProgress progress;
    if (p.isSet(verboseOpt)) {
        progress = [&out](const QString &script, const kw::fb::ScriptStatement &s) {
            out << script << ": оператор " << s.number << " (строка " << s.line << ")" << Qt::endl;
        };
    }
    try {
        // Where the database stands (it is left closed). A database that is not
        // whole is never taken for one to upgrade: an unfinished one (left by an
        // interrupted creation, or holding nothing at all) is built again by
        // ensure, and somebody else's is refused by every command.
        enum class Found { Missing, Unfinished, Foreign, Whole };
        Found found = Found::Whole;
        // The notices an upgrade's scripts write come after this one.
        qint64 lastNotice = 0;
        if (command != QLatin1String("create")) {
            bool opened = true;
            if (local) {
                opened = QFileInfo::exists(name);
            } else {
                try {
                    db.open();
                } catch (const kw::fb::FbError &e) {
                    if (!kw::fb::databaseMissing(e) || command != QLatin1String("ensure"))
                        throw;
                    opened = false;
                }
            }
            if (!opened) {
                found = Found::Missing;
            } else {
                // A file with no byte in it holds nothing (the engine cannot open it).
                const kw::fb::SchemaState state = kw::fb::openSchemaState(db);
                if (state.whole())
                    lastNotice = LastNoticeID(db);
                db.close();
                found = state.unfinished() ? Found::Unfinished : state.foreign() ? Found::Foreign : Found::Whole;
                if (found == Found::Foreign ||
                    (found == Found::Unfinished && command != QLatin1String("ensure")))
                    throw kw::fb::FbError::usage(kw::fb::notWholeReason(name, state));
            }
        }
        if (command == QLatin1String("create") || (command == QLatin1String("ensure") && found != Found::Whole)) {
            // The new database gets its rows and its administrator before it is
            // given its name (through a server: before its mark goes), so an
            // interrupted run leaves no database to work with.
            const bool verbose = p.isSet(verboseOpt);
            const auto finish = [&](kw::fb::Database &fresh) {
                if (p.isSet(demoOpt)) {
                    if (verbose)
                        out << "демонстрационные данные" << Qt::endl;
                    loadDemo(fresh, p.value(demoOpt));
                }
                if (verbose)
                    out << "администратор" << Qt::endl;
                // Shown before the database gets its name: a run that dies after
                // that point has always told the password of the file it left.
                const QString password = addAdministrator(fresh);
                out << "administrator: " << kAdministrator << Qt::endl;
                out << "administrator password: " << password << Qt::endl;
            };
            // ensure replaces an unfinished database, also one that another run left
            // at the name since it was found missing; one that another run is still
            // making is refused (kw::fb::busyText) and kept.
            const bool replace = command == QLatin1String("ensure");
            const QVector<int> applied = local ? kw::fb::createSchemaFile(db, schema, finish, progress, replace)
                                               : kw::fb::createSchemaOnServer(db, schema, finish, progress, replace);
            if (found == Found::Unfinished)
                out << "the database was unfinished (an interrupted creation, or nothing in it yet): it was made again"
                    << Qt::endl;
            out << "created " << name << ", scripts " << joinNumbers(applied) << Qt::endl;
        } else if (command == QLatin1String("upgrade") || command == QLatin1String("ensure")) {
            QVector<int> applied;
            if (local) {
                applied = kw::fb::upgradeSchemaFile(db, schema, progress);
            } else {
                db.open();
                applied = kw::fb::upgradeSchema(db, schema, progress);
            }
            if (applied.isEmpty()) {
                // Nothing to do, or a database newer than these scripts.
                db.open();
                const int version = kw::fb::schemaVersion(db);
                const QVector<kw::fb::SchemaScript> scripts = kw::fb::schemaScripts(schema);
                const int newest = scripts.isEmpty() ? 0 : scripts.last().number;
                if (version > newest)
                    throw kw::Exception(SchemaNewerText(name, version, newest));
                out << name << " already at version " << version << Qt::endl;
            } else {
                out << "upgraded " << name << ", scripts " << joinNumbers(applied) << Qt::endl;
                // What the scripts told the user, for whoever reads this output.
                if (!db.connected())
                    db.open();
                for (const QString &notice : UpgradeNotices(db, lastNotice))
                    out << "notice: " << QString(notice).replace(u'\n', u' ').replace(u'\r', u' ') << Qt::endl;
            }
        } else if (command == QLatin1String("version")) {
            db.open();
            out << kw::fb::schemaVersion(db) << Qt::endl;
        } else {
            err << p.helpText();
            return 2;
        }
        db.close();
    } catch (const kw::Exception &e) {
        err << e.message() << Qt::endl;
        return 1;
    } catch (const std::exception &e) {
        err << QString::fromLocal8Bit(e.what()) << Qt::endl;
        return 1;
    }
    return 0;
}
