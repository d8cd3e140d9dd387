#pragma once

// "Резервные копии": backup of the program's Firebird database through the
// engine's backup service, packed into a ZIP archive or kept as a backup file
// and copied into one or more folders, and restore from such a copy.
//
// The main window's "Резервное копирование данных" shows the window with the
// technical account preset and locked; the script function BackupDatabase
// drives an invisible window. Settings live in section "bd_backup" of the
// program settings. The whole operation holds a TActiveProcess, so timers and
// robots wait while the database is being replaced.
//
// Restore never writes over the working database: the copy is streamed to the
// engine's restore service into a new file beside it; only a restore that read
// the whole copy, and a restored file that opens with its users and its schema
// version, takes the database's name (and only when no other connection is
// attached). The previous file is kept until the restored one has been opened
// again. So an interruption at any moment leaves a working database under its
// name. Work files live in a private folder of the run (TBackupWorkFolder); what
// a killed backup or restore leaves is removed when the next one starts.

#include "platform/os/PrivateFiles.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

// Named steps at which KW_STOP_AT holds a backup or a restore for the kill tests
// (platform/os/StopPoints.h).
namespace BackupStop {
inline const char *const Writing = "backup-writing";       // the engine writing the copy
inline const char *const Packing = "backup-packing";       // the archive being written
inline const char *const Copying = "backup-copying";       // a copy into a further folder being written
inline const char *const Extracted = "restore-extracted";  // the archive's copy extracted, not yet restored
inline const char *const Restoring = "restore-restoring";  // the engine restoring into the side file
inline const char *const InPlace = "restore-in-place";     // the restored file named, the previous one kept
}  // namespace BackupStop

class TRezervForm : public QDialog
{
    Q_OBJECT
public:
    explicit TRezervForm(QWidget *parent = nullptr);
    ~TRezervForm() override;

    QWidget *PanelTop = nullptr;
    QWidget *PanelBottom = nullptr;
    QLabel *LabelDir = nullptr;
    QLineEdit *EditDir = nullptr;
    QLabel *LabelTempDir = nullptr;
    QLineEdit *EditTempDir = nullptr;
    QLabel *LabelUserName = nullptr;
    QLineEdit *EditUserName = nullptr;
    QLabel *LabelPassWord = nullptr;
    QLineEdit *EditPassWord = nullptr;
    QComboBox *EditArcType = nullptr;  // 0 "ZIP-архив", 1 "backup-файл"
    QPushButton *BtnBackup = nullptr;
    QPushButton *BtnRestore = nullptr;
    QPlainTextEdit *Memo = nullptr;
    QLabel *lblOperationKind = nullptr;
    QProgressBar *progressbarGback = nullptr;
    QLabel *lblZipProgress = nullptr;
    QProgressBar *progressbarZip = nullptr;
    QFileDialog *OpenDialog = nullptr;

    bool FLocalFile = false;
    int FirstHeight = 0;
    // Empty after a successful backup, otherwise the error message.
    QString BackupResult() const { return FBackupResult; }
    // The files the last backup wrote (every copy, in the order written); empty
    // before a backup and after a failed one.
    QStringList WrittenFiles() const { return FWrittenFiles; }
    // How many backups were started in this window (the backup button's clicks).
    int BackupRuns() const { return FBackupRuns; }

    // The account fields hold the preset technical account: they are locked and
    // the account is never written to the settings.
    void LockAccount(const QString &UserName, const QString &Password);
    bool AccountLocked() const { return FAccountLocked; }

    void BtnBackupClick();
    // Asks (unless the user is the backup operator), lets the user choose the
    // copy and restores it.
    void BtnRestoreClick();
    // Restores the chosen file (ZIP archive or backup file) without the questions.
    void RestoreFile(const QString &FileName);
    void EditArcTypeChange();
    // Number of 20000-row chunks the database's big tables promise; 0 on any error.
    int EstimateBackupSteps();

    // Reopens the program's database after the files were exchanged (the data
    // module's connection by default); tests may replace it.
    std::function<void()> ReopenDatabase;

    // Whether a line of the backup's output steps the bar.
    static bool BackupLineSteps(const QString &Line);
    // The markers of a restore's output: each steps the bar once, in the order
    // they are found; Step tells whether the line stepped it.
    class RestoreMarkers
    {
    public:
        RestoreMarkers();
        bool Step(const QString &Line);
        bool Finished() const { return FList.isEmpty(); }
        int Count() const { return FInitial; }

    private:
        QStringList FList;
        int FInitial = 0;
    };

private:
    // Whether the rule of CheckBackupAllowed refuses the user: the refusal is
    // then logged and shown.
    bool RefusedByRule();
    void Log(const QString &Line);
    void LogOutput(const QString &Line);
    void ShowWorking(bool restore);
    void RunBackup();
    void RunRestore(const QString &FileName);
    void PutRestoredInPlace(const QString &Side, qint64 Ticks);
    // Opens the restored side file and checks it (users, schema version);
    // raises what it lacks.
    void CheckRestoredDatabase(const QString &Side);
    // Removes a side file (through the server for a database on a server).
    void DiscardSide(const QString &Side);
    // Removes what an interrupted backup or restore left (see the unit's head);
    // BackupFolders are where copies are written and archives were extracted.
    void CleanLeftovers(const QString &TempDir, const QStringList &BackupFolders);
    // The temporary folder of the settings field (the system's when empty).
    QString TempFolder() const;
    void RunService(const std::function<void(const QString &user, const QString &password)> &Run);
    void SaveSettings();

    QString FBackupResult;
    QStringList FWrittenFiles;
    int FBackupRuns = 0;
    // The service account that last worked (the fields, or what the login window gave).
    QString FServiceUser, FServicePassword;
    bool FAccountLocked = false;
    bool FZipTouched = false;
};

// The one rule of backups and restores, checked where the work is done so that
// every route meets it (the window, the script function BackupDatabase, the
// automation object, scripts of an unattended run): administrators and the
// backup operator (MayUseBackup). Raises kw::Exception with
// BackupRightRefusal() for anybody else.
void CheckBackupAllowed();

// Takes other users' rights away from the backups an earlier version left
// readable in the backup folders of the settings (section "bd_backup", "Dir").
kw::os::TightenReport MakeStoredBackupsPrivate();

// The backup routine of scripts and of the automation server: an invisible
// window backs the database up into OutputDir (several folders separated by
// ";") as a ZIP archive (NeedZip) or a backup file, through TempDir. Returns
// the empty text on success, otherwise the error.
QString BackupDatabase(const QString &OutputDir, bool NeedZip, const QString &TempDir);

// Registers "Резервное копирование данных" (ActionReserv).
void InstallBackupCommands();

namespace kw::detail {
// The file-name stamp of a backup ("dd.mm.yyyy-hh.nn").
QString backupStamp();
// The key the stored service password is enciphered with (setting
// "BackupPasswordKey" of section "security").
QString backupPasswordKey();
// The names backups of this program get in their folders
// ("<program>_data_<stamp>.zip", ".bkp" or ".fbk"), as a regular expression.
QString backupFileNamePattern();
}  // namespace kw::detail
