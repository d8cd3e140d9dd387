// Query packages ("PQ") and update scripts ("DS") sent by the exchange server.
//
// A query package carries selects in "queries.cds"; each runs in the mail store's
// package snapshot (a read-only transaction, so a query cannot write) and its rows go
// back in the "PQA" answer under the name the row asks for. A query that fails becomes
// a row of "CDS_Errors" instead of failing the package.
//
// An update package carries "SCRIPT.sql" (Windows-1251). It runs on the data module's
// connection and write transaction; the runner stops at the first failing statement
// without undoing the ones before it, and what ran is committed: the server is told
// which statement failed ("DSF") and the database version, and sends the mending
// script itself. Both checks of who may send these packages are made before.

#include "mail/TolmarMailPackage.h"

#include "app/tmDBUnit.h"
#include "grids/kwFibScripter.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Database.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

#include <QScopeGuard>

namespace {

constexpr int kErrorSqlSize = 512;
constexpr int kErrorTableSize = 40;
constexpr int kErrorLogSize = 512;

TDM &scriptsDM()
{
    if (!DM || !DM->DB || !DM->DB->connected())
        throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
    return *DM;
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

QString nowText()
{
    return kw::dateTimeToStr(TDateTime::now());
}

} // namespace

void TTolmarMailPackage::ParseQueriesPackage()
{
    SetProcessed(false);
    SetResult(pprError, recNone, QString());
    TZipStream *entry = FindTable(QStringLiteral("queries.cds"));
    if (!entry)
        return;

    TDM &dm = scriptsDM();
    TdmTolmarMail *store = EnsureTolmarMail();
    kw::fb::Transaction &snapshot = *store->PackageSnapshotTransaction;

    auto *answer = new TTolmarMailPackage(this);
    answer->SetPackageType(QStringLiteral("PQA"));
    answer->SetRecipient(FSender);

    TClientDataSet errors;
    errors.FieldDefs.Add(QStringLiteral("sql_text"), ftString, kErrorSqlSize);
    errors.FieldDefs.Add(QStringLiteral("result_tablename"), ftString, kErrorTableSize);
    errors.FieldDefs.Add(QStringLiteral("error_log"), ftString, kErrorLogSize);
    errors.CreateDataSet();
    const auto addError = [&errors](const QString &sql, const QString &table, const QString &log) {
        errors.Append();
        errors.FieldByName(QStringLiteral("sql_text")).setAsString(sql.left(kErrorSqlSize));
        errors.FieldByName(QStringLiteral("result_tablename")).setAsString(table.left(kErrorTableSize));
        errors.FieldByName(QStringLiteral("error_log")).setAsString(log.left(kErrorLogSize));
        errors.Post();
    };
    const QString readingError =
        QStringLiteral("Ошибка при чтении запроса и/или имени таблицы. \r\nСообщение исключения: ");
    const QString runError = QStringLiteral("Ошибка при выполнении запроса. \r\nСообщение исключения: ");

    // The snapshot ends whatever happens below, so the next package sees fresh data.
    const auto endSnapshot = qScopeGuard([&snapshot] {
        if (snapshot.active()) {
            try {
                snapshot.commit();
            } catch (...) {
                try {
                    snapshot.rollback();
                } catch (...) {
                }
            }
        }
    });
    dm.trRead->startIfInactive();
    snapshot.startIfInactive();

    TClientDataSet queries;
    bool loaded = false;
    try {
        entry->seek(0);
        queries.LoadFromStream(*entry, entry->FileName);
        entry->seek(0);
        loaded = true;
    } catch (const std::exception &e) {
        addError(QStringLiteral("?"), QStringLiteral("?"), readingError + errorText(e));
    }

    if (loaded) {
        for (queries.First(); !queries.Eof(); queries.Next()) {
            QString sql;
            QString table;
            try {
                sql = queries.FieldByName(QStringLiteral("sql_text")).AsString();
                table = queries.FieldByName(QStringLiteral("result_tablename")).AsString();
            } catch (const std::exception &e) {
                addError(QStringLiteral("?"), QStringLiteral("?"), readingError + errorText(e));
                continue;
            }
            if (sql.isEmpty() || table.isEmpty())
                continue;
            try {
                TClientDataSet result;
                store->Save2CDS(&result, sql);
                answer->ReadCDS(&result, table);
            } catch (const std::exception &e) {
                addError(sql, table, runError + errorText(e));
            }
        }
    }

    SetProcessed(true);
    SetResult(pprSuccess, recNone, QString());
    if (errors.RecordCount() > 0)
        answer->ReadCDS(&errors, QStringLiteral("CDS_Errors"));
}

void TTolmarMailPackage::ParseScriptPackage()
{
    SetProcessed(false);
    SetResult(pprError, recNone, QString());
    TZipStream *entry = FindTable(QStringLiteral("SCRIPT.sql"));
    if (!entry)
        return;
    QString text = kw::fromWin1251(entry->data());
    if (text.isEmpty())
        return;

    DBUpdateLog.clear();
    TPackageProcessingResult code = pprError;
    if (!text.contains(QLatin1String("INTERACTIVE ON"))) {
        TDM &dm = scriptsDM();
        if (text.contains(QLatin1String("$RECONNECT$"))) {
            dm.DB->close();
            dm.DB->open();
        }
        TkwFibScripter scripter;
        scripter.setName(QStringLiteral("Scripter"));
        scripter.setDatabase(dm.DB);
        scripter.setTransaction(dm.trWrite);
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        scripter.Script = text.split(QLatin1Char('\n'));
        scripter.setScriptVersion(scripter.GetScriptVersion());

        DBUpdateLog = QStringLiteral("%1 - %2").arg(nowText(), QStringLiteral("Обновление прошло успешно!"));
        code = pprSuccess;
        try {
            scripter.ExecuteScript();
            if (!scripter.ErrorStr.isEmpty()) {
                code = pprError;
                DBUpdateLog =
                    QStringLiteral("%1 - При выполнении данной команды скрипта %2 произошла следующая ошибка %3")
                        .arg(nowText(), scripter.ErrorSQLTExt, scripter.ErrorStr);
            }
            if (dm.trWrite->active())
                dm.trWrite->commit();
        } catch (const std::exception &e) {
            code = pprError;
            // The log must not keep the success line of a run that did not happen.
            DBUpdateLog = QStringLiteral("%1 - При выполнении скрипта произошла следующая ошибка %2")
                              .arg(nowText(), errorText(e));
            if (dm.trWrite->active()) {
                try {
                    dm.trWrite->rollback();
                } catch (...) {
                }
            }
        }
    }

    TTolmarMailPackage *answer =
        NewSyncAnswer(code == pprSuccess ? QStringLiteral("DSA") : QStringLiteral("DSF"));
    answer->GenerateFullPackage();

    const int version = EnsureTolmarMail()->GetDataBaseVersion();
    answer->SetPackageText(DBUpdateLog + QStringLiteral("\r\n")
                           + (version >= 0 ? QStringLiteral("DBVersion=") + QString::number(version)
                                           : QStringLiteral("ERROR=Ошибка при получении версии")));
    SetProcessed(true);
    SetResult(code, recNone, DBUpdateLog);
}
