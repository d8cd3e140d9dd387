#include "integration/TradeExchangeUnit.h"
#include "integration/PacketDialogsUnit.h"
#include "integration/SyncTradeUnit.h"

#include "app/FrameCommandsUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/LogFileUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwFiles.h"
#include "core/kwMessageUnit.h"
#include "core/kwShellUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwWholeFileUnit.h"
#include "integration/TradeScriptHooks.h"
#include "mail/MultiParserUnit.h"
#include "platform/os/StopPoints.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::function<TTradeScriptError(const QString &, const TTradeScriptVariables &)> TTradeScriptHooks::RunActiveScript;
std::function<bool(const QString &)> TTradeScriptHooks::EngineScriptExists;
std::function<void(const QString &, const TTradeScriptVariables &, const std::function<void()> &)>
    TTradeScriptHooks::RunEngineScript;

namespace {

using M = TMyIniFile;

const TTradeExchangeKind kKinds[TradeExchangeKindCount] = {
    {"DoSyncPrice", "clSyncPrice", stWHS, false, true, false, &M::IntegrationPricesCommand,
     &M::IntegrationpricesPath, &M::IntegrationPricesFileName, &M::IntegrationPricesCheckExists,
     "pricestemplist.ini", "Не задан каталог обмена прайс-листов", "Ошибка при передаче прайс-листа: \r\n"},
    {"DoSyncInvoiceWHS", "clSyncInvoiceWHS", stWHS, false, true, false, &M::IntegrationInvoiceWHSCommand,
     &M::IntegrationInvoiceWHSPath, &M::IntegrationInvoiceWHSFileName, &M::IntegrationInvoiceWHSCheckExists,
     "invoicewhstemplist.ini", "Не задан каталог обмена накладных", "Ошибка при работе с накладной: \r\n"},
    {"DoSyncRefusalWHS", "clSyncRefusalWHS", stWHS, false, true, false, &M::IntegrationRefusalWHSCommand,
     &M::IntegrationRefusalWHSPath, &M::IntegrationRefusalWHSFileName, &M::IntegrationRefusalWHSCheckExists,
     "RefusalWHStemplist.ini", nullptr, "Ошибка при передаче отказов: \r\n"},
    {"DoSyncExtDefect", "clSyncExtDefect", stRTL, false, true, false, &M::IntegrationExtDefectCommand,
     &M::IntegrationExtDefectPath, &M::IntegrationExtDefectFileName, &M::IntegrationExtDefectCheckExists,
     "ExtDefecttemplist.ini", nullptr, "Ошибка при передаче дефектуры из торг.программы: \r\n"},
    {"DoSyncDefectRTL", "clSyncDefectRTL", stRTL, false, true, false, &M::IntegrationDefectRTLCommand,
     &M::IntegrationDefectRTLPath, &M::IntegrationDefectRTLFileName, &M::IntegrationDefectRTLCheckExists,
     "DefectRTLtemplist.ini", nullptr, "Ошибка при передаче дефектуры для поставщиков: \r\n"},
    {"DoSyncPreq", "clSyncPreq", stWHS, true, false, true, &M::IntegrationPreqCommand, &M::IntegrationPreqPath,
     &M::IntegrationPreqFileName, &M::IntegrationPreqCheckExists, nullptr, "Не задан каталог обмена заявками",
     "Ошибка при передаче заявки в торговую программу: "},
    {"DoSyncDefectWHS", "clSyncDefectWHS", stWHS, false, false, false, &M::IntegrationDefectWHSCommand,
     &M::IntegrationDefectWHSPath, &M::IntegrationDefectWHSFileName, &M::IntegrationDefectWHSCheckExists, nullptr,
     nullptr, "Ошибка при передаче дефектуры в торговую программу: "},
    {"DoSyncInvoiceRTL", "clSyncInvoiceRTL", stRTL, true, false, true, &M::IntegrationInvoiceRTLCommand,
     &M::IntegrationInvoiceRTLPath, &M::IntegrationInvoiceRTLFileName, &M::IntegrationInvoiceRTLCheckExists,
     nullptr, "Не задан каталог обмена накладными", "Ошибка при передаче накладной в торговую программу: "},
    {"DoSyncRefusalRTL", "clSyncRefusalRTL", stRTL, true, false, false, &M::IntegrationRefusalRTLCommand,
     &M::IntegrationRefusalRTLPath, &M::IntegrationRefusalRTLFileName, &M::IntegrationRefusalRTLCheckExists,
     nullptr, nullptr, "Ошибка при передаче отказов в торговую программу: "},
};

const char *const kIdQuery[TradeExchangeKindCount] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, "select id from preq where regdt_used_trade is null", nullptr,
    "select id from Invoice where isimported<>1", nullptr};

