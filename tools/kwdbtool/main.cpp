// kwdbtool: creates a Kavit-WHS database from the numbered schema scripts and
// upgrades an existing one to the newest script.
//
//   kwdbtool create  --database NAME [--user U] [--password P] [--schema DIR]
//   kwdbtool upgrade --database NAME ...
//   kwdbtool ensure  --database NAME ...   (create when the file is missing, else upgrade)
//   kwdbtool version --database NAME ...
//
// With --demo DIR, a database that create (or ensure) makes anew also gets the
// demonstration rows of DIR/*.sql and one administrator, whose generated
// password is printed once ("administrator password: ...") and stored only
// as a salted hash.
//
// NAME is a file path (embedded engine) or server/port:path. The password may
// also come from the environment (ISC_PASSWORD), so it need not be typed on
// the command line.

#include "platform/fb/Database.h"
#include "platform/fb/FbError.h"
#include "platform/fb/SchemaScripts.h"
#include "platform/fb/SqlScript.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "app/UserProgramUnit.h"

#include <QDir>
#include <QFile>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

namespace {

bool isLocalPath(const QString &name)
{
    // "server:path" and "server/port:path" name a server; "/path" and "C:\path" do not.
    const int colon = name.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return true;
    if (colon == 1 && name.size() > 2 && (name[2] == QLatin1Char('\\') || name[2] == QLatin1Char('/')))
        return true;
    return name.startsWith(QLatin1Char('/')) && colon > name.indexOf(QLatin1Char('/'), 1);
}

QString joinNumbers(const QVector<int> &numbers)
{
    QStringList parts;
    for (int n : numbers)
        parts << QString::number(n);
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QLatin1Char(','));
}

const QString kAdministrator = QStringLiteral("Администратор");

// Loads the demonstration rows and adds the administrator; returns the password.
QString loadDemo(kw::fb::Database &db, const QString &folder)
{
    const QStringList words = {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("read_committed"),
                               QStringLiteral("rec_version")};
    const QDir dir(folder);
    for (const QString &file : dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(file));
        if (!f.open(QIODevice::ReadOnly))
            throw kw::fb::FbError::usage(QStringLiteral("Не удалось прочитать %1").arg(f.fileName()));
        kw::fb::Transaction tr(&db, words);
        kw::fb::ScriptRunner runner(&db, &tr);
        if (!runner.run(QString::fromUtf8(f.readAll())))
            throw kw::fb::FbError::usage(
                QStringLiteral("%1, строка %2: %3").arg(file).arg(runner.failure().line).arg(runner.failure().message));
        if (tr.active())
            tr.commit();
    }
    const QString password = GenerateUserPassword(12);
    kw::fb::Transaction tr(&db, words);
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
    QCommandLineOption userOpt(QStringLiteral("user"), QStringLiteral("Пользователь"), QStringLiteral("user"),
                               qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA")));
    QCommandLineOption passOpt(QStringLiteral("password"), QStringLiteral("Пароль (или ISC_PASSWORD)"),
                               QStringLiteral("password"), qEnvironmentVariable("ISC_PASSWORD"));
    QCommandLineOption schemaOpt(QStringLiteral("schema"), QStringLiteral("Папка скриптов"), QStringLiteral("dir"),
                                 qEnvironmentVariable("KW_SCHEMA_DIR", QStringLiteral(KW_SCHEMA_DIR)));
    QCommandLineOption demoOpt(QStringLiteral("demo"), QStringLiteral("Папка демонстрационных данных"),
                               QStringLiteral("dir"));
    p.addOptions({dbOpt, userOpt, passOpt, schemaOpt, demoOpt});
    p.process(app);

    const QStringList args = p.positionalArguments();
    if (args.size() != 1 || !p.isSet(dbOpt)) {
        err << p.helpText();
        return 2;
    }
    const QString command = args[0];
    const QString name = p.value(dbOpt);
    kw::fb::Database db;
    db.setDatabaseName(name);
    db.setUserName(p.value(userOpt));
    db.setPassword(p.value(passOpt));
    db.setRestoreWait(-1);
    try {
        if (command == QLatin1String("create") ||
            (command == QLatin1String("ensure") && isLocalPath(name) && !QFileInfo::exists(name))) {
            const QVector<int> applied = kw::fb::createSchemaDatabase(db, p.value(schemaOpt));
            out << "created " << name << ", scripts " << joinNumbers(applied) << Qt::endl;
            if (p.isSet(demoOpt)) {
                if (!db.connected())
                    db.open();
                const QString password = loadDemo(db, p.value(demoOpt));
                out << "administrator: " << kAdministrator << Qt::endl;
                out << "administrator password: " << password << Qt::endl;
            }
        } else if (command == QLatin1String("upgrade") || command == QLatin1String("ensure")) {
            db.open();
            const QVector<int> applied = kw::fb::upgradeSchema(db, p.value(schemaOpt));
            out << "upgraded " << name << ", scripts " << joinNumbers(applied) << Qt::endl;
        } else if (command == QLatin1String("version")) {
            db.open();
            out << kw::fb::schemaVersion(db) << Qt::endl;
        } else {
            err << p.helpText();
            return 2;
        }
        db.close();
    } catch (const kw::fb::FbError &e) {
        err << e.message() << Qt::endl;
        return 1;
    }
    return 0;
}
