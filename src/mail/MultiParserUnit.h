#pragma once

// The multi-parser works the inbox through after every fetch: it applies the
// received packages oldest first and posts their answers, files ordinary mail, tells
// the user what came, and at the end generates the packages partners are owed (data
// after a request, data after an applied package, data over a gap that stays open
// too long). Hand-overs to the trade program that the received data calls for are
// queued to run a second after the run.
//
// Each message is finished in one database transaction: its processed mark, the
// confirmed point of an applied package, the answer posted and its notifications
// commit together. A package owed is posted with its sent point and the processed
// marks of the messages that asked for it in one transaction. A run stopped at any
// moment therefore leaves every message either untouched (worked again next time;
// package rows are upserts) or completely done.
//
// One parser serves the program (GetMultiParser); it runs in the main thread under
// the workstation-wide lock "parsing" and holds a TActiveProcess for the run.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <set>

class TTolmarMailPackage;
class TPackageStats;

// What the higher parts plug in; every hook may stay empty.
struct TMultiParserHooks
{
    // Runs a Windows Script file with the variables; returns the script's error text
    // (empty when it ran cleanly). A file that cannot be read raises.
    static std::function<QString(const QString &FileName, const QVariantMap &Variables)> RunActiveScript;
    // Loads and compiles a script of the program's engine (a compile error raises),
    // sets Result to 1 and the variables, runs it and returns Result.
    static std::function<int(const QString &FileName, const QVariantMap &Variables)> RunEngineScript;
    // The hand-overs to the trade program; an empty hook does nothing.
    static std::function<void()> SyncTrade, SyncPreq, SyncInvoiceRTL, SyncRefusalRTL, SyncDefectWHS;
};

// Texts the parser shows and stores.
namespace MultiParserText {
inline const char *const ParsingElsewhere = "Обработка входящей почты уже идет";
inline const char *const PackageWait = "Идет обработка пакета";
inline const char *const AnswerArrived = "Поступил ответ на запрос.";
inline const char *const ErrorMail = "Пришло письмо с сообщением об ошибке";
inline const char *const Developers = "Сообщение разработчикам";
inline const char *const Information = "Информация";
inline const char *const ScriptFailed = "Ошибка скрипта";
inline const char *const ScriptDone = "Подтверждение выполнения скрипта";
inline const char *const ScriptAnswerError = "Ошибка при сохранения ответа на запрос: \r\n";
inline const char *const ReadError = "Ошибка при чтении пакета: ";
inline const char *const RequestError = "Ошибка при проверке запроса: ";
inline const char *const ReceiveError = "Ошибка при приеме пакета: ";
inline const char *const AutoRequest =
    "Сформирован автоматический запрос подписчику  в ответ на пакеты с пропущенными интервалами во входящих.";
inline const char *const AutoRequestSubject = "Автоматический запрос";
inline const char *const GenerationError = "Произошла ошибка при генерации данных:\r\n";
inline const char *const FileArrived = "Поступил файл ";
inline const char *const MailArrived = "Поступила почта. Проверьте папку Входящие в диспетчере почты.";
inline const char *const MailError = "Ошибка при обработке письма: \r\n";
inline const char *const NoScriptHost = "Сценарии не подключены к программе";
// A data package with tables that have no rule here (%1 the package type).
inline const char *const DroppedTables = "Пакет %1: нет правил приема для таблиц, их данные не сохранены:";
inline const char *const DroppedTablesEnd =
    "Получение этих данных не подтверждено отправителю; они будут запрошены повторно, когда правила приема "
    "появятся.";
inline const char *const DroppedUnreadable = "не читается как таблица";
// The journal's line of it: the type, the sender, the tables.
inline const char *const DroppedJournal = "Пакет %1 от %2: нет правил приема, данные не сохранены: %3";
// Data held back asked for again: the tables, the sender, the type, the change number.
inline const char *const HeldRequested =
    "Правила приема таблиц %1 появились: данные подписчика %2 (пакеты %3) запрошены повторно с изменения %4.";
inline const char *const HeldRequestSubject = "Повторный запрос данных";
inline const char *const HeldRequestError = "Не удалось запросить повторно данные, не сохраненные без правил приема: ";
// Held-back data asked for again once more after the package that brought it failed:
// the tables, the sender, the type, the change number.
inline const char *const HeldRequestedAgain =
    "Данные подписчика %2 (пакеты %3, таблицы %1), не принятые после повторного запроса, запрошены "
    "еще раз с изменения %4.";
// Rows of a package refused (%1 the type, %2 the sender, %3 which rows: the texts below).
inline const char *const RefusedRows = "Пакет %1 от %2: %3 отклонены и не сохранены:";
inline const char *const RefusedForeign = "строки, относящиеся к документам других подписчиков,";
inline const char *const RefusedNoKey = "строки без значения ключа";
// The journal's line of them: the type, the sender, which rows, the tables with their ids.
inline const char *const RefusedJournal = "Пакет %1 от %2: отклонены %3: %4";
inline const char *const RefusedForeignJournal = "строки документов других подписчиков";
// Data asked for again for a reason of its own (%5), its tables all having rules: the
// tables, the sender, the type, the change number.
inline const char *const HeldRequestedFor =
    "%5: данные подписчика %2 (пакеты %3, таблицы %1) запрошены повторно с изменения %4.";
// Price lists whose publisher was not known, taken by the package's sender (%1 the
// type, %2 the sender, %3 the lists).
inline const char *const TakenPriceLists =
    "Пакет %1 от %2 прислал прайс-листы, издатель которых не был известен, и они отданы этому поставщику: %3.";
inline const char *const TakenPriceListsEnd =
    "Если прайс-лист отдан не тому поставщику, его издателя исправляет администратор (см. руководство "
    "оператора, «Издатели прайс-листов»).";
inline const char *const TakenPriceListsJournal = "Пакет %1 от %2: прайс-листы с неизвестным издателем отданы отправителю: %3";
// Rows of a package answering a request for data again that came before (%1 the type).
inline const char *const RowsTakenBefore = "Пакет %1 повторил данные, принятые раньше; эти строки не записаны снова:";
inline const char *const RowsTakenBeforeJournal = "Пакет %1 от %2: не записаны снова строки, принятые раньше: %3";
// A package that failed or was refused and left nothing: the type, the sender, the reason.
inline const char *const FailedJournal = "Пакет %1 от %2 не принят: %3";
} // namespace MultiParserText