// The exchange's log is moved aside once it reaches this size.
constexpr qint64 kLogLimit = 10000000;

// Windows file times count 100 ns steps from 1601-01-01.
constexpr qint64 kFileTimeUnixEpoch = 116444736000000000LL;

struct Stamp
{
    bool regular = false;
    qint64 fileTime = 0;
    qint64 size = 0;
    bool operator==(const Stamp &o) const
    {
        return regular == o.regular && fileTime == o.fileTime && size == o.size;
    }
};

qint64 fileTimeOf(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec) * 10000000LL + st.st_mtim.tv_nsec / 100 + kFileTimeUnixEpoch;
}

Stamp stampOf(const QString &path)
{
    Stamp s;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        s.regular = true;
        s.fileTime = fileTimeOf(st);
        s.size = qint64(st.st_size);
    }
    return s;
}

// The escaped path of a list line: the text before its last "?".
QStringView linePathText(const QString &line)
{
    const qsizetype q = line.lastIndexOf(u'?');
    return q < 0 ? QStringView(line) : QStringView(line).left(q);
}

// Sub-folders first, each in name order, then the folder's own files.
void listInto(int dirFd, const QByteArray &path, QStringList &lines)
{
    DIR *d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return;
    }
    std::vector<QByteArray> folders, files;
    while (const struct dirent *e = ::readdir(d)) {
        const char *name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            folders.emplace_back(name);
        else if (S_ISREG(st.st_mode))
            files.emplace_back(name);
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    for (const QByteArray &name : folders) {
        const int sub = ::openat(::dirfd(d), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0)
            listInto(sub, path + '/' + name, lines);
    }
    for (const QByteArray &name : files) {
        struct stat st {};
        if (::fstatat(::dirfd(d), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        lines << kw::escapeNameBytes(QByteArray(path + '/' + name)) + u'?' + QString::number(fileTimeOf(st)) + u':' +
                     QString::number(qint64(st.st_size));
    }
    ::closedir(d);
}

QStringList readLines(const QString &file)
{
    QStringList lines;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        QByteArray l = raw;
        if (l.endsWith('\r'))
            l.chop(1);
        if (!l.isEmpty())
            lines << QString::fromUtf8(l);
    }
    return lines;
}

void writeLines(const QString &file, const QStringList &lines)
{
    QByteArray data;
    for (const QString &l : lines)
        data += l.toUtf8() + '\n';
    WriteFileWhole(file, data);
}

QString folderPart(const QString &path) { return path.left(path.lastIndexOf(u'/') + 1); }

void forceFolder(const QString &folder)
{
    if (folder.trimmed().isEmpty())
        throw kw::Exception(QStringLiteral("Не удалось создать каталог: имя каталога не задано"));
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw kw::Exception(QStringLiteral("Не удалось создать каталог \"%1\"").arg(folder));
}

const QString kDefectCommandMissing = QStringLiteral(
    "команда передачи не задана (окно «Установки», страница «Интеграция - дефектуры», «Интеграция в WHS по "
    "дефектурам»)");

// Command kinds 1 to 3 run something; 0 and any other value nothing.
bool defectCommandSet()
{
    const int command = AppIniFile()->IntegrationDefectWHSCommand();
    return command >= 1 && command <= 3;
}

void notify(const TTradeExchangeKind &kind, const QString &message)
{
    const QString text = QString::fromUtf8(kind.Prefix) + message;
    if (DM)
        DM->CreateNotify(text, QString(), atError, QString(), 0);
    else
        qWarning("%s", qPrintable(text));
}

// Each refused file: one notification and one line of the exchange's log.
void tellRefused(const TTradeExchangeKind &kind, const QStringList &messages)
{
    for (const QString &message : messages)
        notify(kind, message);
    const QString prefix = QString::fromUtf8(kind.Prefix).trimmed() + u' ';
    const QString file = TradeExchangeLogFile();
    QStringList lines;
    for (const QString &message : messages)
        lines << prefix + message;
    try {
        TLogFile(file, false, kLogLimit).WriteLines(lines);  // a full log is moved aside first
    } catch (const std::exception &e) {
        notify(kind, QString::fromUtf8(e.what()));
    }
}

void queueRun(TTradeExchangeKindId kind, int delayMs)
{
    // One queued run per kind: a newer request replaces the one waiting.
    const QString key = QString::fromLatin1(kKinds[kind].QueuedMethod);
    RemoveFromProcessStack(key);
    AddToProcessStack(nullptr, delayMs, [kind](QObject *) { RunTradeExchange(kind, 0, true); }, key);
}

// The files each kind's scan has seen new and not yet handed over.
TSettlingFiles &settlingFiles(TTradeExchangeKindId id)
{
    static TSettlingFiles files[TradeExchangeKindCount];
    return files[id];
}

Stamp stampOfLine(const QString &line)
{
    Stamp s;
    const qsizetype q = line.lastIndexOf(u'?');
    const qsizetype c = line.lastIndexOf(u':');
    if (q < 0 || c < q)
        return s;
    bool timeOk = false, sizeOk = false;
    s.fileTime = QStringView(line).mid(q + 1, c - q - 1).toLongLong(&timeOk);
    s.size = QStringView(line).mid(c + 1).toLongLong(&sizeOk);
    s.regular = timeOk && sizeOk;
    return s;
}

QString lineOf(const QString &path, const Stamp &stamp)
{
    return TradeExchangeListLine(path, stamp.fileTime, stamp.size);
}

// What a scan hands over: the files (in listing order) and their list lines, which
// name the version of each file handed over.
struct HandOver
{
    QStringList paths;
    QStringList lines;
};

// The incoming scan: the files handed over by this run, the list already saved.
HandOver scanIncoming(TTradeExchangeKindId id)
{
    const TTradeExchangeKind &kind = kKinds[id];
    TMyIniFile *ini = AppIniFile();
    if (kind.EmptyFolderError && (ini->*kind.Path)().trimmed().isEmpty())
        throw kw::Exception(QString::fromUtf8(kind.EmptyFolderError));
    const QString folder = TradeExchangeFolder(id);
    forceFolder(folder);
    const QStringList listing = TradeExchangeListing(folder);
    const QString listFile = TradeExchangeListFile(id);
    const QString pendingFile = TradeExchangePendingFile(id);
    const QStringList oldLines = readLines(listFile);
    const QSet<QString> old(oldLines.begin(), oldLines.end());
    const qint64 settle = std::max(0, ini->IntegrationFileSettleTime());
    const qint64 wallNow = QDateTime::currentMSecsSinceEpoch() * 10000 + kFileTimeUnixEpoch;
    TSettlingFiles &settling = settlingFiles(id);

    // Files of a run that ended before its command started go first, when they are still
    // the version that run took; a file changed since is a new version, found below.
    HandOver out;
    QString runFolder;
    for (const QString &line : readLines(pendingFile)) {
        const QString path = TradeExchangeLinePath(line);
        const Stamp current = stampOf(path);
        const bool withStamp = line.contains(u'?');
        if (out.paths.contains(path) || !current.regular || (withStamp && !(stampOfLine(line) == current)))
            continue;
        out.paths << path;
        out.lines << lineOf(path, current);
        if (runFolder.isEmpty())
            runFolder = folderPart(path);
    }

    // Files never handed over are told once each: not again while the file stays in the
    // folder (in this run or a later one), even when it changes.
    QSet<QString> oldPaths;
    for (const QString &line : oldLines)
        oldPaths.insert(linePathText(line).toString());
    QStringList kept, refused;
    QSet<QString> listed;
    bool retry = false;
    qint64 retryMs = 3000;
    for (const QString &line : listing) {
        const QByteArray bytes = TradeExchangeLineBytes(line);
        const QString path = QFile::decodeName(bytes);
        listed.insert(path);
        if (old.contains(line)) {
            kept << line;
            continue;
        }
        // A name that is not UTF-8 has no text a script could open it by; a name with a
        // separator of FileNameList or of the list would split them.
        const char *reason = !kw::isValidUtf8(bytes) ? "имя не в кодировке UTF-8 (байты вне UTF-8 записаны как %XX)"
                             : !TradeExchangeNameAllowed(path) ? "в имени есть \";\", \"?\" или перевод строки"
                                                               : nullptr;
        if (reason) {
            const QString escaped = linePathText(line).toString();
            if (!oldPaths.contains(escaped))
                refused << QStringLiteral("файл \"%1\" не передан: %2").arg(escaped, QString::fromUtf8(reason));
            kept << line;
            continue;
        }
        if (out.paths.contains(path)) {
            kept << out.lines[out.paths.indexOf(path)];
            continue;
        }
        if (runFolder.isEmpty())
            runFolder = folderPart(path);
        if (folderPart(path) != runFolder || FileLockedByWriter(path)) {
            retry = true;
            continue;
        }
        // Whole only once it stayed the same for the settle time.
        const Stamp stamp = stampOfLine(line);
        if (!settling.Settled(path, stamp.fileTime, stamp.size, (wallNow - stamp.fileTime) / 10000, settle, retryMs)) {
            retry = true;
            continue;
        }
        out.paths << path;
        out.lines << line;
        kept << line;
    }
    // Files gone from the folder are forgotten.
    settling.KeepOnly(listed);
    if (!refused.isEmpty())
        tellRefused(kind, refused);

    kw::os::StopPoint("trade-exchange-scanned");
    // The journal names the versions handed over before the list counts them, so a run
    // stopped before its command started hands them over next time.
    if (!out.paths.isEmpty())
        writeLines(pendingFile, out.lines);
    else
        QFile::remove(pendingFile);
    writeLines(listFile, kept);
    kw::os::StopPoint("trade-exchange-saved");
    if (retry)
        queueRun(id, int(std::max<qint64>(1, retryMs)));
    return out;
}

// A program of command kind 1 that could not be started: it never had the files.
class TCommandNotStarted : public kw::Exception
{
public:
    using kw::Exception::Exception;
};

// A hand-over whose command never started (a script that does not compile, a program
// that cannot be started): its files count as new again, for the next run.
void undoHandOver(TTradeExchangeKindId id, const HandOver &handed)
{
    const QString listFile = TradeExchangeListFile(id);
    const QSet<QString> drop(handed.lines.begin(), handed.lines.end());
    QStringList kept;
    for (const QString &line : readLines(listFile))
        if (!drop.contains(line))
            kept << line;
    writeLines(listFile, kept);
    QFile::remove(TradeExchangePendingFile(id));
}

// Runs the kind's command. `started` is called once the command has the variables and
// is about to run: from then on the files count as handed over, whatever it does.
void runCommand(TTradeExchangeKindId id, const TTradeScriptVariables &vars, const std::function<void()> &started)
{
    const TTradeExchangeKind &kind = kKinds[id];
    TMyIniFile *ini = AppIniFile();
    const QString fileName = (ini->*kind.FileName)();
    switch ((ini->*kind.Command)()) {
    case 1: {
        const QString commandLine = kind.Incoming ? (ini->*kind.Path)() : fileName;
        started();
        bool ran = false;
        const quint32 code = FileExecuteWait(commandLine, esNormal, &ran);
        if (!ran)
            throw TCommandNotStarted(QStringLiteral("не удалось выполнить \"%1\": %2")
                                         .arg(commandLine, ShellRunErrorText(int(code))));
        break;
    }
    case 2: {
        if (!TTradeScriptHooks::RunActiveScript)
            throw kw::Exception(QStringLiteral("Выполнение файлов Active Script не подключено"));
        const QString script = UnquoteStr(fileName);
        if (!QFileInfo(script).isFile() || !QFileInfo(script).isReadable())
            throw kw::Exception(QStringLiteral("Не удалось прочитать файл сценария \"%1\"").arg(script));
        started();
        const TTradeScriptError e = TTradeScriptHooks::RunActiveScript(script, vars);
        if (!e.Message.isEmpty())
            throw kw::Exception(e.Message + (kind.Incoming ? QStringLiteral("\r\n в позиции ")
                                                          : QStringLiteral(" в позиции ")) +
                                e.Position);
        break;
    }
    case 3:
        if (!TTradeScriptHooks::EngineScriptExists || !TTradeScriptHooks::RunEngineScript)
            throw kw::Exception(QStringLiteral("Выполнение встроенных скриптов не подключено"));
        // A script that is not there runs nothing, and the files count as handed over.
        if (!TTradeScriptHooks::EngineScriptExists(fileName)) {
            started();
            break;
        }
        TTradeScriptHooks::RunEngineScript(fileName, vars, started);
        break;
    default:
        started();
        break;
    }
}

void work(TTradeExchangeKindId id, qint64 ID)
{
    const TTradeExchangeKind &kind = kKinds[id];
    TMyIniFile *ini = AppIniFile();
    TTradeScriptVariables vars;
    if (kind.Incoming) {
        const HandOver handed = scanIncoming(id);
        if (handed.paths.isEmpty())
            return;
        vars << qMakePair(QStringLiteral("FileNameList"), kw::Variant(handed.paths.join(u';')));
        vars << qMakePair(QStringLiteral("DirName"), kw::Variant(TradeExchangeDirName(id)));
        // From the moment the command starts the files count as handed over, whatever it
        // does; a command that never started leaves them to the next run.
        bool started = false;
        try {
            runCommand(id, vars, [&] {
                kw::os::StopPoint("trade-exchange-starting");
                started = true;
                QFile::remove(TradeExchangePendingFile(id));
            });
        } catch (const TCommandNotStarted &) {
            undoHandOver(id, handed);
            throw;
        } catch (...) {
            if (!started)
                undoHandOver(id, handed);
            throw;
        }
        return;
    }
    if (kind.EmptyFolderError) {
        if ((ini->*kind.Path)().trimmed().isEmpty())
            throw kw::Exception(QString::fromUtf8(kind.EmptyFolderError));
        forceFolder(TradeExchangeFolder(id));
    }
    if (kind.WithID) {
        QString ids;
        if (ID != 0) {
            ids = QString::number(ID);
        } else {
            if (!DM)
                throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
            QStringList list;
            DM->FillInStrings(QString::fromLatin1(kIdQuery[id]), list, true);
            ids = list.join(u';');
        }
        vars << qMakePair(QStringLiteral("IDList"), kw::Variant(ids));
    }
    vars << qMakePair(QStringLiteral("DirName"), kw::Variant(TradeExchangeDirName(id)));
    if (id == tekDefectWHS) {
        // The only kind that runs without its command being set: a run that
        // would hand nothing over says so.
        if (!defectCommandSet())
            throw kw::Exception(kDefectCommandMissing);
        vars << qMakePair(QStringLiteral("DirName"), kw::Variant((ini->*kind.Path)()));
    }
    runCommand(id, vars, [] {});
}

// "Передача дефектуры" from the menu: without a command the user reads why
// nothing was handed over.
void menuSyncDefectWHS()
{
    if (AppSubscriberType == kKinds[tekDefectWHS].Edition && !defectCommandSet()) {
        kwMessageError(QStringLiteral("Передача дефектуры в торговую программу не выполнена: ") + kDefectCommandMissing +
                       QLatin1Char('.'));
        return;
    }
    DoSyncDefectWHS();
}

}  // namespace

