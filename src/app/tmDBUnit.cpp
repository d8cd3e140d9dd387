/*
 * Keeps the program's shared Firebird connection and the work done through it: steps around
 * connecting, SQL and metadata helpers, settings stored in the INI table, synchronisation marks,
 * subscriber lookups and mail housekeeping. Ordinary reads go through trRead and shared writes
 * through trWrite, while work that must commit on its own opens a separate write transaction.
 * Opening DB leads through DBBeforeConnect to DBAfterConnect, whose steps run in order before
 * dbConnected is emitted. Hooks in TDMHooks link to other parts of the program; those called here
 * are tested first and skipped when unset. The settings object works only while its owner is the
 * global DM.
 */
#include "app/tmDBUnit.h"

#include "app/LoginUnit.h"
#include "app/tmIniUnit.h"
#include "grids/kwCopyTable2TableUnit.h"
#include "grids/kwdbGridSaver.h"
#include "core/ActiveProcessUnit.h"
#include "core/LogFileUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwCryptUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/FbError.h"
#include "platform/fb/SqlMonitor.h"
#include "platform/os/PrivateFiles.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QStringList>
#include <QFileInfo>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ibase.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using kw::Variant;

// Set by the first TDM constructed and cleared when that same object is destroyed.
// TFDBIniFile::Active compares against it, so settings stored in the database depend on this
// pointer as well as on the connection.
TDM *DM = nullptr;
TSubscriberTypes AppSubscriberType = stWHS;

// Returns an empty string when the error is not to be explained, either because its kind is not
// enabled in Options or because the server supplied no text. Callers must treat empty as "no
// translation", not as "no error".
QString TranslateDatabaseError(const kw::fb::FbError &Error, int Options)
{
    // The sentences are those of the database layer; the options only choose which
    // kinds are explained. Kinds without an option of their own follow oeException.
    int option = oeException;
    // Check and NotNull share one option. A kind without a case, LockConflict for instance, keeps
    // oeException, so it is explained only when that bit is set in Options.
    switch (Error.kind()) {
    case kw::fb::FbErrorKind::LostConnection:
        option = oeLostConnect;
        break;
    case kw::fb::FbErrorKind::ForeignKey:
        option = oeForeignKey;
        break;
    case kw::fb::FbErrorKind::Unique:
        option = oeUniqueViolation;
        break;
    case kw::fb::FbErrorKind::Check:
    case kw::fb::FbErrorKind::NotNull:
        option = oeCheck;
        break;
    default:
        break;
    }
    if (Error.serverText().isEmpty() || !(Options & option))
        return QString();
    return Error.sentence();
}

// Static storage for the hooks. They are empty std::function objects until assigned, and calling
// an empty one throws std::bad_function_call, which is why each call in this unit is preceded by a
// test.
std::function<void(TFIBDatabase *)> TDMHooks::SetDatabaseConnectParams;
std::function<void(TFIBDatabase *)> TDMHooks::CheckDatabaseSchema;
std::function<qint64()> TDMHooks::UserDBID;
std::function<void(int)> TDMHooks::ShowLastNotify;
std::function<void(TDM *)> TDMHooks::CheckTimerProperties;
std::function<int(QStringList &, const std::function<void(int)> &)> TDMHooks::GenerateDataForSubscribers;
std::function<void()> TDMHooks::FreeAutomationServer;
std::function<void(const QString &)> TDMHooks::SharedDirsChanged;
std::function<void(const QString &)> TDMHooks::ErrorBox;
std::function<void()> TDMHooks::RoboDispatchMail;
std::function<void(qint64, const QString &, const QString &, const QString &, const QByteArray &)>
    TDMHooks::SaveOutgoingMessage;
std::function<QString(bool, bool, bool)> TDMHooks::SyncTrade;
std::function<void()> TDMHooks::DoSyncPrice, TDMHooks::DoSyncInvoiceWHS, TDMHooks::DoSyncRefusalWHS,
    TDMHooks::DoSyncExtDefect, TDMHooks::DoSyncDefectRTL;
std::function<void(qint64)> TDMHooks::DoSyncPreq;
std::function<void(const QString &, const QVariantMap &)> TDMHooks::RunActiveScriptFile;
std::function<void(const QString &, const QVariantMap &)> TDMHooks::RunEngineScriptFile;
std::function<TDateTime()> TDM::Today;

namespace {

// With read_committed and rec_version a statement sees the latest committed version of a row, even
// while another connection holds an uncommitted change to it. With nowait a lock conflict raises
// an error at once instead of blocking the main thread.
const QStringList kReadParams = {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                 QStringLiteral("read_committed")};
const QStringList kWriteParams = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                  QStringLiteral("read_committed")};
const QString kLostHeader = QStringLiteral("Подключение к БД");

// Program-wide copies read through the accessor functions further down. The database pointer must
// be cleared before the TDM that owns it goes away, which the destructor does.
TFIBDatabase *g_defaultReportDatabase = nullptr;
QString g_sqlLogFileName;
TGridSaverSettings g_gridSaver;
QString g_sharedReportsDir, g_sharedUserMenuDir;

TDateTime today()
{
    // TDM::Today replaces the system clock when set. Both branches drop the time of day, so the
    // result can be compared with plain date columns and shifted by whole days.
    return TDM::Today ? TDM::Today().datePart() : TDateTime::now().datePart();
}

// The two helpers turn "no value" in C++ terms, 0 or an empty string, into SQL NULL, so that an
// absent reference is not stored as a row number 0 or as empty text.
Variant nullIfZero(qint64 v) { return v == 0 ? Variant::null() : Variant(v); }
Variant nullIfEmpty(const QString &v) { return v.isEmpty() ? Variant::null() : Variant(v); }

// Identifiers arrive as double in several methods. Rounding to the nearest integer, not
// truncating, keeps a value such as 41.9999999 from becoming 41 instead of 42.
qint64 roundId(double id) { return qint64(std::llround(id)); }

// A quoted identifier is case-sensitive in SQL dialect 3, so callers must pass the name exactly as
// the system tables store it. Trimming removes the padding of the fixed-width system columns, and
// an inner quote is doubled: A"B becomes "A""B".
QString quoteIdentifier(const QString &name)
{
    QString n = name.trimmed();
    n.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

// A query on a transaction that starts it when needed and commits what it
// started (rolls it back on error).
template <typename F>
auto onTransaction(TFIBTransaction *tr, F &&body)
{
    return kw::fb::runInTransaction(*tr, std::forward<F>(body));
}

// Runs the body in a transaction of its own with the write parameters;
// commits, or rolls back and re-raises.
template <typename F>
void inOwnWriteTransaction(TFIBDatabase *db, F &&body)
{
    // A transaction separate from trWrite, so neither its commit nor its rollback touches changes
    // that trWrite still holds. Being nowait, it can fail at once with a lock conflict if trWrite
    // or another connection has changed the same row.
    TFIBTransaction tr(db, kWriteParams);
    tr.start();
    try {
        body(tr);
        tr.commit();
    } catch (...) {
        // The commit itself may be what failed, so the transaction is rolled back only if still
        // active. An error from the rollback is swallowed because the caller needs the first
        // error, which the throw below passes on.
        if (tr.active()) {
            try {
                tr.rollback();
            } catch (...) {
            }
        }
        throw;
    }
}

// Appends one line, or starts the file anew when rewrite is set. The mode given at opening applies
// only when the file is created, so the rights are set again afterwards to narrow a file that
// already existed with wider ones. Every failure to open or write is raised as kw::Exception.
void writePrivateLine(const QString &fileName, const QString &line, bool rewrite)
{
    const int flags = O_WRONLY | O_CREAT | (rewrite ? O_TRUNC : O_APPEND);
    QString why;
    const int fd = kw::os::openForWriting(fileName, flags, 0600, &why);
    if (fd < 0)
        throw kw::Exception(QStringLiteral("Не удалось открыть файл журнала SQL %1: %2").arg(fileName, why));
    ::fchmod(fd, 0600);
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    // write() may accept fewer bytes than asked, so the loop continues from the count already
    // written. For 300 bytes of which the first call takes 200, the second call starts at offset
    // 200 and asks for 100.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) {
            ::close(fd);
            throw kw::Exception(QStringLiteral("Ошибка записи в файл журнала SQL %1").arg(fileName));
        }
        done += n;
    }
    ::close(fd);
}

}  // namespace

// ---------------------------------------------------------------------------
// Small shared pieces

QString SubscriberTypeCode(TSubscriberTypes Value)
{
    switch (Value) {
    case stRTL: return QStringLiteral("R");
    case stWHS: return QStringLiteral("W");
    case stMGREM: return QStringLiteral("H");
    default: return QStringLiteral("X");
    }
}

