/*
 * Packs and unpacks archives by running an external 7-Zip console program. The public functions
 * check the request in the caller's thread, then start a worker thread that builds the arguments,
 * runs the program and reads its output. While the worker runs, the caller sits in an event loop,
 * and a relay object carries progress, status and the stop question between the two threads. A
 * cancel sets a flag on the relay, which the worker polls in order to kill the program. A worker
 * records its failure in Failed and ErrorMessage and removes outputs it noted as new; the failure
 * is raised again as EArchiveError in the caller's thread.
 */
#include "core/kw7ZipUnit.h"

#include "core/kwFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>

using namespace kw::detail;

namespace {

const QString kAborted = QStringLiteral("Операция прервана пользователем");

// Milliseconds since the first call, plus one, so the very first call gives 1.
quint32 defaultTick()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    // Never 0, which means "not asked yet".
    return quint32(timer.elapsed()) + 1;
}

// Returned by reference so that SetTickSource can replace the function; one source serves all
// relays.
std::function<quint32()> &tickSource()
{
    static std::function<quint32()> source = defaultTick;
    return source;
}

// Archive and folder names may come with backslashes, which on Unix are ordinary characters of a
// file name, so this runs before QFileInfo takes a path apart.
QString normalisedPath(const QString &p)
{
    QString s = p;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return s;
}

// Takes what follows the last dot: "a.tar.gz" gives "gz" and "name.7z.001" gives "001".
QString lowerSuffix(const QString &name)
{
    return QFileInfo(name).suffix().toLower();
}

// Volumes and the archive itself that exist now.
QStringList existingOutputs(const QString &archive)
{
    QStringList out;
    if (QFileInfo::exists(archive))
        out << archive;
    const QFileInfo info(archive);
    const QDir dir(info.absolutePath());
    // The file name is escaped so that its dots match only dots. For "a.7z" the pattern accepts
    // "a.7z.001" but neither "a.7z.01" nor "a.7z.001.bak", and not "a.7z" itself, which was added
    // above.
    const QRegularExpression volume(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(info.fileName()) + QStringLiteral("\\.\\d{3,}")));
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
        if (volume.match(name).hasMatch())
            out << dir.filePath(name);
    return out;
}

// exitCode stays -1 unless the program ended normally, so a killed or crashed run never looks like
// success.
struct ToolResult
{
    int exitCode = -1;
    bool cancelled = false;
    QByteArray out;
    QByteArray err;
};

// Runs the tool in the calling (worker) thread. The password, when sendPassword
// is set, goes to the program's standard input. Percentages printed by the tool
// go to the relay; a cancel of the relay kills the program.
ToolResult runTool(const QStringList &args, const QString &workDir, const QString &password,
                   TSevenZipWaitFormHelper *relay, bool withProgress)
{
    ToolResult r;
    QProcess p;
    p.setProgram(SevenZipExecutable());
    p.setArguments(args);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Output is decoded as UTF-8 and searched for English messages, so the program must not pick
    // up the user's locale.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start();
    if (!p.waitForStarted(30000))
        throw EArchiveError(QStringLiteral("Не удаётся запустить %1: %2").arg(p.program(), p.errorString()));
    // Sent through standard input so that the password does not show in the process's argument
    // list.
    if (!password.isEmpty())
        p.write(password.toUtf8() + '\n');
    // With the input closed, a program that asks for a password it was not given meets the end of
    // input instead of waiting forever.
    p.closeWriteChannel();

    static const QRegularExpression percentRe(QStringLiteral("(\\d+)%"));
    int lastPercent = -1;
    QByteArray pending;
    // Keeps all output in r.out for the listing and for error texts, and looks for percentages
    // only when progress is wanted.
    auto handle = [&](const QByteArray &chunk) {
        r.out += chunk;
        if (!withProgress || !relay)
            return;
        pending += chunk;
        // Progress lines are rewritten with backspaces; take the last percentage seen.
        int percent = -1;
        auto it = percentRe.globalMatch(QString::fromLatin1(pending));
        while (it.hasNext())
            percent = it.next().captured(1).toInt();
        // A short tail is kept because a number can be split between two reads: "4" followed by
        // "2%" is still found as 42.
        if (pending.size() > 64)
            pending = pending.right(16);
        // The tail may yield the same number again, so only a changed percentage is passed on;
        // numbers above 100 are dropped.
        if (percent >= 0 && percent != lastPercent && percent <= 100) {
            lastPercent = percent;
            relay->Progress(percent, 100);
        }
    };
    for (;;) {
        // Waits at most 50 ms per round, which is also how soon a cancel is noticed. The state is
        // tested as well because waitForFinished returns false for a process that has already
        // ended.
        const bool done = p.waitForFinished(50) || p.state() == QProcess::NotRunning;
        handle(p.readAllStandardOutput());
        r.err += p.readAllStandardError();
        if (done)
            break;
        if (relay && relay->Cancel.load()) {
            // The wait after the kill lets the process go before the caller starts to delete its
            // output files. exitCode stays -1 here, so callers must look at cancelled first.
            p.kill();
            p.waitForFinished(10000);
            r.cancelled = true;
            return r;
        }
    }
    handle(p.readAllStandardOutput());
    r.err += p.readAllStandardError();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // A cancel that arrives while the program is finishing still counts, even if the exit code is
    // 0.
    if (relay && relay->Cancel.load())
        r.cancelled = true;
    return r;
}