const TTradeExchangeKind &TradeExchangeKind(TTradeExchangeKindId Kind) { return kKinds[Kind]; }

void RunTradeExchange(TTradeExchangeKindId Kind, qint64 ID, bool MayDefer)
{
    const TTradeExchangeKind &kind = kKinds[Kind];
    if (AppSubscriberType != kind.Edition)
        return;
    if (kind.GateOnCommand && (AppIniFile()->*kind.Command)() == 0)
        return;
    if (MayDefer && TActiveProcess::Count() > 0) {
        queueRun(Kind, 0);
        return;
    }
    TWaitCursor cursor;
    TActiveProcess guard;
    try {
        work(Kind, ID);
    } catch (const std::exception &e) {
        notify(kind, QString::fromUtf8(e.what()));
    }
}

void DoSyncPrice() { RunTradeExchange(tekPrice); }
void DoSyncInvoiceWHS() { RunTradeExchange(tekInvoiceWHS); }
void DoSyncRefusalWHS() { RunTradeExchange(tekRefusalWHS); }
void DoSyncExtDefect() { RunTradeExchange(tekExtDefect); }
void DoSyncDefectRTL() { RunTradeExchange(tekDefectRTL); }
void DoSyncRefusalRTL() { RunTradeExchange(tekRefusalRTL); }
void DoSyncDefectWHS() { RunTradeExchange(tekDefectWHS); }
void DoSyncPreq(qint64 ID) { RunTradeExchange(tekPreq, ID); }
void DoSyncInvoiceRTL(qint64 ID) { RunTradeExchange(tekInvoiceRTL, ID); }

