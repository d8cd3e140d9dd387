#pragma once

// The main data module: the one place where the main thread talks to the
// Firebird database.
//
// TDM holds the connection DB and the two standard transactions, trRead
// (read, nowait, rec_version, read_committed) and trWrite (write, nowait,
// rec_version, read_committed), both started on demand: starting an active
// transaction does nothing, so a routine that starts trWrite and commits it
// also commits whatever other callers left open in it.
//
// After every connection (the first one, a reconnection, a restored lost
// connection) the after-connect steps run in order: trRead starts, the
// session variable USER_SESSION.ID_DB_USER is set, the day's change number is
// recorded, old plain mail passwords are enciphered, old mail is cleaned, the
// mail message types are read, LOCKERS is looked for, the database events are
// registered, unread notifications are shown and the main window is told
// (dbConnected()). Database events become mailChanged() and notifications.
//
// Hooks (TDMHooks) let the higher parts of the frame plug in what they
// provide: the login's connection parameters and user id, the schema check
// before every connect, the notification window, the timers, the grid-layout
// store, the error box.
//
// One instance per process, reached through DM (set when it is created).

#include "app/ExchangeTypes.h"
#include "grids/kwDB.h"
#include "platform/dataset/Fields.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/fb/Events.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/Variant.h"

#include <QEvent>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

class TClientDataSet;
class TDM;
class TDMRobots;
class TFDBIniFile;

enum TNotifyLogTypes { atInformation = 0, atError = 1, atALERT = 2, atAnnouncement = 3, atOutput = 4 };

// One column of a table as the system tables describe it.
struct TableFieldREC
{
    QString TableName, FieldName, Source, Description;
    int FieldLength = 0, CharacterLength = 0, Precision = 0, Scale = 0, FType = 0;
    QString TypeName;
    TFieldType DataType = ftUnknown;
    QString DataTypeName;
    // A computed column (COMPUTED BY): it can be read but never written.
    bool Computed = false;
};
using TableFieldARR = std::vector<TableFieldREC>;

// One parameter of a stored procedure.
struct ProcParamsREC
{
    int ID = 0;
    QString Name, type_name;
    int Length = 0, scale = 0;
    TFieldType DataType = ftUnknown;
    QString DataTypeName;
};
using ProcParamsARR = std::vector<ProcParamsREC>;

using ArrStr = QStringList;
using ArrVar = std::vector<kw::Variant>;

// The field type and SQL type text of a column from the system's type name
// (SHORT, LONG, INT64, ...), its scale and length. An unknown type is a
// string whose length becomes 1000.
void ApplyFieldTypeRule(const QString &TypeName, int Scale, int &Length, TFieldType &DataType, QString &DataTypeName);

struct TSubscriberProperties
{
    qint64 ID = -1;  // -1 not found, 0 the exchange server
    QString Name;
    bool Enabled = false;
    QString tolmar_mail;
    TDateTime regdt;
    TSubscriberTypes SubscriberType = stNONE;
    QString TypeCode;
    bool ConvertOEM = false;
    bool OldAttachmentFormat = false;
};

// What the higher parts of the frame plug in. Every hook may stay empty.
struct TDMHooks
{
    // Copies the logged-in user's connection parameters (before each connect).
    static std::function<void(TFIBDatabase *)> SetDatabaseConnectParams;
    // Checks the schema of the database about to be connected (before each
    // connect, after the parameters): brings it to the program's or raises,
    // and then the connection is not made.
    static std::function<void(TFIBDatabase *)> CheckDatabaseSchema;
    // The logged-in user's DB_USER id (the session variable ID_DB_USER).
    static std::function<qint64()> UserDBID;
    // Shows the unread notifications (the argument is the kind of call, 1).
    static std::function<void(int)> ShowLastNotify;
    // Arms the timers and folder watchers.
    static std::function<void(TDM *)> CheckTimerProperties;
    // Frees the automation server before the program is replaced.
    static std::function<void()> FreeAutomationServer;
    // Shared folders changed: reports and user menu folder.
    static std::function<void(const QString &sharedDir)> SharedDirsChanged;
    // The modal error box of the after-connect steps (default kwMessageError).
    static std::function<void(const QString &)> ErrorBox;
    // The package robot: update packages for every partner into the outbox; the
    // errors of the run go into the list; returns the number of packages posted.
    static std::function<int(QStringList &Errors, const std::function<void(int)> &OnProgress)>
        GenerateDataForSubscribers;
    // The mail robot's run (parse, fetch, send); errors become notification rows.
    static std::function<void()> RoboDispatchMail;
    // Puts one message with one attachment into the outbox for the subscriber
    // RecipientID (0 = the exchange server); throws when it could not be saved.
    static std::function<void(qint64 RecipientID, const QString &Subject, const QString &Body,
                              const QString &AttachmentName, const QByteArray &Attachment)>
        SaveOutgoingMessage;
    // Full integration with the trade program; answers why it did nothing or
    // failed (empty when it ran).
    static std::function<QString(bool ShowDialog, bool DoToTrade, bool DoFromTrade)> SyncTrade;
    // Folder hand-overs of the document kinds (new files of each exchange folder).
    static std::function<void()> DoSyncPrice, DoSyncInvoiceWHS, DoSyncRefusalWHS, DoSyncExtDefect,
        DoSyncDefectRTL;
    // Hands requests to the trade program: the one of this id, or with 0 every
    // request not handled yet.
    static std::function<void(qint64 ID)> DoSyncPreq;
    // Runs a user's script file with the given variables (name -> value).
    static std::function<void(const QString &FileName, const QVariantMap &Variables)> RunActiveScriptFile;
    static std::function<void(const QString &FileName, const QVariantMap &Variables)> RunEngineScriptFile;
};