// Turns the program's messages into one for the user. The first match wins, so the specific texts
// must stay ahead of the general fallback. Both streams are searched, while the fallback quotes
// the error stream alone.
QString toolFailure(const ToolResult &r, const QString &archive)
{
    const QString err = QString::fromUtf8(r.err + '\n' + r.out);
    if (err.contains(QLatin1String("Wrong password"), Qt::CaseInsensitive)
        || err.contains(QLatin1String("Cannot open encrypted archive"), Qt::CaseInsensitive))
        return QStringLiteral("Неверный пароль или архив повреждён: %1").arg(archive);
    // Taken as the sign that a password was asked for and the closed input gave none.
    if (err.contains(QLatin1String("Break signaled"), Qt::CaseInsensitive))
        return QStringLiteral("Неверный пароль: архив %1 защищён паролем").arg(archive);
    if (err.contains(QLatin1String("as archive"), Qt::CaseInsensitive))
        return QStringLiteral("Файл не является архивом или повреждён: %1").arg(archive);
    if (err.contains(QLatin1String("Unexpected end of archive"), Qt::CaseInsensitive)
        || err.contains(QLatin1String("Missing volume"), Qt::CaseInsensitive))
        return QStringLiteral("Архив повреждён или не хватает томов: %1").arg(archive);
    QStringList lines;
    for (const QString &line : QString::fromUtf8(r.err).split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty())
            lines << t;
    }
    return QStringLiteral("Ошибка 7-Zip (код %1): %2").arg(r.exitCode).arg(lines.join(QLatin1Char(' ')));
}

struct ListedItem
{
    QString path;
    qint64 size = 0;
    bool folder = false;
    bool link = false;
};

// Reads "Key = Value" lines into entries. An entry starts at a "Path" line and ends at an empty
// line, at the next "Path" or at the end of the text. Keys not handled here are skipped.
QList<ListedItem> parseListing(const QByteArray &text)
{
    QList<ListedItem> items;
    ListedItem cur;
    bool have = false;
    // Values seen without a "Path" line before them are thrown away, and the entry is reset so
    // that no size or flag leaks into the next one.
    auto flush = [&] {
        if (have)
            items << cur;
        cur = ListedItem();
        have = false;
    };
    for (const QByteArray &rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).remove(QLatin1Char('\r'));
        if (line.isEmpty()) {
            flush();
            continue;
        }
        // Splits at the first separator only, so "Path = a = b" gives the name "a = b".
        const qsizetype eq = line.indexOf(QLatin1String(" = "));
        if (eq < 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 3);
        if (key == QLatin1String("Path")) {
            flush();
            cur.path = value;
            have = true;
        } else if (key == QLatin1String("Size")) {
            cur.size = value.toLongLong();
        } else if (key == QLatin1String("Folder")) {
            cur.folder = value == QLatin1String("+");
        } else if (key == QLatin1String("Attributes")) {
            // "A -rw-r--r--", "D drwxr-xr-x", "A lrwxrwxrwx"
            const qsizetype space = value.indexOf(QLatin1Char(' '));
            // For "D drwxr-xr-x" this is "drwxr-xr-x". Its first letter tells a folder ("d") or a
            // symbolic link ("l"); without a space there is no such part and only the leading "D"
            // counts.
            const QString unixPart = space >= 0 ? value.mid(space + 1) : QString();
            if (value.startsWith(QLatin1Char('D')) || unixPart.startsWith(QLatin1Char('d')))
                cur.folder = true;
            if (unixPart.startsWith(QLatin1Char('l')))
                cur.link = true;
        } else if (key == QLatin1String("Symbolic Link") || key == QLatin1String("Hard Link")) {
            // Hard links are marked too, so extraction refuses them like symbolic ones. An empty
            // value means an ordinary entry.
            if (!value.isEmpty())
                cur.link = true;
        }
    }
    // The last entry need not be followed by an empty line.
    flush();
    return items;
}

