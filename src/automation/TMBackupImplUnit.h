#pragma once

// Objects that drive parts of the workstation's own windows:
// - TTMBackup (coclass TMBackup): the backup window, hidden, with its saved
//   settings; shown modally (ShowDialog) or its backup run without showing it
//   (Execute). ResultCode 0 and ResultString the files written after a
//   backup; ResultCode 1 and the backup's error after a failed one, which also
//   fails Execute. Both need the login.
// - TTMWaitForm (coclass TMWaitForm) over TTMWait: a wait window on the
//   desktop that the client shows during its own long work.

#include "platform/dispatch/AutoObject.h"

#include <QString>

#include <memory>

class TMyWait;
class TRezervForm;
class TTMSrv;

class TTMBackup : public kw::TAutoObject
{
public:
    TTMBackup();
    ~TTMBackup() override;
    QString className() const override { return QStringLiteral("TTMBackup"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();

    TRezervForm &Dialog() const { return *FDialog; }

    QString OutputDirectory() const;
    void SetOutputDirectory(const QString &Value);
    QString TempDirectory() const;
    void SetTempDirectory(const QString &Value);
    bool NeedZip() const;
    void SetNeedZip(bool Value);
    std::shared_ptr<TTMSrv> Srv() const;
    QString ResultString() const { return FResultString; }
    int ResultCode() const { return FResultCode; }
    void ShowDialog();
    void Execute();

private:
    // Takes the result of the window's last backup.
    void takeResult();

    std::unique_ptr<TRezervForm> FDialog;
    QString FResultString;
    int FResultCode = 0;
};

// The wait window of an automation client: empty text, no stop button, the
// hourglass and the elapsed time, never activated, shown only by SHOW.
class TTMWait
{
public:
    TTMWait();
    ~TTMWait();
    TTMWait(const TTMWait &) = delete;
    TTMWait &operator=(const TTMWait &) = delete;

    TMyWait &Wait() const { return *FMyWait; }

    int ProgressBarPos() const;
    void SetProgressBarPos(int Value);
    int ProgressBarMax() const;
    void SetProgressBarMax(int Value);
    int ProgressBarMin() const;
    void SetProgressBarMin(int Value);
    QString Text() const;
    void SetText(const QString &Value);
    QString AdvancedText() const;
    void SetAdvancedText(const QString &Value);
    bool VisibleProgress() const;
    void SetVisibleProgress(bool Value);
    void HIDE();
    void SHOW();
    void IncProgress();
    void SaveText();
    void RestoreText();
    void ShowProgress();
    void HideProgress();
    void SetProgressBounds(int MinValue, int MaxValue);

private:
    std::unique_ptr<TMyWait> FMyWait;
};

class TTMWaitForm : public kw::TAutoObject
{
public:
    TTMWaitForm();
    ~TTMWaitForm() override;
    QString className() const override { return QStringLiteral("TTMWaitForm"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();

    TTMWait &Wait() const { return *FWait; }

private:
    std::unique_ptr<TTMWait> FWait;
};

// Registers the class factories of RovozA.TMBackup and RovozA.TMWaitForm.
void RegisterBackupAndWaitFactories();
