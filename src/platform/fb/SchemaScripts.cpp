#include "platform/fb/SchemaScripts.h"

#include "platform/fb/Database.h"
#include "platform/fb/FbClient.h"
#include "platform/fb/SqlScript.h"
#include "platform/fb/Transaction.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <memory>

namespace kw::fb {

using namespace detail;

QVector<SchemaScript> schemaScripts(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists())
        throw FbError::usage(QStringLiteral("Папка скриптов базы данных не найдена: %1").arg(folder));
    static const QRegularExpression numbered(QStringLiteral("^(\\d+)_.*\\.sql$"),
                                             QRegularExpression::CaseInsensitiveOption);
    QVector<SchemaScript> out;
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        const auto m = numbered.match(name);
        if (!m.hasMatch())
            continue;
        const int number = m.captured(1).toInt();
        for (const SchemaScript &s : std::as_const(out))
            if (s.number == number)
                throw FbError::usage(QStringLiteral("Два скрипта базы данных с номером %1: %2 и %3")
                                         .arg(number)
                                         .arg(QFileInfo(s.path).fileName(), name));
        out.append({number, dir.filePath(name)});
    }
    std::sort(out.begin(), out.end(),
              [](const SchemaScript &a, const SchemaScript &b) { return a.number < b.number; });
    return out;
}

namespace {

// Runs a statement that gives one integer (or none).
bool readInt(Database &db, Transaction &tr, const char *sqlText, qint64 &value)
{
    Firebird::IAttachment *att = db.attachment();
    tr.startIfInactive();
    Firebird::ITransaction *tra = tr.handle();
    return detail::run([&] {
        Status st;
        std::unique_ptr<Firebird::IStatement, Releaser<Firebird::IStatement>> stmt(
            att->prepare(&st, tra, 0, sqlText, 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA));
        Firebird::IMetadataBuilder *b = master()->getMetadataBuilder(&st, 1);
        b->setType(&st, 0, SQL_INT64 + 1);
        b->setLength(&st, 0, sizeof(qint64));
        b->setScale(&st, 0, 0);
        std::unique_ptr<Firebird::IMessageMetadata, Releaser<Firebird::IMessageMetadata>> meta(
            b->getMetadata(&st));
        b->release();
        std::vector<unsigned char> buf(meta->getMessageLength(&st));
        std::unique_ptr<Firebird::IResultSet, Releaser<Firebird::IResultSet>> rs(
            stmt->openCursor(&st, tra, nullptr, nullptr, meta.get(), 0));
        const bool got = rs->fetchNext(&st, buf.data()) == Firebird::IStatus::RESULT_OK;
        if (got) {
            const short null = *reinterpret_cast<short *>(buf.data() + meta->getNullOffset(&st, 0));
            value = null ? 0 : *reinterpret_cast<qint64 *>(buf.data() + meta->getOffset(&st, 0));
        }
        rs->close(&st);
        rs.release();
        return got;
    });
}

}  // namespace

int schemaVersion(Database &db)
{
    Transaction tr(&db, {QStringLiteral("read"), QStringLiteral("read_committed"),
                         QStringLiteral("rec_version"), QStringLiteral("nowait")});
    qint64 exists = 0;
    readInt(db, tr,
            "select count(*) from rdb$relations where rdb$relation_name = 'DB_VARS'", exists);
    qint64 version = 0;
    if (exists)
        readInt(db, tr, "select max(db_version) from db_vars", version);
    tr.commit();
    return int(version);
}

QVector<int> upgradeSchema(Database &db, const QString &folder)
{
    const QVector<SchemaScript> scripts = schemaScripts(folder);
    const int current = schemaVersion(db);
    QVector<int> applied;
    for (const SchemaScript &s : scripts) {
        if (s.number <= current)
            continue;
        QFile f(s.path);
        if (!f.open(QIODevice::ReadOnly))
            throw FbError::usage(QStringLiteral("Не удалось прочитать скрипт %1").arg(s.path));
        const QString text = QString::fromUtf8(f.readAll());
        Transaction tr(&db, {QStringLiteral("write"), QStringLiteral("concurrency"),
                             QStringLiteral("wait")});
        ScriptRunner runner(&db, &tr);
        runner.setAutoDdl(true);
        if (!runner.run(text)) {
            const ScriptFailure &e = runner.failure();
            if (tr.active())
                tr.rollback();
            throw FbError(QStringLiteral("Скрипт %1, оператор %2 (строка %3): %4")
                              .arg(QFileInfo(s.path).fileName())
                              .arg(e.number)
                              .arg(e.line)
                              .arg(e.message),
                          e.sqlCode, e.gdsCode);
        }
        if (tr.active())
            tr.commit();
        applied.append(s.number);
    }
    return applied;
}

QVector<int> createSchemaDatabase(Database &db, const QString &folder)
{
    schemaScripts(folder);  // a missing folder fails before anything is created
    db.createDatabase(8192, QStringLiteral("WIN1251"));
    return upgradeSchema(db, folder);
}

}  // namespace kw::fb
