/*
 * Backs up and restores the program's Firebird database through the engine's services, driven by a
 * dialog that BackupDatabase also uses without showing it. In a backup the engine writes into a
 * file or a pipe, and the archive or copy made from it gets its final name by a rename from a work
 * name. A restore first goes into a side file beside the database, which must open and pass a
 * content check before the working database is touched. RunService remembers the account of the
 * last service call, and the side file is opened and dropped with it, so those steps have to
 * follow a service call.
 */
#include "app/reservUnit.h"

#include "platform/os/WriteFiles.h"
#include "app/BackupWorkUnit.h"
#include "app/FrameCommandsUnit.h"
#include "app/GetUserAndPassUnit.h"
#include "app/LoginUnit.h"
#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwCodePageUtils.h"
#include "core/kwConfirmUnit.h"
#include "core/kwCryptUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwFiles.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwZIPUnit.h"
#include "grids/kwDB.h"
#include "platform/fb/Database.h"
#include "platform/fb/FbError.h"
#include "platform/fb/SchemaScripts.h"
#include "platform/fb/Services.h"
#include "platform/fb/Transaction.h"
#include "platform/os/PrivateFiles.h"
#include "platform/os/StopPoints.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTime>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

const QString kSection = QStringLiteral("bd_backup");
constexpr long kLoginError = 335544472L;  // the engine's "user name and password are not defined"

// The user closed the login window of a service: the operation ends without a message.
struct SilentAbort
{
};

