#include "net/ProgramUpdateUnit.h"

#include "platform/os/WriteFiles.h"
#include "app/FrameCommandsUnit.h"
#include "app/ProgramVersionUnit.h"
#include "app/StartUpUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kw7ZipUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwFiles.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "net/WebFileDownloader.h"
#include "platform/inet/HttpClient.h"
#include "platform/os/PrivateFiles.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"

#include <climits>
#include <optional>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString UpdateFailedHeader = QStringLiteral("Не удалось обновить программу");

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString programPath(const TProgramUpdateSetup &setup)
{
    const QString path = setup.ProgramPath.isEmpty() ? ProgramFileName() : setup.ProgramPath;
    return path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

QString keyFile(const TProgramUpdateSetup &setup)
{
    return setup.PublicKeyFile.isEmpty() ? UpdatePublicKeyFile() : setup.PublicKeyFile;
}

QString dateText(const QDateTime &when)
{
    return when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QByteArray readWhole(const QString &path, const QString &what)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Не могу прочитать %1 %2: %3").arg(what, path, f.errorString()));
    QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw kw::Exception(QStringLiteral("Не могу прочитать %1 %2: %3").arg(what, path, f.errorString()));
    return data;
}

// Full name without the last extension (a leading dot is not one).
QString withoutExtension(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    return info.absolutePath() + QLatin1Char('/') + base;
}

// Writes Data as a new file at Path (created exclusively, with that mode, synced, dated).
void writeNewFile(const QString &path, const QByteArray &data, const struct timespec &modified, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        throw kw::Exception(QStringLiteral("Не могу создать файл %1: %2").arg(path, systemError(errno)));
    const char *at = data.constData();
    qsizetype left = data.size();
    int error = 0;
    while (left > 0 && !error) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        at += n;
        left -= n;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = modified;
    if (!error && ::fchmod(fd, mode) != 0)
        error = errno;
    if (!error && ::futimens(fd, times) != 0)
        error = errno;
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(p.constData());
        throw kw::Exception(QStringLiteral("Не могу записать файл %1: %2").arg(path, systemError(error)));
    }
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The new file of an update in progress beside the program: ".<name>.update-<pid>".
QString updateFileName(const QFileInfo &program, qint64 pid)
{
    return program.absolutePath() + QStringLiteral("/.") + program.fileName() + QStringLiteral(".update-") +
           QString::number(pid);
}

// Removes the new files that updates of processes which died on the way (killed,
// a power cut) left beside the program. A file whose process still runs is an
// update in progress and stays.
void removeDeadUpdateFiles(const QString &program)
{
    const QFileInfo info(program);
    const QRegularExpression own(QStringLiteral("^\\.") + QRegularExpression::escape(info.fileName()) +
                                 QStringLiteral("\\.update-(\\d+)$"));
    const QStringList names =
        QDir(info.absolutePath()).entryList({QStringLiteral(".*.update-*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch m = own.match(name);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const qint64 pid = m.captured(1).toLongLong(&ok);
        const bool running = ok && pid > 0 && pid <= INT_MAX && pid != ::getpid() &&
                             (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
        if (!running)
            ::unlink(QFile::encodeName(info.absolutePath() + QLatin1Char('/') + name).constData());
    }
}

// Replaces the program's file by Data in one step, the running file kept under
// the stamped name.
void replaceProgram(const QString &program, const QByteArray &data, const struct timespec &modified,
                    const std::function<void()> &beforeUpdate)
{
    const QFileInfo info(program);
    const QString temp = updateFileName(info, ::getpid());
    ::unlink(QFile::encodeName(temp).constData());
    writeNewFile(temp, data, modified, 0755);
    if (beforeUpdate) {
        try {
            beforeUpdate();
        } catch (...) {
            ::unlink(QFile::encodeName(temp).constData());
            throw;
        }
    }
    const QString kept =
        withoutExtension(program) + QDateTime::currentDateTime().toString(QStringLiteral("dd_MM_yyyy_HH_mm_ss"));
    const QByteArray p = QFile::encodeName(program);
    const QByteArray k = QFile::encodeName(kept);
    if (::link(p.constData(), k.constData()) != 0) {
        const int error = errno;
        ::unlink(QFile::encodeName(temp).constData());
        throw kw::Exception(QStringLiteral("Не могу сохранить файл программы как %1: %2").arg(kept, systemError(error)));
    }
    if (::rename(QFile::encodeName(temp).constData(), p.constData()) != 0) {
        const int error = errno;
        ::unlink(QFile::encodeName(temp).constData());
        ::unlink(k.constData());
        throw kw::Exception(QStringLiteral("Не могу заменить файл программы %1: %2").arg(program, systemError(error)));
    }
    syncFolder(info.absolutePath());
}

// Copies From onto To through a new file beside it (replacing To in one step).
bool copyReplacing(const QString &from, const QString &to, mode_t mode)
{
    struct stat st {};
    if (::stat(QFile::encodeName(from).constData(), &st) != 0)
        return false;
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = in.readAll();
    const QString temp = to + QStringLiteral(".copy-") + QString::number(::getpid());
    ::unlink(QFile::encodeName(temp).constData());
    try {
        writeNewFile(temp, data, st.st_mtim, mode);
    } catch (const kw::Exception &) {
        return false;
    }
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(to).constData()) != 0) {
        ::unlink(QFile::encodeName(temp).constData());
        return false;
    }
    return true;
}

// Whole seconds, even: the resolution of the file dates the archives were
// compared with.
QDateTime roundedToTwoSeconds(const QDateTime &when)
{
    const qint64 seconds = when.toSecsSinceEpoch();
    return QDateTime::fromSecsSinceEpoch(seconds - (seconds % 2 + 2) % 2);
}

struct TempFolderGuard
{
    QString path;
    ~TempFolderGuard()
    {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

// An update that is not installed: the alert, and in a run nobody watches the
// same on standard error and in the start-up log.
void refuseUpdate(const QString &reason)
{
    CreateHintE(reason, UpdateFailedHeader);
    if (kw::widgets::unattended())
        kw::widgets::reportUnattended(UpdateFailedHeader + QStringLiteral(": ") + reason);
}

// The alert of a web update that failed.
QString webUpdateFailureText(const QString &what, const QString &reason)
{
    return QStringLiteral("При попытке скачать обновление '") + what + QStringLiteral("' произошла ошибка!") +
           QStringLiteral("\r\n") + QStringLiteral("Перезагрузите программу, повторите попытку позже.") +
           QStringLiteral("\r\n") + QStringLiteral("Сообщение системы: ") + reason;
}

bool sameFileContent(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() != data.size())
        return false;
    return f.readAll() == data;
}

// Whether the program in Data (signed bytes) is newer than the program file: by
// the versions inside both. False when it is the very same program; raises when
// it carries no version or an older or equal one. A program file without a
// version mark (an older build) is older than any copy that has one.
bool versionIsNewer(const QByteArray &data, const QString &program, const QString &where)
{
    const QString offered = ProgramVersionOf(data);
    if (offered.isEmpty())
        throw kw::Exception(QStringLiteral("Файл %1 не содержит сведений о версии: обновление не устанавливается")
                                .arg(where));
    const QString current = ProgramFileVersion(program);
    if (current.isEmpty())
        return true;
    const std::optional<int> order = CompareProgramVersions(offered, current);
    if (order && *order > 0)
        return true;
    if (order && *order == 0 && sameFileContent(program, data))
        return false;
    throw kw::Exception(QStringLiteral("Версия %1 (%2) не новее текущей (%3): обновление не устанавливается")
                            .arg(where, offered, current));
}

// The downloaded archive and its folder go when the update is over, unless a
// partial download is to go on in the next run.
struct DownloadGuard
{
    QString archive;
    QString folder;
    bool keep = false;
    ~DownloadGuard()
    {
        if (keep)
            return;
        QFile::remove(archive);
        QDir().rmdir(folder);
    }
};

}  // namespace

QString UpdatePublicKeyFile()
{
    TMyIniFile *ini = AppIniFile();
    const QString value =
        ini ? ini->ReadString(QStringLiteral("support"), QStringLiteral("UpdatePublicKey"), QString()).trimmed()
            : QString();
    if (value.isEmpty())
        return {};
    return QDir(SettingsFolder()).absoluteFilePath(value);
}

void VerifyUpdateSignature(const QByteArray &Data, const QString &SignatureFile, const QString &KeyFile)
{
    if (KeyFile.isEmpty())
        throw kw::Exception(QStringLiteral("Не задан открытый ключ проверки обновлений (support/UpdatePublicKey): "
                                           "обновление не устанавливается"));
    QFile key(KeyFile);
    if (!key.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Не могу прочитать открытый ключ проверки обновлений %1: %2")
                                .arg(KeyFile, key.errorString()));
    const QByteArray pem = key.readAll();
    if (!QFileInfo::exists(SignatureFile))
        throw kw::Exception(QStringLiteral("Не найдена подпись обновления %1").arg(SignatureFile));
    const QByteArray signature = readWhole(SignatureFile, QStringLiteral("подпись обновления"));

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519)
        throw kw::Exception(
            QStringLiteral("Файл %1 не содержит открытого ключа Ed25519 для проверки обновлений").arg(KeyFile));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                     size_t(signature.size()), reinterpret_cast<const unsigned char *>(Data.constData()),
                                     size_t(Data.size())) == 1;
    if (!ok)
        throw kw::Exception(QStringLiteral("Подпись %1 не подтверждает файл обновления: файл изменен или подписан "
                                           "другим ключом")
                                .arg(SignatureFile));
}

