// Memory of the mail checker while it takes one large exchange message (100 MB by default,
// KW_BENCH_MAIL_MB for another size) from a real dovecot on loopback into a fresh copy of the
// schema database: the growth of the process's peak resident memory during the fetch, against
// the size of the message (target: at most twice its size). Also the time of the fetch, beside
// the time python3's poplib takes to read the same message from the same server.
#include "core/SettingsFolderUnit.h"
#include "mail/CheckGetMailThreadUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "mail/TolmarMessage.h"
#include "platform/fb/Database.h"
#include "support/BenchSupport.h"
#include "support/FbTestDatabase.h"
#include "support/Pop3Server.h"
#include "support/PrivateHome.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The peak resident memory of this process, in bytes (VmHWM).
qint64 peakResident()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Starts the peak over at the current resident memory.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// An exchange message of about `bytes` bytes: a text part and a packed attachment.
QByteArray bigMessage(qint64 bytes)
{
    QByteArray data(qsizetype(bytes * 3 / 4), Qt::Uninitialized);
    QRandomGenerator gen(86);
    gen.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    TTolmarMessage m;
    m.MessageType = QStringLiteral("W");
    TkwMailAddress from, to;
    from.Address = QStringLiteral("rtl@example.org");
    to.Address = QStringLiteral("whs@example.org");
    m.From = {from};
    m.Recipients = {to};
    m.Subject = QStringLiteral("Большой пакет");
    m.MessageParts.append(kw::inet::TMimePart::Attachment(QStringLiteral("packagedata"), data));
    return m.SaveToBytes();
}

} // namespace

int main(int argc, char **argv)
{
    kw::test::PrivateHome home;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 megabytes = qEnvironmentVariableIsSet("KW_BENCH_MAIL_MB") ? qEnvironmentVariableIntValue("KW_BENCH_MAIL_MB")
                                                                           : kw::bench::sized(100, 2);

    kw::test::TempDir tmp;
    // The program's settings file goes into the temporary folder, not beside the binary.
    SetProgramFileNameForSettings(tmp.file(QStringLiteral("prog")));
    kw::test::Pop3Server server;
    server.addUser(QStringLiteral("whs"));
    if (!server.start()) {
        std::fprintf(stderr, "dovecot did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    qint64 size = 0;
    {
        const QByteArray message = bigMessage(megabytes * 1024 * 1024);
        size = message.size();
        server.deliver(QStringLiteral("whs"), message);
    }
    kw::test::TestDatabase db(tmp);
    SetMailJournalFileName(tmp.file(QStringLiteral("Mail/account_whs.log")));

    auto *t = new TCheckGetMailThread(0, 0);
    t->Host = QStringLiteral("127.0.0.1");
    t->Port = server.port();
    t->UserName = QStringLiteral("whs");
    t->Password = QStringLiteral("secret");
    t->CAFile = server.caFile();
    t->MaxMessageSize = 0;
    const QString path = db.path();
    t->ConfigureDatabase = [path](kw::fb::Database &d) {
        d.setDatabaseName(path);
        d.setUserName(QStringLiteral("SYSDBA"));
    };
    // Open the database first, so the engine's own start is not counted as the message's.
    {
        auto conn = db.connect();
    }
    resetPeak();
    const qint64 before = peakResident();
    const double seconds = kw::bench::secondsOf([&] { t->Execute(); });
    const qint64 after = peakResident();
    // The kernel counts the peak in kB: a fetch that reuses memory the process already
    // holds can grow it by less than that, which is no failure to measure it.
    const double growthMb = before > 0 && after > 0 ? double(after - before) / (1024 * 1024) : kw::bench::notRun;
    const qint64 growth = after - before;
    const int stored = t->DownloadedMessagesCount();
    const QString error = t->MailError();
    t->FreeOnTerminate = false;
    delete t;
    MailThreadSafeLogger()->CloseLog();
    if (stored != 1) {
        std::fprintf(stderr, "the message was not stored: %s\n", qPrintable(error));
        return 1;
    }

    // python3's poplib reading the same message from the same server (it stays there:
    // the checker deleted it, so it is delivered again).
    double pythonSeconds = 0;
    {
        server.deliver(QStringLiteral("whs"), bigMessage(megabytes * 1024 * 1024));
        const auto times = kw::bench::pythonRoundTimes(
            QStringLiteral("import poplib\n"
                           "def work():\n"
                           "    p = poplib.POP3('127.0.0.1', %1)\n"
                           "    p.user('whs'); p.pass_('secret')\n"
                           "    resp, lines, octets = p.retr(1)\n"
                           "    assert octets > 0\n"
                           "    p.quit()\n")
                .arg(server.port()),
            1, QStringLiteral("/usr/bin/python3"));
        if (times && !times->empty())
            pythonSeconds = times->front();
    }

    const double mb = double(size) / (1024 * 1024);
    std::printf("message %.1f MB: fetched and stored in %.2f s; peak memory grew by %.1f MB (%.2f x the message)\n", mb,
                seconds, double(growth) / (1024 * 1024), double(growth) / double(size));
    kw::bench::reportFlow({"peak memory while a message is fetched and stored (MB; the message's size)", growthMb,
                           mb, 2, 0, "MB", 1.0 / 1024});
    kw::bench::reportFlow({"fetch and store of one large message (python3 poplib only reading it)", seconds,
                           pythonSeconds});
    return 0;
}
