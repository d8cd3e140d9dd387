#pragma once

// The journal window of the mailbox: shows the journal file, follows it while the
// mail threads write, can hide the plain information lines and can empty the file.
// It also writes journal entries of its own (the LogMail* methods).
//
// There is only ever one; GetLogForm returns it, creating it when needed.

#include "mail/ThreadSafeLoggerUnit.h"

#include <QStringList>
#include <QWidget>
#include <functional>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class TLogForm : public QWidget
{
    Q_OBJECT
public:
    // Raises "Лог форму можно создавать только в единичном экземпляре!" when the
    // window already exists.
    explicit TLogForm(QWidget *Owner = nullptr);
    ~TLogForm() override;

    static TLogForm *Instance();

    QPlainTextEdit *JvMemoLog = nullptr;
    QWidget *PanelBottom = nullptr;
    QPushButton *BtnClose = nullptr;
    QPushButton *BtnClear = nullptr;
    QCheckBox *CheckBoxHide = nullptr;
    QTimer *LogTimer = nullptr;

    bool Logging = true;
    bool AllOK = false;

    void LogMailConnect(TMailOperationType Operation);
    void LogMailUnableConnect(TMailOperationType Operation);
    void LogMailNetworkError(const QString &Text, TMailOperationType Operation);
    void LogMailPOP3Auth(TPop3AuthKind Kind, const QString &Service = QString());
    void LogMailSMTPAuth(TSmtpAuthKind Kind, const QString &Service = QString());
    void LogMailGettingMail();
    void LogMailServerMessages(int Total, int New);
    void LogMailGotMail(const QString &From, qint64 Size, const QString &Subject);
    void LogMailDeletedMessages(int Count);
    void LogMailPOP3Finished(int Count);
    void LogMailSendQueue(int Count);
    void LogMailSendingMessage(const QString &Recipient);
    void LogMailMessageSent(const QString &Recipient, qint64 Size);
    void LogMailSMTPFinished(int Count);

    // The memo's lines.
    QStringList MemoLines() const;

Q_SIGNALS:
    // A line for the memo from anywhere (queued to the window's thread).
    void LineMessage(const QString &Line);

public Q_SLOTS:
    // Fills the memo with the whole journal again (the hide box applied).
    void ReloadLog();
    // One tick of LogTimer: appends what was written to the journal since.
    void LogTimerTimer();
    // "Очистить ...": asks, then empties the file and the memo.
    void ClearClick();
    void AddMemoLine(const QString &Line);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ensureJournalNamed();
    void writeEntry(const QString &Text, TMailOperationType Operation, bool Important);
    void scrollToEnd();

    qint64 position_ = 0;
    // Marked lines the window wrote itself and already shows; the timer skips them
    // when it meets them in the file.
    QStringList ownLines_;
};

// The journal window, created when there is none (owned by the dispatcher window
// when one exists, else a window of its own).
TLogForm *GetLogForm();
// Where GetLogForm finds the dispatcher window (installed by that window's part).
void SetLogFormOwnerSource(std::function<QWidget *()> Source);
// Adds a line to the journal window's memo from any thread; nothing when there is
// no window.
void PostLineToLogForm(const QString &Line);