bool CheckProgramUpdate(IDBFilesInterface *FileStore, const QString &StoreFolder, const QString &Folder,
                        bool CompareSize, bool Ask, const std::function<void()> &BeforeUpdate,
                        const TProgramUpdateSetup &Setup)
{
    Q_UNUSED(FileStore);
    Q_UNUSED(StoreFolder);
    const QString program = programPath(Setup);
    if (program.isEmpty() || Folder.isEmpty())
        return false;
    removeDeadUpdateFiles(program);
    const QString copy = IncludeTrailingSeparator(Folder) + QFileInfo(program).fileName();
    if (copy.toLower() == program.toLower())
        return false;
    const QFileInfo copyInfo(copy);
    const QFileInfo programInfo(program);
    if (!copyInfo.isFile())
        return false;
    if (copyInfo.canonicalFilePath() == programInfo.canonicalFilePath())
        return false;

    const QDateTime copyDate = copyInfo.lastModified();
    const QDateTime programDate = programInfo.lastModified();
    QString question;
    if (copyDate > programDate) {
        question = QStringLiteral("В каталоге ") + Folder +
                   QStringLiteral(" обнаружена версия программы с более свежей датой:") + QStringLiteral("\r") +
                   dateText(copyDate) + QStringLiteral(", текущая: ") + dateText(programDate) + QStringLiteral(",") +
                   QStringLiteral("\r") + QStringLiteral(" обновить модуль?");
    } else if (CompareSize && copyInfo.size() != programInfo.size()) {
        question = QStringLiteral("В каталоге ") + Folder +
                   QStringLiteral(" обнаружена отличающаяся по размеру файла версия программы:") +
                   QStringLiteral("\r") + QString::number(copyInfo.size()) + QStringLiteral(" байт, текущая: ") +
                   QString::number(programInfo.size()) + QStringLiteral(" байт,") + QStringLiteral("\r") +
                   QStringLiteral(" обновить модуль?");
    } else {
        return false;
    }

    try {
        // The bytes checked are the bytes installed: the copy is read once.
        struct stat st {};
        if (::stat(QFile::encodeName(copy).constData(), &st) != 0)
            throw kw::Exception(QStringLiteral("Не могу прочитать файл %1: %2").arg(copy, systemError(errno)));
        const QByteArray data = readWhole(copy, QStringLiteral("файл"));
        VerifyUpdateSignature(data, copy + QStringLiteral(".sig"), keyFile(Setup));
        // The version is the one inside the signed bytes, not the file's date.
        if (!versionIsNewer(data, program, QStringLiteral("программы в каталоге ") + Folder)) {
            // The very program that runs: its date follows the copy's, so the
            // next start does not look again.
            struct timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            times[1] = st.st_mtim;
            ::utimensat(AT_FDCWD, QFile::encodeName(program).constData(), times, 0);
            return false;
        }
        if (Ask && GetConfirm(question) != mrOk)
            return false;
        replaceProgram(program, data, st.st_mtim, BeforeUpdate);
    } catch (const std::exception &e) {
        const auto *k = dynamic_cast<const kw::Exception *>(&e);
        refuseUpdate(k ? k->message() : QString::fromLocal8Bit(e.what()));
        return false;
    }
    kwMessage(QStringLiteral("Файл программы обновлен, перезагрузите программу"), QStringLiteral("!"));
    return true;
}