// Which database errors the global handler shows in Russian (a set of flags).
enum TErrorHandlerOption {
    oeException = 1,        // exceptions raised by the database's own code (their text alone) and the
                            // other kinds of engine errors
    oeForeignKey = 2,       // foreign key violations
    oeLostConnect = 4,      // a lost connection
    oeCheck = 8,            // check constraint violations
    oeUniqueViolation = 16  // primary or unique key violations
};
constexpr int AllErrorHandlerOptions = oeException | oeForeignKey | oeLostConnect | oeCheck | oeUniqueViolation;
namespace kw::fb {
class FbError;
}
// The Russian sentence of a database error (FbError::sentence(), the one mapping of
// the database layer) when its kind is in Options; empty when the error is shown as
// the server sent it (under FbError::generalSentence()) or is no engine error.
QString TranslateDatabaseError(const kw::fb::FbError &Error, int Options);

// Where grid layouts are kept, as the database-kept settings chose.
struct TGridSaverSettings
{
    QString Folder;
    bool PerUser = false;
};
TGridSaverSettings GridSaverSettings();
// The shared folder of report layouts and of the user menu.
QString SharedReportsDir();
QString SharedUserMenuDir();

// Sent synchronously to every top-level window when mail changed.
class TMailChangedEvent : public QEvent
{
public:
    TMailChangedEvent(bool incoming, bool outgoing);
    static QEvent::Type eventType();
    bool Incoming, Outgoing;
};

// Sent to the main window after every database connection.
class TDBConnectedEvent : public QEvent
{
public:
    TDBConnectedEvent();
    static QEvent::Type eventType();
};

class TDM : public QObject
{
    Q_OBJECT
public:
    explicit TDM(QObject *parent = nullptr);
    ~TDM() override;

    // Components.
    TFIBDatabase *DB = nullptr;
    TFIBTransaction *trRead = nullptr;
    TFIBTransaction *trWrite = nullptr;
    TFIBQuery *QueryRead = nullptr;
    TFIBQuery *QueryUpdate = nullptr;
    TFIBQuery *StoredProc = nullptr;
    kw::fb::Events *EventAlerter = nullptr;
    // A general dataset: reads on trRead, writes on trWrite.
    std::unique_ptr<TFbDataSet> DataSet;

    TFDBIniFile *IniFile() const { return FIniFile; }
    const QStringList &TypesList() const { return FTypesList; }
    const QStringList &GenTypesList() const { return FGenTypesList; }
    bool HasLockers = false;

    // --- SQL helpers -------------------------------------------------------
    // Runs one statement on trWrite. CommitMode 0: commit trWrite afterwards
    // (also after an error, whoever started it); 1: never commit; 2: commit
    // only when this call started trWrite. The statement's error is raised
    // after the commit.
    void ExecSQL(const QString &SQL, const TParamValues &Values = TParamValues(), int CommitMode = 0);
    kw::Variant QueryValue(const QString &SQL, const TParamValues &Values, TFIBTransaction *Tr = nullptr);
    kw::Variant QueryValue(const QString &SQL, TFIBTransaction *Tr = nullptr);
    // The first row as a variant array; Null without a row.
    kw::Variant QueryValues(const QString &SQL, const TParamValues &Values, TFIBTransaction *Tr = nullptr);
    kw::Variant QueryValues(const QString &SQL, TFIBTransaction *Tr = nullptr);
    // The whole result into the client dataset (its fields are rebuilt).
    void ReadQuery(TClientDataSet *Dest, const QString &SQL, const TParamValues &Values,
                   TFIBTransaction *Tr = nullptr);
    void ReadQuery(TClientDataSet *Dest, const QString &SQL, TFIBTransaction *Tr = nullptr);
    // Appends the first column of every row.
    void FillInStrings(const QString &SQL, QStringList &List, bool ClearFirst);
    // A column of DB_VARS; a name that is no column of DB_VARS raises.
    kw::Variant GET_DB_VARS(const QString &ColumnName);

