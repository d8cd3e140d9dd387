/*
 * Runs Firebird backups and restores as service manager jobs. Both entry points only build a start
 * block of tagged bytes; one shared loop attaches, starts the job and queries it until an answer
 * brings no text, no wait notice and no request for input. A restore also feeds its file through
 * that loop: a request read from one answer is met in the next query. The loop leaves its findings
 * in the Input struct, from which the restore judges whether the copy was whole. Server,
 * credentials and line handler are read during a run, so they must be set before it.
 */
#include "platform/fb/Services.h"

#include "platform/fb/FbClient.h"
#include "platform/fb/SqlMonitor.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <memory>

namespace kw::fb {

using namespace detail;

namespace {

// Layout is tag, two length bytes with the low one first, then the data: 300 bytes of data give
// the length bytes 0x2C 0x01. The value must not exceed 65535 bytes, the most the two length bytes
// can express.
void appendString(QByteArray &spb, unsigned char tag, const QByteArray &value)
{
    spb.append(char(tag));
    spb.append(char(value.size() & 0xFF));
    spb.append(char((value.size() >> 8) & 0xFF));
    spb.append(value);
}

// Writes no length, just four value bytes with the lowest first: 8192 becomes 00 20 00 00.
void appendInt(QByteArray &spb, unsigned char tag, quint32 value)
{
    spb.append(char(tag));
    for (int i = 0; i < 4; ++i)
        spb.append(char((value >> (8 * i)) & 0xFF));
}

// Inverse of appendInt's value part. The caller must make sure four bytes are there. Each byte is
// widened to unsigned before the shift, so a high top byte cannot run into a sign bit.
quint32 readInt(const unsigned char *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// The last line of a restore that read its copy to the end.
const QLatin1String kRestoreClosing("finishing, closing, and going home");

// A query's send block holds at most this many bytes; the service's input is
// handed over in pieces that fit (tag, 2-byte length, data, the end mark and the
// one-second wait item before them).
constexpr int kMaxSendBlock = 65535;
constexpr int kWaitItemSize = 1 + 2 + 4;
// 65535 - 7 - 3 - 1 = 65524, which also fits the two-byte length in front of the data.
constexpr int kMaxInputPiece = kMaxSendBlock - kWaitItemSize - 3 - 1;

// Polls a service that reported an error until it no longer runs (at most half a minute).
void waitUntilEnded(Firebird::IService *svc)
{
    const unsigned char items[] = {isc_info_svc_running};
    unsigned char buf[64];
    for (int i = 0; i < 300; ++i) {
        try {
            // No send items and no wait item here: the query asks only for the running flag, and
            // the pause between rounds comes from the sleep below.
            Status st;
            svc->query(&st, 0, nullptr, sizeof items, items, sizeof buf, buf);
        } catch (const Firebird::FbException &) {
            // A service that can no longer be queried leaves nothing to wait for; the caller goes
            // on to rethrow its own error.
            return;
        }
        if (buf[0] != isc_info_svc_running || readInt(buf + 1) == 0)
            return;
        QThread::msleep(100);
    }
}

}  // namespace

// The backup file a restore hands to the service, and what became of it.
struct Services::Input
{
    QFile file;
    bool verbose = true;
    // Set only when the service asks for more after the last byte was read, so an error that comes
    // earlier leaves it false.
    bool ended = false;        // the end of the file was handed over
    bool closingSeen = false;  // the engine's closing line came
};

void Services::runService(const QByteArray &start, Input *input)
{
    Xpb attach(Firebird::IXpbBuilder::SPB_ATTACH);
    if (!user_.isEmpty())
        attach.string(isc_spb_user_name, user_);
    if (!password_.isEmpty())
        attach.string(isc_spb_password, password_);
    // Gives "service_mgr" for the embedded engine and "host:service_mgr" for a server.
    const QByteArray name =
        (server_.isEmpty() ? QStringLiteral("service_mgr") : server_ + QStringLiteral(":service_mgr")).toUtf8();
    traceSql(TraceKind::Service, QStringLiteral("Service ") + QString::fromUtf8(name));
    run([&] {
        Status st;
        std::unique_ptr<Firebird::IService, Releaser<Firebird::IService>> svc(
            provider()->attachServiceManager(&st, name.constData(), attach.length(), attach.buffer()));
        svc->start(&st, unsigned(start.size()), reinterpret_cast<const unsigned char *>(start.constData()));
        const unsigned char linesOnly[] = {isc_info_svc_line};
        const unsigned char linesAndInput[] = {isc_info_svc_line, isc_info_svc_stdin};
        std::vector<unsigned char> buf(16384);
        std::vector<unsigned char> send;
        QByteArray piece;
        // Carries a request for input from one answer over to the next query's send block.
        quint32 requested = 0;
        for (;;) {
            send.clear();
            if (input) {
                // Wait at most a second for output, so that a request for input is answered.
                send.push_back(isc_info_svc_timeout);
                send.push_back(4);
                send.push_back(0);
                for (unsigned char c : {1, 0, 0, 0})
                    send.push_back(c);
                if (requested > 0) {
                    // A larger request is met in part: for 100000 bytes at most 65524 go out, and
                    // the rest waits until the service asks again.
                    const qint64 want = std::min<qint64>(requested, kMaxInputPiece);
                    piece.resize(want);
                    const qint64 n = input->file.read(piece.data(), want);
                    if (n < 0)
                        throw FbError(QStringLiteral("Ошибка чтения файла резервной копии %1: %2")
                                          .arg(input->file.fileName(), input->file.errorString()));
                    if (n == 0)
                        input->ended = true;
                    // At the end of the file this item still goes out, with length 0; that is how
                    // the service learns that no more input follows.
                    send.push_back(isc_info_svc_line);
                    send.push_back((unsigned char)(n & 0xFF));
                    send.push_back((unsigned char)((n >> 8) & 0xFF));
                    send.insert(send.end(), piece.constData(), piece.constData() + n);
                    // Cleared once answered; otherwise the next round would send data nobody asked
                    // for, and the exit test below could not succeed.
                    requested = 0;
                }
                send.push_back(isc_info_end);
            }
            if (input) {
                try {
                    svc->query(&st, unsigned(send.size()), send.data(), sizeof linesAndInput, linesAndInput,
                               unsigned(buf.size()), buf.data());
                } catch (const Firebird::FbException &) {
                    // The engine may still hold what it created: wait until the service has ended.
                    waitUntilEnded(svc.get());
                    throw;
                }
            } else
                svc->query(&st, 0, nullptr, sizeof linesOnly, linesOnly, unsigned(buf.size()), buf.data());
            const unsigned char *p = buf.data();
            const unsigned char *end = p + buf.size();
            bool gotLine = false, waiting = false;
            while (p < end && *p != isc_info_end) {
                const unsigned char item = *p++;
                if (item == isc_info_svc_line && p + 2 <= end) {
                    const int len = p[0] | (p[1] << 8);
                    p += 2;
                    // An empty line does not count as output, so an answer holding nothing else
                    // ends the loop.
                    if (len > 0 && p + len <= end) {
                        gotLine = true;
                        const QString line = QString::fromUtf8(reinterpret_cast<const char *>(p), len);
                        if (input && line.contains(kRestoreClosing))
                            input->closingSeen = true;
                        if (onLine_ && (!input || input->verbose))
                            onLine_(line);
                    }
                    p += len;
                } else if (item == isc_info_svc_stdin && p + 4 <= end) {
                    requested = readInt(p);
                    p += 4;
                } else if (item == isc_info_svc_timeout || item == isc_info_data_not_ready
                           || item == isc_info_truncated) {
                    // These items mean the job has more to come: nothing arrived in time, or the
                    // answer did not fit the buffer. Without the flag, a quiet second would be
                    // taken for the end of the job.
                    waiting = true;
                } else {
                    // The length of an unknown item is not known, so the rest of the answer cannot
                    // be read.
                    break;
                }
            }
            if (!gotLine && !waiting && requested == 0)
                break;
        }
        svc->detach(&st);
        // A successful detach has already released the interface, so the pointer gives it up here
        // to avoid a second release. If detach throws, this line is skipped and the pointer still
        // releases it.
        svc.release();
    });
}

// The service writes the file itself, so backupFile is a path on the service's machine, unlike in
// restore.
void Services::backup(const QString &database, const QString &backupFile, bool verbose)
{
    QByteArray spb;
    spb.append(char(isc_action_svc_backup));
    appendString(spb, isc_spb_dbname, database.toUtf8());
    appendString(spb, isc_spb_bkp_file, backupFile.toUtf8());
    if (verbose)
        spb.append(char(isc_spb_verbose));
    runService(spb);
}

QString Services::incompleteBackupText(const QString &backupFile)
{
    return QStringLiteral("Резервная копия %1 неполная: она обрывается раньше конца данных, восстановление не "
                          "завершено.")
        .arg(backupFile);
}

void Services::restore(const QString &backupFile, const QString &database, bool replace, bool verbose,
                       int pageSize)
{
    Input input;
    input.verbose = verbose;
    input.file.setFileName(backupFile);
    // Opened before the service is contacted, so an unreadable copy fails before any database is
    // created or replaced.
    if (!input.file.open(QIODevice::ReadOnly))
        throw FbError(QStringLiteral("Не удаётся открыть файл резервной копии %1: %2")
                          .arg(backupFile, input.file.errorString()));
    QByteArray spb;
    spb.append(char(isc_action_svc_restore));
    // This name makes the service request the copy through its queries instead of opening a file
    // of its own.
    appendString(spb, isc_spb_bkp_file, QByteArrayLiteral("stdin"));
    appendString(spb, isc_spb_dbname, database.toUtf8());
    appendInt(spb, isc_spb_options, replace ? isc_spb_res_replace : isc_spb_res_create);
    if (pageSize > 0)
        appendInt(spb, isc_spb_res_page_size, quint32(pageSize));
    // Always verbose: the closing line tells that the whole copy was read.
    spb.append(char(isc_spb_verbose));
    try {
        runService(spb, &input);
    } catch (const FbError &e) {
        // The service wanted more than the file holds.
        if (input.ended)
            throw e.withPrefix(incompleteBackupText(backupFile) + QStringLiteral("\n"));
        // The input had not run out, so the failure has another cause and is passed on unchanged.
        throw;
    }
    // A run can also end without an error yet lack the closing line; it is reported as an
    // incomplete copy too.
    if (!input.closingSeen)
        throw FbError(incompleteBackupText(backupFile));
}

}  // namespace kw::fb