QString UpdateDownloadFolder(const QString &URL)
{
    const QByteArray key = QCryptographicHash::hash(URL.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/programupdate/") +
           QString::fromLatin1(key) + QLatin1Char('/');
}

bool UpdateProgramFromWeb(const QString &BaseURL, IDBFilesInterface *FileStore, const QString &StoreFolder,
                          const QString &Folder, const std::function<void()> &BeforeUpdate,
                          const TProgramUpdateSetup &Setup)
{
    const QString program = programPath(Setup);
    const QString name = QFileInfo(program).fileName();
    TempFolderGuard temp;
    try {
        temp.path = CreateUniqueDir();
        ::chmod(QFile::encodeName(temp.path).constData(), 0700);
    } catch (const kw::Exception &e) {
        CreateHintE(e.message(), UpdateFailedHeader);
        return false;
    }
    const QString archiveName = QFileInfo(withoutExtension(program)).fileName() + QStringLiteral("_7z.7z");
    const QString url = BaseURL + archiveName.toLower();
    // The archive has one place per address, so a download that broke off goes
    // on from its partial file in the next run; it is removed once it has served.
    const QString download = UpdateDownloadFolder(url);
    const QString archive = download + archiveName;
    DownloadGuard downloaded{archive, download};
    const QString shared = IncludeTrailingSeparator(Folder) + name;
    try {
        if (program.isEmpty())
            throw kw::Exception(QStringLiteral("Не известен файл программы"));
        // The folder serves every workstation: it is not made private to this user.
        if (!kw::os::makeSharedFolder(Folder))
            throw kw::Exception(QStringLiteral("Не могу создать каталог %1").arg(Folder));
        {
            // A leftover of size 0 (or a link of that name) would pass for the version in hand.
            struct stat st {};
            const QByteArray s = QFile::encodeName(shared);
            if (::lstat(s.constData(), &st) == 0) {
                if (S_ISLNK(st.st_mode))
                    ::unlink(s.constData());
                else if (S_ISREG(st.st_mode) && st.st_size == 0)
                    ::unlink(s.constData());
            }
        }
        const QDateTime current =
            QFileInfo(QFileInfo(shared).isFile() ? shared : program).lastModified();

        if (QUrl(BaseURL).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
            throw kw::Exception(QStringLiteral("Обновление загружается только по https"));
        if (!QDir().mkpath(download))
            throw kw::Exception(QStringLiteral("Не могу создать каталог %1").arg(download));
        ::chmod(QFile::encodeName(download).constData(), 0700);
        TWebFileDownloader downloader(url, archive, false);
        if (Setup.PrepareDownload)
            Setup.PrepareDownload(downloader);
        const kw::TDateTime inetDate = downloader.InetFileDate();
        const QDateTime serverDate =
            inetDate.value() > 0 ? roundedToTwoSeconds(inetDate.toQDateTime()) : QDateTime();
        if (!serverDate.isValid())
            throw kw::Exception(QStringLiteral("Нулевая дата файла. Файл '%1', возможно, испорчен").arg(url));
        if (downloader.InetFileSize() == 0)
            throw kw::Exception(QStringLiteral("Нулевой размер файла. Файл '%1', возможно, испорчен").arg(url));
        if (serverDate <= current || current.secsTo(serverDate) < 120) {
            CreateHint(QStringLiteral("Обновление не требуется"));
            return false;
        }
        if (GetConfirm(QStringLiteral("Обнаружен архив с обновлением от ") + dateText(serverDate) +
                       QStringLiteral("\r") + QStringLiteral("Текущая версия от ") + dateText(current) +
                       QStringLiteral("\r") + QStringLiteral("Скачать и обновить?")) != mrOk)
            return false;
        if (!downloader.GetFile()) {
            // Stopped: the partial file waits for the next run.
            downloaded.keep = true;
            return false;
        }

        // The archive's signature lies beside it on the web.
        kw::inet::HttpRequestOptions o;
        o.CAFile = downloader.CAFile;
        o.ConnectTimeoutMs = downloader.ConnectTimeoutMs;
        o.TimeoutMs = downloader.ReadTimeoutMs;
        o.MaxBodySize = 64 * 1024;
        o.AllowHttpRedirect = false;
        const kw::inet::HttpResponse sig = kw::inet::httpExchange(url + QStringLiteral(".sig"), o);
        if (sig.Outcome != kw::inet::HttpOutcome::Completed)
            throw kw::Exception(QStringLiteral("Не удалось загрузить подпись обновления: ") + sig.ErrorText);
        if (sig.Status != 200)
            throw kw::Exception(QStringLiteral("Не найдена подпись обновления %1.sig (%2)").arg(url, sig.StatusLine));
        const QString archiveSignature = temp.path + archiveName + QStringLiteral(".sig");
        {
            TWriteFile f(archiveSignature);
            if (!f.open(QIODevice::WriteOnly) || f.write(sig.Body) != sig.Body.size())
                throw kw::Exception(QStringLiteral("Не могу записать подпись обновления: ") + f.errorString());
        }
        VerifyUpdateSignature(readWhole(archive, QStringLiteral("архив")), archiveSignature, keyFile(Setup));

        const QString unpackFolder = temp.path + QStringLiteral("unpacked/");
        QDir().mkpath(unpackFolder);
        SevenZipExtract(archive, unpackFolder);
        const QString unpacked = unpackFolder + name;
        if (!QFileInfo(unpacked).isFile())
            throw kw::Exception(
                QStringLiteral("Не найден распакованный из архива исполняемый модуль, обратитесь в техподдержку"));
        // The unpacked program is checked before it reaches the shared folder.
        const QByteArray unpackedData = readWhole(unpacked, QStringLiteral("файл"));
        VerifyUpdateSignature(unpackedData, unpacked + QStringLiteral(".sig"), keyFile(Setup));
        if (!versionIsNewer(unpackedData, program, QStringLiteral("программы в архиве ") + url)) {
            CreateHint(QStringLiteral("Обновление не требуется"));
            return false;
        }
        if (!copyReplacing(unpacked + QStringLiteral(".sig"), shared + QStringLiteral(".sig"), 0644) ||
            !copyReplacing(unpacked, shared, 0755))
            throw kw::Exception(QStringLiteral("Не могу скопировать файл в каталог архива"));
        return CheckProgramUpdate(FileStore, StoreFolder, Folder, true, false, BeforeUpdate, Setup);
    } catch (const std::exception &e) {
        const auto *k = dynamic_cast<const kw::Exception *>(&e);
        CreateHintE(webUpdateFailureText(BaseURL + name, k ? k->message() : QString::fromLocal8Bit(e.what())));
        // A download that broke off goes on in the next run; a complete one is
        // of no more use.
        downloaded.keep = !QFileInfo::exists(archive);
        return false;
    }
}

void InstallProgramUpdate()
{
    TStartUpHooks::CheckProgramUpdate = [](const QString &ExeFolder) {
        return CheckProgramUpdate(nullptr, QString(), ExeFolder, false, true, nullptr);
    };
    TFrameOperations::UpdateProgramFromWeb = [](const QString &WebFolder, const std::function<void()> &BeforeUpdate,
                                                const QString &ArchiveFolder) {
        return UpdateProgramFromWeb(WebFolder, nullptr, QString(), ArchiveFolder, BeforeUpdate);
    };
}
