/*
 * Gives a test a data module that it connects itself, plus a second connection, other, for
 * preparing and checking rows from outside the module. SetUp replaces process-wide state (format
 * settings, settings path, hooks) and TearDown puts it back, so nothing leaks into the next test.
 * A test writes its rows through other first and calls connectDM afterwards, because opening the
 * module runs its after-connect steps on whatever is already committed.
 */
#pragma once

// A data module over a private copy of the template database, with the
// program settings file in the test's folder.

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "platform/fb/Query.h"
#include "platform/rtl/FormatSettings.h"
#include "support/PortableProgram.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <memory>

namespace apptest {

inline const QStringList &writeWords()
{
    // With nowait a lock conflict fails at once instead of hanging the test; rec_version reads the
    // last committed version of a row that another transaction is changing.
    static const QStringList w = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                  QStringLiteral("read_committed")};
    return w;
}

// Runs a statement on a connection in a transaction of its own, committed.
inline void exec(kw::fb::Database &db, const QString &sql, const QList<kw::Variant> &params = {})
{
    kw::test::execSql(db, writeWords(), sql, params);
}

// The first column of the first row (Null without a row).
inline kw::Variant value(kw::fb::Database &db, const QString &sql, const QList<kw::Variant> &params = {})
{
    return kw::test::firstValue(db, writeWords(), sql, params);
}

// The hooks are static and may capture a fixture or a test's locals, so they must be emptied
// before those go away. A hook added to TDMHooks needs a line here too.
inline void resetHooks()
{
    TDMHooks::SetDatabaseConnectParams = {};
    TDMHooks::CheckDatabaseSchema = {};
    TDMHooks::UserDBID = {};
    TDMHooks::ShowLastNotify = {};
    TDMHooks::CheckTimerProperties = {};
    TDMHooks::FreeAutomationServer = {};
    TDMHooks::SharedDirsChanged = {};
    TDMHooks::ErrorBox = {};
    TDMHooks::GenerateDataForSubscribers = {};
    TDMHooks::RoboDispatchMail = {};
    TDMHooks::SaveOutgoingMessage = {};
    TDMHooks::SyncTrade = {};
    TDMHooks::DoSyncPrice = {};
    TDMHooks::DoSyncInvoiceWHS = {};
    TDMHooks::DoSyncRefusalWHS = {};
    TDMHooks::DoSyncExtDefect = {};
    TDMHooks::DoSyncDefectRTL = {};
    TDMHooks::DoSyncPreq = {};
    TDMHooks::RunActiveScriptFile = {};
    TDMHooks::RunEngineScriptFile = {};
    TDM::Today = {};
}

class DMTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        savedFormats = kw::FormatSettings::global();
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("prog"))));
        FreeAppIniFile();
        resetHooks();
        // Set after resetHooks, which would clear it. Errors are collected here so that connectDM
        // can fail the test with their text.
        TDMHooks::ErrorBox = [this](const QString &m) { errors << m; };
        base = std::make_unique<kw::test::TestDatabase>(tmp);
        other = base->connect();
    }
    void TearDown() override
    {
        // The module goes first, while the hooks and settings it was running with are still in
        // place.
        dm.reset();
        other.reset();
        resetHooks();
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
        kw::FormatSettings::setGlobal(savedFormats);
    }
    // Creates the module and connects it (the after-connect steps run).
    TDM &connectDM()
    {
        dm = std::make_unique<TDM>();
        base->configure(*dm->DB);
        dm->DB->open();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        return *dm;
    }
    // Reads through other, so it sees only what the module has committed. It serves for any single
    // integer, not just for counts.
    qint64 count(const QString &sql, const QList<kw::Variant> &params = {})
    {
        return value(*other, sql, params).toInt64();
    }

    kw::FormatSettings savedFormats;
    // Declared before other and dm, so it is destroyed after both connections to it.
    std::unique_ptr<kw::test::TestDatabase> base;
    std::unique_ptr<kw::fb::Database> other;
    std::unique_ptr<TDM> dm;
    QStringList errors;
};

}  // namespace apptest
