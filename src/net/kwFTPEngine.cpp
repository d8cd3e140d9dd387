#include "net/kwFTPEngine.h"

#include "app/tmIniUnit.h"
#include "core/kwFiles.h"
#include "core/kwStringUtils.h"
#include "platform/inet/FileSink.h"
#include "platform/inet/FtpClient.h"
#include "platform/os/IniFiles.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

using kw::inet::TFTPListRec;
using kw::inet::TFTPSend;

namespace {

const QString TempExtension = QStringLiteral(".KWFTPTMP");

QString withReason(const QString &text, const QString &reason)
{
    return reason.isEmpty() ? text : text + QStringLiteral(": ") + reason;
}

// A specifier whose last part holds a wildcard is a folder and a mask list:
// such listings are made of the folder and matched here, since many servers
// list nothing for a mask.
bool splitMask(const QString &specifier, QString &folder, QStringList &masks)
{
    const QString t = specifier.trimmed();
    const qsizetype cut = qMax(t.lastIndexOf(QLatin1Char('/')), t.lastIndexOf(QLatin1Char('\\')));
    const QString last = t.mid(cut + 1);
    if (!last.contains(QLatin1Char('*')) && !last.contains(QLatin1Char('?')))
        return false;
    folder = t.left(cut + 1);
    StringToList(last, masks, QStringLiteral(";"), false, true);
    masks.removeAll(QString());
    return true;
}

bool matchesAny(const QString &name, const QStringList &masks)
{
    if (masks.isEmpty())
        return true;
    for (const QString &m : masks)
        if (MatchesMaskList(name, m))
            return true;
    return false;
}

bool isTemporary(const QString &name)
{
    return name.toUpper().endsWith(TempExtension);
}

bool isSelfOrParent(const QString &name)
{
    return name == QLatin1String(".") || name == QLatin1String("..");
}

bool containsNoCase(const QStringList &list, const QString &name)
{
    return list.contains(name, Qt::CaseInsensitive);
}

// The time stamp of an MDTM answer: its first line without "213 ", then
// YYYYMMDDhhmmss with an optional fraction, in UTC; invalid when garbled.
QDateTime mdtmTime(const QStringList &fullResult)
{
    if (fullResult.isEmpty())
        return {};
    QString text = fullResult.first().trimmed();
    if (text.startsWith(QLatin1String("213 ")))
        text = text.mid(4).trimmed();
    static const QRegularExpression form(QStringLiteral("^(\\d{14})(?:\\.(\\d+))?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return {};
    QDateTime t = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMddHHmmss"));
    if (!t.isValid())
        return {};
    t.setTimeSpec(Qt::UTC);
    if (m.hasCaptured(2))
        t = t.addMSecs(qint64(QString(QStringLiteral("0.") + m.captured(2)).toDouble() * 1000));
    return t;
}

}  // namespace

ExceptionKwFtpThread::ExceptionKwFtpThread(const QString &Text, const QString &Reason)
    : kw::Exception(withReason(Text, Reason)), FText(Text), FReason(Reason)
{
}

const QString TkwFTPEngine::NoEngineText = QStringLiteral("Неизвестный тип FTP-клиента, либо FTP-клиент не создан");
const QString TkwFTPEngine::IcsNoopText =
    QStringLiteral("Не могу вызвать NOOP для TFTPClient. Обратитесь в техподдержку.");

TkwFTPEngine::TkwFTPEngine(TFTPEngine Engine)
{
    SetEngine(Engine);
}

TkwFTPEngine::~TkwFTPEngine() = default;

void TkwFTPEngine::SetEngine(TFTPEngine Engine)
{
    FEngine = Engine;
    FFTP.reset();
    if (Engine != ftpEnIndy && Engine != ftpEnSynapse && Engine != ftpEnICS)
        return;
    FFTP = std::make_unique<TFTPSend>();
    FFTP->BinaryMode = true;
    FFTP->Timeout = 60000;
    FFTP->ConnectionTimeout = 60000;
    FFTP->PassiveMode = Engine == ftpEnSynapse;
    FFTP->OnProgress = [this](qint64 done) {
        if (OnProgress)
            OnProgress(done);
    };
}

TFTPSend &TkwFTPEngine::client() const
{
    if (!FFTP)
        throw ExceptionKwFtpThread(NoEngineText);
    return *FFTP;
}

QString TkwFTPEngine::Host() const
{
    return client().TargetHost;
}

void TkwFTPEngine::SetHost(const QString &Value)
{
    client().TargetHost = Value;
}

QString TkwFTPEngine::Port() const
{
    return client().TargetPort;
}

void TkwFTPEngine::SetPort(const QString &Value)
{
    bool ok = false;
    const int port = Value.trimmed().toInt(&ok);
    client().TargetPort = QString::number(ok ? port : 0);
}

QString TkwFTPEngine::Username() const
{
    return client().UserName;
}

void TkwFTPEngine::SetUsername(const QString &Value)
{
    client().UserName = Value;
}

QString TkwFTPEngine::Password() const
{
    return client().Password;
}

void TkwFTPEngine::SetPassword(const QString &Value)
{
    client().Password = Value;
}

bool TkwFTPEngine::Passive() const
{
    return client().PassiveMode;
}

void TkwFTPEngine::SetPassive(bool Value)
{
    client().PassiveMode = Value;
}

bool TkwFTPEngine::UseTLS() const
{
    return client().RequireTLS;
}

void TkwFTPEngine::SetUseTLS(bool Value)
{
    TFTPSend &c = client();
    c.AutoTLS = Value;
    c.RequireTLS = Value;
}

int TkwFTPEngine::Timeout() const
{
    return client().Timeout;
}

void TkwFTPEngine::SetTimeout(int Value)
{
    TFTPSend &c = client();
    c.Timeout = Value;
    c.ConnectionTimeout = Value;
}

QString TkwFTPEngine::reason() const
{
    QString text = client().ErrorText();
    const QString password = client().Password;
    if (password.size() > 2)
        text.replace(password, QStringLiteral("******"));
    return text;
}

QString TkwFTPEngine::place(const QString &what) const
{
    QString text = QStringLiteral("FTP-сервер ") + client().TargetHost.trimmed() + u':' + client().TargetPort;
    if (!what.isEmpty())
        text += QStringLiteral(", ") + what;
    return text;
}

QString TkwFTPEngine::fileAt(const QString &path)
{
    return QStringLiteral("файл ") + path;
}

QString TkwFTPEngine::folderAt(const QString &path)
{
    return QStringLiteral("каталог ") + (path.trimmed().isEmpty() ? QStringLiteral("(текущий)") : path);
}

void TkwFTPEngine::fail(const QString &text, const QString &what) const
{
    const QString why = reason();
    const QString where = place(what);
    throw ExceptionKwFtpThread(text, why.isEmpty() ? where : why + QStringLiteral(" (") + where + u')');
}

void TkwFTPEngine::failKind(const QString &synapseText, const QString &icsText, const QString &what) const
{
    switch (FEngine) {
    case ftpEnSynapse:
        fail(synapseText, what);
    case ftpEnICS:
        fail(icsText.isEmpty() ? synapseText : icsText, what);
    default: {
        // The Indy kind raises what the server or the connection said.
        const QString why = reason();
        const QString where = place(what);
        if (!why.isEmpty() && why.at(0).isDigit())
            throw ExceptionKwFtpThread(QStringLiteral("Ответ FTP-сервера"), why + QStringLiteral(" (") + where + u')');
        throw ExceptionKwFtpThread(why.isEmpty() ? QStringLiteral("Ошибка FTP") : why, where);
    }
    }
}

QString TkwFTPEngine::connectFailure() const
{
    const QString prefix = QStringLiteral("Нет соединения с FTP-сервером");
    const QString why = reason();
    if (why.startsWith(prefix))
        return why;
    return prefix + QLatin1Char(' ') + client().TargetHost.trimmed() + QLatin1Char(':') + client().TargetPort +
           QStringLiteral(": ") + why;
}

bool TkwFTPEngine::login()
{
    TFTPSend &c = client();
    c.VerifyCert = true;
    c.CAFile.clear();
    if (c.RequireTLS) {
        if (TMyIniFile *ini = AppIniFile())
            c.CAFile = ini->ReadString(QStringLiteral("security"), QStringLiteral("MailCAFile"), QString());
    }
    FLastError.clear();
    if (c.Login())
        return true;
    FLastError = connectFailure();
    return false;
}

bool TkwFTPEngine::Connected() const
{
    return client().Connected();
}

void TkwFTPEngine::SetConnected(bool Value)
{
    TFTPSend &c = client();
    if (Value == c.Connected())
        return;
    if (Value) {
        if (login())
            return;
        if (FEngine == ftpEnSynapse)
            throw ExceptionKwFtpThread(QStringLiteral("Не могу сделать запрос Login"), FLastError);
        throw ExceptionKwFtpThread(FLastError);
    }
    if (!c.Logout() && FEngine == ftpEnSynapse)
        fail(QStringLiteral("Не могу сделать запрос Logout"), QString());
}

bool TkwFTPEngine::Connect()
{
    client();
    if (login())
        return FEngine == ftpEnIndy ? Connected() : true;
    if (FEngine == ftpEnIndy)
        throw ExceptionKwFtpThread(FLastError);
    return false;
}

void TkwFTPEngine::Delete(const QString &Filename)
{
    if (!client().DeleteFile(Filename))
        failKind(QStringLiteral("Не могу сделать запрос DeleteFile"), QStringLiteral("Не могу удалить файл (Dele)"),
                 fileAt(Filename));
}

void TkwFTPEngine::MakeDir(const QString &ADirName)
{
    if (!client().CreateDir(ADirName))
        failKind(QStringLiteral("Не могу сделать запрос CreateDir"),
                 QStringLiteral("Не могу создать каталог на сервере (MkD)"), folderAt(ADirName));
}

void TkwFTPEngine::RemoveDir(const QString &ADirName)
{
    if (!client().DeleteDir(ADirName))
        failKind(QStringLiteral("Не могу сделать запрос DeleteDir"),
                 QStringLiteral("Не могу удалить каталог на сервере (Rmd)"), folderAt(ADirName));
}

void TkwFTPEngine::Rename(const QString &ASourceFile, const QString &ADestFile, bool TransferFollows)
{
    if (!client().RenameFile(ASourceFile, ADestFile, TransferFollows))
        failKind(QStringLiteral("Не могу сделать запрос RenameFile"),
                 QStringLiteral("Не могу переименовать файл на сервере (Ren)"),
                 fileAt(ASourceFile) + QStringLiteral(", новое имя ") + ADestFile);
}

void TkwFTPEngine::ChangeDir(const QString &ADirName)
{
    // The ICS kind does not look at the answer.
    if (!client().ChangeWorkingDir(ADirName) && FEngine != ftpEnICS)
        failKind(QStringLiteral("Не могу сделать запрос ChangeWorkingDir"), QString(), folderAt(ADirName));
}

void TkwFTPEngine::ChangeDirUp()
{
    if (!client().ChangeToParentDir() && FEngine != ftpEnICS)
        failKind(QStringLiteral("Не могу сделать запрос ChangeToParentDir"), QString(), QString());
}

void TkwFTPEngine::Noop()
{
    TFTPSend &c = client();
    if (FEngine == ftpEnICS)
        throw kw::Exception(IcsNoopText);
    if (!c.NoOp())
        failKind(QStringLiteral("Не могу сделать запрос NoOP"), QString(), QString());
}

void TkwFTPEngine::Abort()
{
    client().Abort();
}

qint64 TkwFTPEngine::Size(const QString &Filename)
{
    TFTPSend &c = client();
    const qint64 size = c.FileSize(Filename);
    if (size >= 0)
        return size;
    if (FEngine == ftpEnIndy && !c.Connected())
        failKind(QString(), QString(), fileAt(Filename));
    return FEngine == ftpEnICS ? 0 : -1;
}

kw::TDateTime TkwFTPEngine::FileDate(const QString &AFileName, bool AsGMT)
{
    TFTPSend &c = client();
    const int code = c.FTPCommand(QStringLiteral("MDTM ") + AFileName);
    const QDateTime utc = code == 213 ? mdtmTime(c.FullResult()) : QDateTime();
    if (!utc.isValid()) {
        if (FEngine == ftpEnSynapse) {
            const QString why = code == 213 ? c.FullResult().value(0).trimmed() : reason();
            throw ExceptionKwFtpThread(QStringLiteral("Не могу сделать запрос MDTM"),
                                       why + QStringLiteral(" (") + place(fileAt(AFileName)) + u')');
        }
        if (FEngine == ftpEnIndy && code == 0)
            failKind(QString(), QString(), fileAt(AFileName));
        return kw::TDateTime(0.0);
    }
    // The ICS kind gives local time whatever AsGMT says.
    if (AsGMT && FEngine != ftpEnICS)
        return kw::TDateTime::fromQDateTime(utc);
    return kw::TDateTime::fromQDateTime(utc.toLocalTime());
}

void TkwFTPEngine::MoveToThread(QThread *Target)
{
    if (FFTP)
        FFTP->MoveToThread(Target);
}

bool TkwFTPEngine::FTPCanResume()
{
    TFTPSend &c = client();
    return FEngine == ftpEnICS ? true : c.CanResume();
}

bool TkwFTPEngine::IsSafeServerName(const QString &Name)
{
    if (Name.isEmpty() || isSelfOrParent(Name))
        return false;
    for (const QChar c : Name)
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

QString TkwFTPEngine::IncludeServerDelimiter(const QString &Path)
{
    QString t = Path.trimmed();
    if (t.isEmpty())
        return t;
    const QChar delimiter = t.contains(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/');
    if (!t.endsWith(delimiter))
        t += delimiter;
    return t;
}

void TkwFTPEngine::List(QStringList &ADest, const QString &ASpecifier, bool ADetails)
{
    TFTPSend &c = client();
    switch (FEngine) {
    case ftpEnIndy:
        if (!c.List(ASpecifier, !ADetails))
            failKind(QString(), QString(), folderAt(ASpecifier));
        break;
    case ftpEnSynapse:
        if (!c.List(ASpecifier, !ADetails))
            fail(QStringLiteral("Не могу сделать запрос LIST"), folderAt(ASpecifier));
        break;
    default:
        // Names only, whatever ADetails says.
        if (!c.List(ASpecifier, true))
            fail(QStringLiteral("Не могу выполнить команду Ls (List)"), folderAt(ASpecifier));
        break;
    }
    ADest = c.FtpList.Lines;
}

QList<TkwFTPEngine::ListedName> TkwFTPEngine::listed(const QString &folder)
{
    TFTPSend &c = client();
    QList<ListedName> result;
    if (FEngine == ftpEnICS) {
        // Names only; a name whose size the server tells is a file.
        QStringList names;
        List(names, folder, true);
        const QString base = IncludeServerDelimiter(folder);
        for (const QString &name : std::as_const(names)) {
            if (name.isEmpty() || isSelfOrParent(name))
                continue;
            ListedName item;
            item.Name = name;
            item.Size = c.FileSize(base + name);
            item.File = item.Size >= 0;
            item.Directory = !item.File;
            if (!c.Connected())
                fail(QStringLiteral("Не могу выполнить команду Ls (List)"), fileAt(base + name));
            result << item;
        }
        return result;
    }
    if (!c.List(folder, false)) {
        if (FEngine == ftpEnSynapse)
            fail(QStringLiteral("Не могу сделать запрос LIST"), folderAt(folder));
        failKind(QString(), QString(), folderAt(folder));
    }
    const QList<TFTPListRec> items = c.FtpList.Items;
    for (const TFTPListRec &rec : items) {
        if (rec.FileName.isEmpty() || isSelfOrParent(rec.FileName))
            continue;
        ListedName item;
        item.Name = rec.FileName;
        item.Directory = rec.Directory;
        const QChar type = rec.Permission.isEmpty() ? QLatin1Char('-') : rec.Permission.at(0);
        // The Indy kind leaves links and devices out; Synapse takes them as files.
        item.File = !rec.Directory && (FEngine == ftpEnSynapse || type == QLatin1Char('-'));
        if (rec.Mask != QLatin1String("NAME"))
            item.Size = rec.FileSize;
        result << item;
    }
    return result;
}

void TkwFTPEngine::namesOf(QStringList &dest, const QString &specifier, bool folders)
{
    dest.clear();
    QString folder = specifier;
    QStringList masks;
    splitMask(specifier, folder, masks);
    const QList<ListedName> items = listed(folder);
    for (const ListedName &item : items) {
        if ((folders ? item.Directory : item.File) && matchesAny(item.Name, masks))
            dest << item.Name;
    }
}

void TkwFTPEngine::GetFileList(QStringList &ADest, const QString &ASpecifier)
{
    namesOf(ADest, ASpecifier, false);
}

void TkwFTPEngine::GetDirList(QStringList &ADest, const QString &ASpecifier)
{
    namesOf(ADest, ASpecifier, true);
}

bool TkwFTPEngine::timeOrZero(const QString &name)
{
    // A refused file-time request counts as "no such name" here on every kind.
    try {
        return !FileDate(name, false).isNull();
    } catch (const ExceptionKwFtpThread &) {
        if (client().Connected())
            return false;
        throw;
    }
}

bool TkwFTPEngine::folderListedIn(const QString &parent, const QString &name)
{
    QStringList folders;
    try {
        GetDirList(folders, parent);
    } catch (const ExceptionKwFtpThread &) {
        // A parent the server refuses to list (missing) holds nothing.
        if (client().Connected() && client().ResultCode() >= 400)
            return false;
        throw;
    }
    return containsNoCase(folders, name);
}

bool TkwFTPEngine::DirExists(const QString &ADirName)
{
    client();
    QString name = ADirName.trimmed();
    if (name.isEmpty() || name == QLatin1String("/") || name == QLatin1String("\\"))
        return true;
    if (!CanUseList)
        return timeOrZero(name);
    const QChar delimiter = name.contains(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/');
    if (name.endsWith(delimiter))
        name.chop(1);
    const qsizetype cut = name.lastIndexOf(delimiter);
    // A name right under the root is looked up in the root, not in the current folder.
    const QString parent = cut == 0 ? QString(delimiter) : name.left(qMax<qsizetype>(cut, 0));
    return folderListedIn(parent, name.mid(cut + 1));
}

void TkwFTPEngine::ForceDir(const QString &ADirName)
{
    client();
    if (!CanUseList) {
        if (!timeOrZero(ADirName))
            MakeDir(ADirName);
        return;
    }
    const QChar delimiter = ADirName.contains(QLatin1Char('/')) ? QLatin1Char('/') : QLatin1Char('\\');
    QString rest = ADirName.trimmed();
    if (rest.endsWith(delimiter))
        rest.chop(1);
    const bool absolute = rest.startsWith(delimiter);
    if (absolute)
        rest.remove(0, 1);
    if (rest.isEmpty())
        return;
    QStringList levels;
    StringToList(rest, levels, QString(delimiter));
    levels.removeAll(QString());
    QString prefix = absolute ? QString(delimiter) : QString();
    for (qsizetype i = 0; i < levels.size(); ++i) {
        if (!folderListedIn(prefix, levels.at(i))) {
            // Every missing level is made in turn; the last one by the path as given.
            for (qsizetype j = i; j < levels.size(); ++j) {
                if (j + 1 == levels.size()) {
                    MakeDir(ADirName);
                    break;
                }
                prefix += (j > 0 ? QString(delimiter) : QString()) + levels.at(j);
                MakeDir(prefix);
            }
            return;
        }
        prefix += (i > 0 ? QString(delimiter) : QString()) + levels.at(i);
    }
}

qint64 TkwFTPEngine::DirSize(const QString &DirName, const QString &ASpecifier, bool Recurse)
{
    client();
    const QString base = IncludeServerDelimiter(DirName);
    QStringList masks;
    StringToList(ASpecifier.trimmed(), masks, QStringLiteral(";"), false, true);
    masks.removeAll(QString());
    // The folder itself is listed and the mask matched here.
    const QList<ListedName> items = listed(base);
    qint64 sum = 0;
    QStringList subFolders;
    for (const ListedName &item : items) {
        // Names a transfer never takes are not measured either.
        if (!IsSafeServerName(item.Name)) {
            if (OnUnsafeName)
                OnUnsafeName(base, item.Name);
            continue;
        }
        if (item.Directory) {
            subFolders << item.Name;
            continue;
        }
        if (!item.File || !matchesAny(item.Name, masks))
            continue;
        // Temporary files of broken transfers count only on the ICS kind.
        if (FEngine != ftpEnICS && isTemporary(item.Name))
            continue;
        if (item.Size >= 0)
            sum += item.Size;
        else if (FEngine == ftpEnIndy)
            sum += qMax<qint64>(0, Size(base + item.Name));
    }
    if (Recurse) {
        for (const QString &sub : std::as_const(subFolders))
            sum += DirSize(base + sub, ASpecifier, true);
    }
    return sum;
}

void TkwFTPEngine::Download(const QString &Remote, const QString &Local, bool Resume)
{
    TFTPSend &c = client();
    if (FEngine == ftpEnSynapse) {
        c.DirectFile = true;
        c.DirectFileName = Local;
        const bool ok = c.RetrieveFile(Remote, Resume);
        c.DirectFile = false;
        if (!ok)
            fail(QStringLiteral("Не могу сделать запрос RetrieveFile"), fileAt(Remote));
        return;
    }
    const bool fromEnd = Resume && FEngine == ftpEnIndy;
    // Written straight to the file: a full disk fails the transfer at once and
    // is named with the file.
    kw::inet::TFileSink file(Local);
    if (!file.openFor(fromEnd))
        throw ExceptionKwFtpThread(QStringLiteral("Не удалось создать файл ") + Local,
                                   kw::SystemErrorText(file.systemError()));
    if (!c.RetrieveTo(Remote, &file, fromEnd ? file.size() : 0))
        failKind(QString(), QStringLiteral("Не могу получить файл: ") + Remote, fileAt(Remote));
    if (!file.finish())
        throw ExceptionKwFtpThread(QStringLiteral("Не удалось записать полученные данные в файл \"%1\"").arg(Local),
                                   kw::SystemErrorText(file.systemError()) + QStringLiteral(" (") +
                                       place(fileAt(Remote)) + u')');
}

void TkwFTPEngine::Upload(const QString &Local, const QString &Remote, bool Resume, qint64 Start)
{
    TFTPSend &c = client();
    if (FEngine == ftpEnSynapse) {
        c.DirectFile = true;
        c.DirectFileName = Local;
        const bool ok = c.StoreFile(Remote, Resume);
        c.DirectFile = false;
        if (!ok)
            fail(QStringLiteral("Не могу сделать запрос StoreFile"), fileAt(Remote));
        return;
    }
    QFile file(Local);
    if (!file.open(QIODevice::ReadOnly))
        throw ExceptionKwFtpThread(QStringLiteral("Не удалось открыть файл ") + Local, file.errorString());
    const bool append = Resume && FEngine == ftpEnIndy;
    if (!c.StoreFrom(Remote, &file, append ? Start : 0, append))
        failKind(QString(), QStringLiteral("Не могу отправить файл: ") + Remote, fileAt(Remote));
}
