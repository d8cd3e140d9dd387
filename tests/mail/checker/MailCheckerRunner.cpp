// Runs the mail checker against a POP3 server and a database named on the command
// line, and stops after storing the N-th message: it prints "stored <n>" and waits
// to be killed, as a power cut between the commit and the end of the POP3 session.
//
//   mail_checker_runner <database> <port> <user> <password> <ca-file> <journal> <n>

#include "mail/CheckGetMailThreadUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "mail/TolmarMessage.h"
#include "platform/fb/Database.h"

#include <QCoreApplication>

#include <cstdio>
#include <thread>

namespace {

class StoppingChecker : public TCheckGetMailThread
{
public:
    using TCheckGetMailThread::TCheckGetMailThread;
    int StopAfter = 1;

protected:
    void SaveMessage(TTolmarMessage &Message, const QByteArray &Raw) override
    {
        TCheckGetMailThread::SaveMessage(Message, Raw);
        std::printf("stored %d\n", ++stored_);
        std::fflush(stdout);
        if (stored_ >= StopAfter)
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
    }

private:
    int stored_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() != 8) {
        std::fprintf(stderr, "usage: mail_checker_runner db port user password ca journal n\n");
        return 2;
    }
    SetMailJournalFileName(a[6]);
    StoppingChecker checker(0, 0);
    checker.FreeOnTerminate = false;
    checker.Host = QStringLiteral("127.0.0.1");
    checker.Port = a[2].toInt();
    checker.UserName = a[3];
    checker.Password = a[4];
    checker.CAFile = a[5];
    checker.StopAfter = a[7].toInt();
    const QString path = a[1];
    checker.ConfigureDatabase = [path](kw::fb::Database &db) {
        db.setDatabaseName(path);
        db.setUserName(QStringLiteral("SYSDBA"));
    };
    checker.Execute();
    std::printf("ended %s\n", checker.MailError().toUtf8().constData());
    return 0;
}
