// kwdbtool: creates a Kavit-WHS database from the numbered schema scripts and
// upgrades an existing one to the newest script.
//
//   kwdbtool create  --database NAME [--user U] [--password P] [--schema DIR]
//   kwdbtool upgrade --database NAME ...
//   kwdbtool ensure  --database NAME ...   (create when the file is missing, else upgrade)
//   kwdbtool version --database NAME ...
//
// NAME is a file path (embedded engine) or server/port:path. The password may
// also come from the environment (ISC_PASSWORD), so it need not be typed on
// the command line.

#include "platform/fb/Database.h"
#include "platform/fb/FbError.h"
#include "platform/fb/SchemaScripts.h"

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
    p.addOptions({dbOpt, userOpt, passOpt, schemaOpt});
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