QString AppSubscriberTypeCode() { return SubscriberTypeCode(AppSubscriberType); }

TGridSaverSettings GridSaverSettings() { return g_gridSaver; }
QString SharedReportsDir() { return g_sharedReportsDir; }
QString SharedUserMenuDir() { return g_sharedUserMenuDir; }
TFIBDatabase *DefaultReportDatabase() { return g_defaultReportDatabase; }
QString SQLLogFileName() { return g_sqlLogFileName; }

QString MailPasswordKey()
{
    // The default is the key every installation shares unless it sets its own.
    return AppIniFile()->ReadString(QStringLiteral("security"), QStringLiteral("MailPasswordKey"),
                                    QStringLiteral("k7w2m9x4q1r8t5z3n6v0b2c"));
}

TMailChangedEvent::TMailChangedEvent(bool incoming, bool outgoing)
    : QEvent(eventType()), Incoming(incoming), Outgoing(outgoing)
{
}

QEvent::Type TMailChangedEvent::eventType()
{
    // The number is registered once, at the first call, and stays the same for the life of the
    // program. Receivers must compare with eventType(), since the registered value is not a
    // compile-time constant and cannot serve as a case label.
    static const QEvent::Type t = QEvent::Type(QEvent::registerEventType());
    return t;
}

TDBConnectedEvent::TDBConnectedEvent() : QEvent(eventType()) {}

QEvent::Type TDBConnectedEvent::eventType()
{
    static const QEvent::Type t = QEvent::Type(QEvent::registerEventType());
    return t;
}

// Maps a Firebird type name from RDB$TYPES to the field type and to the SQL text of that type.
// Length is both input and output: it goes into the varchar text, and a type name not known here
// changes it. GetFields and GetProcParameters share this rule, so a change affects both.
void ApplyFieldTypeRule(const QString &TypeName, int Scale, int &Length, TFieldType &DataType, QString &DataTypeName)
{
    const QString t = TypeName.trimmed().toUpper();
    if (t == QLatin1String("SHORT"))
        DataType = ftSmallint;
    else if (t == QLatin1String("LONG"))
        DataType = ftInteger;
    else if (t == QLatin1String("FLOAT") || t == QLatin1String("DOUBLE"))
        DataType = ftFloat;
    else if (t == QLatin1String("DATE"))
        DataType = ftDate;
    else if (t == QLatin1String("TIME"))
        DataType = ftTime;
    else if (t == QLatin1String("TEXT") || t == QLatin1String("VARYING") || t == QLatin1String("CSTRING"))
        DataType = ftString;
    else if (t == QLatin1String("INT64"))
        DataType = ftLargeint;
    else if (t == QLatin1String("TIMESTAMP"))
        DataType = ftTimeStamp;
    else if (t == QLatin1String("BLOB"))
        DataType = ftBlob;
    else {
        // An unknown or empty type name is treated as text of 1000 characters, giving
        // "varchar(1000)" whatever length the caller passed in.
        DataType = ftString;
        Length = 1000;
    }
    // The scale decides between whole and fractional numbers. A NUMERIC kept as INT64 with scale
    // -2 first becomes ftLargeint, then ftFloat here, and ends as "double precision"; with scale 0
    // it stays ftLargeint and "bigint".
    if (DataType == ftLargeint && Scale != 0)
        DataType = ftFloat;
    else if (DataType == ftFloat && Scale == 0)
        DataType = ftLargeint;
    switch (DataType) {
    case ftString:
    case ftWideString: DataTypeName = QStringLiteral("varchar(%1)").arg(Length); break;
    case ftSmallint: DataTypeName = QStringLiteral("smallint"); break;
    case ftInteger: DataTypeName = QStringLiteral("integer"); break;
    case ftFloat:
    case ftCurrency: DataTypeName = QStringLiteral("double precision"); break;
    case ftBCD:
    case ftLargeint: DataTypeName = QStringLiteral("bigint"); break;
    case ftDate:
    case ftTime:
    case ftDateTime: DataTypeName = QStringLiteral("timestamp"); break;
    case ftBlob:
    case ftMemo: DataTypeName = QStringLiteral("BLOB"); break;
    default: DataTypeName = TypeName.trimmed(); break;
    }
}

// ---------------------------------------------------------------------------
// TDM: creation and connection

TDM::TDM(QObject *parent)
    : QObject(parent)
{
    // Marks the creation as an active operation, so a timer or watcher armed by the hook further
    // down does not start its work while the object is half built.
    TActiveProcess guard;
    setObjectName(QStringLiteral("DM"));
    DB = new TFIBDatabase(this);
    DB->setObjectName(QStringLiteral("DB"));
    DB->setSqlDialect(3);
    DB->setRoleName(QString());
    // Milliseconds. DBLostConnect divides the same setting by 1000 to tell the user the delay, so
    // 25000 is announced as 25 seconds.
    DB->setRestoreWait(25000);
    // These two transactions are shared by the whole data module. Whoever commits trWrite commits
    // everything pending in it, so code that needs a separate outcome uses inOwnWriteTransaction
    // instead.
    trRead = new TFIBTransaction(DB, kReadParams, this);
    trWrite = new TFIBTransaction(DB, kWriteParams, this);
    QueryRead = new TFIBQuery(DB, trRead, this);
    QueryRead->setStartTransaction(true);
    QueryRead->setTrimCharFields(true);
    StoredProc = new TFIBQuery(DB, trRead, this);
    StoredProc->setStartTransaction(true);
    StoredProc->setTrimCharFields(true);
    // Unlike QueryRead and StoredProc, this query is not told to start its transaction. Its users
    // in this unit call trWrite->startIfInactive() before execQuery and then settle the
    // transaction themselves.
    QueryUpdate = new TFIBQuery(DB, trWrite, this);
    QueryUpdate->setTrimCharFields(true);
    // Rows are read under trRead but changes go through trWrite, so reading can continue in a
    // transaction that never writes.
    DataSet = std::make_unique<TFbDataSet>(DB, trRead);
    DataSet->setUpdateTransaction(trWrite);
    EventAlerter = new kw::fb::Events(DB, this);
    // These names must match the ones posted by the database. A name added here also needs a
    // branch in EventAlerterEventAlert, which ignores whatever it does not recognise; "1" is one
    // such name.
    EventAlerter->setEventNames({QStringLiteral("1"), QStringLiteral("Incoming Mail"), QStringLiteral("Message Sent"),
                                 QStringLiteral("New Message"), QStringLiteral("NOTIFY_LOGS_INSERT"),
                                 QStringLiteral("Outgoing Mail")});

    connect(DB, &kw::fb::Database::beforeConnect, this, &TDM::DBBeforeConnect);
    connect(DB, &kw::fb::Database::afterConnect, this, &TDM::DBAfterConnect);
    connect(DB, &kw::fb::Database::connectionLost, this, &TDM::DBLostConnect);
    connect(DB, &kw::fb::Database::connectionRestored, this, &TDM::DBAfterRestoreConnect);
    // Listening ends while the connection is still open. After the next connect DBAfterConnect
    // finds the alerter unregistered and registers it again.
    connect(DB, &kw::fb::Database::beforeDisconnect, this, [this] { EventAlerter->unregisterEvents(); });
    connect(EventAlerter, &kw::fb::Events::eventAlert, this,
            [this](const QString &name, int) { EventAlerterEventAlert(name); });

    // 1..4 of the creation.
    FIniFile = new TFDBIniFile(this);
    HasLockers = false;
    FIniFile->CheckSharedDirs();
    g_defaultReportDatabase = DB;
    if (TDMHooks::CheckTimerProperties)
        TDMHooks::CheckTimerProperties(this);
    // Only the first instance becomes the global one. Until this assignment the settings object
    // counts as inactive, so database settings are neither read nor written during construction.
    if (!DM)
        DM = this;
}

TDM::~TDM()
{
    // Tear-down runs from users to owner: the monitor callback holds this object's pointer and
    // must be removed first, then the globals are cleared, and the settings object and data set
    // are released before the connection they work on is closed.
    SetSQLMonitorActive(false);
    if (DM == this)
        DM = nullptr;
    if (g_defaultReportDatabase == DB)
        g_defaultReportDatabase = nullptr;
    EventAlerter->unregisterEvents();
    delete FIniFile;
    FIniFile = nullptr;
    DataSet.reset();
    DB->close();
}

void TDM::DBBeforeConnect()
{
    // The connection parameters are set before the schema check, so the check receives a DB that
    // already carries them.
    if (TDMHooks::SetDatabaseConnectParams)
        TDMHooks::SetDatabaseConnectParams(DB);
    if (TDMHooks::CheckDatabaseSchema)
        TDMHooks::CheckDatabaseSchema(DB);
}

