// A workstation that only writes mail, for the tests that stop it hard (SIGKILL)
// in the middle of its work and look at what the database kept.
//
//   mail_store_writer <database> receive <first> <last>
//       stores received messages "<n@peer.example>" for n = first..last
//       (prints "received n id" after each commit; id 0: already stored)
//   mail_store_writer <database> send <count>
//       stores <count> outgoing messages and marks each one sent
//       (prints "stored id" and "sent id" after each commit)
//   mail_store_writer <database> resend
//       marks every message still waiting in the outbox sent (prints "sent id")
//   mail_store_writer <database> packages <count>
//       <count> times: changes price row 41, builds the update package for
//       subscriber 1002 and posts it (prints "posted CurrentSID" after each post)
//   mail_store_writer <database> apply <package file>
//       applies the received package (prints "row" for every row it is about to
//       write, then "result <ResultCode> <ResultErrorCode> <Processed>")
//   mail_store_writer <database> parse
//       works the inbox through with the multi-parser; prints "sql <statement's first
//       line>" for every statement it runs, "tr <step>" for every transaction step,
//       then "parsed <packages posted>"
//
// The settings file lives beside the database. Exit status 0 when done, 1 on error.

#include "app/tmDBUnit.h"
#include "core/SettingsFolderUnit.h"
#include "mail/MultiParserUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailPackage.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/SqlMonitor.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <exception>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

TkwMailAddress address(const QString &name, const QString &box)
{
    TkwMailAddress a;
    a.Name = name;
    a.Address = box;
    return a;
}

TTolmarMessage message(int n)
{
    TTolmarMessage m;
    m.MessageType = QStringLiteral("WR");
    m.From = {address(QStringLiteral("Склад"), QStringLiteral("whs@example.ru"))};
    m.Recipients = {address(QString(), QStringLiteral("apteka5@example.ru"))};
    m.Subject = QStringLiteral("Письмо %1").arg(n);
    m.Body = {QStringLiteral("Строка письма %1").arg(n), QString(200, QLatin1Char('x'))};
    return m;
}

int run(const QStringList &args)
{
    if (args.size() < 3)
        throw kw::Exception(QStringLiteral("usage: mail_store_writer <database> receive|send|resend ..."));
    const QString database = args[1];
    SetProgramFileNameForSettings(QFileInfo(database).absolutePath() + QStringLiteral("/writer"));
    TDM dm;
    dm.DB->setDatabaseName(database);
    dm.DB->setUserName(QStringLiteral("SYSDBA"));
    dm.DB->open();
    TdmTolmarMail *store = EnsureTolmarMail();

    const QString mode = args[2];
    if (mode == QLatin1String("receive") && args.size() == 5) {
        for (int n = args[3].toInt(); n <= args[4].toInt(); ++n) {
            TTolmarMessage m = message(n);
            m.From = {address(QStringLiteral("Аптека"), QStringLiteral("apteka5@example.ru"))};
            m.Recipients = {address(QString(), QStringLiteral("whs@example.ru"))};
            m.MsgId = QStringLiteral("<%1@peer.example>").arg(n);
            m.RecievedTime = TDateTime::now();
            say(QStringLiteral("received %1 %2").arg(n).arg(store->PutMailToDB(m)));
        }
    } else if (mode == QLatin1String("send") && args.size() == 4) {
        for (int n = 0; n < args[3].toInt(); ++n) {
            TTolmarMessage m = message(n);
            const qint64 id = store->PutOutgoingMailToDB(m);
            say(QStringLiteral("stored %1").arg(id));
            store->MarkMessageAsSent(int(id), m.MsgId);
            say(QStringLiteral("sent %1").arg(id));
        }
    } else if (mode == QLatin1String("resend")) {
        QList<int> waiting;
        kw::fb::runInTransaction(*dm.trRead, [&] {
            kw::fb::Query q(dm.DB, dm.trRead);
            q.setSQL(QStringLiteral("select id from mail_messages where folder_type = 3 order by id"));
            for (q.execQuery(); !q.eof(); q.next())
                waiting.append(int(q.asInt64(0)));
            q.close();
        });
        for (const int id : waiting) {
            TTolmarMessage m;
            if (!store->GetMessageById(id, m))
                continue;
            store->MarkMessageAsSent(id, m.MsgId);
            say(QStringLiteral("sent %1").arg(id));
        }
    } else if (mode == QLatin1String("packages") && args.size() == 4) {
        for (int n = 0; n < args[3].toInt(); ++n) {
            kw::fb::runInTransaction(*dm.trWrite, [&] {
                kw::fb::Query q(dm.DB, dm.trWrite);
                q.setSQL(QStringLiteral("update prices set price = price + 1 where id = 41"));
                q.execQuery();
            });
            TTolmarMailPackage p;
            p.SetPackageType(QStringLiteral("WR"));
            p.SetRecipient(1002);
            p.GenerateFullPackage();
            if (p.ResultCode() != pprSuccess)
                throw kw::Exception(p.ResultString());
            p.SavePackageToMail();
            say(QStringLiteral("posted %1").arg(p.CurrentSID()));
        }
    } else if (mode == QLatin1String("apply") && args.size() == 4) {
        AppSubscriberType = stWHS;
        TTolmarMailPackage p;
        p.LoadFromFile(args[3]);
        p.OnGetAdvancedTextPackage = [](const QString &) { say(QStringLiteral("row")); };
        p.ParsePackage();
        if (!p.ResultString().isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(p.ResultString()));
        say(QStringLiteral("result %1 %2 %3").arg(int(p.ResultCode())).arg(int(p.ResultErrorCode())).arg(p.Processed()));
    } else if (mode == QLatin1String("parse")) {
        AppSubscriberType = stWHS;
        kw::fb::addSqlMonitor([](kw::fb::TraceKind kind, const QString &text) {
            if (kind == kw::fb::TraceKind::Execute)
                say(QStringLiteral("sql ") + text.simplified().left(80));
            else if (kind == kw::fb::TraceKind::Transaction)
                say(QStringLiteral("tr ") + text.simplified().left(80));
        });
        say(QStringLiteral("parsed %1").arg(GetMultiParser()->Execute()));
    } else {
        throw kw::Exception(QStringLiteral("unknown command"));
    }
    delete dmTolmarMail;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        return run(app.arguments());
    } catch (const kw::Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}
