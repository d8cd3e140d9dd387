#pragma once

// The window "Синхронизация с Velmora": one run brings the pharmacy program
// Velmora and the workstation into step through Velmora's tables on an alias
// and the workstation's own automation objects. The run logs in colour, shows
// its progress and stops on "СТОП!" or a close attempt after the current row.
// The phases are routines of the run context (VelmoraRunContext.h).

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTimer;
class TkwFormSaver;
class TVelmoraRunContext;
enum class TVelmoraLogColor;

class TTolmarSyncForm : public QDialog
{
    Q_OBJECT
public:
    explicit TTolmarSyncForm(QWidget *parent = nullptr);
    ~TTolmarSyncForm() override;

    QPushButton *BtnDo = nullptr;
    QPushButton *BtnClose = nullptr;
    QProgressBar *ProgressBar = nullptr;
    QLabel *LabProgress = nullptr;
    QTextEdit *EditLog = nullptr;
    QTimer *Timer1 = nullptr;
    TkwFormSaver *kwFormSaver1 = nullptr;

    // The alias of Velmora's tables.
    QString AliasName;
    // The message of the error that stopped the last run; empty after a run
    // that ended normally or was stopped.
    QString ErrorMSG() const { return FErrorMSG; }
    // Which directions a run does (both after creation).
    void SetDirections(bool DoToVelmora, bool DoFromVelmora);

    // The program-identifier prefix of the workstation's automation objects.
    static QString ServerProgIDPrefix();

    // Idle: starts a run, which returns when it ends. Running: asks it to stop.
    // An error before the run proper is raised after the clean-up.
    void BtnDoClick();
    void BtnCloseClick();
    // Enables both buttons again after a run.
    void Timer1Timer();
    // Lets pending events run; true while the run may go on.
    bool IsSyncRunning();
    // Whether a run of any synchronisation window is on.
    static bool AnyRunning();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    class LogSink;
    bool FormCloseQuery();
    void FormCreate();
    void run(TVelmoraRunContext &Ctx);
    void writeLog(const QString &Text, TVelmoraLogColor Color, bool Bold, int SizeStep);

    QString FErrorMSG;
    bool FDoToVelmora = true;
    bool FDoFromVelmora = true;
};

// Opens the window modally for the alias; runs start with its button.
void ShowVelmoraSync(const QString &AliasName);
// One run in both or either direction in the window shown without waiting;
// the message of the error that stopped it, or "" (also after a stop). An
// error before the run proper (an unknown alias) is raised.
QString DoVelmoraSync(const QString &AliasName, bool DoToVelmora, bool DoFromVelmora);

// Adds the script functions ShowVelmoraSync and DoVelmoraSync (once).
void InstallVelmoraSync();