// The message of the exception being handled, for a worker thread's error report.
QString currentErrorMessage()
{
    // Rethrows the current exception to sort it by type, so this may be called only from inside a
    // catch block; with no exception in flight the bare throw ends the program.
    try {
        throw;
    } catch (const EArchiveError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("неизвестная ошибка");
    }
}

// Runs a worker thread while the caller's event loop keeps running.
void runAndWait(QThread &thread)
{
    // The loop must run while waiting: the worker makes blocking calls into this thread for status
    // texts and the stop question, and a plain wait() here would deadlock with them.
    QEventLoop loop;
    // Queued, so that a thread finishing between the isFinished check and exec() still ends the
    // loop: the quit stays posted until the loop runs. A direct quit before exec() would be lost.
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread.start();
    if (!thread.isFinished())
        loop.exec();
    thread.wait();
    // Deliver the last posted progress before the caller goes on.
    QCoreApplication::sendPostedEvents();
}

// Makes a relative stored name from an absolute path: "/home/u/a.txt" gives "home/u/a.txt" and
// "C:/a/b" gives "C/a/b".
QString stripRoot(const QString &absPath)
{
    QString s = absPath;
    s.remove(QLatin1Char(':'));
    while (s.startsWith(QLatin1Char('/')))
        s.remove(0, 1);
    return s;
}

} // namespace

// ---------------------------------------------------------------------------

QString &SevenZipProgram()
{
    // Empty means that the program is searched for under its usual names.
    static QString program;
    return program;
}

