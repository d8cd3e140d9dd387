#pragma once

// The mail journal: one text file per workstation ("Mail/account_whs.log" in the
// settings folder) that both mail threads append to, written through one global
// thread-safe logger. The logger also keeps a short in-memory log per thread kind
// ("POP3", "SMTP") for the progress window.
//
// The file is written in windows-1251, every line ending in CR LF, CR and LF taken
// out of the text so that one entry stays one line. A journal larger than 102,400
// bytes when it is opened is renamed to ".old" and a new one begun. A file that
// cannot be opened leaves the log closed; the next write tries again. Other
// processes are kept out by an advisory lock while it is open.

#include "app/ExchangeTypes.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

enum TMailOperationType { mopFetch = 0, mopSend = 1 };
// "FETCH" or "SEND".
QString MailOperationName(TMailOperationType Operation);

// The journal's shared texts.
namespace MailJournalText {
inline const char *const NetworkError = "Ошибка сетевого протокола нижнего уровня. Сообщение системы: %1";
inline const char *const ServerError = "Сервер сообщает об ошибке: %1";
inline const char *const AuthOk = "Аутентификация прошла успешно (%1)";
inline const char *const ServerMessages = "На сервере писем: %1, из них новых: %2";
inline const char *const UnableConnect = "Невозможно соединиться с сервером";
inline const char *const GettingMail = "Получение новой почты";
inline const char *const GotMail = "Получено письмо от %1, размер: %2 байт, тема: \"%3\"";
inline const char *const Pop3Finished = "Соединение завершено - получено писем: %1";
inline const char *const Pop3Connected = "Соединение с POP3 сервером прошло удачно";
inline const char *const DeletedMessages = "Удалено писем с сервера: %1";
inline const char *const FilteredOut = "Сообщение удалено с сервера (kavit фильтр) - от: <%1> тема: \"%2\"";
inline const char *const TooLarge = "Письмо не получено: размер %1 байт больше допустимого (%2) - от: <%3> тема: \"%4\"";
inline const char *const TooLargeNotice =
    "Письмо от %1 (тема \"%2\", размер %3 байт) не получено: оно больше наибольшего допустимого размера письма "
    "%4 (настройки почтового ящика). Письмо оставлено на сервере. %5";
inline const char *const SmtpConnected = "Соединение с SMTP сервером прошло удачно";
inline const char *const SendingMessage = "Отправка письма для %1";
inline const char *const SendQueue = "Отправка почты - писем в очереди: %1";
inline const char *const MessageSent = "Отправлено письмо для %1 (%2 байт)";
inline const char *const SmtpFinished = "Соединение завершено - отправлено писем: %1";
inline const char *const Pop3KindUser = "Обычный метод";
inline const char *const Pop3KindApop = "MD5 APOP Challenge/Response";
inline const char *const Pop3KindSasl = "SASL";
} // namespace MailJournalText

// How a mailbox session authenticated, as the journal names it.
enum TPop3AuthKind { pakUser = 0, pakApop = 1, pakSasl = 2 };
enum TSmtpAuthKind { sakNone = 0, sakDefault = 1, sakSasl = 2 };
// "Обычный метод", "MD5 APOP Challenge/Response" or "SASL".
QString Pop3AuthKindName(TPop3AuthKind Kind);
// Empty for no authentication (nothing is written for it), else as for POP3.
QString SmtpAuthKindName(TSmtpAuthKind Kind);

// One journal line: the mark (' ', '<', '>' or '!') and "%s, %s: %s - %s" of the
// short date, the long time, the operation's name and the text (CR and LF removed).
QString MailJournalLine(QChar Mark, TMailOperationType Operation, const QString &Text);
// The same line without its mark.
QString MailJournalEntry(TMailOperationType Operation, const QString &Text);
// The journal file of this workstation. Another file may be named instead (tests; an
// empty name returns to the default).
QString MailJournalFileName();
// The journal name's part for a workstation role ("_whs" for this program).
QString MailJournalRoleSuffix(TSubscriberTypes Role);
void SetMailJournalFileName(const QString &FileName);

class TLogObject
{
public:
    QString Name;
};

class TThreadSafeLogger
{
public:
    TThreadSafeLogger();
    virtual ~TThreadSafeLogger();
    TThreadSafeLogger(const TThreadSafeLogger &) = delete;
    TThreadSafeLogger &operator=(const TThreadSafeLogger &) = delete;

    // Appends one line (opening the log when it is closed).
    void AddToLog(const QString &Text);
    // Empties the file (when a name is set).
    void ClearLog();
    void CloseLog();
    // Raises "You must specify LogFileName" for an empty name.
    void OpenLog(const QString &FileName);
    QString LogFileName() const;
    // A new name closes the log and opens the new file; the same name changes nothing.
    void SetLogFileName(const QString &FileName);
    bool LogOpened() const;
    // The end of the open file (every write goes there); 0 when none is open.
    qint64 LogStreamPosition() const;
    // Replaces the lines with those from that byte position to the end of the open
    // file (none beyond the end); leaves them as they are when no file is open.
    // Returns the end of the file as it was read (0 when none is open), so
    // that a reader can go on from there without losing or repeating a line.
    qint64 LoadLogToStrings(QStringList &Lines, qint64 Position) const;

    // Enters a named worker ("Thread #<index>") and returns its index; Finish frees
    // that index again.
    int Start();
    void Finish(int Index);
    QStringList LogObjectNames() const;

protected:
    mutable std::recursive_mutex mutex_;

private:
    bool openLocked();
    void closeLocked();

    struct File;
    std::unique_ptr<File> file_;
    QString name_;
    std::vector<std::unique_ptr<TLogObject>> objects_;
};

class TMailThreadSafeLogger : public TThreadSafeLogger
{
public:
    void AddToLocalLog(const QString &Ident, const QString &Text);
    void ClearLocalLog(const QString &Ident);
    // Copies that local log into the lines; leaves them as they are for an unknown ident.
    void GetLocalLog(const QString &Ident, QStringList &Lines) const;

private:
    QList<QPair<QString, QStringList>> local_;
};

// The logger of the whole mail exchange, created on first use.
TMailThreadSafeLogger *MailThreadSafeLogger();
