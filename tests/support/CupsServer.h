#pragma once

// A real print server for tests: Debian's cupsd with its own cupsd.conf and
// cups-files.conf in a folder of its own (configuration, spool, cache, state,
// logs), listening on a free loopback port, run as the test user (under root as
// nobody through setpriv). Its queues are PDF printers (A4, A5, Letter, both
// sides, four bins; jobs pass unfiltered) printing through a small backend in the
// rig's own ServerBin that stores every job (its data, copies and options) in the
// rig's jobs folder, so a test reads what reached the printer. start() points the test
// process (and the programs it starts) at the server through CUPS_SERVER; the
// destructor stops the server and restores the variable.

#include "support/LoopbackServer.h"
#include "support/TempDir.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace kw::test {

class CupsServer
{
public:
    // One stored job.
    struct Job
    {
        int id = 0;
        QString printer;
        QString user;
        QString title;
        int copies = 0;
        QString options;      // the job's options as CUPS hands them to the backend
        QString contentType;  // for Qt's jobs "application/pdf"
        QByteArray data;
        QString dataFile;     // where the data lies in the rig
    };

    CupsServer();
    ~CupsServer();
    CupsServer(const CupsServer &) = delete;
    CupsServer &operator=(const CupsServer &) = delete;

    // Writes the configuration and starts cupsd; false with errorString() on failure.
    bool start();
    void stop();
    QString errorString() const { return error_; }
    quint16 port() const { return port_; }
    QString root() const { return dir_.path(); }
    // "127.0.0.1:<port>", what CUPS_SERVER is set to.
    QString serverName() const;

    // Adds a queue printing into the jobs folder (lpadmin); false with errorString().
    bool addQueue(const QString &name);
    bool setDefault(const QString &name);
    // The queue stops accepting jobs (cupsreject), as a printer an operator closed.
    bool rejectJobs(const QString &name);
    // The queues the server lists (lpstat).
    QStringList queues() const;

    // The jobs stored so far, by job number.
    QList<Job> jobs() const;
    // Waits until at least `count` jobs are stored (the server runs them after it
    // took them); false after the time limit.
    bool waitForJobs(int count, int timeoutMs = 30000) const;

    QByteArray errorLog() const;

private:
    bool listenOnce();
    bool runClient(const QString &program, const QStringList &arguments, QString *output = nullptr);

    ServerRigDir dir_;
    std::unique_ptr<LoopbackServer> server_;
    quint16 port_ = 0;
    QString error_;
    QByteArray savedServer_;
    bool hadServer_ = false;
    bool envSet_ = false;
};

}  // namespace kw::test