// An absolute configured path must be an executable file, and a bare name is looked up in PATH. If
// a configured program is not found the result is empty, with no fall back to the usual names. It
// is worked out anew on each call, so a changed setting applies to the next run.
QString SevenZipExecutable()
{
    const QString configured = SevenZipProgram();
    if (!configured.isEmpty()) {
        const QFileInfo info(configured);
        if (info.isAbsolute())
            return info.isFile() && info.isExecutable() ? configured : QString();
        return QStandardPaths::findExecutable(configured);
    }
    for (const char *name : {"7zz", "7z", "7za"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

namespace kw::detail {

// Gives the value for the program's -t switch, or an empty string for a format that cannot be
// packed. Only the last suffix counts, so "a.tar.gz" is packed as plain gzip.
QString sevenZipPackFormat(const QString &archiveName)
{
    const QString ext = lowerSuffix(archiveName);
    if (ext == QLatin1String("7z"))
        return QStringLiteral("7z");
    if (ext == QLatin1String("zip"))
        return QStringLiteral("zip");
    if (ext == QLatin1String("tar"))
        return QStringLiteral("tar");
    if (ext == QLatin1String("gz") || ext == QLatin1String("gzip"))
        return QStringLiteral("gzip");
    if (ext == QLatin1String("bz2") || ext == QLatin1String("bzip2"))
        return QStringLiteral("bzip2");
    if (ext == QLatin1String("xz"))
        return QStringLiteral("xz");
    if (ext == QLatin1String("wim"))
        return QStringLiteral("wim");
    return QString();
}

// Goes by the name alone and accepts more formats than can be packed.
bool sevenZipCanExtract(const QString &archiveName)
{
    static const QSet<QString> formats = {
        QStringLiteral("7z"),  QStringLiteral("zip"), QStringLiteral("tar"),  QStringLiteral("gz"),
        QStringLiteral("gzip"), QStringLiteral("tgz"), QStringLiteral("bz2"),  QStringLiteral("bzip2"),
        QStringLiteral("tbz"), QStringLiteral("xz"),  QStringLiteral("txz"),  QStringLiteral("lzma"),
        QStringLiteral("z"),   QStringLiteral("rar"), QStringLiteral("cab"),  QStringLiteral("arj"),
        QStringLiteral("lzh"), QStringLiteral("iso"), QStringLiteral("cpio"), QStringLiteral("rpm"),
        QStringLiteral("deb"), QStringLiteral("wim"), QStringLiteral("zst"),  QStringLiteral("jar")};
    const QString ext = lowerSuffix(archiveName);
    if (formats.contains(ext))
        return true;
    // The first volume of a set: "name.7z.001".
    static const QRegularExpression volume(QStringLiteral("^\\d{3,}$"));
    // For "name.7z.001" the suffix "001" is a volume number and the rest, "name.7z", has the known
    // suffix "7z". "name.001" fails because nothing before the number tells the format.
    return volume.match(ext).hasMatch() && formats.contains(lowerSuffix(QFileInfo(archiveName).completeBaseName()));
}

} // namespace kw::detail

// ---------------------------------------------------------------------------

TSevenZipWaitFormHelper::TSevenZipWaitFormHelper(const TArchiveWaitHook *wait, QObject *parent)
    : QObject(parent), m_wait(wait)
{
    // These connections are automatic: a signal emitted in the worker is queued to the thread this
    // object lives in, so the hooks and event handlers run there and not in the worker.
    connect(this, &TSevenZipWaitFormHelper::positionPosted, this, &TSevenZipWaitFormHelper::onPosition);
    connect(this, &TSevenZipWaitFormHelper::externalProgressPosted, this, [this](qint64 v, qint64 m) {
        if (FExternalProgress)
            FExternalProgress(this, v, m);
    });
    connect(this, &TSevenZipWaitFormHelper::externalRatioPosted, this, [this](qint64 i, qint64 o) {
        if (FExternalRatio)
            FExternalRatio(this, i, o);
    });
}

// An empty function restores the default clock. The source is shared by all relays, not kept per
// object.
void TSevenZipWaitFormHelper::SetTickSource(std::function<quint32()> source)
{
    tickSource() = source ? std::move(source) : std::function<quint32()>(defaultTick);
}

void TSevenZipWaitFormHelper::Progress(qint64 Value, qint64 MaxValue)
{
    // Clamped to 0..100, and 0 when the maximum is unknown: 50 of 200 gives 25.
    const int percent = MaxValue > 0 ? int(std::clamp<qint64>(Value * 100 / MaxValue, 0, 100)) : 0;
    if (m_wait) {
        Q_EMIT positionPosted(percent, 100);
        bool ask = false;
        {
            QMutexLocker lock(&CS);
            const quint32 now = tickSource()();
            // The stop question is put on the first call and then at most about once a second, as
            // it halts the worker until answered. The unsigned difference survives a wrap of the
            // counter: from 0xFFFFFFF0 to 0x10 it is 32.
            if (CurrTC == 0 || quint32(now - CurrTC) > 1000) {
                ask = true;
                CurrTC = now;
            }
        }
        // Asked after the lock is released, since the hook runs foreign code, possibly in another
        // thread, and must not do so while CS is held.
        if (ask) {
            bool stop = false;
            // A blocking queued call to one's own thread would deadlock, so there the question is
            // asked directly.
            if (QThread::currentThread() == thread())
                stop = askStop();
            else
                QMetaObject::invokeMethod(this, [this] { return askStop(); }, Qt::BlockingQueuedConnection, &stop);
            if (stop) {
                QMutexLocker lock(&CS);
                Cancel.store(true);
            }
        }
    }
    // The event gets the raw values rather than the percentage, and works without a wait hook.
    if (FExternalProgress)
        Q_EMIT externalProgressPosted(Value, MaxValue);
}

void TSevenZipWaitFormHelper::Ratio(qint64 InSize, qint64 OutSize)
{
    if (FExternalRatio)
        Q_EMIT externalRatioPosted(InSize, OutSize);
}

// Returns once the text has been shown, so the worker's next step does not start under an old
// status.
void TSevenZipWaitFormHelper::Status(const QString &text)
{
    if (!m_wait || !m_wait->status)
        return;
    if (QThread::currentThread() == thread())
        showStatus(text);
    else
        QMetaObject::invokeMethod(this, [this, text] { showStatus(text); }, Qt::BlockingQueuedConnection);
}

void TSevenZipWaitFormHelper::showStatus(const QString &text)
{
    m_wait->status(text);
}

void TSevenZipWaitFormHelper::onPosition(int position, int maximum)
{
    // A progress hook that returns false cancels just like the stop question. This runs in the
    // relay's own thread, so the worker sees the flag on its next poll.
    if (m_wait && m_wait->progress && !m_wait->progress(position, maximum, QString()))
        Cancel.store(true);
}

bool TSevenZipWaitFormHelper::askStop()
{
    return m_wait && m_wait->stopRequested && m_wait->stopRequested();
}

// ---------------------------------------------------------------------------

TSevenZipUpdThread::TSevenZipUpdThread(QObject *parent) : QThread(parent) {}

// Gathers the files, lays them out as links under their stored names, runs the program there and
// notes which outputs are new. Exceptions are caught and turned into Failed and ErrorMessage,
// because they must not leave a thread's run().
void TSevenZipUpdThread::run()
{
    // Declared outside the try block because the clean-up after it needs the list.
    QStringList created;
    try {
        // An unknown format ends the run without an error; SevenZipAddL raises it before starting
        // the thread.
        const QString format = sevenZipPackFormat(ArchiveName);
        if (format.isEmpty())
            return;
        const QString base = BaseDirectory.isEmpty() ? QString()
                                                     : QDir::cleanPath(QFileInfo(normalisedPath(BaseDirectory)).absoluteFilePath());
        const QString archive = QFileInfo(normalisedPath(ArchiveName)).absoluteFilePath();
        // Snapshot taken before packing, so that a failure removes just the files that were not
        // there before.
        const QStringList before = existingOutputs(archive);

        if (WaitForm)
            WaitForm->Status(QStringLiteral("Размещение файлов в архиве"));

        // Files and their stored names, in list order.
        QList<QPair<QString, QString>> files; // stored, path
        QSet<QString> storedSeen;
        qint64 inSize = 0;
        // Adds one file under its stored name. With base "/data", "/data/a/b.txt" is stored as
        // "a/b.txt", while "/etc/x.conf" lies outside and becomes "etc/x.conf". The slash added to
        // the base keeps "/database/x" from counting as inside.
        auto take = [&](const QString &path) {
            const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
            QString stored;
            if (!base.isEmpty() && abs.startsWith(base + QLatin1Char('/')))
                stored = abs.mid(base.size() + 1);
            else
                stored = stripRoot(abs);
            // The list file holds one name per line, so a line break in a name would split it in
            // two.
            if (stored.contains(QLatin1Char('\n')) || stored.contains(QLatin1Char('\r')))
                throw EArchiveError(QStringLiteral("Недопустимое имя файла для упаковки: \"%1\"").arg(abs));
            // The first file to claim a stored name wins; later ones with the same name are
            // skipped.
            if (stored.isEmpty() || storedSeen.contains(stored))
                return;
            storedSeen.insert(stored);
            files.append({stored, abs});
            inSize += QFileInfo(abs).size();
        };
        if (SourceFilesList) {
            for (const QString &raw : *SourceFilesList) {
                QString name = normalisedPath(raw.trimmed());
                if (name.isEmpty())
                    continue;
                if (!QDir::isAbsolutePath(name) && !base.isEmpty())
                    name = base + QLatin1Char('/') + name;
                const QFileInfo info(name);
                // An existing file is taken as it stands, even if its name contains mask
                // characters. Anything else is treated as a folder plus a mask, so a name that
                // matches nothing adds nothing.
                if (info.isFile()) {
                    take(name);
                    continue;
                }
                const QString mask = info.fileName();
                QDirIterator it(info.absolutePath(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                                QDirIterator::Subdirectories);
                QStringList found;
                while (it.hasNext()) {
                    const QString path = it.next();
                    if (MatchesMaskList(it.fileName(), mask))
                        found << path;
                }
                // The iterator gives no fixed order, so sorting keeps the order of packing
                // repeatable.
                std::sort(found.begin(), found.end());
                for (const QString &f : found)
                    take(f);
            }
        }

        // The tool stores what it finds below its working folder, so the stored names
        // are laid out as links in a private folder.
        QTemporaryDir stage;
        if (!stage.isValid())
            throw EArchiveError(QStringLiteral("Не удаётся создать временную папку"));
        QTemporaryFile listFile;
        if (!listFile.open())
            throw EArchiveError(QStringLiteral("Не удаётся создать временный файл"));
        for (const auto &f : files) {
            const QString link = stage.path() + QLatin1Char('/') + f.first;
            QDir().mkpath(QFileInfo(link).path());
            if (!QFile::link(f.second, link))
                throw EArchiveError(QStringLiteral("Не удаётся подготовить файл %1 к упаковке").arg(f.second));
            listFile.write(f.first.toUtf8() + '\n');
        }
        // The file stays open while the program reads it, so the buffer has to reach the disk
        // first.
        listFile.flush();
        if (files.isEmpty())
            throw EArchiveError(QStringLiteral("Нет файлов для упаковки"));

        // Progress goes to standard output, where runTool looks for percentages, and errors go to
        // standard error, which toolFailure reads. Normal messages are off, questions are answered
        // with yes, and -spd makes names containing "*" or "?" count literally.
        QStringList args{QStringLiteral("a"), QStringLiteral("-t") + format, QStringLiteral("-bsp1"),
                         QStringLiteral("-bso0"), QStringLiteral("-bse2"), QStringLiteral("-y"),
                         QStringLiteral("-spd"), QStringLiteral("-scsUTF-8")};
        if (VolumeSize > 0)
            args << QStringLiteral("-v%1b").arg(VolumeSize);
        if (!Password.isEmpty())
            args << QStringLiteral("-p"); // the password itself goes through standard input
        const bool sevenZ = format == QLatin1String("7z");
        // Zero leaves the number of threads to the program.
        if (NumberOfThreads > 0 && (sevenZ || format == QLatin1String("zip") || format == QLatin1String("xz")
                                    || format == QLatin1String("bzip2")))
            args << QStringLiteral("-mmt=%1").arg(NumberOfThreads);
        if (DictionarySize > 0 && (sevenZ || format == QLatin1String("xz")))
            args << QStringLiteral("-md=%1b").arg(DictionarySize);
        // A positive size is the solid block in bytes, -1 makes a separate solid block for each
        // file extension, and any other value leaves the program's default.
        if (sevenZ) {
            if (SolidBlockSize > 0)
                args << QStringLiteral("-ms=%1b").arg(SolidBlockSize);
            else if (SolidBlockSize == -1)
                args << QStringLiteral("-ms=e");
        }
        // The archive path is absolute, so it can never read as a switch.
        args << archive << QStringLiteral("@") + listFile.fileName();

        if (WaitForm)
            WaitForm->Status(QStringLiteral("Упаковка файлов"));
        const ToolResult r = runTool(args, stage.path(), Password, WaitForm, true);
        // Done before the result is checked, so that a cancelled or failed run also has its
        // partial archive and volumes removed.
        for (const QString &out : existingOutputs(archive))
            if (!before.contains(out))
                created << out;
        // Tested before the exit code, since a killed program has -1 there and would be reported
        // as a tool error.
        if (r.cancelled)
            throw EArchiveError(kAborted);
        // Any code but 0 is a failure, including 1, which the program uses for warnings.
        if (r.exitCode != 0)
            throw EArchiveError(toolFailure(r, ArchiveName));
        if (WaitForm) {
            WaitForm->Progress(100, 100);
            qint64 outSize = 0;
            for (const QString &out : existingOutputs(archive))
                outSize += QFileInfo(out).size();
            WaitForm->Ratio(inSize, outSize);
        }
    } catch (...) {
        Failed = true;
        ErrorMessage = currentErrorMessage();
    }
    if (Failed)
        for (const QString &out : created)
            QFile::remove(out);
}

TSevenZipExtractThread::TSevenZipExtractThread(QObject *parent) : QThread(parent) {}

// Lists the archive, checks every entry, then unpacks the selected ones. The paths that do not
// exist yet are noted beforehand, so that a failure can take them away again.
void TSevenZipExtractThread::run()
{
    ResultFiles.clear();
    QStringList createdFiles, createdDirs;
    QString root;
    try {
        if (WaitForm)
            WaitForm->Status(QStringLiteral("Извлечение файлов из архива"));
        if (!sevenZipCanExtract(ArchiveName))
            return;
        const QString archive = QFileInfo(normalisedPath(ArchiveName)).absoluteFilePath();

        // List first: nothing is written from an archive that fails the checks.
        const ToolResult listing = runTool({QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"),
                                            QStringLiteral("-sccUTF-8"), archive},
                                           QString(), Password, WaitForm, false);
        if (listing.cancelled)
            throw EArchiveError(kAborted);
        if (listing.exitCode != 0)
            throw EArchiveError(toolFailure(listing, ArchiveName));
        const QList<ListedItem> items = parseListing(listing.out);
        const TArchiveLimits &limits = ArchiveLimits();
        // Counts all entries, also those the masks would leave out.
        if (items.size() > limits.MaxEntries)
            throw EArchiveError(QStringLiteral("Архив %1 отклонён: число файлов в нём (%2) превышает допустимое (%3)")
                                    .arg(ArchiveName).arg(items.size()).arg(limits.MaxEntries));
        QStringList selected;
        qint64 total = 0;
        for (const ListedItem &item : items) {
            // The name and link checks come before the masks, so one bad entry rejects the whole
            // archive even if it would not be extracted.
            if (!archiveNameIsSafe(item.path))
                throw EArchiveError(QStringLiteral("Архив %1 отклонён: недопустимое имя файла \"%2\"")
                                        .arg(ArchiveName, item.path));
            if (item.link)
                throw EArchiveError(QStringLiteral("Архив %1 отклонён: элемент \"%2\" является символической ссылкой")
                                        .arg(ArchiveName, item.path));
            // An empty mask selects everything, and the exclusion mask wins over the file mask.
            if (!FileMask.isEmpty() && !MatchesMaskList(item.path, FileMask))
                continue;
            if (!ExclusionMask.isEmpty() && MatchesMaskList(item.path, ExclusionMask))
                continue;
            selected << item.path;
            total += item.size;
        }
        // Compares the sizes listed for the selected entries, before anything is written.
        if (total > limits.MaxUnpackedSize)
            throw EArchiveError(QStringLiteral("Архив %1 отклонён: распакованные данные превышают допустимый объём (%2 байт)")
                                    .arg(ArchiveName, formatByteCount(limits.MaxUnpackedSize)));

        const QString dir = QFileInfo(normalisedPath(Directory)).absoluteFilePath();
        // Walks up to the first folder that exists and puts parents in front: for "/a/b/c" with
        // only "/a" present the list is "/a/b", "/a/b/c".
        for (QString p = QDir::cleanPath(dir); !QFileInfo::exists(p) && p != QLatin1String("/");
             p = QFileInfo(p).path())
            createdDirs.prepend(p);
        if (!QDir().mkpath(dir))
            throw EArchiveError(QStringLiteral("Не удаётся создать папку %1").arg(Directory));
        // Set only once the folder exists; an empty root tells the clean-up that there is nothing
        // below it to look through.
        root = QDir::cleanPath(dir);
        for (const QString &name : selected) {
            const QString target = root + QLatin1Char('/') + name;
            // Targets already on disk are left out, so the clean-up does not delete them.
            if (!QFileInfo::exists(target))
                createdFiles << target;
        }
        // Stored names, folders included, joined with ";". Set before unpacking and cleared again
        // if that fails.
        ResultFiles = selected.join(QLatin1Char(';'));
        if (selected.isEmpty())
            return;

        QStringList args{QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bsp1"), QStringLiteral("-bso0"),
                         QStringLiteral("-bse2"), QStringLiteral("-spd"), QStringLiteral("-scsUTF-8"),
                         QStringLiteral("-o") + root};
        QTemporaryFile listFile;
        // The list file is needed only when the masks left something out; without one the program
        // unpacks the whole archive.
        const bool all = selected.size() == items.size();
        if (!all) {
            if (!listFile.open())
                throw EArchiveError(QStringLiteral("Не удаётся создать временный файл"));
            for (const QString &name : selected)
                listFile.write(name.toUtf8() + '\n');
            listFile.flush();
        }
        args << archive;
        if (!all)
            args << QStringLiteral("@") + listFile.fileName();
        const ToolResult r = runTool(args, QString(), Password, WaitForm, true);
        if (r.cancelled)
            throw EArchiveError(kAborted);
        if (r.exitCode != 0)
            throw EArchiveError(toolFailure(r, ArchiveName));
        if (WaitForm) {
            WaitForm->Progress(100, 100);
            WaitForm->Ratio(QFileInfo(archive).size(), total);
        }
    } catch (...) {
        Failed = true;
        ErrorMessage = currentErrorMessage();
    }
    if (Failed) {
        ResultFiles.clear();
        // Remove what this run wrote: the new files, then folders left empty.
        for (const QString &f : createdFiles) {
            // A link to a folder is removed as a link, not followed into the folder's content.
            const QFileInfo info(f);
            if (info.isDir() && !info.isSymLink())
                QDir(f).removeRecursively();
            else
                QFile::remove(f);
        }
        if (!root.isEmpty()) {
            QStringList dirs;
            QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                dirs << it.next();
            // Longest paths first puts a child ahead of its parent, "/r/a/b" before "/r/a", so a
            // parent emptied by the removal of its children can go too.
            std::sort(dirs.begin(), dirs.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
            for (const QString &d : dirs)
                QDir().rmdir(d); // only empty ones go
        }
        // The list runs from parent to child, so it is walked backwards to remove the deepest
        // folder first.
        for (auto it = createdDirs.crbegin(); it != createdDirs.crend(); ++it)
            QDir().rmdir(*it);
    }
}

// ---------------------------------------------------------------------------

namespace {

// Called before any other work, so that a missing program is reported at once and not from inside
// the worker.
void requireTool(const QString &message)
{
    if (SevenZipExecutable().isEmpty())
        throw EArchiveError(message);
}

// Runs a packing or extracting thread with a relay to the wait window and the caller's
// events; a failure of the thread is raised as EArchiveError(failure + its message).
template <class Thread>
void runArchiveThread(Thread &thread, const TArchiveWaitHook *Wait, const TSevenZipEvents &Events,
                      const QString &failure)
{
    // Created in the caller's thread, which is what makes the hooks run there. It lives on this
    // stack frame, so the thread's pointer to it is cleared once the thread has ended.
    TSevenZipWaitFormHelper relay(Wait);
    relay.FExternalProgress = Events.OnArchiveProgress;
    relay.FExternalRatio = Events.OnArchiveRatio;
    thread.WaitForm = &relay;
    runAndWait(thread);
    thread.WaitForm = nullptr;
    // Exceptions cannot cross threads, so the stored message is raised anew here.
    if (thread.Failed)
        throw EArchiveError(failure + thread.ErrorMessage);
}

} // namespace

void SevenZipAdd(const QString &ArchiveName, const QString &SourceFileNames, const QString &BaseDirectory,
                 qint64 VolumeSize, const QString &Password, qint64 SolidBlockSize, quint32 NumberOfThread,
                 quint32 DictionarySize, const TArchiveWaitHook *Wait, const TSevenZipEvents &Events)
{
    SevenZipAddL(ArchiveName, splitArchiveList(SourceFileNames), BaseDirectory, VolumeSize, Password,
                 SolidBlockSize, NumberOfThread, DictionarySize, Wait, Events);
}

void SevenZipAddL(const QString &ArchiveName, const QStringList &List, const QString &BaseDirectory,
                  qint64 VolumeSize, const QString &Password, qint64 SolidBlockSize, quint32 NumberOfThread,
                  quint32 DictionarySize, const TArchiveWaitHook *Wait, const TSevenZipEvents &Events)
{
    requireTool(QStringLiteral("Библиотека 7z.dll не найдена либо не может быть загружена"));
    // Must be checked here, as the thread would return without an error for such a name.
    if (sevenZipPackFormat(ArchiveName).isEmpty())
        throw EArchiveError(QStringLiteral("Неизвестный формат архива: %1").arg(ArchiveName));
    TSevenZipUpdThread thread;
    // Only a pointer is handed over; List stays valid because runArchiveThread does not return
    // before the thread has ended.
    thread.SourceFilesList = &List;
    thread.ArchiveName = ArchiveName;
    thread.BaseDirectory = BaseDirectory;
    thread.VolumeSize = VolumeSize;
    thread.Password = Password;
    thread.SolidBlockSize = SolidBlockSize;
    thread.DictionarySize = DictionarySize;
    thread.NumberOfThreads = NumberOfThread;
    runArchiveThread(thread, Wait, Events, QStringLiteral("Ошибка в потоке упаковки: "));
}

void SevenZipAddDir(const QString &ArchiveName, const QString &SourceDirectories, const QString &BaseDirectory,
                    const QString &FileMask, const QString &ExclusionMask, qint64 VolumeSize,
                    const QString &Password, qint64 SolidBlockSize, quint32 NumberOfThread,
                    quint32 DictionarySize, const TArchiveWaitHook *Wait, const TSevenZipEvents &Events)
{
    // Checked ahead of the file search, which may take long; SevenZipAddL checks again for its
    // direct callers.
    requireTool(QStringLiteral("Библиотека 7z не найдена либо не может быть загружена"));
    // No worker runs yet, so the hook can be called directly.
    if (Wait && Wait->status)
        Wait->status(QStringLiteral("Сбор файлов для упаковки"));
    QStringList files;
    GetFileList1(SourceDirectories, &files, FileMask, ExclusionMask, true, true);
    SevenZipAddL(ArchiveName, files, BaseDirectory, VolumeSize, Password, SolidBlockSize, NumberOfThread,
                 DictionarySize, Wait, Events);
}

// Returns the stored names of the extracted entries joined with ";", or an empty string when the
// masks select nothing. Failures are raised as EArchiveError.
QString SevenZipExtract(const QString &ArchiveName, const QString &Directory, const QString &FileMask,
                        const QString &ExclusionMask, const QString &Password, const TArchiveWaitHook *Wait,
                        const TSevenZipEvents &Events)
{
    requireTool(QStringLiteral("Библиотека 7z.dll не найдена либо не может быть загружена"));
    if (!QFileInfo::exists(normalisedPath(ArchiveName)))
        throw EArchiveError(QStringLiteral("Архив ") + ArchiveName + QStringLiteral(" не найден"));
    // The thread would quietly return no files for an unknown format, so it is refused here.
    if (!sevenZipCanExtract(ArchiveName))
        throw EArchiveError(QStringLiteral("Неизвестный формат архива: %1").arg(ArchiveName));
    TSevenZipExtractThread thread;
    thread.ArchiveName = ArchiveName;
    thread.Directory = Directory;
    thread.FileMask = FileMask;
    thread.ExclusionMask = ExclusionMask;
    thread.Password = Password;
    runArchiveThread(thread, Wait, Events, QStringLiteral("Ошибка в потоке распаковки: "));
    return thread.ResultFiles;
}