void clSyncPrice() { DoSyncPrice(); }
void clSyncInvoiceWHS() { DoSyncInvoiceWHS(); }
void clSyncRefusalWHS() { DoSyncRefusalWHS(); }
void clSyncExtDefect() { DoSyncExtDefect(); }
void clSyncDefectRTL() { DoSyncDefectRTL(); }
void clSyncRefusalRTL() { DoSyncRefusalRTL(); }
void clSyncDefectWHS() { DoSyncDefectWHS(); }
void clSyncPreq() { DoSyncPreq(0); }
void clSyncInvoiceRTL() { DoSyncInvoiceRTL(0); }

QString TradeExchangeListFile(TTradeExchangeKindId Kind)
{
    const char *name = kKinds[Kind].ListFile;
    return name ? SettingsFolder() + QString::fromLatin1(name) : QString();
}

QString TradeExchangePendingFile(TTradeExchangeKindId Kind)
{
    const QString list = TradeExchangeListFile(Kind);
    return list.isEmpty() ? QString() : list + QStringLiteral(".pending");
}

QString TradeExchangeListLine(const QString &Path, qint64 FileTime, qint64 Size)
{
    return kw::escapeNameBytes(QFile::encodeName(Path)) + u'?' + QString::number(FileTime) + u':' + QString::number(Size);
}

