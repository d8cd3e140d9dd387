// A workstation of the exchange for the two-workstation tests: the mail library with
// a role of its own (the pharmacy's retail role unless told otherwise).
//
//   exchange_workstation <connection> <settings folder> [W|R] dispatch
//       one full dispatch (packages made, the inbox worked through, send, fetch and
//       the answers that follow), waited for, then the end
//   exchange_workstation <connection> <settings folder> [W|R] request <subscriber>
//       posts a request to that subscriber for its data again from its confirmed point
//
// The connection ("host/port:path") is opened as the technical user named in the
// settings file <settings folder>/workstation.ini ([security] TechnicalUser and
// TechnicalPassword), which also holds the mail certificate (MailCAFile). The mail
// journal goes under <settings folder>/Mail/. Exit status 0 when the work reported
// nothing, 3 with the failures on standard error, 1 when it could not start.

#include "app/ExchangeTypes.h"
#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "core/SettingsFolderUnit.h"
#include "mail/CreatePacketsUnit.h"
#include "mail/MailThreadManagerUnit.h"
#include "mail/MultiParserUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "platform/fb/Database.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <exception>

namespace {

void failure(const QString &text)
{
    std::fprintf(stderr, "exchange_workstation: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 5 || (a[3] != QLatin1String("W") && a[3] != QLatin1String("R")) ||
        (a[4] == QLatin1String("request") ? a.size() != 6 : (a[4] != QLatin1String("dispatch") || a.size() != 5))) {
        std::fprintf(stderr, "usage: exchange_workstation <connection> <settings folder> W|R dispatch|request <id>\n");
        return 2;
    }
    const QString connection = a[1];
    QDir().mkpath(a[2]);
    SetProgramFileNameForSettings(QDir(a[2]).absoluteFilePath(QStringLiteral("workstation")));
    AppSubscriberType = a[3] == QLatin1String("W") ? stWHS : stRTL;
    InstallMailStore();
    InstallPackageGeneration();
    InstallMailThreadManager();
    InstallMultiParser();

    const auto configure = [connection](kw::fb::Database &db) {
        db.setDatabaseName(connection);
        db.setUserName(TechnicalUserName());
        db.setPassword(TechnicalPassword());
        db.setRestoreWait(-1);
    };
    int code = 0;
    try {
        TDM dm;
        configure(*dm.DB);
        dm.DB->open();
        EnsureTolmarMail();
        if (a[4] == QLatin1String("request")) {
            QStringList errors;
            const TPackageProcessingResult r =
                GeneratePackageForSubscriber(true, &errors, sttConfirmed, a[5].toLongLong(), 0);
            // A request carries no rows: empty is its normal result.
            if (r == pprError || r == pprNone) {
                failure(QStringLiteral("request: %1 %2").arg(int(r)).arg(errors.join(QLatin1Char(' '))));
                code = 3;
            }
        } else {
            TMailThreadManager *m = GetMailThreadManager();
            m->ConfigureDatabase = configure;
            m->ClearFailures();
            DoDispatchMail(true);
            m->WaitForThreads();
            for (const QString &f : m->Failures()) {
                failure(QStringLiteral("dispatchmail: ") + f);
                code = 3;
            }
        }
        FreeMailThreadManager();
    } catch (const std::exception &e) {
        failure(QString::fromUtf8(e.what()));
        code = 1;
    }
    return code;
}