// Runs after each successful connect. The steps share one try block: the first failure skips all
// later ones, including the dbConnected signal, and is shown as an error, while the connection
// itself stays open.
void TDM::DBAfterConnect()
{
    try {
        trRead->startIfInactive();
        if (TDMHooks::UserDBID) {
            const QString id = QString::number(TDMHooks::UserDBID());
            onTransaction(trWrite, [&] {
                TFIBQuery q(DB, trWrite);
                // USER_SESSION variables belong to the connection and vanish with it, so the
                // user's number is set again after every connect. It is done before the steps
                // below that write, so database code reading the variable already finds it.
                q.setSQL(QStringLiteral("select rdb$set_context('USER_SESSION', 'ID_DB_USER', :id) from rdb$database"));
                q.setParam(0, id);
                q.execQuery();
            });
        }
        // The day mark comes first because later steps change data. The passwords are migrated and
        // old mail removed before the window and the dbConnected listeners hear of the connection.
        SaveDaySID();
        MigrateMailPasswords();
        DeleteOldMailFromDB();
        FillinTypesList();
        HasLockers = TableExists(QStringLiteral("LOCKERS"));
        // Registering twice is avoided, since the alerter may still be registered from an earlier
        // pass.
        if (!EventAlerter->registered())
            EventAlerter->registerEvents();
        if (AppIniFile()->ShowNotify() && TDMHooks::ShowLastNotify)
            TDMHooks::ShowLastNotify(1);
        if (QWidget *main = kw::widgets::mainForm()) {
            // sendEvent delivers synchronously, so the event may live on the stack: the main form
            // has handled it before the signal is emitted.
            TDBConnectedEvent e;
            QCoreApplication::sendEvent(main, &e);
        }
        Q_EMIT dbConnected();
    } catch (const std::exception &e) {
        // A kw::Exception carries its text as a QString and is used directly. Other exceptions
        // offer only the bytes of what(), which are decoded with the local encoding.
        const QString msg = dynamic_cast<const kw::Exception *>(&e)
                                ? static_cast<const kw::Exception &>(e).message()
                                : QString::fromLocal8Bit(e.what());
        if (TDMHooks::ErrorBox) {
            TDMHooks::ErrorBox(msg);
        } else {
            // The login of an unattended run connects while windows may still show
            // (for the login window itself): the error box of these steps has nobody
            // to answer it there, so it goes to standard error and the start-up log.
            std::optional<kw::widgets::UnattendedScope> unattended;
            // The optional keeps the scope alive until the message call below has returned.
            // Constructing it inside the if as a plain local would end it too early.
            if (UnattendedLogin())
                unattended.emplace();
            kwMessageError(msg);
        }
    }
}

namespace {

// The connection's alerts are also for whoever reads the output and the logs of a
// workstation nobody watches (a robot, a night run): standard error and the log
// "database.log" of the logs folder get each one as a line.
void logConnectionAlert(const QString &Text)
{
    const QString line = kLostHeader + QStringLiteral(": ") + Text;
    std::fprintf(stderr, "kavit-whs: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    // Logging must not disturb the handling of the connection itself, so a log that cannot be
    // opened or written is only reported on standard error and no standard exception leaves this
    // function.
    try {
        TLogFile log(QStringLiteral("database.log"), false, 10000000);
        log.AddStr(line);
        if (!log.NotWritten().isEmpty())
            std::fprintf(stderr, "kavit-whs: журнал database.log не записан: %s\n", log.NotWritten().toLocal8Bit().constData());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kavit-whs: журнал database.log не записан: %s\n", e.what());
    }
}

}  // namespace

void TDM::DBLostConnect()
{
    if (kw::fb::serversGivenUp()) {
        // The program is ending and closed the connection itself: nothing is restored.
        logConnectionAlert(QStringLiteral("Подключение к базе данных закрыто: программа завершается."));
        return;
    }
    // A negative wait is treated as 0, and the division drops fractions: 25000 gives 25, while 900
    // would be announced as 0 seconds.
    const int seconds = qMax(0, DB->restoreWait()) / 1000;
    const QString text = QStringLiteral("Подключение к базе данных утеряно. Автоматическое восcтановление начнется через ") +
                         QString::number(seconds) + QStringLiteral(" секунд.");
    logConnectionAlert(text);
    CreateHint(text, kLostHeader);
    // Lets the hint be painted now, before control returns to the database layer. Other pending
    // events are handled here too, so this handler can be re-entered and must not keep
    // half-changed state across the call.
    QCoreApplication::processEvents();
}

void TDM::DBAfterRestoreConnect()
{
    const QString text = QStringLiteral("Подключение к базе данных восстановлено. Вы можете продолжить работу.");
    logConnectionAlert(text);
    try {
        CreateHint(text, kLostHeader);
    } catch (const kw::Exception &e) {
        CreateHintE(e.message(), QStringLiteral("Ошибка при попытке восстановления активного состояния"), 120);
    }
}

void TDM::EventAlerterEventAlert(const QString &EventName)
{
    // Turns a database event into two flags. "New Message" counts as incoming and "Message Sent"
    // as outgoing; the notification event refreshes the notification display and returns, so
    // windows get no mail event for it.
    bool in = false, out = false;
    if (EventName == QLatin1String("Incoming Mail") || EventName == QLatin1String("New Message"))
        in = true;
    else if (EventName == QLatin1String("Message Sent") || EventName == QLatin1String("Outgoing Mail"))
        out = true;
    else if (EventName == QLatin1String("NOTIFY_LOGS_INSERT")) {
        if (AppIniFile()->ShowNotify() && TDMHooks::ShowLastNotify)
            TDMHooks::ShowLastNotify(1);
        return;
    } else
        return;
    // The list is a snapshot and each window receives a fresh event object, because one receiver
    // may change the accepted flag of the event it gets. The signal afterwards serves listeners
    // that are not top-level windows.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        TMailChangedEvent e(in, out);
        QCoreApplication::sendEvent(w, &e);
    }
    Q_EMIT mailChanged(in, out);
}

void TDM::FillinTypesList()
{
    // Loaded once per TDM, not once per connection, so a reconnect keeps the lists and changes in
    // mail_message_types appear only after a restart. Both lists hold "code=value" entries in the
    // same order, suited to lookup by name.
    if (!FTypesList.isEmpty())
        return;
    trRead->startIfInactive();
    TFIBQuery q(DB, trRead);
    q.setTrimCharFields(true);
    q.setSQL(QStringLiteral("select char_code, short_name, general_type from mail_message_types order by char_code"));
    for (q.execQuery(); !q.eof(); q.next()) {
        const QString code = q.value(0).isNull() ? QString() : q.value(0).toString().trimmed();
        FTypesList << code + QLatin1Char('=') + (q.value(1).isNull() ? QString() : q.value(1).toString());
        FGenTypesList << code + QLatin1Char('=') + (q.value(2).isNull() ? QString() : q.value(2).toString());
    }
}

// Moves each password stored as plain text to a key with "1" appended, holding the encrypted form.
// Once the plain key is gone the pass does nothing, so running it after every connect costs one
// existence check per key.
void TDM::MigrateMailPasswords()
{
    const QString section = QStringLiteral("TolmarMail");
    for (const QString &key : {QStringLiteral("SMTPPassword"), QStringLiteral("Pop3Password")}) {
        if (!FIniFile->ValueExists(section, key))
            continue;
        const QString plain = FIniFile->ReadString(section, key, QString());
        // The encrypted value is committed before the plain one is deleted. An interruption
        // between the two leaves both, and the next connect repeats the step; the reverse order
        // could lose the password.
        FIniFile->WriteString(section, key + QLatin1Char('1'), EncryptString(plain, MailPasswordKey()));
        FIniFile->DeleteKey(section, key);
    }
}

void TDM::BeforeUpdateExecProc()
{
    if (TDMHooks::FreeAutomationServer)
        TDMHooks::FreeAutomationServer();
}

// ---------------------------------------------------------------------------
// SQL helpers