    TableFieldARR GetFields(const QString &TableName);
    static TableFieldREC GetField(const TableFieldARR &Fields, const QString &FieldName);
    TableFieldREC GetField(const QString &TableName, const QString &FieldName);
    bool TableExists(const QString &TableName);
    ProcParamsARR GetProcParameters(const QString &ProcName, bool Input);
    bool IsProcedure(const QString &ProcName);
    bool InTovarMiss(const QString &Name);

    // The error-translation options of the global handler (all at start).
    int ErrorHandlerOptions() const { return FErrorHandlerOptions; }
    void SetErrorHandlerOptions(int Value) { FErrorHandlerOptions = Value & AllErrorHandlerOptions; }

    // Stores a notification row; never raises. ID gives the row an id taken from
    // GEN_SUPER beforehand (0: a new one), so that the caller can find it later.
    void CreateNotify(const QString &Msg, const QString &Sender, TNotifyLogTypes Type, const QString &Subject,
                      qint64 MessageID = 0, qint64 ID = 0) noexcept;
    // Stores the message in APP_EXCEPTIONS while connected.
    void SaveExceptionData(QObject *Sender, const QString &Message);
    void BeforeUpdateExecProc();

    // --- Named locks between workstations (NamedLocksUnit) -------------------
    bool LockNamed(const QString &Name, int Minutes);
    void UnLockNamed(const QString &Name);
    bool LockCheckMail();
    void UnLockCheckMail();
    bool LockSendMail();
    void UnLockSendMail();
    bool LockParsing();
    void UnLockParsing();
    bool LockPackages();
    void UnLockPackages();

    // --- SQL log -------------------------------------------------------------
    void SetSQLMonitorActive(bool Value);
    bool SQLMonitorActive() const { return FMonitorActive; }
    void SQLMonitorSQL(const QString &EventText);

    // --- Settings kept in the database (read at every access) ----------------
    bool FullIntegrationVelmoraIsLiveNeed();
    void SetFullIntegrationVelmoraIsLiveNeed(bool Value);
    int FullIntegrationVelmoraBrakDays();
    void SetFullIntegrationVelmoraBrakDays(int Value);
    bool FullIntegrationVelmoraIsRecepted();
    void SetFullIntegrationVelmoraIsRecepted(bool Value);
    bool FullIntegrationVelmoraMAXPercents();
    void SetFullIntegrationVelmoraMAXPercents(bool Value);
    bool FullIntegrationVelmoraNDS();
    void SetFullIntegrationVelmoraNDS(bool Value);
    bool FullIntegrationVelmoraNoDeleteCodes();
    void SetFullIntegrationVelmoraNoDeleteCodes(bool Value);
    bool FullIntegrationVelmoraNoDeleteProducerReestr();
    void SetFullIntegrationVelmoraNoDeleteProducerReestr(bool Value);
    bool FullIntegrationVelmoraNoExportProducerReestr();
    void SetFullIntegrationVelmoraNoExportProducerReestr(bool Value);
    bool FullIntegrationVelmoraNoExportBadSeries();
    void SetFullIntegrationVelmoraNoExportBadSeries(bool Value);
    bool FullIntegrationVelmoraPartialExportProducerReestr() const { return false; }
    void SetFullIntegrationVelmoraPartialExportProducerReestr(bool) {}
    bool DispatchMailSelectively();
    void SetDispatchMailSelectively(bool Value);
    int MailMissInterval();
    void SetMailMissInterval(int Value);
    int PackageType();
    void SetPackageType(int Value);
    QString SupportAddress();
    void SetSupportAddress(const QString &Value);