// The first line of the notice about a package's refused rows, and the journal's line
// about them (Lines: the refused rows, TPackageStats::RefusedRowsLines()).
QString RefusedRowsHeadline(const TPackageStats &Stats, const QString &Type, const QString &From);
QString RefusedRowsJournal(const TPackageStats &Stats, const QString &Type, const QString &From,
                           const QStringList &Lines);

class TMultiParser
{
public:
    TMultiParser();
    ~TMultiParser();
    TMultiParser(const TMultiParser &) = delete;
    TMultiParser &operator=(const TMultiParser &) = delete;

    // One run over the inbox. Returns SavedPackageCount (0 when the run did not
    // start: another workstation parses, or a run is already under way here).
    int Execute();

    // Turns the package's statistics into one Russian notification (unmatched codes,
    // rows marked bad, new requests, invoices, refusals, defects, prices, registry and
    // bad-series changes), stores it as an information notice with the message's
    // sender, subject and id, and sets the hand-over flags the tables call for. Returns
    // the text (empty when nothing was worth telling; then nothing is stored). Tables
    // the package carried without a rule (not stored) get an error notice of their own
    // naming each with its rows, and a line in the mail journal; so do rows the database
    // refused as another partner's (each table with its ids). Inside a run the
    // notices are written with the message they belong to, the journal line after it.
    QString CheckPackageStats(TTolmarMailPackage *APackage, const QString &Sender, const QString &Subject,
                              qint64 IDMessage);
    // A package that failed or was refused: the notice (an error with the message's
    // sender, subject and id) and a '!' line of the mail journal naming the type, the
    // sender and the reason (the first line of Reason). Every route that applies
    // packages records a failed one so. Inside a run they go with the message's
    // transaction, the journal line after it.
    void PackageFailed(const QString &Notice, const QString &Type, const QString &From, const QString &Reason,
                       const QString &Sender, const QString &Subject, qint64 IDMessage);

    bool InExecute() const { return FInExecute; }
    // Queues the hand-overs to the trade program whose flags are set and whose
    // setting is on, each a second later (one waiting hand-over per kind). The run
    // calls it at its end; a package applied outside a run calls it after
    // CheckPackageStats.
    void QueueHandOvers();
    // Packages posted during the run.
    int SavedPackageCount() const { return FSavedPackageCount; }
    // The packages owed, as keys "<subscriber>=Sended", "<subscriber>=Ack" or
    // "<subscriber>=Ack:<SID>", sorted without regard to case; and the messages that
    // asked for one of them.
    QStringList DataNeeded() const;
    QList<int> DataNeededMessages(const QString &Key) const;
    // Ids of messages whose sender was unknown or disabled, kept for the final pass.
    QStringList InvalidSubscribers() const;

    // Hand-overs due after the run.
    bool ShouldCallSyncTrade = false;
    bool ShouldCallSyncPreq = false;
    bool ShouldCallSyncInvoiceRTL = false;
    bool ShouldCallSyncRefusalRTL = false;
    bool ShouldCallSyncDefectWHS = false;

    struct TWork;
    struct TRow;
    struct TPendingNotify
    {
        QString Msg, Sender, Subject;
        int Type = 0;
        qint64 MessageID = 0;
    };

private:
    struct TNeeded
    {
        QString Key;
        QList<int> Messages;
    };

    void Run();
    // Asks again for the data held back for tables without a rule once every one of
    // those tables has a rule (HeldPackageData.h).
    void RequestHeldData();
    // A line of the mail journal: after the message's transaction inside a run.
    void Journal(QChar Mark, const QString &Text);
    // Each returns true when the row leaves the list.
    bool HandleRow(TRow &Row);
    bool ProcessPackageMessage(TRow &Row, bool Final);
    bool ProcessOrdinaryMail(TRow &Row);
    void GenerateOwedPackages();

    void AddDataNeeded(qint64 Subscriber, const QString &Kind, int MessageID);
    void Notify(const QString &Msg, const QString &Sender, int Type, const QString &Subject, qint64 MessageID);

    bool FInExecute = false;
    int FSavedPackageCount = 0;
    std::map<QString, TNeeded> FDataNeeded;  // by the key in lower case
    std::set<QString> FInvalidSubscribers;
    // The message being finished (notifications go into its transaction).
    TWork *FWork = nullptr;
    // Notifications owed with the processed mark of messages that wait for step 6.
    std::map<int, QList<TPendingNotify>> FDeferred;
    std::map<int, QPair<QString, QString>> FRowTexts;  // message -> sender, subject
};

// The one parser, created on first use; it lives until the program ends.
TMultiParser *GetMultiParser();

// Start-up: the mail thread manager works the inbox through the parser.
void InstallMultiParser();