QString withSlash(QString dir)
{
    // An empty name stays empty, since a lone slash would mean the root folder.
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

// The result is empty or ends with a slash, so callers append a file name directly.
QString folderOf(const QString &text)
{
    return withSlash(UnquoteStr(text.trimmed()));
}

// The system calls below take bytes; encodeName gives the encoding Qt itself uses for file names,
// so both reach the same file.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// lstat: the name itself, a link is not followed.
bool nameExists(const QString &path, struct stat *st = nullptr)
{
    struct stat s;
    // Any failure of lstat counts as "not there", including a folder that may not be searched. The
    // caller's structure is filled only when the name was found.
    const bool found = ::lstat(native(path).constData(), &s) == 0;
    if (found && st)
        *st = s;
    return found;
}

bool isLink(const QString &path)
{
    struct stat st;
    return nameExists(path, &st) && S_ISLNK(st.st_mode);
}

// Writing through a link would change the file it points to. A name that does not exist passes.
void refuseLink(const QString &path)
{
    if (isLink(path))
        throw kw::Exception(QStringLiteral("Файл %1 является символической ссылкой; операция отменена").arg(path));
}

// Removes a regular file of that name; a link or a folder under the name stops the operation.
void removeRegularFile(const QString &path)
{
    struct stat st;
    // Nothing under the name counts as success, because callers use this to clear a name before
    // they use it.
    if (!nameExists(path, &st))
        return;
    if (S_ISLNK(st.st_mode))
        refuseLink(path);
    if (S_ISDIR(st.st_mode))
        throw kw::Exception(QStringLiteral("Вместо файла %1 найден каталог; операция отменена").arg(path));
    if (::unlink(native(path).constData()) != 0)
        throw kw::Exception(
            QStringLiteral("Не удалось удалить файл %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

// rename replaces an existing target in one step, but works only within one file system. That is
// why work names and side files lie beside the file they are to become.
void renameFile(const QString &from, const QString &to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        throw kw::Exception(QStringLiteral("Не удалось переименовать %1 в %2: %3")
                                .arg(from, to, QString::fromLocal8Bit(std::strerror(errno))));
}

// Gives the restored file Side the database's name and keeps the previous file
// as Before, so that the name holds a whole database at every moment: the
// previous file gets the second name first (a hard link), then the restored one
// replaces it under the first. Where the file system has no hard links, the two
// names are exchanged in one step and the previous file moved on to Before.
void putRestoredInPlace(const QString &side, const QString &database, const QString &before)
{
    // After the link both names lead to the same data. If the rename then fails, the database
    // still has its name and the second name does no harm.
    if (::link(native(database).constData(), native(before).constData()) == 0) {
        renameFile(side, database);
        return;
    }
    // Saved at once, before another call can overwrite errno; the last message below needs it too.
    const int linkError = errno;
    // These four codes mean that a hard link is not possible here, which the exchange can do
    // without. Any other code, such as EEXIST when the second name is taken, stops here with the
    // database untouched.
    if (linkError != EPERM && linkError != EXDEV && linkError != EOPNOTSUPP && linkError != EMLINK)
        throw kw::Exception(QStringLiteral("Не удалось сохранить прежний файл базы как %1: %2")
                                .arg(before, QString::fromLocal8Bit(std::strerror(linkError))));
#ifdef RENAME_EXCHANGE
    // The exchange is one step: afterwards the side name holds the previous database, which then
    // moves on. If that second rename fails, the restored file is already in place and the
    // previous one is still under the side name.
    if (::renameat2(AT_FDCWD, native(side).constData(), AT_FDCWD, native(database).constData(), RENAME_EXCHANGE)
        == 0) {
        renameFile(side, before);
        return;
    }
#endif
    // Reached when neither way works. No name has been changed, and the reported cause is that of
    // the failed link.
    throw kw::Exception(QStringLiteral("Не удалось заменить файл базы %1: %2")
                            .arg(database, QString::fromLocal8Bit(std::strerror(linkError))));
}

// A backup holds the whole database: its file is readable by this user only.
void makeCopyPrivate(const QString &path)
{
    QString why;
    if (!kw::os::makePrivate(path, &why))
        throw kw::Exception(QStringLiteral("Не удалось закрыть доступ других пользователей к файлу %1: %2").arg(path, why));
}

void makeFolder(const QString &dir)
{
    // mkpath also makes missing parents and succeeds when the folder exists already.
    if (!QDir().mkpath(dir))
        throw kw::Exception(QStringLiteral("Не удалось создать каталог %1").arg(dir));
}

// Copies a file; the copy is written under a work name of the run and renamed at the end.
void copyFile(const QString &from, const QString &to, TBackupWorkFolder &work)
{
    // Tested first, so that a link under the final name stops the copy before a work file is made.
    refuseLink(to);
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Не удалось открыть файл %1: %2").arg(from, in.errorString()));
    const QString part = work.WorkName(to);
    // NewOnly makes the open fail when the name is taken, so nothing is overwritten. The mode
    // given to open is reduced by the process's umask; fchmod then sets exactly 0600.
    TWriteFile out(part);
    // A copy of the database is readable by this user only, whatever the folder.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || ::fchmod(out.handle(), 0600) != 0)
        throw kw::Exception(QStringLiteral("Не удалось создать файл %1: %2").arg(part, out.errorString()));
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (bool first = true;; first = false) {
        // A negative count is an error and 0 the end of the file. A short read is normal, so n
        // bytes are written and not the whole buffer.
        const qint64 n = in.read(buf.data(), buf.size());
        if (n < 0)
            throw kw::Exception(QStringLiteral("Ошибка чтения файла %1: %2").arg(from, in.errorString()));
        if (n == 0)
            break;
        if (out.write(buf.constData(), n) != n)
            throw kw::Exception(QStringLiteral("Ошибка записи файла %1: %2").arg(part, out.errorString()));
        if (first) {
            // Hands the first block to the system, so that the work file is not empty at the stop
            // point.
            out.flush();
            kw::os::StopPoint(BackupStop::Copying);
        }
    }
    // The data must be on the disk before the rename: otherwise a power failure could leave the
    // final name on an incomplete file.
    if (!out.flush() || ::fsync(out.handle()) != 0)
        throw kw::Exception(QStringLiteral("Ошибка записи файла %1: %2").arg(part, out.errorString()));
    out.close();
    renameFile(part, to);
    work.Forget(part);
}

// Milliseconds of the monotonic clock, not a date. RunRestore takes the number once and puts it
// into the names ending in ".restore_", "_prerestore_" and ".failed_", which ties the files of one
// restore together.
qint64 tickCount()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A QTime holds one day, so the text starts again after 24 hours: 3723000 ms give 1:02:03, and 25
// hours give 1:00:00.
QString elapsedText(qint64 ms)
{
    return QTime(0, 0).addMSecs(int(ms % (24LL * 3600 * 1000))).toString(QStringLiteral("H:mm:ss"));
}

QString errorText(const std::exception &e)
{
    // The program's own exceptions carry their text as a QString, which is taken as it is; the
    // text of others is read as UTF-8.
    if (auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// Packs the engine's backup into a ZIP archive as the engine writes it: the engine writes
// into a named pipe in the run's private folder, a thread of ours reads the pipe and
// deflates it into the archive's work name, so the copy never lies on disk unpacked and
// packing overlaps the backup. The pipe is always read to its end, even after the
// archive failed, so the engine never blocks or breaks on it.
class BackupStreamPacker
{
public:
    // Makes the pipe at Fifo; false when the folder cannot hold one (the caller writes
    // a plain file instead).
    static bool MakePipe(const QString &Fifo)
    {
        // mkfifo fails when the name is taken, so an existing file is not used as the pipe. The
        // mode lets this user alone open it, as the whole database passes through.
        return ::mkfifo(QFile::encodeName(Fifo).constData(), 0600) == 0;
    }

    BackupStreamPacker(const QString &Fifo, const QString &Part, const QString &EntryName, qint64 SizeHint)
        : FFifo(QFile::encodeName(Fifo))
    {
        // Started in the body, when all members are ready: FThread is declared before the flags
        // and the counter, so a start from the initialiser list would let the thread use them too
        // early. The texts are captured by value because the caller's may be gone before the
        // thread ends.
        FThread = std::thread([this, Part, EntryName, SizeHint] { Run(Part, EntryName, SizeHint); });
    }
    // When the service throws, the object is destroyed with its thread still going. Destroying a
    // joinable std::thread ends the program, so the destructor has to wait for it.
    ~BackupStreamPacker() { Finish(); }
    BackupStreamPacker(const BackupStreamPacker &) = delete;
    BackupStreamPacker &operator=(const BackupStreamPacker &) = delete;

    // Bytes of the backup read from the pipe so far.
    qint64 BytesRead() const { return FRead.load(std::memory_order_relaxed); }

    // Waits until the archive is written (the engine has closed the pipe). When the
    // engine never opened the pipe (the service failed before), the reader is released.
    // Returns the archive's error, empty when it was written.
    QString Finish()
    {
        // After the first join the thread is no longer joinable, so a further call, such as the
        // destructor's after an explicit Finish, just returns the stored error.
        if (FThread.joinable()) {
            while (!FDone.load()) {
                if (!FOpened.load()) {
                    // The reader's open blocks until somebody opens the writing end. This short
                    // open and close lets it through, and it then finds the end of the data at
                    // once. While no reader waits yet, the non-blocking open fails, and the loop
                    // tries again 5 ms later.
                    const int fd = ::open(FFifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0)
                        ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            FThread.join();
        }
        // Read after the join, which makes the thread's last write to the text visible here
        // without a lock.
        return FError;
    }

private:
    // The body of the reader thread. An exception that left it would end the program, so errors
    // are kept as text for Finish. Every way out sets FDone, since Finish loops until it is set.
    void Run(const QString &Part, const QString &EntryName, qint64 SizeHint)
    {
        int fd;
        do
            fd = ::open(FFifo.constData(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        // Set even when the open failed: it tells Finish that the reader no longer waits at the
        // pipe.
        FOpened = true;
        if (fd < 0) {
            FError = QStringLiteral("Не удалось открыть канал резервной копии %1: %2")
                         .arg(QFile::decodeName(FFifo), QString::fromLocal8Bit(std::strerror(errno)));
            FDone = true;
            return;
        }
        // A larger pipe lets the engine write on while the archive deflates a burst.
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
        try {
            ZipAddDescriptorAtLevel(Part, EntryName, fd, SizeHint, 9, &FRead);
        } catch (const std::exception &e) {
            FError = errorText(e);
        }
        char buf[65536];
        // After a complete archive the first read returns 0 and the loop ends at once; after a
        // failed one the remaining blocks are read and dropped.
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0 || (n < 0 && errno == EINTR))
                continue;
            break;
        }
        ::close(fd);
        FDone = true;
    }

    QByteArray FFifo;
    std::thread FThread;
    std::atomic<bool> FOpened{false}, FDone{false};
    // Raised while the archive is written, read by the window's thread for the progress bar and,
    // after Finish, compared with the engine's own count.
    std::atomic<qint64> FRead{0};
    QString FError;
};

// The service's machine: empty for the embedded engine, else "host" or "host/port".
QString serviceServer(const TFBUserProgram &u)
{
    // Callers also take the empty result as the sign of the embedded engine.
    if (u.ServerName.isEmpty())
        return QString();
    return u.Port.isEmpty() ? u.ServerName : u.ServerName + QLatin1Char('/') + u.Port;
}

// The database file as the service's machine sees it.
QString databasePath(const TFBUserProgram &u)
{
    return ResolveFBDatabasePath(u.DatabaseName);
}

// Attachments to the database other than the asking one (engine's own workers excluded).
qint64 otherAttachments(kw::fb::Database *db)
{
    kw::fb::Transaction tr(db, {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                QStringLiteral("read_committed")});
    // An attachment whose system flag is null counts as an ordinary user. With two users beside
    // this connection the result is 2.
    return FIBQueryValueNoParams(QStringLiteral("select count(*) from mon$attachments "
                                                "where mon$attachment_id <> current_connection "
                                                "and coalesce(mon$system_flag, 0) = 0"),
                                 &tr)
        .toInt64();
}

// What a database of this program must show before it may replace the working
// one: the users who log in and the number of its schema.
void checkDatabaseContent(kw::fb::Database &db)
{
    // The messages start in lower case because callers put them after a colon in their own text.
    qint64 users = 0;
    {
        kw::fb::Transaction tr(&db, {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                     QStringLiteral("read_committed")});
        users = FIBQueryValueNoParams(QStringLiteral("select count(*) from db_user"), &tr).toInt64();
    }
    if (users <= 0)
        throw kw::Exception(QStringLiteral("в таблице пользователей DB_USER нет ни одной записи, войти в программу "
                                           "будет некому"));
    if (kw::fb::schemaVersion(db) <= 0)
        throw kw::Exception(QStringLiteral("в базе нет номера версии её схемы (DB_VARS)"));
}

// Opens a side file beside the logged-in database (through the same server)
// with the service account that created it.
void openSide(kw::fb::Database &db, const TFBUserProgram &u, const QString &side, const QString &user,
              const QString &password)
{
    db.setDatabaseName(GetFBDatabaseName(u.ServerName, u.Port, side));
    db.setUserName(user);
    db.setPassword(password);
    // Empty settings are not passed on, so the connection keeps its defaults.
    if (!u.CharSet.isEmpty())
        db.setCharSet(u.CharSet);
    if (!u.LibraryName.isEmpty())
        db.setLibraryName(u.LibraryName);
    db.open();
}

// Opens the data module's connection when it is closed; without a data module a temporary
// connection proves that the database opens. It reports failure by throwing, which
// PutRestoredInPlace needs in order to bring the previous file back.
void defaultReopen()
{
    if (DM) {
        if (!DM->DB->connected())
            DM->DB->open();
        return;
    }
    kw::fb::Database db;
    kw::detail::FillConnectParams(&db);
    db.open();
    db.close();
}

}  // namespace

namespace kw::detail {

QString backupStamp()
{
    // Goes down to the minute, so two backups started within one minute build the same name. The
    // layout has to agree with backupFileNamePattern, by which stored copies are found again.
    return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy-hh.mm"));
}

QString backupPasswordKey()
{
    // The constructor decrypts and SaveSettings encrypts with this value, so a password stored
    // under one key cannot be read back after the setting has changed.
    return AppIniFile()->ReadString(QStringLiteral("security"), QStringLiteral("BackupPasswordKey"),
                                    QStringLiteral("58214073"));
}

QString backupFileNamePattern()
{
    // The program's name is escaped because a dot in it would otherwise match any character. The
    // rest follows the name built in RunBackup: "_data_", the stamp and one of the three
    // extensions.
    return QRegularExpression::escape(QFileInfo(ProgramFileName()).completeBaseName())
           + QStringLiteral("_data_\\d\\d\\.\\d\\d\\.\\d{4}-\\d\\d\\.\\d\\d\\.(zip|bkp|fbk)");
}

}  // namespace kw::detail

// --- Progress rules -------------------------------------------------------------

bool TRezervForm::BackupLineSteps(const QString &Line)
{
    // Twelve markers, which the "+ 12" in the range of RunBackup's progress bar stands for. They
    // are searched anywhere in the line, with regard to case.
    static const char *const markers[] = {"domains",   "tables",           "functions",         "id generators",
                                          "stored procedures", "Character Sets", "Collations", "triggers",
                                          "trigger messages", "table constraints", "SQL roles", "closing file"};
    for (const char *m : markers)
        if (Line.contains(QLatin1String(m)))
            return true;
    if (Line.contains(QLatin1String("records w"))) {
        // The digits of the line are joined into one number: "40000 records written" makes a step,
        // 30000 does not, being no multiple of 20000. EstimateBackupSteps counts its steps in the
        // same unit. A line without digits fails the conversion and makes no step.
        QString digits;
        for (QChar c : Line)
            if (c.isDigit())
                digits += c;
        bool ok = false;
        const qlonglong n = digits.toLongLong(&ok);
        return ok && n >= 20000 && n % 20000 == 0;
    }
    return false;
}

// Each of the eleven markers counts once, so the many lines about single tables or triggers move
// the bar by one step together. FInitial keeps the starting number, because Step shortens the
// list.
TRezervForm::RestoreMarkers::RestoreMarkers()
{
    FList = {QStringLiteral("domain"),           QStringLiteral("restoring table"), QStringLiteral("function"),
             QStringLiteral("generator"),        QStringLiteral("stored procedure"), QStringLiteral("exception"),
             QStringLiteral("trigger"),          QStringLiteral("privilege"),       QStringLiteral("SQL role"),
             QStringLiteral("creating indexes"), QStringLiteral("finishing, closing")};
    FInitial = int(FList.size());
}

bool TRezervForm::RestoreMarkers::Step(const QString &Line)
{
    for (int i = 0; i < FList.size(); ++i)
        if (Line.contains(FList[i])) {
            // Returns straight after the removal, so one line uses up at most one marker and the
            // loop does not go on over a changed list.
            FList.removeAt(i);
            return true;
        }
    return false;
}

// --- The window -----------------------------------------------------------------

TRezervForm::TRezervForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("RezervForm"));
    setWindowTitle(QStringLiteral("Резервные копии"));
    setMinimumWidth(516);
    // Kept as a replaceable function; PutRestoredInPlace calls it to prove that the file under the
    // database's name opens.
    ReopenDatabase = &defaultReopen;

    auto *lay = new QVBoxLayout(this);
    PanelTop = new QWidget(this);
    PanelTop->setObjectName(QStringLiteral("PanelTop"));
    auto *grid = new QGridLayout(PanelTop);
    grid->setContentsMargins(0, 0, 0, 0);
    // The label comes in as a reference to the pointer, so the helper can fill the form's members;
    // LockAccount greys out two of them later.
    auto addRow = [&](int row, QLabel *&label, const QString &caption, QWidget *edit) {
        label = new QLabel(caption, PanelTop);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
    };
    EditDir = new QLineEdit(PanelTop);
    EditDir->setObjectName(QStringLiteral("EditDir"));
    EditDir->setToolTip(QStringLiteral("Можно указать сразу несколько каталогов,\r\nиспользуя ';' как разделитель."));
    auto *dirRow = new QWidget(PanelTop);
    auto *dirLay = new QHBoxLayout(dirRow);
    dirLay->setContentsMargins(0, 0, 0, 0);
    dirLay->addWidget(EditDir);
    auto *dirButton = new QPushButton(QStringLiteral("..."), dirRow);
    dirButton->setObjectName(QStringLiteral("BtnSelectDir"));
    dirLay->addWidget(dirButton);
    connect(dirButton, &QPushButton::clicked, this, [this] {
        QFileDialog d(this, QStringLiteral("Укажите каталог для резервной копии"));
        d.setOption(QFileDialog::DontUseNativeDialog);
        d.setFileMode(QFileDialog::Directory);
        d.setOption(QFileDialog::ShowDirsOnly);
        // The field may hold several folders. The dialog starts in the first of them, and
        // accepting it replaces the whole list with the one folder chosen.
        const QStringList parts = EditDir->text().split(QLatin1Char(';'));
        if (!parts.isEmpty() && !parts.first().trimmed().isEmpty())
            d.setDirectory(UnquoteStr(parts.first().trimmed()));
        if (kw::widgets::execModal(&d) == QDialog::Accepted && !d.selectedFiles().isEmpty())
            EditDir->setText(d.selectedFiles().first());
    });
    LabelDir = new QLabel(QStringLiteral("Каталог для резервной копии:"), PanelTop);
    LabelDir->setBuddy(EditDir);
    grid->addWidget(LabelDir, 0, 0);
    grid->addWidget(dirRow, 0, 1);
    EditTempDir = new QLineEdit(PanelTop);
    EditTempDir->setObjectName(QStringLiteral("EditTempDir"));
    addRow(1, LabelTempDir, QStringLiteral("Временный каталог (доступный для сервера Firebird):"), EditTempDir);
    EditUserName = new QLineEdit(PanelTop);
    EditUserName->setObjectName(QStringLiteral("EditUserName"));
    addRow(2, LabelUserName, QStringLiteral("Пользователь:"), EditUserName);
    EditPassWord = new QLineEdit(PanelTop);
    EditPassWord->setObjectName(QStringLiteral("EditPassWord"));
    EditPassWord->setEchoMode(QLineEdit::Password);
    addRow(3, LabelPassWord, QStringLiteral("Пароль:"), EditPassWord);
    EditArcType = new QComboBox(PanelTop);
    EditArcType->setObjectName(QStringLiteral("EditArcType"));
    EditArcType->addItems({QStringLiteral("ZIP-архив"), QStringLiteral("backup-файл")});
    QLabel *arcLabel = nullptr;
    addRow(4, arcLabel, QStringLiteral("Тип архива:"), EditArcType);
    auto *buttons = new QVBoxLayout;
    BtnBackup = new QPushButton(QStringLiteral("Создать \r\nрезервную \r\nкопию").remove(QLatin1Char('\r')), PanelTop);
    BtnBackup->setObjectName(QStringLiteral("BtnBackup"));
    BtnRestore =
        new QPushButton(QStringLiteral("Восстановить\r\nрезервную \r\nкопию").remove(QLatin1Char('\r')), PanelTop);
    BtnRestore->setObjectName(QStringLiteral("BtnRestore"));
    buttons->addWidget(BtnBackup);
    buttons->addWidget(BtnRestore);
    buttons->addStretch();
    grid->addLayout(buttons, 0, 2, 5, 1);
    lay->addWidget(PanelTop);

    PanelBottom = new QWidget(this);
    PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
    auto *bottom = new QGridLayout(PanelBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    lblOperationKind = new QLabel(PanelBottom);
    lblOperationKind->setObjectName(QStringLiteral("lblOperationKind"));
    progressbarGback = new QProgressBar(PanelBottom);
    progressbarGback->setObjectName(QStringLiteral("progressbarGback"));
    lblZipProgress = new QLabel(QStringLiteral("Zip-архив:"), PanelBottom);
    lblZipProgress->setObjectName(QStringLiteral("lblZipProgress"));
    progressbarZip = new QProgressBar(PanelBottom);
    progressbarZip->setObjectName(QStringLiteral("progressbarZip"));
    progressbarZip->setRange(0, 100);
    bottom->addWidget(lblOperationKind, 0, 0);
    bottom->addWidget(progressbarGback, 0, 1);
    bottom->addWidget(lblZipProgress, 1, 0);
    bottom->addWidget(progressbarZip, 1, 1);
    Memo = new QPlainTextEdit(PanelBottom);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    bottom->addWidget(Memo, 2, 0, 1, 2);
    lay->addWidget(PanelBottom);

    connect(BtnBackup, &QPushButton::clicked, this, [this] { BtnBackupClick(); });
    connect(BtnRestore, &QPushButton::clicked, this, [this] { BtnRestoreClick(); });
    connect(EditArcType, &QComboBox::currentIndexChanged, this, [this] { EditArcTypeChange(); });

    // Opening: the stored settings, then the locality rule.
    const TFBUserProgram &u = FBUserProgram();
    TMyIniFile *ini = AppIniFile();
    EditDir->setText(ini->ReadString(kSection, QStringLiteral("Dir"), SettingsFolder()));
    EditTempDir->setText(ini->ReadString(kSection, QStringLiteral("tempdir"), withSlash(QDir::tempPath())));
    EditUserName->setText(ini->ReadString(kSection, QStringLiteral("username"), u.UserName));
    // Starts as the login's password and is replaced when a stored one can be decrypted. If that
    // fails, the login's password is used again and nothing is reported.
    QString password = u.Password;
    const QString stored = ini->ReadString(kSection, QStringLiteral("password1"), QString());
    if (!stored.isEmpty()) {
        try {
            password = DecryptString(HexToString(stored), kw::detail::backupPasswordKey());
        } catch (const std::exception &) {
            password = u.Password;
        }
    }
    EditPassWord->setText(password);
    ini->ReadInteger(kSection, QStringLiteral("arctype"), 0);

    // Measured while the lower panel still counts, so it has to come before the hide. ShowWorking
    // grows the window back to this height.
    FirstHeight = sizeHint().height();
    PanelBottom->hide();
    adjustSize();

    const QString db = databasePath(u);
    // The database counts as local when no server is named, or when the server is this machine, by
    // "localhost" or by its host name, and the file is found here. The result picks the first
    // archive type: ZIP for a local file, a plain backup file otherwise.
    if (u.ServerName.isEmpty())
        FLocalFile = true;
    else if (u.ServerName.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        FLocalFile = QFileInfo::exists(db);
    else
        FLocalFile = u.ServerName.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0 && QFileInfo::exists(db);
    EditArcType->setCurrentIndex(FLocalFile ? 0 : 1);
    // Called directly, because setCurrentIndex sends no signal when the index is already the right
    // one, and the ZIP bar would keep a wrong state.
    EditArcTypeChange();
}

TRezervForm::~TRezervForm()
{
    // An exception that left a destructor would end the program, so a failure to save is dropped.
    // This also runs for a form that was never shown.
    try {
        SaveSettings();
    } catch (const std::exception &) {
    }
}

void TRezervForm::SaveSettings()
{
    TMyIniFile *ini = AppIniFile();
    ini->WriteString(kSection, QStringLiteral("Dir"), EditDir->text());
    ini->WriteString(kSection, QStringLiteral("tempdir"), EditTempDir->text());
    ini->WriteInteger(kSection, QStringLiteral("arctype"), EditArcType->currentIndex());
    if (FAccountLocked)
        return;  // the preset technical account is never stored
    const QString user = EditUserName->text().trimmed();
    ini->WriteString(kSection, QStringLiteral("username"), EditUserName->text());
    // The technical account's password is not written even when it was typed by hand. In that
    // case, and for an empty password, the stored value is deleted, so that an old one does not
    // come back at the next opening.
    const bool technical = user.compare(TechnicalUserName(), Qt::CaseInsensitive) == 0;
    if (technical || EditPassWord->text().isEmpty())
        ini->DeleteKey(kSection, QStringLiteral("password1"));
    else
        ini->WriteString(kSection, QStringLiteral("password1"),
                         StringToHex(EncryptString(EditPassWord->text(), kw::detail::backupPasswordKey())));
}

void TRezervForm::LockAccount(const QString &UserName, const QString &Password)
{
    EditUserName->setText(UserName);
    EditPassWord->setText(Password);
    // Disabled fields keep their texts, from which RunService and EstimateBackupSteps read the
    // account. The flag makes SaveSettings leave the stored account as it was.
    for (QWidget *w : {static_cast<QWidget *>(EditUserName), static_cast<QWidget *>(EditPassWord),
                       static_cast<QWidget *>(LabelUserName), static_cast<QWidget *>(LabelPassWord)})
        w->setEnabled(false);
    FAccountLocked = true;
}

void TRezervForm::EditArcTypeChange()
{
    const bool zip = EditArcType->currentIndex() == 0;
    lblZipProgress->setEnabled(zip);
    progressbarZip->setEnabled(zip);
}

void TRezervForm::Log(const QString &Line)
{
    Memo->appendPlainText(Line);
}

void TRezervForm::LogOutput(const QString &Line)
{
    Log(QStringLiteral("%1 %2").arg(kw::dateTimeToStr(TDateTime::now()), Line));
    // The service calls this from inside a running backup or restore, so the window repaints only
    // when events are let through here. User input is held back, so that no button starts a second
    // operation in the middle.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TRezervForm::ShowWorking(bool restore)
{
    auto *bottom = static_cast<QGridLayout *>(PanelBottom->layout());
    // The rows follow the order of the work: a restore unpacks first, so the ZIP bar is on top; a
    // backup packs last, so it is below.
    const int opRow = restore ? 1 : 0, zipRow = restore ? 0 : 1;
    // Adding a widget that is already in the layout moves it to the new cell.
    bottom->addWidget(lblOperationKind, opRow, 0);
    bottom->addWidget(progressbarGback, opRow, 1);
    bottom->addWidget(lblZipProgress, zipRow, 0);
    bottom->addWidget(progressbarZip, zipRow, 1);
    PanelBottom->show();
    // A window the user has made taller keeps its height.
    resize(width(), std::max(height(), FirstHeight));
    // The window has just grown, so it is centred vertically on its screen; its horizontal place
    // stays.
    if (QScreen *s = screen())
        move(x(), s->availableGeometry().top() + (s->availableGeometry().height() - height()) / 2);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Callers log after this call, CleanLeftovers included; lines written earlier are lost.
    Memo->clear();
}

// Guesses how many "records written" lines the backup will send, to give the progress bar its
// range. It uses a connection of its own with the account typed in the form.
int TRezervForm::EstimateBackupSteps()
{
    try {
        const TFBUserProgram &u = FBUserProgram();
        kw::fb::Database db;
        db.setUserName(EditUserName->text());
        db.setPassword(EditPassWord->text());
        db.setDatabaseName(GetFBDatabaseName(u.ServerName, u.Port, u.DatabaseName));
        if (!u.CharSet.isEmpty())
            db.setCharSet(u.CharSet);
        db.open();
        kw::fb::Transaction tr(&db, {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                     QStringLiteral("read_committed")});
        // The statistics of a primary key index hold one divided by the number of rows, so the
        // table's size is known without counting it. A value of 0.000025 means 40000 rows, which
        // gives 40000 / 20000 = 2 steps. Tables of up to 20000 rows are left out.
        const kw::Variant v = FIBQueryValueNoParams(
            QStringLiteral("select sum(cast (1/ind.rdb$statistics as integer) / 20000) from rdb$relations rel, "
                           "RDB$INDICES ind, RDB$RELATION_CONSTRAINTS constr where rel.RDB$SYSTEM_FLAG = 0 and "
                           "constr.rdb$constraint_type = 'PRIMARY KEY' and constr.rdb$relation_name = "
                           "rel.rdb$relation_name and constr.rdb$index_name = ind.rdb$index_name and "
                           "ind.rdb$relation_name = rel.rdb$relation_name and ind.rdb$statistics > 0 and "
                           "cast (1/(ind.rdb$statistics+0.000000001) as integer)>20000"),
            &tr);
        db.close();
        // The sum over no rows is null: a database of small tables gives 0.
        return v.isNull() || v.isEmpty() ? 0 : int(v.toInt64());
    } catch (const std::exception &) {
        // The estimate serves the progress bar alone, so an error here must not stop the backup.
        return 0;
    }
}

// Runs a service call and, when the engine refuses the login, asks for another account and runs it
// again, until it succeeds, the user gives up or a different error comes. The account is noted
// before each try, so after success the two fields hold the accepted one, which openSide needs.
void TRezervForm::RunService(const std::function<void(const QString &, const QString &)> &Run)
{
    QString user = EditUserName->text(), password = EditPassWord->text();
    for (;;) {
        try {
            FServiceUser = user;
            FServicePassword = password;
            Run(user, password);
            return;
        } catch (const kw::fb::FbError &e) {
            // A form that is not on the screen, as in BackupDatabase, has no user to ask, so the
            // refusal goes on to the caller like any other error.
            if (e.gdsCode() != kLoginError || !isVisible())
                throw;
            // SilentAbort is not a std::exception, so handlers for that type let it pass;
            // BtnBackupClick and RestoreFile catch it by its own name.
            if (!BackupServiceLogin(this, user, password))
                throw SilentAbort{};
        }
    }
}

// --- Backup ---------------------------------------------------------------------

void TRezervForm::BtnBackupClick()
{
    TActiveProcess busy;
    TWaitCursor wait;
    // Both are cleared first, so nothing of the previous run remains. An empty result is the sign
    // of success, and BackupDatabase returns it to its caller.
    FBackupResult.clear();
    FWrittenFiles.clear();
    ++FBackupRuns;
    lblOperationKind->setText(QStringLiteral("Резервирование:"));
    progressbarGback->setValue(0);
    progressbarZip->setValue(0);
    if (RefusedByRule()) {
        FBackupResult = BackupRightRefusal();
        return;
    }
    if (EditDir->text().trimmed().isEmpty()) {
        FBackupResult = QStringLiteral("Не указан каталог для сохранения резервной копии");
        CreateHintE(FBackupResult, QStringLiteral("Внимание!"), 0);
        return;
    }
    // RunBackup reports failure by throwing. Here it becomes the result text and lines in the log,
    // and the list of written files is emptied even when one folder has already got its file.
    try {
        RunBackup();
    } catch (const SilentAbort &) {
        FBackupResult = QStringLiteral("Операция прервана пользователем");
        FWrittenFiles.clear();
    } catch (const std::exception &e) {
        FBackupResult = errorText(e);
        FWrittenFiles.clear();
        Log(QString());
        Log(QStringLiteral("Ошибка: ") + FBackupResult);
        Log(QString());
    }
}

// Settles folders and names, clears leftovers, lets the service write the backup, and then ends in
// one of three ways: it finishes the archive that was streamed, hands out the plain file, or packs
// the plain file. Every failure leaves as an exception.
void TRezervForm::RunBackup()
{
    const TFBUserProgram &u = FBUserProgram();
    QStringList targets;
    // Empty parts are skipped: "/a;;/b" gives "/a/" and "/b/". The first folder gets the file made
    // from the engine's output; the others get copies.
    for (const QString &part : EditDir->text().split(QLatin1Char(';')))
        if (!part.trimmed().isEmpty())
            targets << folderOf(part);
    // A text of separators alone, such as ";", passes the caller's test for an empty field and is
    // stopped here.
    if (targets.isEmpty())
        throw kw::Exception(QStringLiteral("Не указан каталог для сохранения резервной копии"));
    if (EditTempDir->text().trimmed().isEmpty())
        EditTempDir->setText(withSlash(QDir::tempPath()));
    const QString tempDir = folderOf(EditTempDir->text());
    // The tidied folder goes back into the field, whose text is compared with the target folder's
    // further down.
    EditTempDir->setText(tempDir);

    const bool zip = EditArcType->currentIndex() == 0;
    const QString base =
        QFileInfo(ProgramFileName()).completeBaseName() + QStringLiteral("_data_") + kw::detail::backupStamp();
    const QString target = targets.first() + base + (zip ? QStringLiteral(".zip") : QStringLiteral(".bkp"));
    makeFolder(targets.first());
    // Tested before the engine starts, so that a link does not show up only after the long part of
    // the work.
    refuseLink(target);

    ShowWorking(false);
    CleanLeftovers(tempDir, targets);
    // The engine in this process writes into the run's private folder; a server
    // writes into the folder it can reach, where a link under the name is refused.
    const bool embedded = u.ServerName.isEmpty();
    TBackupWorkFolder work(tempDir, QStringLiteral("backup"));
    const QString server = serviceServer(u), database = databasePath(u);
    QString output;
    if (embedded) {
        output = work.Path() + base + QStringLiteral(".fbk");
    } else {
        // This file lies outside the run's own folder, so it is noted with the run separately.
        // Forget takes the note back when the file itself becomes the backup.
        output = tempDir + base + QStringLiteral(".fbk");
        removeRegularFile(output);
        work.Note(output);
    }
    const QString outputName = QFileInfo(output).fileName();

    // The engine in this process streams a ZIP backup straight into the archive through a
    // pipe (see BackupStreamPacker). The database's size stands in for the copy's, which
    // keeps the archive's headers those of a file of that size; a database of 2 GB or
    // more, or a folder without pipes, takes the plain file and packs it afterwards.
    const qint64 databaseSize = embedded ? QFileInfo(database).size() : 0;
    // 2LL << 30 is 2147483648 bytes. MakePipe stands last because it creates the pipe: if a later
    // condition failed, the engine would find a pipe where it should write a plain file.
    const bool stream = zip && embedded && databaseSize > 0 && databaseSize < (2LL << 30)
                        && BackupStreamPacker::MakePipe(output);
    // Declared after the work folder, so it is destroyed before it: the reader thread has ended by
    // the time the work folder object goes.
    std::unique_ptr<BackupStreamPacker> packer;
    QString part;
    if (stream) {
        // Written under a work name beside the target and renamed when whole.
        part = work.WorkName(target);
        // Started before the service, so that a reader is waiting when the engine opens the pipe.
        packer = std::make_unique<BackupStreamPacker>(output, part, outputName, databaseSize);
    }

    progressbarGback->setRange(0, EstimateBackupSteps() + 12);
    progressbarGback->setValue(0);
    Log(QStringLiteral("==================== Старт ===================="));
    QElapsedTimer clock;
    clock.start();
    // -1 means that the engine named no size; the comparison after packing is then left out.
    qint64 reportedBytes = -1;  // the engine's "N bytes written"
    RunService([&](const QString &user, const QString &password) {
        // Made anew for each login attempt, as RunService may call this more than once.
        kw::fb::Services svc;
        svc.setServer(server);
        svc.setUserName(user);
        svc.setPassword(password);
        svc.setOnLine([&](const QString &line) {
            LogOutput(line);
            // The range is an estimate, so the bar stops at its end when more steps come than
            // expected.
            if (BackupLineSteps(line))
                progressbarGback->setValue(std::min(progressbarGback->value() + 1, progressbarGback->maximum()));
            if (line.contains(QLatin1String("records written")))
                kw::os::StopPoint(BackupStop::Writing);
            if (line.contains(QLatin1String("closing file"))) {
                static const QRegularExpression written(QStringLiteral("(\\d+) bytes written"));
                const QRegularExpressionMatch m = written.match(line);
                if (m.hasMatch())
                    reportedBytes = m.captured(1).toLongLong();
            }
            if (packer && packer->BytesRead() > 0) {
                // The archive grows with the copy: its bar follows the backup's.
                const int max = std::max(1, progressbarGback->maximum());
                // 30 of 40 steps show as 75. The cap of 99 leaves 100 for the moment when the
                // archive is finished and its size has been compared.
                progressbarZip->setValue(std::min(99, progressbarGback->value() * 100 / max));
                kw::os::StopPoint(BackupStop::Packing);
            }
        });
        svc.backup(database, output);
    });
    Log(QStringLiteral("================= файл создан ================="));
    Log(QStringLiteral("Время, затраченное на создание резервной копии: %1").arg(elapsedText(clock.elapsed())));
    progressbarGback->setValue(progressbarGback->maximum());
    // With streaming the output is a pipe and not a regular file; a missing copy is then noticed
    // by the count of bytes read.
    if (!stream && !QFileInfo(output).isFile())
        throw kw::Exception(QStringLiteral("Не найден сгенерированный файл: ") + output);

    // The whole archive under its work name becomes the target, then is copied to the other folders.
    auto publishArchive = [&] {
        // Access is closed while the archive still has its work name, so it does not appear under
        // the final name open to others.
        makeCopyPrivate(part);
        renameFile(part, target);
        work.Forget(part);
        FWrittenFiles << target;
        const QString targetName = QFileInfo(target).fileName();
        // Starts at 1, since the first folder already has the archive. The others get copies of
        // the finished archive, so packing is done once.
        for (int i = 1; i < targets.size(); ++i) {
            makeFolder(targets[i]);
            copyFile(target, targets[i] + targetName, work);
            FWrittenFiles << targets[i] + targetName;
        }
    };
    if (stream) {
        Log(QString());
        Log(QStringLiteral("Упаковка данных.."));
        Log(QString());
        clock.restart();
        // The archive is still being finished under its work name (a small copy may
        // have gone through the pipe before the engine's next line came).
        kw::os::StopPoint(BackupStop::Packing);
        // The rename in publishArchive must wait for this: until Finish returns, the thread may
        // still be writing the archive.
        const QString error = packer->Finish();
        if (!error.isEmpty())
            throw kw::Exception(error);
        const qint64 packed = packer->BytesRead();
        // No bytes means that the service ended without writing a copy.
        if (packed == 0)
            throw kw::Exception(QStringLiteral("Не найден сгенерированный файл: ") + output);
        // If the engine reports 1000 bytes and 900 were read, the archive lacks a part; it is then
        // not given the target name.
        if (reportedBytes >= 0 && reportedBytes != packed)
            throw kw::Exception(QStringLiteral("Резервная копия упакована не полностью: записано %1 байт, упаковано %2")
                                    .arg(reportedBytes)
                                    .arg(packed));
        progressbarZip->setValue(100);
        publishArchive();
    } else if (!zip) {
        clock.restart();
        // Compared as text, and the temporary folder was given its closing slash above: "/b" for
        // the target and "/b/" here count as different, and the file is then copied.
        if (EditDir->text() == EditTempDir->text()) {
            // The engine's output is the backup itself.
            if (embedded) {
                // The rename would replace an old file by itself; this step is there because it
                // stops at a link or a folder under the name.
                removeRegularFile(targets.first() + outputName);
                makeCopyPrivate(output);
                renameFile(output, targets.first() + outputName);
                FWrittenFiles << targets.first() + outputName;
            } else {
                // The server wrote straight into the target folder, so the file stays where it is
                // and must no longer be treated as the run's work file.
                work.Forget(output);
                FWrittenFiles << output;
            }
        } else {
            // The copy in the first folder ends in ".bkp", those in the others keep the engine's
            // ".fbk"; backupFileNamePattern accepts both.
            copyFile(output, target, work);
            FWrittenFiles << target;
            for (int i = 1; i < targets.size(); ++i) {
                makeFolder(targets[i]);
                copyFile(output, targets[i] + outputName, work);
                FWrittenFiles << targets[i] + outputName;
            }
            // Removed last, when all the copies have been made.
            removeRegularFile(output);
        }
    } else {
        Log(QString());
        Log(QStringLiteral("Упаковка данных.."));
        Log(QString());
        clock.restart();
        progressbarZip->setValue(0);
        TZipEvents events;
        events.OnArchiveItemProgress = [this](QObject *, const QString &, quint8 progress, bool &) {
            progressbarZip->setValue(progress);
            // Packing runs in the window's thread, so the bar is repainted only when events are
            // let through here.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            if (progress > 0 && progress < 100)
                kw::os::StopPoint(BackupStop::Packing);
        };
        // Written under a work name beside the target and renamed when whole.
        part = work.WorkName(target);
        ZipAddFilesAtLevel(part, {{outputName, output}}, 9, events);
        publishArchive();
        // The unpacked copy goes once the archive stands in all folders.
        removeRegularFile(output);
    }
    Log(QStringLiteral("==================== Архивация данных завершена ===================="));
    Log(QStringLiteral("Время, затраченное на архивирование резервной копии: %1").arg(elapsedText(clock.elapsed())));
    CreateHint(QStringLiteral("Операция завершена."), QStringLiteral("Резервное копирование"), 180);
}

// --- Restore --------------------------------------------------------------------

void TRezervForm::BtnRestoreClick()
{
    // Tested before the user is asked anything; RestoreFile tests again for itself.
    if (RefusedByRule())
        return;
    const TFBUserProgram &u = FBUserProgram();
    if (!u.BackUpOperator) {
        QString text = QStringLiteral("Необходимо закрыть все открытые документы и справочники!");
        if (!u.ServerName.isEmpty())
            text += QStringLiteral("\r\nОстальные пользователи должны закрыть Kavit на своих рабочих местах.");
        text += QStringLiteral("\r\nВы действительно хотите продолжить?");
        if (GetConfirm(text) != mrOk)
            return;
    }
    QFileDialog dialog(this);
    // Points to a dialog on the stack, so it is valid only while the dialog runs; it is cleared
    // before any of the returns below.
    OpenDialog = &dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QString first = EditDir->text().section(QLatin1Char(';'), 0, 0).trimmed();
    if (!first.isEmpty())
        dialog.setDirectory(UnquoteStr(first));
    const int result = kw::widgets::execModal(&dialog);
    const QStringList chosen = dialog.selectedFiles();
    OpenDialog = nullptr;
    if (result != QDialog::Accepted || chosen.isEmpty() || chosen.first().isEmpty())
        return;
    RestoreFile(chosen.first());
}

void TRezervForm::RestoreFile(const QString &FileName)
{
    if (RefusedByRule())
        return;
    TActiveProcess busy;
    TWaitCursor wait;
    lblOperationKind->setText(QStringLiteral("Восстановление:"));
    progressbarGback->setValue(0);
    progressbarZip->setValue(0);
    ShowWorking(true);
    // Errors end here as lines in the log, and the caller gets no result. A cancelled login adds
    // no line.
    try {
        RunRestore(FileName);
    } catch (const SilentAbort &) {
    } catch (const std::exception &e) {
        Log(QString());
        Log(QStringLiteral("Ошибка: ") + errorText(e));
        Log(QString());
    }
}

// Restores into a side file and then takes one of three ways. Without a server the side file
// replaces the database. With a server an ordinary user is told the side file's name and the
// database stays as it is. A backup operator on a server uses the side file as a test alone and
// then restores over the database itself.
void TRezervForm::RunRestore(const QString &FileName)
{
    TFBUserProgram &u = FBUserProgram();
    // The server and the database path are read from the program's settings further down, after
    // this login, so that what is entered here takes effect.
    if (u.BackUpOperator && (u.DatabaseName.isEmpty() || u.LibraryName.isEmpty())) {
        if (GetConfirm(QStringLiteral("При входе в программу Вы не указали сведения, необходимые\r\nдля "
                                      "восстановления. Вы можете сделать этот сейчас."))
            != mrOk) {
            kwMessageError(QStringLiteral("Восстановление не возможно!"));
            return;
        }
        if (!LoginToDatabase(false, true, BackupOperatorName(), QString(), u.DatabaseName, u.ServerName, u.Port,
                             false))
            return;
    }

    const QString tempDir = TempFolder();
    const QString backupFolder = EditDir->text().section(QLatin1Char(';'), 0, 0).trimmed();
    CleanLeftovers(tempDir, backupFolder.isEmpty() ? QStringList() : QStringList{folderOf(backupFolder)});
    // A ZIP archive gives its one backup file, extracted into the run's private folder.
    TBackupWorkFolder work(tempDir, QStringLiteral("restore"));
    QString source = FileName;
    QFile probe(FileName);
    // The content decides and not the extension, so a renamed archive is still recognised. A file
    // that cannot be opened counts as no archive and goes to the service as it is.
    const bool isZip =
        probe.open(QIODevice::ReadOnly) && ArchiveTypeFromContent(probe.read(512)) == atZip;
    probe.close();
    lblZipProgress->setEnabled(isZip);
    progressbarZip->setEnabled(isZip);
    if (isZip) {
        const QStringList entries = ZipFileEntries(FileName);
        if (entries.size() != 1)
            throw kw::Exception(
                QStringLiteral("Архив %1 должен содержать один файл резервной копии, а содержит %2")
                    .arg(FileName)
                    .arg(entries.size()));
        // fileName() drops folders from the entry's name, so "a/b.fbk" is extracted as "b.fbk"
        // directly into the run's folder.
        const QString dest = work.Path() + QFileInfo(entries.first()).fileName();
        TZipEvents events;
        events.OnArchiveItemProgress = [this](QObject *, const QString &, quint8 progress, bool &) {
            progressbarZip->setValue(progress);
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        };
        ZipExtractEntryToFile(FileName, entries.first(), dest, events);
        source = dest;
        kw::os::StopPoint(BackupStop::Extracted);
    }

    RestoreMarkers markers;
    progressbarGback->setRange(0, markers.Count());
    progressbarGback->setValue(0);
    // Holds the markers by reference, so they must outlive the service calls that use it.
    auto onLine = [this, &markers](const QString &line) {
        LogOutput(line);
        if (markers.Step(line))
            progressbarGback->setValue(std::min(progressbarGback->value() + 1, progressbarGback->maximum()));
        if (markers.Finished())
            progressbarGback->setValue(progressbarGback->maximum());
        if (line.contains(QLatin1String("restoring data for table")))
            kw::os::StopPoint(BackupStop::Restoring);
    };

    const QString server = serviceServer(u), database = databasePath(u);
    const qint64 ticks = tickCount();
    QElapsedTimer clock;
    clock.start();
    auto restoreInto = [&](const QString &into, bool replace) {
        Log(QStringLiteral("==================== Старт ===================="));
        RunService([&](const QString &user, const QString &password) {
            kw::fb::Services svc;
            svc.setServer(server);
            svc.setUserName(user);
            svc.setPassword(password);
            svc.setOnLine(onLine);
            try {
                svc.restore(source, into, replace);
            } catch (const kw::fb::FbError &e) {
                // A copy extracted from an archive is named by the archive the user chose.
                const QString extractedText = kw::fb::Services::incompleteBackupText(source);
                // The message is reworded only when it begins with the text for the extracted
                // copy; any other error goes on unchanged.
                if (source == FileName || !e.message().startsWith(extractedText))
                    throw;
                // Replaces the opening part, which names the extracted file, and keeps the rest of
                // the engine's text.
                throw kw::Exception(kw::fb::Services::incompleteBackupText(FileName)
                                    + e.message().mid(extractedText.size()));
            }
        });
        progressbarGback->setValue(progressbarGback->maximum());
    };
    // Into a new file beside the database, which must then open with its users
    // and schema version; the working file stays as it is until then.
    const QString side = database + QStringLiteral(".restore_") + QString::number(ticks);
    // The side file lies in the database's folder, so the later rename stays within one file
    // system.
    auto restoreSide = [&] {
        // Clears the name on this machine; with a server the path belongs to the server's side.
        if (server.isEmpty())
            removeRegularFile(side);
        try {
            restoreInto(side, false);
            CheckRestoredDatabase(side);
        } catch (...) {
            // catch (...) is needed because a cancelled login throws SilentAbort, which is not a
            // std::exception. The side file is dropped and the same exception goes on.
            DiscardSide(side);
            throw;
        }
    };

    if (u.BackUpOperator && !server.isEmpty()) {
        // The server restores onto the working database itself, and a replacing
        // restore overwrites it at its first step: the copy is first proved whole
        // on a side file, which is dropped again.
        restoreSide();
        DiscardSide(side);
        Log(QStringLiteral("Резервная копия проверена; восстановление на место рабочей базы."));
        // The program's own connection has to go before the file under it is overwritten.
        if (DM && DM->DB->connected())
            DM->DB->close();
        restoreInto(database, FLocalFile);
    } else {
        restoreSide();
        Log(QStringLiteral("================= файл создан ================="));
        Log(QStringLiteral("Время, затраченное на восстановление резервной копии: %1").arg(elapsedText(clock.elapsed())));
        if (!server.isEmpty()) {
            const QString text =
                QStringLiteral("Резервная копия восстановлена в файл %1 на сервере; рабочая база не изменена.").arg(side);
            Log(text);
            CreateHint(text, QStringLiteral("Восстановление"), 0);
            return;
        }
        // Reached without a server: the checked side file now takes the database's name.
        PutRestoredInPlace(side, ticks);
    }
    if (u.BackUpOperator) {
        // The restore has already succeeded, so an error while reconnecting or asking is not
        // reported as a failed restore.
        try {
            if (DM && !DM->DB->connected())
                DM->DB->open();
            if (GetConfirm(QStringLiteral("Восстановление резевной копии прошло успешно. Перезапустить программу?"))
                == mrOk)
                QCoreApplication::quit();
        } catch (const std::exception &) {
        }
    }
}

// Keeps to a fixed order: nobody else attached, own connection closed, previous file kept under a
// second name, new file opened and checked, second name removed. If the check fails, the previous
// file gets its name back.
void TRezervForm::PutRestoredInPlace(const QString &Side, qint64 Ticks)
{
    const QString database = databasePath(FBUserProgram());
    // False when there is no database yet: then there is nobody to ask about and nothing to keep.
    const bool hadFile = nameExists(database);
    if (hadFile) {
        // Nobody else may be attached while the file is replaced.
        qint64 others = 0;
        try {
            // Asking needs a connection, the data module's or a temporary one; otherAttachments
            // leaves the asking one out of its count.
            if (DM && DM->DB->connected()) {
                others = otherAttachments(DM->DB);
            } else {
                kw::fb::Database db;
                kw::detail::FillConnectParams(&db);
                db.open();
                others = otherAttachments(&db);
                db.close();
            }
        } catch (const std::exception &) {
            others = 0;  // a database that does not open has nobody attached
        }
        if (others > 0) {
            DiscardSide(Side);
            throw kw::Exception(QStringLiteral("Восстановление не возможно: к базе подключены другие соединения."));
        }
    }
    // A connection left open would go on working in the previous file, which keeps its data under
    // the second name.
    if (DM && DM->DB->connected())
        DM->DB->close();
    const QString before = database + QStringLiteral("_prerestore_") + QString::number(Ticks);
    if (hadFile) {
        // A hard link cannot be made over an existing name, so the name must be free.
        removeRegularFile(before);
        putRestoredInPlace(Side, database, before);
    } else {
        renameFile(Side, database);
    }
    kw::os::StopPoint(BackupStop::InPlace);
    try {
        ReopenDatabase();
        // Without a connected data module the test ends with ReopenDatabase; the content is not
        // looked at again.
        if (DM && DM->DB->connected())
            checkDatabaseContent(*DM->DB);
    } catch (const std::exception &e) {
        // Kept at once, since the steps below may raise errors of their own and the user should
        // see the first one.
        const QString message = errorText(e);
        if (hadFile) {
            // The previous file back under the name; the restored one set aside.
            const QString aside = database + QStringLiteral(".failed_") + QString::number(Ticks);
            if (DM && DM->DB->connected())
                DM->DB->close();
            removeRegularFile(aside);
            // With a hard link the database's name stays in use until the next rename puts the
            // previous file there. Where links are not possible, the plain rename leaves the name
            // free for a moment.
            if (::link(native(database).constData(), native(aside).constData()) != 0)
                renameFile(database, aside);
            renameFile(before, database);
            try {
                // A failure here is dropped, so that the message below still tells why the
                // restored database was refused.
                ReopenDatabase();
            } catch (const std::exception &) {
            }
            throw kw::Exception(QStringLiteral("Восстановленная база не открывается: %1\r\nПрежний файл базы "
                                               "возвращён на место, восстановленный сохранён как %2")
                                    .arg(message, aside));
        }
        // There was no previous file, so the restored one stays under the name and the error goes
        // to the caller.
        throw;
    }
    // The previous database is given up only now, after the new one has been opened.
    if (hadFile)
        removeRegularFile(before);
}

// Uses the account that RunService noted, so it must follow the restore. The connection is closed
// again before the file is renamed or dropped.
void TRezervForm::CheckRestoredDatabase(const QString &Side)
{
    const TFBUserProgram &u = FBUserProgram();
    try {
        kw::fb::Database db;
        openSide(db, u, Side, FServiceUser, FServicePassword);
        checkDatabaseContent(db);
        db.close();
    } catch (const std::exception &e) {
        throw kw::Exception(QStringLiteral("Восстановленная база %1 не прошла проверку: %2\r\nРабочая база не изменена.")
                                .arg(Side, errorText(e)));
    }
}

void TRezervForm::DiscardSide(const QString &Side)
{
    const TFBUserProgram &u = FBUserProgram();
    if (u.ServerName.isEmpty()) {
        // The outcome is not reported, because this often runs while another error is on its way
        // to the user. A file that stays behind is found by CleanLeftovers through its ".restore_"
        // name.
        if (!isLink(Side))
            QFile::remove(Side);
        return;
    }
    // A file on the server goes through the server.
    try {
        kw::fb::Database db;
        // Dropping needs an open connection, so a side file that does not open stays on the
        // server.
        openSide(db, u, Side, FServiceUser, FServicePassword);
        db.dropDatabase();
    } catch (const std::exception &) {
    }
}

QString TRezervForm::TempFolder() const
{
    const QString text = EditTempDir->text().trimmed();
    if (!text.isEmpty()) {
        const QString dir = folderOf(text);
        // With a server the field names a folder for the server, which may not exist on this
        // machine, while archives are extracted here; the system's temporary folder is then used.
        // Without a server the typed folder is kept even when it does not exist yet.
        if (QFileInfo(dir).isDir() || FBUserProgram().ServerName.isEmpty())
            return dir;
    }
    return withSlash(QDir::tempPath());
}

// Runs at the start of each backup and restore and removes what stopped runs left behind: work
// files first, then side files and kept databases beside the working one.
void TRezervForm::CleanLeftovers(const QString &TempDir, const QStringList &BackupFolders)
{
    bool restoreAlive = false;
    QStringList removed = TBackupWorkFolder::CleanLeftovers({TempDir, QDir::tempPath()}, &restoreAlive);
    // Work files of older versions, which noted nothing: a copy or an archive
    // under a temporary name beside its final one, an archive's backup file
    // extracted as "from_zip_<name>".
    const QString stamped = kw::detail::backupFileNamePattern();
    // The six characters at the end tell a work file from a finished copy, whose name ends with
    // its extension.
    for (const QString &folder : BackupFolders) {
        removed << TBackupWorkFolder::CleanStaleFiles(folder, stamped + QStringLiteral("(\\.part\\d+)?\\.[A-Za-z0-9]{6}"));
        removed << TBackupWorkFolder::CleanStaleFiles(folder, QStringLiteral("from_zip_.+\\.fbk"));
    }
    for (const QString &name : removed)
        Log(QStringLiteral("Удалено оставшееся от прерванной операции: ") + name);
    // The rest looks through the database's folder directly, which makes sense only when no server
    // is named.
    const TFBUserProgram &u = FBUserProgram();
    // The side files and kept databases below may belong to a restore that is
    // still working in another program: they wait until it has ended.
    if (!u.ServerName.isEmpty() || u.DatabaseName.isEmpty() || restoreAlive)
        return;
    const QFileInfo db(databasePath(u));
    QDir folder(db.absolutePath());
    const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::System;
    // The side file of a restore that never took the database's name.
    for (const QString &name : folder.entryList({db.fileName() + QStringLiteral(".restore_*")}, files)) {
        // Links are passed over, and a file that cannot be removed stays without a line in the
        // log.
        const QString path = folder.filePath(name);
        if (!isLink(path) && QFile::remove(path))
            Log(QStringLiteral("Удалён файл прерванного восстановления: ") + path);
    }
    // The previous database kept by a restore that was stopped after the restored
    // file took the name: removed only once the database under the name has been
    // opened and checked.
    const QStringList kept = folder.entryList({db.fileName() + QStringLiteral("_prerestore_*")}, files);
    if (kept.isEmpty())
        return;
    try {
        // The data module's connection is used when it is open, otherwise a temporary one; both
        // must pass the same content check as a restored file.
        if (DM && DM->DB->connected()) {
            checkDatabaseContent(*DM->DB);
        } else {
            kw::fb::Database working;
            kw::detail::FillConnectParams(&working);
            working.open();
            checkDatabaseContent(working);
            working.close();
        }
    } catch (const std::exception &e) {
        // The check failed, so a kept file may be the last good database: none is removed, and
        // each is named in the log with the reason.
        for (const QString &name : kept)
            Log(QStringLiteral("Прежний файл базы %1 сохранён: база %2 не прошла проверку: %3")
                    .arg(folder.filePath(name), db.filePath(), errorText(e)));
        return;
    }
    for (const QString &name : kept) {
        const QString path = folder.filePath(name);
        if (!isLink(path) && QFile::remove(path))
            Log(QStringLiteral("Удалён прежний файл базы, оставшийся от прерванного восстановления: ") + path);
    }
}

// Turns the exception of CheckBackupAllowed into an answer for the buttons and tells the user why.
// True means that the operation must not start.
bool TRezervForm::RefusedByRule()
{
    try {
        CheckBackupAllowed();
        return false;
    } catch (const kw::Exception &e) {
        Log(QStringLiteral("Ошибка: ") + e.message());
        CreateHintE(e.message(), QStringLiteral("Внимание!"), 0);
        return true;
    }
}

// --- Callers --------------------------------------------------------------------

kw::os::TightenReport MakeStoredBackupsPrivate()
{
    kw::os::TightenReport report;
    // Reads the stored setting with an empty default, so nothing is touched until a folder has
    // been saved. Only names that fit the backup pattern are passed on, as the folder may hold
    // other files.
    const QString folders = AppIniFile()->ReadString(kSection, QStringLiteral("Dir"), QString());
    for (const QString &part : folders.split(QLatin1Char(';'))) {
        if (part.trimmed().isEmpty())
            continue;
        const kw::os::TightenReport one = kw::os::tightenFiles(folderOf(part), kw::detail::backupFileNamePattern());
        report.Changed << one.Changed;
        report.Failed << one.Failed;
    }
    return report;
}

void CheckBackupAllowed()
{
    if (!MayUseBackup(FBUserProgram()))
        throw kw::Exception(BackupRightRefusal());
}

// Makes a backup without a window and returns an empty text on success, else the reason. The form
// is not shown, so a refused login is returned as an error instead of opening a login window. When
// the form is destroyed, its destructor saves the folders and the archive type given here as the
// settings.
QString BackupDatabase(const QString &OutputDir, bool NeedZip, const QString &TempDir)
{
    try {
        TRezervForm form(nullptr);
        form.EditDir->setText(OutputDir);
        form.EditArcType->setCurrentIndex(NeedZip ? 0 : 1);
        form.EditTempDir->setText(TempDir);
        form.BtnBackupClick();
        return form.BackupResult();
    } catch (const std::exception &e) {
        return QStringLiteral("Ошибка: ") + errorText(e);
    }
}

void InstallBackupCommands()
{
    RegisterFrameCommand(QStringLiteral("ActionReserv"), [] {
        // Throws before the form is built when the user may not make backups.
        CheckBackupAllowed();
        TRezervForm form(QApplication::activeWindow());
        // Done before the form is shown, so the user cannot change the account and it is not
        // written to the settings.
        form.LockAccount(TechnicalUserName(), TechnicalPassword());
        kw::widgets::execModal(&form);
    });
}