    // --- Exchange helpers ----------------------------------------------------
    qint64 MyID();
    QString MyStringIdentity();
    QString MyName();
    TSubscriberProperties FindSubscriber(qint64 ID);
    TSubscriberProperties FindSubscriber(const QString &Address);
    qint64 GetPackageSyncTime(const QString &PackageType, TSyncTimeType Kind, qint64 PartnerID);
    TDateTime GetPackageSyncTimeAsDateTime(const QString &PackageType, TSyncTimeType Kind, qint64 PartnerID);
    void SavePackageSyncTime(const QString &PackageType, TSyncTimeType Kind, TDateTime Time, qint64 SID,
                             qint64 PartnerID);
    TDateTime GetSRVTableSyncTime(const QString &Name);
    void SaveSRVTableSyncTime(const QString &Name, TDateTime Time);
    void SaveDaySID();
    qint64 GetSIDForDate(TDateTime Date);
    double GetIDByExternalCode(const QString &Code);
    void SaveExternalCode(const QString &Code, double ID);
    kw::Variant GetExternalCodeARRByID(double ID);
    QString GetExternalCodeByID(double ID);
    void DeleteExternalCode(const QString &Code, double ID);
    void DeleteOldMailFromDB();
    QString GetMailProcessingError(qint64 MessageID);
    void ClearOrg(qint64 ID);

    // The clock of "today" (tests move it).
    static std::function<TDateTime()> Today;

    // --- Timers, folder watchers and robots (tmDBTimersUnit) ------------------
    // Applies the program settings to the timers and watchers.
    void CheckTimerProperties();
    // Rebuilds the watcher of the scanned folders.
    void CheckAutoScanDir();
    // Loads (or creates empty) and saves the scanned-folder list.
    void GetAutoScanDirIni(TClientDataSet *DataSet);
    void SaveAutoScanDirIni(TClientDataSet *DataSet);
    // The timers and watchers (created on first use).
    TDMRobots *Robots();

    // --- Event handlers ------------------------------------------------------
    void DBBeforeConnect();
    void DBAfterConnect();
    void DBLostConnect();
    void DBAfterRestoreConnect();
    void EventAlerterEventAlert(const QString &EventName);

Q_SIGNALS:
    // After every connection (the main window refreshes).
    void dbConnected();
    // Incoming and/or outgoing mail changed.
    void mailChanged(bool incoming, bool outgoing);

private:
    void FillinTypesList();
    void MigrateMailPasswords();
    int IniValueWidth();
    friend class TFDBIniFile;

    TFDBIniFile *FIniFile = nullptr;
    QStringList FTypesList, FGenTypesList;
    bool FMonitorActive = false;
    int FErrorHandlerOptions = AllErrorHandlerOptions;
    int FMonitorId = 0;
    TableFieldARR FDBVarsFields;
    quint64 FDBVarsGeneration = 0;
    int FIniWidth = 0;
    quint64 FIniWidthGeneration = 0;
};

// The data module of the process (nullptr before it exists).
extern TDM *DM;
// The database the report designer's components take by default.
TFIBDatabase *DefaultReportDatabase();
// The statement that gives the largest SID of every table with a SID column
// (names quoted) and the generator's current value; and running it.
QString GetMaxSIDQuery(TFIBTransaction *Transaction);
void GetMaxSIDAndGenSID(TFIBTransaction *Transaction, qint64 &MaxSID, qint64 &GenSID);
// The current SQL log file (empty before the first logged statement).
QString SQLLogFileName();
// The key that enciphers the mail passwords kept in the database: program
// settings section "security", key "MailPasswordKey", with a default.
QString MailPasswordKey();

// Settings kept in the database table INI; every read goes to the table and
// every write is committed at once. Section and key names are matched in
// upper case and stored upper-cased. Values longer than the column are split
// into numbered parts. Reads and writes do nothing before the data module is
// complete (DM set).
class TFDBIniFile : public TCustomIniFile
{
public:
    explicit TFDBIniFile(TDM *Owner);

    QString ReadString(const QString &Section, const QString &Ident, const QString &Default) override;
    // The whole value is written in one transaction: a failure leaves the old value.
    void WriteString(const QString &Section, const QString &Ident, const QString &Value) override;
    TDateTime ReadDate(const QString &Section, const QString &Ident, TDateTime Default) override;
    void WriteDate(const QString &Section, const QString &Ident, TDateTime Value) override;
    // Date-times as a number of days.
    TDateTime ReadDateTime(const QString &Section, const QString &Ident, TDateTime Default) override;
    void WriteDateTime(const QString &Section, const QString &Ident, TDateTime Value) override;
    QStringList ReadSection(const QString &Section) override;
    QStringList ReadSections() override;
    QStringList ReadSectionValues(const QString &Section) override;
    void EraseSection(const QString &Section) override;
    void DeleteKey(const QString &Section, const QString &Ident) override;
    void UpdateFile() override {}

    bool NotAutoEdit();
    void SetNotAutoEdit(bool Value);
    int GridSaverParams();
    void SetGridSaverParams(int Value);
    void CheckSharedDirs();
    void SetGridSaver();

private:
    TDM *Active() const;
    TDM *FOwner;
};