QString TradeExchangeLinePath(const QString &Line)
{
    return QFile::decodeName(TradeExchangeLineBytes(Line));
}

QByteArray TradeExchangeLineBytes(const QString &Line)
{
    return kw::unescapeNameBytes(linePathText(Line));
}

QStringList TradeExchangeListing(const QString &Folder)
{
    QStringList lines;
    QString root = QDir::cleanPath(QFileInfo(Folder).absoluteFilePath());
    const QByteArray encoded = QFile::encodeName(root);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        listInto(fd, root == QStringLiteral("/") ? QByteArray() : encoded, lines);
    return lines;
}

bool TradeExchangeNameAllowed(const QString &Path)
{
    for (const QChar c : Path)
        if (c == u';' || c == u'?' || c == u'\r' || c == u'\n')
            return false;
    return true;
}

QString TradeExchangeLogFile() { return TLogFile::GetLogFilesDir() + QStringLiteral("tradeexchange.log"); }

QString TradeExchangeFolder(TTradeExchangeKindId Kind)
{
    TMyIniFile *ini = AppIniFile();
    return UnquoteStr(ini->CheckDirparams((ini->*kKinds[Kind].Path)()).trimmed());
}

QString TradeExchangeDirName(TTradeExchangeKindId Kind)
{
    QString dir = TradeExchangeFolder(Kind);
    if (!dir.isEmpty() && !dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

void InstallTradeExchange()
{
    // The data module's watchers hold the active-operation guard while they call.
    TDMHooks::DoSyncPrice = [] { RunTradeExchange(tekPrice, 0, false); };
    TDMHooks::DoSyncInvoiceWHS = [] { RunTradeExchange(tekInvoiceWHS, 0, false); };
    TDMHooks::DoSyncRefusalWHS = [] { RunTradeExchange(tekRefusalWHS, 0, false); };
    TDMHooks::DoSyncExtDefect = [] { RunTradeExchange(tekExtDefect, 0, false); };
    TDMHooks::DoSyncDefectRTL = [] { RunTradeExchange(tekDefectRTL, 0, false); };
    TDMHooks::DoSyncPreq = &DoSyncPreq;
    TMultiParserHooks::SyncPreq = &clSyncPreq;
    TMultiParserHooks::SyncInvoiceRTL = &clSyncInvoiceRTL;
    TMultiParserHooks::SyncRefusalRTL = &clSyncRefusalRTL;
    TMultiParserHooks::SyncDefectWHS = &clSyncDefectWHS;
    RegisterFrameCommand(QStringLiteral("ActionSyncPrice"), &DoSyncPrice);
    RegisterFrameCommand(QStringLiteral("ActionSyncPreq"), [] { DoSyncPreq(0); });
    RegisterFrameCommand(QStringLiteral("ActionSyncInvoiceWHS"), &DoSyncInvoiceWHS);
    RegisterFrameCommand(QStringLiteral("ActionSyncRefusalWHS"), &DoSyncRefusalWHS);
    RegisterFrameCommand(QStringLiteral("ActionSyncDefectWHS"), &menuSyncDefectWHS);
    InstallPacketWindows();
    InstallSyncTrade();
}
