#include "integration/TradeExchangeUnit.h"
#include "integration/PacketDialogsUnit.h"
#include "integration/SyncTradeUnit.h"

#include "app/FrameCommandsUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwFiles.h"
#include "core/kwShellUnit.h"
#include "core/kwStringUtils.h"
#include "integration/TradeScriptHooks.h"
#include "mail/MultiParserUnit.h"
#include "platform/os/StopPoints.h"
#include "platform/rtl/Exception.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::function<TTradeScriptError(const QString &, const TTradeScriptVariables &)> TTradeScriptHooks::RunActiveScript;
std::function<bool(const QString &)> TTradeScriptHooks::EngineScriptExists;
std::function<void(const QString &, const TTradeScriptVariables &)> TTradeScriptHooks::RunEngineScript;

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

QString escapePath(const QString &path)
{
    QString out;
    out.reserve(path.size());
    for (const QChar c : path) {
        if (c == u'%')
            out += QStringLiteral("%25");
        else if (c == u'\r')
            out += QStringLiteral("%0D");
        else if (c == u'\n')
            out += QStringLiteral("%0A");
        else
            out += c;
    }
    return out;
}

QString unescapePath(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 2 < text.size()) {
            const QStringView code = QStringView(text).mid(i + 1, 2);
            if (code == QLatin1String("25") || code == QLatin1String("0D") || code == QLatin1String("0A")) {
                out += code == QLatin1String("25") ? u'%' : (code == QLatin1String("0D") ? u'\r' : u'\n');
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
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
        lines << TradeExchangeListLine(QFile::decodeName(path + '/' + name), fileTimeOf(st), qint64(st.st_size));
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

void notify(const TTradeExchangeKind &kind, const QString &message)
{
    const QString text = QString::fromUtf8(kind.Prefix) + message;
    if (DM)
        DM->CreateNotify(text, QString(), atError, QString(), 0);
    else
        qWarning("%s", qPrintable(text));
}

void queueRun(TTradeExchangeKindId kind, int delayMs)
{
    // One queued run per kind: a newer request replaces the one waiting.
    const QString key = QString::fromLatin1(kKinds[kind].QueuedMethod);
    RemoveFromProcessStack(key);
    AddToProcessStack(nullptr, delayMs, [kind](QObject *) { RunTradeExchange(kind, 0, true); }, key);
}

// The incoming scan: the files handed over by this run, the list already saved.
QStringList scanIncoming(TTradeExchangeKindId id)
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

    // Files of a run that ended before its command started go first.
    QStringList handed;
    QString runFolder;
    for (const QString &line : readLines(pendingFile)) {
        const QString path = unescapePath(line);
        if (!handed.contains(path) && stampOf(path).regular) {
            handed << path;
            if (runFolder.isEmpty())
                runFolder = folderPart(path);
        }
    }

    QStringList kept, refused;
    struct Candidate
    {
        qsizetype keptAt;
        QString path;
        Stamp stamp;
    };
    std::vector<Candidate> candidates;
    bool retry = false;
    for (const QString &line : listing) {
        if (old.contains(line)) {
            kept << line;
            continue;
        }
        const QString path = TradeExchangeLinePath(line);
        if (!TradeExchangeNameAllowed(path)) {
            refused << path;
            kept << line;
            continue;
        }
        if (handed.contains(path)) {
            kept << line;
            continue;
        }
        if (runFolder.isEmpty())
            runFolder = folderPart(path);
        if (folderPart(path) == runFolder && CanExclusiveOpen(path, 0)) {
            candidates.push_back({kept.size(), path, stampOf(path)});
            kept << line;
        } else {
            retry = true;
        }
    }
    if (!candidates.empty()) {
        // A file whose time or size moves during the pause is still being written.
        QThread::msleep(300);
        QList<qsizetype> drop;
        for (const Candidate &c : candidates) {
            if (stampOf(c.path) == c.stamp && c.stamp.regular) {
                handed << c.path;
            } else {
                drop << c.keptAt;
                retry = true;
            }
        }
        for (auto it = drop.crbegin(); it != drop.crend(); ++it)
            kept.removeAt(*it);
    }
    for (const QString &path : refused)
        notify(kind, QStringLiteral("файл \"%1\" не передан: в имени есть \";\", \"?\" или перевод строки")
                         .arg(escapePath(path)));

    kw::os::StopPoint("trade-exchange-scanned");
    if (!handed.isEmpty()) {
        QStringList journal;
        for (const QString &p : handed)
            journal << escapePath(p);
        writeLines(pendingFile, journal);
    } else {
        QFile::remove(pendingFile);
    }
    writeLines(listFile, kept);
    kw::os::StopPoint("trade-exchange-saved");
    if (retry)
        queueRun(id, 3000);
    return handed;
}

void runCommand(TTradeExchangeKindId id, const TTradeScriptVariables &vars)
{
    const TTradeExchangeKind &kind = kKinds[id];
    TMyIniFile *ini = AppIniFile();
    const QString fileName = (ini->*kind.FileName)();
    switch ((ini->*kind.Command)()) {
    case 1:
        FileExecuteWait(kind.Incoming ? (ini->*kind.Path)() : fileName, esNormal);
        break;
    case 2: {
        if (!TTradeScriptHooks::RunActiveScript)
            throw kw::Exception(QStringLiteral("Выполнение файлов Active Script не подключено"));
        const TTradeScriptError e = TTradeScriptHooks::RunActiveScript(UnquoteStr(fileName), vars);
        if (!e.Message.isEmpty())
            throw kw::Exception(e.Message + (kind.Incoming ? QStringLiteral("\r\n в позиции ")
                                                          : QStringLiteral(" в позиции ")) +
                                e.Position);
        break;
    }
    case 3:
        if (!TTradeScriptHooks::EngineScriptExists || !TTradeScriptHooks::RunEngineScript)
            throw kw::Exception(QStringLiteral("Выполнение встроенных скриптов не подключено"));
        if (!TTradeScriptHooks::EngineScriptExists(fileName))
            break;
        TTradeScriptHooks::RunEngineScript(fileName, vars);
        break;
    default:
        break;
    }
}

void work(TTradeExchangeKindId id, qint64 ID)
{
    const TTradeExchangeKind &kind = kKinds[id];
    TMyIniFile *ini = AppIniFile();
    TTradeScriptVariables vars;
    if (kind.Incoming) {
        const QStringList handed = scanIncoming(id);
        if (handed.isEmpty())
            return;
        vars << qMakePair(QStringLiteral("FileNameList"), kw::Variant(handed.join(u';')));
        vars << qMakePair(QStringLiteral("DirName"), kw::Variant(TradeExchangeDirName(id)));
        // From here the files count as handed over, whatever the command does.
        QFile::remove(TradeExchangePendingFile(id));
        runCommand(id, vars);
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
    if (id == tekDefectWHS)
        vars << qMakePair(QStringLiteral("DirName"), kw::Variant((ini->*kind.Path)()));
    runCommand(id, vars);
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
    return escapePath(Path) + u'?' + QString::number(FileTime) + u':' + QString::number(Size);
}

QString TradeExchangeLinePath(const QString &Line)
{
    const qsizetype q = Line.lastIndexOf(u'?');
    return unescapePath(q < 0 ? Line : Line.left(q));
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
    RegisterFrameCommand(QStringLiteral("ActionSyncDefectWHS"), &DoSyncDefectWHS);
    InstallPacketWindows();
    InstallSyncTrade();
}