void TDM::ExecSQL(const QString &SQL, const TParamValues &Values, int CommitMode)
{
    TWaitCursor cursor;
    TFIBQuery q(DB, trWrite, this);
    q.setSQL(SQL);
    // Surplus values are ignored, and parameters beyond the given values are not set here, so the
    // order of Values must follow the order of the parameters in the SQL text.
    const int n = qMin(q.paramCount(), int(Values.size()));
    for (int i = 0; i < n; ++i)
        q.setParam(i, Values[i]);
    const bool started = trWrite->startIfInactive();
    std::exception_ptr failure;
    try {
        q.execQuery();
        // A selectable stored procedure does its work as its rows are fetched, so the rows are
        // read to the end even though nothing is returned. Stopping after the first could leave
        // later work undone.
        if (q.isSelect())
            while (!q.eof())
                q.next();
    } catch (...) {
        // The error is kept so that the query can be closed and the transaction settled first. It
        // is rethrown at the end, and a second error from the commit is not allowed to replace it.
        failure = std::current_exception();
    }
    q.close();
    const bool commit = CommitMode == 0 || (CommitMode == 2 && started);
    if (commit && trWrite->active()) {
        if (failure) {
            try {
                trWrite->commit();
            } catch (...) {
            }
        } else {
            trWrite->commit();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

Variant TDM::QueryValue(const QString &SQL, const TParamValues &Values, TFIBTransaction *Tr)
{
    // A null Tr means the shared read transaction. Changes still uncommitted in trWrite are
    // invisible there, so a caller that must see its own pending changes passes the transaction
    // that holds them.
    return FIBQueryValue(SQL, Values, Tr ? Tr : trRead);
}

Variant TDM::QueryValue(const QString &SQL, TFIBTransaction *Tr) { return QueryValue(SQL, TParamValues(), Tr); }

// Returns the row as an array Variant with bounds 0 to n-1: three columns give indexes 0, 1 and 2.
// A query without a row gives a null Variant, so callers must test for null before indexing.
Variant TDM::QueryValues(const QString &SQL, const TParamValues &Values, TFIBTransaction *Tr)
{
    const VarArr row = FIBQueryValues(SQL, Values, Tr ? Tr : trRead);
    if (row.empty())
        return Variant::null();
    kw::VarArray a(0, int(row.size()) - 1);
    for (int i = 0; i < int(row.size()); ++i)
        a.at(i) = row[size_t(i)];
    return Variant(a);
}

Variant TDM::QueryValues(const QString &SQL, TFIBTransaction *Tr) { return QueryValues(SQL, TParamValues(), Tr); }

void TDM::ReadQuery(TClientDataSet *Dest, const QString &SQL, const TParamValues &Values, TFIBTransaction *Tr)
{
    FIBReadQuery(Dest, SQL, Values, Tr ? Tr : trRead);
}

void TDM::ReadQuery(TClientDataSet *Dest, const QString &SQL, TFIBTransaction *Tr)
{
    ReadQuery(Dest, SQL, TParamValues(), Tr);
}

void TDM::FillInStrings(const QString &SQL, QStringList &List, bool ClearFirst)
{
    if (ClearFirst)
        List.clear();
    onTransaction(trRead, [&] {
        TFIBQuery q(DB, trRead);
        q.setTrimCharFields(true);
        q.setSQL(SQL);
        // A null value is added as an empty string instead of being skipped, so the list keeps one
        // entry for each row.
        for (q.execQuery(); !q.eof(); q.next())
            List << (q.value(0).isNull() ? QString() : q.value(0).toString());
    });
}

// Reads one column of DB_VARS by name, raising an exception when the table has no such column. The
// name is first looked up without regard to case and the stored spelling is then quoted: asking
// for "main_address" ends in a select of "MAIN_ADDRESS".
Variant TDM::GET_DB_VARS(const QString &ColumnName)
{
    // The columns of DB_VARS, read once per connection.
    if (FDBVarsGeneration != DB->generation() || FDBVarsFields.empty()) {
        FDBVarsFields = GetFields(QStringLiteral("DB_VARS"));
        FDBVarsGeneration = DB->generation();
    }
    const TableFieldREC f = GetField(FDBVarsFields, ColumnName);
    if (f.FieldName.isEmpty())
        throw kw::Exception(QStringLiteral("В таблице DB_VARS нет поля %1").arg(ColumnName));
    return QueryValue(QStringLiteral("select ") + quoteIdentifier(f.FieldName) + QStringLiteral(" from DB_VARS"));
}

// Reads the columns of a table or view from the system tables. An unknown name gives an empty
// result instead of an error, which is what TableExists relies on. The type name comes from a
// subselect with min(), so a type code listed more than once cannot multiply the rows.
TableFieldARR TDM::GetFields(const QString &TableName)
{
    TableFieldARR out;
    onTransaction(trRead, [&] {
        TFIBQuery q(DB, trRead);
        q.setSQL(QStringList{
            QStringLiteral("select  a.*,b.*"),
            QStringLiteral(",(select min(c.RDB$TYPE_NAME) from rdb$types c where c.rdb$type =b.rdb$field_type and "
                           "c.rdb$field_name='RDB$FIELD_TYPE') as FTYPE"),
            QStringLiteral("from RDB$RELATION_FIELDS a,  RDB$FIELDS b"),
            QStringLiteral("where a.rdb$field_source = b.rdb$field_name"),
            QStringLiteral("and a.rdb$relation_name = upper(:tablename)"),
        });
        q.setParam(0, TableName);
        auto text = [&q](const char *name) {
            const Variant v = q.value(QString::fromLatin1(name));
            return v.isNull() ? QString() : v.toString().trimmed();
        };
        // Null becomes 0 here, as system columns such as the precision or character length are
        // null where they do not apply to the type.
        auto number = [&q](const char *name) {
            const Variant v = q.value(QString::fromLatin1(name));
            return v.isNull() ? 0 : v.toInt();
        };
        for (q.execQuery(); !q.eof(); q.next()) {
            TableFieldREC r;
            r.TableName = text("RDB$RELATION_NAME");
            r.FieldName = text("RDB$FIELD_NAME");
            r.Source = text("RDB$FIELD_SOURCE");
            r.FieldLength = number("RDB$FIELD_LENGTH");
            r.CharacterLength = number("RDB$CHARACTER_LENGTH");
            r.Precision = number("RDB$FIELD_PRECISION");
            r.Scale = number("RDB$FIELD_SCALE");
            r.FType = number("RDB$FIELD_TYPE");
            r.TypeName = text("FTYPE");
            r.Description = text("RDB$DESCRIPTION");
            r.Computed = !q.isNull(q.fieldIndex(QStringLiteral("RDB$COMPUTED_BLR")));
            // A copy is passed because the type rule may change the length. For an unknown type
            // the text says varchar(1000), while the record's CharacterLength keeps what the
            // database reported.
            int length = r.CharacterLength;
            ApplyFieldTypeRule(r.TypeName, r.Scale, length, r.DataType, r.DataTypeName);
            out.push_back(r);
        }
    });
    return out;
}

TableFieldREC TDM::GetField(const TableFieldARR &Fields, const QString &FieldName)
{
    const QString name = FieldName.toUpper();
    for (const TableFieldREC &f : Fields)
        if (f.FieldName.toUpper() == name)
            return f;
    // Not finding the field is no error: the result is an empty record, and callers recognise it
    // by its empty FieldName.
    TableFieldREC none;
    return none;
}

TableFieldREC TDM::GetField(const QString &TableName, const QString &FieldName)
{
    return GetField(GetFields(TableName), FieldName);
}

bool TDM::TableExists(const QString &TableName) { return !GetFields(TableName).empty(); }

// Returns the parameters in their declared order. The joins are outer ones, so a parameter without
// a matching type row still appears, with an empty type name that ApplyFieldTypeRule turns into
// varchar(1000). Here, unlike in GetFields, that length is also stored in the record.
ProcParamsARR TDM::GetProcParameters(const QString &ProcName, bool Input)
{
    ProcParamsARR out;
    onTransaction(trRead, [&] {
        TFIBQuery q(DB, trRead);
        q.setSQL(QStringList{
            QStringLiteral("select  a.rdb$parameter_number as ID,"),
            QStringLiteral("        a.rdb$parameter_name as name ,"),
            QStringLiteral("        c.rdb$type_name as type_name,"),
            QStringLiteral("        b.rdb$field_length as field_length,"),
            QStringLiteral("        b.rdb$field_scale as field_scale"),
            QStringLiteral("from RDB$PROCEDURE_PARAMETERS a"),
            QStringLiteral("left join rdb$fields b on a.rdb$field_source = b.rdb$field_name"),
            QStringLiteral("left join rdb$types c on b.rdb$field_type = c.rdb$type and c.rdb$field_name='RDB$FIELD_TYPE'"),
            QStringLiteral("where a.rdb$procedure_name = upper(:procedure_name)"),
            QStringLiteral("      and a.rdb$parameter_type = :par_type"),
            QStringLiteral("order by id"),
        });
        q.setParam(QStringLiteral("procedure_name"), ProcName);
        // In RDB$PROCEDURE_PARAMETERS type 0 marks an input parameter and 1 an output parameter.
        q.setParam(QStringLiteral("par_type"), Input ? 0 : 1);
        for (q.execQuery(); !q.eof(); q.next()) {
            ProcParamsREC r;
            r.ID = q.value(0).isNull() ? 0 : q.value(0).toInt();
            r.Name = q.value(1).isNull() ? QString() : q.value(1).toString().trimmed();
            r.type_name = q.value(2).isNull() ? QString() : q.value(2).toString().trimmed();
            r.Length = q.value(3).isNull() ? 0 : q.value(3).toInt();
            r.scale = q.value(4).isNull() ? 0 : q.value(4).toInt();
            ApplyFieldTypeRule(r.type_name, r.scale, r.Length, r.DataType, r.DataTypeName);
            out.push_back(r);
        }
    });
    return out;
}

bool TDM::IsProcedure(const QString &ProcName)
{
    const Variant v = QueryValue(QStringList{QStringLiteral("select  *"), QStringLiteral("from RDB$PROCEDURES a"),
                                             QStringLiteral("where a.rdb$procedure_name = upper(:procedure_name)")}
                                     .join(QLatin1Char('\n')),
                                 TParamValues{ProcName});
    // The select returns many columns, so the answer can come as an array. Either form counts as
    // found only if its value, or the first element, is not null.
    if (v.isArray())
        return !v.array().at(0).isNull();
    return !v.isNull();
}

bool TDM::InTovarMiss(const QString &Name)
{
    const Variant v = QueryValue(QStringLiteral("execute procedure IN_GOODS_MISS(:p_name)"), TParamValues{Name});
    return !v.isNull() && v.toInt() != 0;
}

void TDM::CreateNotify(const QString &Msg, const QString &Sender, TNotifyLogTypes Type, const QString &Subject,
                       qint64 MessageID, qint64 ID) noexcept
{
    // Notifications are often written while another error is being handled, and the method is
    // noexcept: an exception that escaped would end the program. That is why everything is caught
    // here.
    try {
        FibExecSQLTr(QStringLiteral("insert into notify_logs(id, id_mail_messages, notify_log_type,msg,sender,subject) "
                                    "values (:id, :id_mail_messages,:notify_log_type,:msg, :sender, :subject)"),
                     TParamValues{nullIfZero(ID), nullIfZero(MessageID), int(Type), Msg, nullIfEmpty(Sender),
                                  nullIfEmpty(Subject)},
                     trWrite);
    } catch (...) {
        // A notification that cannot be stored is lost.
    }
}

void TDM::SaveExceptionData(QObject *, const QString &Message)
{
    // Without a connection the text is dropped quietly, since an attempt to store it would only
    // raise another error while the first is being reported.
    if (!DB->connected())
        return;
    FibExecSQLTr(QStringLiteral("insert into app_exceptions(EXC_TEXT) values (:EXC_TEXT)"), TParamValues{Message},
                 trWrite);
}

// ---------------------------------------------------------------------------
// SQL log

void TDM::SetSQLMonitorActive(bool Value)
{
    // Makes repeated calls harmless: a second activation would register another callback and
    // overwrite the id needed to remove the first, so each statement would be logged twice.
    if (Value == FMonitorActive)
        return;
    FMonitorActive = Value;
    if (Value) {
        FMonitorId = kw::fb::addSqlMonitor([this](kw::fb::TraceKind, const QString &text) { SQLMonitorSQL(text); });
    } else {
        kw::fb::removeSqlMonitor(FMonitorId);
        FMonitorId = 0;
    }
}

void TDM::SQLMonitorSQL(const QString &EventText)
{
    // The first statement of the run creates the log anew, discarding the previous run's text;
    // later ones append. The name is remembered only after the first write succeeded, so a failed
    // start is tried again at the next statement.
    if (g_sqlLogFileName.isEmpty()) {
        const QString name = ForceSettingsFolder() + QFileInfo(ProgramFileName()).completeBaseName() +
                             QStringLiteral(".sql.log");
        writePrivateLine(name, kw::dateTimeToStr(TDateTime::now()) + QStringLiteral(" : start log"), true);
        g_sqlLogFileName = name;
    }
    writePrivateLine(g_sqlLogFileName,
                     kw::dateTimeToStr(TDateTime::now()) + QStringLiteral(" : ") + EventText, false);
}

// ---------------------------------------------------------------------------
// Settings kept in the database

#define TDM_BOOL_SETTING(Name, Section, Key) \
    bool TDM::Name() { return FIniFile->ReadBool(QStringLiteral(Section), QStringLiteral(Key), false); } \
    void TDM::Set##Name(bool Value) { FIniFile->WriteBool(QStringLiteral(Section), QStringLiteral(Key), Value); }
// Each line defines a getter and a Set method for one key. Nothing is cached: a getter queries the
// database on every call and gives false when the key is absent, so code running in a loop should
// read the value once beforehand.
TDM_BOOL_SETTING(FullIntegrationVelmoraIsLiveNeed, "integration_velmora", "isliveneed")
TDM_BOOL_SETTING(FullIntegrationVelmoraIsRecepted, "integration_velmora", "isrecepted")
TDM_BOOL_SETTING(FullIntegrationVelmoraMAXPercents, "integration_velmora", "ismaxpercents")
TDM_BOOL_SETTING(FullIntegrationVelmoraNDS, "integration_velmora", "isnds")
TDM_BOOL_SETTING(FullIntegrationVelmoraNoDeleteCodes, "integration_velmora", "nodeletecodes")
TDM_BOOL_SETTING(FullIntegrationVelmoraNoDeleteProducerReestr, "integration_velmora", "nodeleteproducerreestr")
TDM_BOOL_SETTING(FullIntegrationVelmoraNoExportProducerReestr, "integration_velmora", "noexportproducerreestr")
TDM_BOOL_SETTING(FullIntegrationVelmoraNoExportBadSeries, "integration_velmora", "noexportbadseries")
TDM_BOOL_SETTING(DispatchMailSelectively, "mail", "dispatchmailselectively")
#undef TDM_BOOL_SETTING

int TDM::FullIntegrationVelmoraBrakDays()
{
    return FIniFile->ReadInteger(QStringLiteral("integration_velmora"), QStringLiteral("brakdays"), 0);
}
void TDM::SetFullIntegrationVelmoraBrakDays(int Value)
{
    FIniFile->WriteInteger(QStringLiteral("integration_velmora"), QStringLiteral("brakdays"), Value);
}
int TDM::MailMissInterval() { return FIniFile->ReadInteger(QStringLiteral("common"), QStringLiteral("mail_miss_interval"), 2); }
void TDM::SetMailMissInterval(int Value)
{
    FIniFile->WriteInteger(QStringLiteral("common"), QStringLiteral("mail_miss_interval"), Value);
}
int TDM::PackageType() { return FIniFile->ReadInteger(QStringLiteral("common"), QStringLiteral("packagetype"), 0); }
void TDM::SetPackageType(int Value) { FIniFile->WriteInteger(QStringLiteral("common"), QStringLiteral("packagetype"), Value); }
QString TDM::SupportAddress()
{
    return FIniFile->ReadString(QStringLiteral("common"), QStringLiteral("SupportAddress"),
                                QStringLiteral("support@kavit.ru"));
}
void TDM::SetSupportAddress(const QString &Value)
{
    FIniFile->WriteString(QStringLiteral("common"), QStringLiteral("SupportAddress"), Value);
}

// The number of characters one INI row can hold, read once per connection. The byte length stands
// in when no character length is known, and the result is at least 1 because WriteString advances
// by this width and would never finish with 0.
int TDM::IniValueWidth()
{
    if (FIniWidth <= 0 || FIniWidthGeneration != DB->generation()) {
        const TableFieldREC f = GetField(QStringLiteral("INI"), QStringLiteral("FVALUE"));
        FIniWidth = f.CharacterLength > 0 ? f.CharacterLength : qMax(1, f.FieldLength);
        FIniWidthGeneration = DB->generation();
    }
    return FIniWidth;
}

// ---------------------------------------------------------------------------
// Exchange helpers

qint64 TDM::MyID()
{
    const Variant v = GET_DB_VARS(QStringLiteral("MY_ID"));
    // A null MY_ID gives 0, and FindSubscriber answers 0 with the built-in server record instead
    // of searching the table.
    return v.isNull() ? 0 : v.toInt64();
}

QString TDM::MyStringIdentity() { return FindSubscriber(MyID()).Name; }
QString TDM::MyName() { return FindSubscriber(MyID()).Name; }

// Fills a record for one subscriber. ID 0 stands for the server, which is built here without a row
// in the table. When no row matches, the result keeps ID -1, so callers must check the ID before
// using the other fields.
TSubscriberProperties TDM::FindSubscriber(qint64 ID)
{
    TSubscriberProperties r;
    r.ID = -1;
    if (ID == 0) {
        r.ID = 0;
        r.Name = QStringLiteral("Kavit Server");
        r.Enabled = true;
        // The server's address is optional for this record: if it cannot be read, the remaining
        // fields are still returned.
        try {
            const Variant v = GET_DB_VARS(QStringLiteral("main_address"));
            r.tolmar_mail = v.isNull() ? QStringLiteral("ОШИБКА") : v.toString();
        } catch (...) {
        }
        r.regdt = TDateTime::encodeDate(2005, 1, 1);
        r.SubscriberType = stNONE;
        r.TypeCode = SubscriberTypeCode(stNONE);
        r.ConvertOEM = true;
        r.OldAttachmentFormat = false;
        return r;
    }
    bool found = false;
    bool hasName = false;
    onTransaction(trRead, [&] {
        TFIBQuery q(DB, trRead);
        q.setTrimCharFields(true);
        q.setSQL(QStringLiteral("select * From subscriber where id = :id"));
        q.setParam(0, ID);
        q.execQuery();
        if (q.eof())
            return;
        found = true;
        auto value = [&q](const char *name) { return q.value(QString::fromLatin1(name)); };
        r.ID = value("ID").toInt64();
        r.Enabled = !value("ISENABLED").isNull() && value("ISENABLED").toInt() != 0;
        r.tolmar_mail = value("TOLMAR_MAIL").isNull() ? QString() : value("TOLMAR_MAIL").toString();
        r.regdt = value("REGDT").isNull() ? TDateTime() : value("REGDT").toDateTime();
        const int type = value("SUBSCRIBER_TYPE").isNull() ? 0 : value("SUBSCRIBER_TYPE").toInt();
        // A number outside the range of the enumeration becomes stNONE, so later code never
        // receives an invalid enum value. The type code is derived from the checked value.
        r.SubscriberType = type >= stNONE && type <= stMGREM ? TSubscriberTypes(type) : stNONE;
        r.TypeCode = SubscriberTypeCode(r.SubscriberType);
        // The column may be absent, which a negative index shows. Its meaning is inverted: 1 gives
        // ConvertOEM false and 0 gives true. Without the column the result is true, whereas a null
        // in it gives false.
        if (q.fieldIndex(QStringLiteral("NOTCONVERTOEM")) >= 0) {
            const Variant v = value("NOTCONVERTOEM");
            r.ConvertOEM = v.isNull() ? false : v.toInt() == 0;
        } else {
            r.ConvertOEM = true;
        }
        if (q.fieldIndex(QStringLiteral("OLDATTACHMENTFORMAT")) >= 0) {
            const Variant v = value("OLDATTACHMENTFORMAT");
            r.OldAttachmentFormat = !v.isNull() && v.toInt() != 0;
        }
        if (q.fieldIndex(QStringLiteral("NAME")) >= 0) {
            hasName = true;
            r.Name = value("NAME").isNull() ? QString() : value("NAME").toString();
        }
    });
    // Where the subscriber table has no NAME column the name is taken from ORG, under the same ID.
    // A NAME that exists but is null leaves the name empty and does not trigger this lookup.
    if (found && !hasName) {
        const Variant v = QueryValue(QStringLiteral("select name from ORG where id = :id"), TParamValues{ID});
        r.Name = v.isNull() ? QString() : v.toString();
    }
    return r;
}

// Finds a subscriber by mail address, ignoring case and outer spaces. The server's own address is
// compared first and leads to ID 0; anything unknown ends as ID -1. The qint64 casts select the
// overload that takes a number.
TSubscriberProperties TDM::FindSubscriber(const QString &Address)
{
    const QString address = Address.trimmed().toUpper();
    if (address.isEmpty())
        return FindSubscriber(qint64(-1));
    Variant main;
    try {
        main = GET_DB_VARS(QStringLiteral("main_address"));
    } catch (...) {
        main = Variant::null();
    }
    // A missing main_address column was turned into null above, so the search simply goes on in
    // the subscriber table.
    if (!main.isNull() && main.toString().trimmed().toUpper() == address)
        return FindSubscriber(qint64(0));
    const Variant id = QueryValue(QStringLiteral("select first 1 id From subscriber where upper(trim(tolmar_mail)) = :email"),
                                  TParamValues{address});
    return FindSubscriber(id.isNull() ? qint64(-1) : id.toInt64());
}

namespace {

Variant syncRowValue(TDM *dm, const QString &packageType, qint64 partner, const char *column)
{
    // A partner of 0 means the row that belongs to no organisation. It needs "is null", because a
    // comparison with = never matches a null column. The column name is pasted into the text, so
    // it must come from fixed strings as in the two callers below.
    const QString sql = partner != 0
                            ? QStringLiteral("select %1 from sync where package_type = :package_type and id_org = :id_org")
                            : QStringLiteral("select %1 from sync where package_type = :package_type and id_org is null");
    const QString text = sql.arg(QString::fromLatin1(column));
    return partner != 0 ? dm->QueryValue(text, TParamValues{packageType, partner})
                        : dm->QueryValue(text, TParamValues{packageType});
}

}  // namespace

qint64 TDM::GetPackageSyncTime(const QString &PackageType, TSyncTimeType Kind, qint64 PartnerID)
{
    // Returns 0 when no mark exists yet. The two kinds keep separate columns in the same row, one
    // for what was sent and one for what was acknowledged.
    const Variant v = syncRowValue(this, PackageType, PartnerID, Kind == sttSended ? "sync_sid" : "ack_sync_sid");
    return v.isNull() ? 0 : v.toInt64();
}

TDateTime TDM::GetPackageSyncTimeAsDateTime(const QString &PackageType, TSyncTimeType Kind, qint64 PartnerID)
{
    const Variant v = syncRowValue(this, PackageType, PartnerID, Kind == sttSended ? "sync_time" : "ack_sync_time");
    return v.isNull() ? TDateTime() : v.toDateTime();
}

void TDM::SavePackageSyncTime(const QString &PackageType, TSyncTimeType Kind, TDateTime Time, qint64 SID,
                              qint64 PartnerID)
{
    inOwnWriteTransaction(DB, [&](TFIBTransaction &tr) {
        TFIBQuery q(DB, &tr);
        q.setSQL(QStringLiteral(
            "execute procedure save_package_sync_time  (:package_type,:id_org,:sync_type,:sync_sid, :sync_time)"));
        q.setParams({PackageType, PartnerID, Kind == sttSended ? 0 : 1, SID, Time});
        q.execQuery();
    });
}

TDateTime TDM::GetSRVTableSyncTime(const QString &Name)
{
    const Variant v = QueryValue(QStringLiteral("select sync_time from sync_trade where name = :name"), TParamValues{Name});
    return v.isNull() ? TDateTime() : v.toDateTime();
}

void TDM::SaveSRVTableSyncTime(const QString &Name, TDateTime Time)
{
    inOwnWriteTransaction(DB, [&](TFIBTransaction &tr) {
        TFIBQuery q(DB, &tr);
        q.setSQL(QStringLiteral("execute procedure save_trade_sync_time  (:p_name,:sync_time)"));
        q.setParams({Name, Time});
        q.execQuery();
    });
}

// Records under yesterday's date the value gen_super had at the first connection of today. If it
// stands at 5000 when the first workstation connects on 10 March, the row is (9 March, 5000).
// GetSIDForDate later uses it as the starting mark of 10 March.
void TDM::SaveDaySID()
{
    const TDateTime yesterday(today().value() - 1);
    const Variant row = QueryValue(QStringLiteral("select first 1 sid From sid_date where sdate = :prev_date"),
                                   TParamValues{yesterday});
    if (!row.isNull())
        return;
    // An increment of 0 reads the generator without advancing it.
    const Variant g = QueryValue(QStringLiteral("select gen_id(gen_super, 0) from rdb$Database"));
    // Every workstation writes the row at its first connection of the day, so several
    // may try at once. The first one's row stands: a key that another connection has
    // written (or is writing, uncommitted) means the day is recorded, and nothing
    // waits for that connection. The row goes in a transaction of its own, so that
    // a refusal never touches what trWrite holds.
    try {
        inOwnWriteTransaction(DB, [&](TFIBTransaction &tr) {
            TFIBQuery q(DB, &tr);
            q.setSQL(QStringLiteral("insert into sid_date (sdate, sid) values (:sdate, :sid)"));
            q.setParams({yesterday, g});
            q.execQuery();
        });
    } catch (const kw::fb::FbError &e) {
        // Unique means another connection has committed the row, LockConflict that one is writing
        // it right now. Other errors, such as a missing table, are still passed on and stop the
        // steps after connecting.
        if (e.kind() != kw::fb::FbErrorKind::Unique && e.kind() != kw::fb::FbErrorKind::LockConflict)
            throw;
    }
}

// Gives the mark at which a day began, which is the value stored under the day before. For 10
// March 15:00 the time is dropped and the row of 9 March is read. If nobody connected to record
// it, the smallest mark stored after 10 March is used, and 0 if there is none.
qint64 TDM::GetSIDForDate(TDateTime Date)
{
    const TDateTime day = Date.datePart();
    Variant v = QueryValue(QStringLiteral("select sid from sid_date where sdate = :dt"),
                           TParamValues{TDateTime(day.value() - 1)});
    if (v.isNull())
        v = QueryValue(QStringLiteral("select min(sid) from sid_date where sdate > :dt"), TParamValues{day});
    return v.isNull() ? 0 : v.toInt64();
}

// Builds an EXECUTE BLOCK that walks through all relations having a SID column and returns the
// largest SID together with the current gen_super value. The names come from the system tables and
// are quoted, so names with unusual characters or lower case also work.
QString GetMaxSIDQuery(TFIBTransaction *Transaction)
{
    QString sql = QStringLiteral("execute block  returns (SID bigint,GEN_SID bigint)  as  declare variable tabname "
                                 "varchar(50);  declare variable currsid bigint; begin    sid = 0;  ");
    const VarArr tables = FIBQueryValuesRows(
        QStringLiteral("select  a.rdb$relation_name    from RDB$RELATION_FIELDS a    where  a.rdb$field_name = 'SID'"),
        {}, Transaction);
    for (const Variant &t : tables) {
        if (t.isNull())
            continue;
        // An empty table gives a null maximum, which coalesce turns into 0 so that it cannot
        // replace the largest value found so far.
        sql += QStringLiteral("    currsid = null;  ") + QStringLiteral("    select max(sid) from ") +
               quoteIdentifier(t.toString()) + QStringLiteral("  into  :currsid;  ") +
               QStringLiteral("    if (coalesce(currsid,0)> sid) then   sid = currsid; ");
    }
    sql += QStringLiteral(" select gen_id(gen_super, 0) from rdb$Database into :GEN_SID;") +
           QStringLiteral("  suspend;  ") + QStringLiteral("end  ");
    return sql;
}

void GetMaxSIDAndGenSID(TFIBTransaction *Transaction, qint64 &MaxSID, qint64 &GenSID)
{
    const VarArr row = FIBQueryValues(GetMaxSIDQuery(Transaction), {}, Transaction);
    MaxSID = row.size() > 0 && !row[0].isNull() ? row[0].toInt64() : 0;
    GenSID = row.size() > 1 && !row[1].isNull() ? row[1].toInt64() : 0;
}

// Looks the code up without regard to case, and returns 0 when it is unknown, so 0 cannot serve as
// the ID of a real subscriber here.
double TDM::GetIDByExternalCode(const QString &Code)
{
    const Variant v = QueryValue(QStringLiteral("select first 1 ID_SUBSCRIBER from subscriber_codes where upper(CODE) = :CODE"),
                                 TParamValues{Code.toUpper()});
    return v.isNull() ? 0 : double(v.toInt64());
}

void TDM::SaveExternalCode(const QString &Code, double ID)
{
    if (GetIDByExternalCode(Code) != 0)
        return;
    // CommitMode 1 leaves the new row pending in trWrite; the caller has to commit it. Until then
    // the lookup above, which reads through trRead, does not find the code.
    ExecSQL(QStringLiteral("insert into subscriber_codes (ID_SUBSCRIBER,CODE) values (:ID,:CODE)"),
            TParamValues{roundId(ID), Code}, 1);
}

Variant TDM::GetExternalCodeARRByID(double ID)
{
    const qint64 id = roundId(ID);
    const Variant n = QueryValue(QStringLiteral("select count(*) from subscriber_codes where id_subscriber = :id"),
                                 TParamValues{id});
    const int count = n.isNull() ? 0 : n.toInt();
    if (count == 0)
        return Variant::null();
    // The count and the list are two separate queries, so rows may come or go between them. The
    // loop stops at the smaller number: extra codes are left out, and places without a code keep
    // their initial value. No codes at all gives null, not an empty array.
    kw::VarArray a(0, count - 1);
    const VarArr codes = FIBQueryValuesRows(QStringLiteral("select code from subscriber_codes where id_subscriber = :id"),
                                            TParamValues{id}, trRead);
    for (int i = 0; i < count && i < int(codes.size()); ++i)
        a.at(i) = codes[size_t(i)];
    return Variant(a);
}

QString TDM::GetExternalCodeByID(double ID)
{
    const Variant v = QueryValue(QStringLiteral("select first 1 CODE from subscriber_codes where ID_SUBSCRIBER = :ID"),
                                 TParamValues{roundId(ID)});
    return v.isNull() ? QString() : v.toString();
}

void TDM::DeleteExternalCode(const QString &Code, double ID)
{
    // The code must match exactly, case included, unlike in GetIDByExternalCode. The deletion
    // stays pending in trWrite until the caller commits.
    ExecSQL(QStringLiteral("delete from  subscriber_codes where ID_SUBSCRIBER=:ID and CODE=:code"),
            TParamValues{roundId(ID), Code}, 1);
}

// Ages mail in two stages: old mail is first stamped as deleted, and stamped mail is later removed
// for good. A setting of 0 or less switches its stage off. With the default of 14 days, a run on
// 20 March stamps mail dated before 6 March, and mail of 6 March itself stays.
void TDM::DeleteOldMailFromDB()
{
    const int processedDays = FIniFile->ReadInteger(QStringLiteral("common"), QStringLiteral("max_days_in_processed"), 14);
    if (processedDays > 0) {
        // Only mail not yet in the trash is stamped, with a full time stamp.
        QueryUpdate->setSQL(QStringList{
            QStringLiteral("update mail_messages mm set mm.deleted = current_timestamp"),
            QStringLiteral("where mm.deleted is null and ("),
            QStringLiteral("(mm.folder_type = 2 and mm.processed < current_date - %1) or").arg(processedDays),
            QStringLiteral("(mm.folder_type = 4 and mm.sent < current_date - %1))").arg(processedDays),
        });
        trWrite->startIfInactive();
        QueryUpdate->execQuery();
        trWrite->commit();
    }
    // Counted from the deletion stamp, not from the mail's own date. Mail stamped by the first
    // stage in this very run is therefore kept for the whole period before it disappears.
    const int trashDays = FIniFile->ReadInteger(QStringLiteral("common"), QStringLiteral("max_days_in_trash"), 20);
    if (trashDays > 0) {
        QueryUpdate->setSQL(QStringLiteral("delete from mail_messages where deleted < current_date-%1").arg(trashDays));
        trWrite->startIfInactive();
        QueryUpdate->execQuery();
        trWrite->commit();
    }
}

QString TDM::GetMailProcessingError(qint64 MessageID)
{
    const Variant v = QueryValue(
        QStringLiteral("select first 1 msg from notify_logs where id_mail_messages = :msgid and NOTIFY_LOG_TYPE = 0"),
        TParamValues{MessageID});
    return v.isNull() ? QString() : v.toString();
}

void TDM::ClearOrg(qint64 ID)
{
    {
        // The inner block ends the wait display before the closing hint is shown. On an error the
        // display also goes away as the exception leaves the block, and the hint does not appear.
        TMyWait wait(QStringLiteral("Идет очистка данных"));
        QueryUpdate->setSQL(QStringLiteral("execute procedure clear_org(:ID)"));
        QueryUpdate->setParam(0, ID);
        trWrite->startIfInactive();
        try {
            QueryUpdate->execQuery();
        } catch (...) {
            if (trWrite->active())
                trWrite->commit();
            throw;
        }
        trWrite->commit();
    }
    CreateHint(QStringLiteral("Операция завершена!"));
}

// ---------------------------------------------------------------------------
// TFDBIniFile

TFDBIniFile::TFDBIniFile(TDM *Owner)
    : TCustomIniFile(QStringLiteral("INI")), FOwner(Owner)
{
}

// Gives the owner only while it is the global DM. Otherwise the methods of this class do nothing
// or return an empty or default value, so settings code can run before the data module is ready or
// while it is being destroyed.
TDM *TFDBIniFile::Active() const { return DM && DM == FOwner ? FOwner : nullptr; }

// A long value is spread over several rows, which are joined in PART order. Default is used only
// when no row exists: a stored null or empty text counts as found and gives an empty string.
QString TFDBIniFile::ReadString(const QString &Section, const QString &Ident, const QString &Default)
{
    TDM *dm = Active();
    if (!dm)
        return QString();
    QString value;
    bool found = false;
    onTransaction(dm->trRead, [&] {
        TFIBQuery q(dm->DB, dm->trRead);
        q.setSQL(QStringLiteral("select FVALUE from INI where FSECTION = :FSECTION and IDENT = :IDENT order by PART"));
        q.setParams({Section.toUpper(), Ident.toUpper()});
        for (q.execQuery(); !q.eof(); q.next()) {
            found = true;
            if (!q.value(0).isNull())
                value += q.value(0).toString();
        }
    });
    return found ? value : Default;
}

// Stores a value in as many rows as its length requires, all in one transaction, so a reader never
// sees half of the parts. Section and key are stored in upper case, which makes lookups
// independent of case.
void TFDBIniFile::WriteString(const QString &Section, const QString &Ident, const QString &Value)
{
    TDM *dm = Active();
    if (!dm)
        return;
    const int width = dm->IniValueWidth();
    const QString section = Section.toUpper(), ident = Ident.toUpper();
    inOwnWriteTransaction(dm->DB, [&](TFIBTransaction &tr) {
        struct Row
        {
            Variant id;
            QString value;
        };
        std::vector<Row> rows;
        {
            TFIBQuery q(dm->DB, &tr);
            q.setSQL(QStringLiteral("select ID, FVALUE from INI where FSECTION = :FSECTION and IDENT = :IDENT order by PART"));
            q.setParams({section, ident});
            for (q.execQuery(); !q.eof(); q.next())
                rows.push_back({q.value(0), q.value(1).isNull() ? QString() : q.value(1).toString()});
        }
        // A value that has several parts, or that will need them, is replaced as a whole: updating
        // in place could leave surplus parts behind, and ReadString would append them to the new
        // text.
        if (rows.size() >= 2 || Value.size() > width) {
            TFIBQuery d(dm->DB, &tr);
            d.setSQL(QStringLiteral("delete from INI where FSECTION = :FSECTION and IDENT = :IDENT"));
            d.setParams({section, ident});
            d.execQuery();
            rows.clear();
        }
        if (rows.size() == 1) {
            // An unchanged value is not written, which avoids a needless row version and a
            // possible lock conflict with another workstation saving the same key.
            if (rows[0].value != Value) {
                TFIBQuery u(dm->DB, &tr);
                u.setSQL(QStringLiteral("update INI set FVALUE = :FVALUE where ID = :ID"));
                u.setParams({Value, rows[0].id});
                u.execQuery();
            }
            return;
        }
        TFIBQuery ins(dm->DB, &tr);
        ins.setSQL(QStringLiteral("insert into INI (FSECTION, IDENT, PART, FVALUE) values (:FSECTION, :IDENT, :PART, :FVALUE)"));
        int part = 1;
        qsizetype at = 0;
        // Cuts the value into pieces of the column's width. With a width of 100, a value of 250
        // characters gives parts 1, 2 and 3 holding 100, 100 and 50. The test stands at the end so
        // that an empty value still gets one row and later counts as present.
        do {
            ins.setParams({section, ident, part, Value.mid(at, width)});
            ins.execQuery();
            at += width;
            ++part;
        } while (at < Value.size());
    });
}

TDateTime TFDBIniFile::ReadDate(const QString &Section, const QString &Ident, TDateTime Default)
{
    if (!Active())
        return Default;
    return StrToDateProtected(ReadString(Section, Ident, QString()), Default);
}

void TFDBIniFile::WriteDate(const QString &Section, const QString &Ident, TDateTime Value)
{
    WriteString(Section, Ident, kw::formatDateTime(u"dd/mm/yyyy", Value));
}

TDateTime TFDBIniFile::ReadDateTime(const QString &Section, const QString &Ident, TDateTime Default)
{
    if (!Active())
        return Default;
    // A date with time is kept as its plain number, so the time of day survives and no date format
    // is involved. ReadDate, by contrast, parses text and falls back to Default when that fails.
    return TDateTime(ReadFloat(Section, Ident, Default.value()));
}

void TFDBIniFile::WriteDateTime(const QString &Section, const QString &Ident, TDateTime Value)
{
    WriteFloat(Section, Ident, Value.value());
}

QStringList TFDBIniFile::ReadSection(const QString &Section)
{
    QStringList out;
    TDM *dm = Active();
    if (!dm)
        return out;
    onTransaction(dm->trRead, [&] {
        TFIBQuery q(dm->DB, dm->trRead);
        q.setSQL(QStringLiteral("select distinct IDENT from INI where FSection = :FSection"));
        q.setParam(0, Section.toUpper());
        for (q.execQuery(); !q.eof(); q.next())
            out << q.value(0).toString();
    });
    return out;
}

QStringList TFDBIniFile::ReadSections()
{
    QStringList out;
    if (TDM *dm = Active())
        dm->FillInStrings(QStringLiteral("select distinct FSECTION from INI"), out, true);
    return out;
}

QStringList TFDBIniFile::ReadSectionValues(const QString &Section)
{
    QStringList out;
    // Each key is read with a query of its own, because ReadString must join the parts of long
    // values.
    for (const QString &key : ReadSection(Section))
        out << key + QLatin1Char('=') + ReadString(Section, key, QString());
    return out;
}

void TFDBIniFile::EraseSection(const QString &Section)
{
    TDM *dm = Active();
    if (!dm)
        return;
    dm->QueryUpdate->setSQL(QStringLiteral("delete from ini where Fsection = :FSEction"));
    dm->QueryUpdate->setParam(0, Section.toUpper());
    // Remembers whether this call opened the shared transaction. If it was already active, the
    // deletion becomes part of the caller's work and is committed, or not, by the caller.
    const bool started = dm->trWrite->startIfInactive();
    try {
        dm->QueryUpdate->execQuery();
    } catch (...) {
        if (started && dm->trWrite->active())
            dm->trWrite->commit();
        throw;
    }
    if (started)
        dm->trWrite->commit();
}

void TFDBIniFile::DeleteKey(const QString &Section, const QString &Ident)
{
    TDM *dm = Active();
    if (!dm)
        return;
    inOwnWriteTransaction(dm->DB, [&](TFIBTransaction &tr) {
        TFIBQuery d(dm->DB, &tr);
        d.setSQL(QStringLiteral("delete from INI where FSECTION = :FSECTION and IDENT = :IDENT"));
        d.setParams({Section.toUpper(), Ident.toUpper()});
        d.execQuery();
    });
}

bool TFDBIniFile::NotAutoEdit() { return ReadBool(QStringLiteral("common"), QStringLiteral("NotAutoEdit"), false); }
void TFDBIniFile::SetNotAutoEdit(bool Value) { WriteBool(QStringLiteral("common"), QStringLiteral("NotAutoEdit"), Value); }
int TFDBIniFile::GridSaverParams() { return ReadInteger(QStringLiteral("common"), QStringLiteral("gridsaverparams"), 0); }

void TFDBIniFile::SetGridSaverParams(int Value)
{
    WriteInteger(QStringLiteral("common"), QStringLiteral("gridsaverparams"), Value);
    // The new choice is applied at once, so grids use the other folder without a restart.
    SetGridSaver();
}

// Hands the shared folder to everything that keeps a copy of it. It must be called again after the
// folder setting changes, since those copies do not follow the settings file by themselves.
void TFDBIniFile::CheckSharedDirs()
{
    const QString shared = AppIniFile()->SharedDir();
    g_sharedReportsDir = shared;
    g_sharedUserMenuDir = shared;
    Tab2TabCommonDir = shared;
    if (TDMHooks::SharedDirsChanged)
        TDMHooks::SharedDirsChanged(shared);
    SetGridSaver();
}

void TFDBIniFile::SetGridSaver()
{
    if (!Active())
        return;
    // One number holds two choices. 0 is the local settings folder with a common layout, 1 the
    // same folder with a layout per user, 2 the shared folder with a common layout, and other
    // values, such as 3, the shared folder with a layout per user.
    const int p = GridSaverParams();
    TGridSaverSettings s;
    s.Folder = p == 0 || p == 1 ? SettingsFolder() : AppIniFile()->SharedDir();
    s.PerUser = p != 0 && p != 2;
    g_gridSaver = s;
    SetGridLayoutDir(s.Folder);
    // The grids' layout store reads both at each use.
    GridLayoutPerUser = s.PerUser;
}
