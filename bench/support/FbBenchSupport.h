// Firebird pieces shared by the benchmarks that compare the project's code with
// isql-fb: a fresh database file with one table, script files, and running isql-fb
// on a script with its output read through a pipe (as a terminal would).
#pragma once

#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace kw::bench {

// Runs isql-fb (SYSDBA, UTF8) on a script against the database; keeps the output
// when asked, else only counts it.
inline void runIsql(const QString &db, const QString &script, QByteArray *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                                        QStringLiteral("-ch"), QStringLiteral("UTF8"), QStringLiteral("-i"), script, db});
    p.closeWriteChannel();
    qint64 bytes = 0;
    while (p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        const QByteArray chunk = p.readAllStandardOutput();
        bytes += chunk.size();
        if (output)
            output->append(chunk);
    }
    bytes += p.readAllStandardOutput().size();
    benchmark::DoNotOptimize(bytes);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "isql-fb failed on %s\n", qPrintable(script));
}

// A new embedded database file (WIN1251) at path, with the statements of ddl run in it.
inline void createBenchDatabase(const QString &path, const QStringList &ddl)
{
    QFile::remove(path);
    kw::fb::Database db;
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.createDatabase(8192, QStringLiteral("WIN1251"));
    kw::fb::Transaction t(&db, {QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")});
    kw::fb::Query q(&db, &t);
    q.setStartTransaction(true);
    for (const QString &s : ddl) {
        q.setSQL(s);
        q.execQuery();
    }
    t.commit();
    db.close();
}

// Writes a text file and returns its name.
inline QString writeBenchFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
    return path;
}

}  // namespace kw::bench
