#pragma once

// The exchange package: the unit in which the workstation and its partners pass data.
//
// On the wire a package is a ZIP archive (deflate, no folders) of named entries: one
// XML table file per table (the table name with ".cds"), a few special entries
// ("queries.cds", "CDS_Errors.cds", "SCRIPT.sql", "MessageBody") and last of all the
// header "INI.INI":
//
//   [COMMON]
//   PacketType=WR         type code, upper case
//   CurrentTime=45234,5   time the data reaches (days since 1899-12-30, "," decimal; 0 none)
//   LastTime=0            time the data starts from
//   Recipient=1002        receiving subscriber (0 = exchange server), 32-bit
//   Sender=1001           sending subscriber, 32-bit
//   CurrentSID=7310       last change number carried, 32-bit
//   LastSID=7000          change number the data starts after, 32-bit
//   DBVersion=3           sender's database version
//   PackageTxt=...        free text on one line
//   (empty line)
//
// Windows-1251, CR LF, no byte-order mark; the advert package adds "Ad". In a mail
// message a package that holds nothing but its header travels as the body (first line
// exactly "[COMMON]"); any other package travels as the message's one attachment.
//
// Archives come from outside: they are unpacked with the ZIP layer's name rules and
// size limits (ArchiveLimits), and a refused archive leaves the package without entries.

#include "core/kwZIPUnit.h"
#include "mail/PackageTypes.h"
#include "platform/rtl/DateTime.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;
class TClientDataSet;
class TStreamMemIniFile;
class TTolmarMessage;
namespace kw::fb {
class Transaction;
}

// Counters of one table while a package is applied.
class TPackageTable
{
public:
    QString TableName;
    int CDSCount = 0;       // rows of the table in the package
    int NotRegistered = 0;  // code rows not yet matched to exchange-wide entries
    int IsBad = 0;          // rows marked bad

    int StartNotRegistered() const { return NotRegistered; }
    void SetStartNotRegistered(int Value) { NotRegistered = Value; }
    int StartIsBad() const { return IsBad; }
    void SetStartIsBad(int Value) { IsBad = Value; }
};

// An entry of a received package that is not a table of it (a file the package's reader
// cannot read as a data packet): passed over while the package is applied.
struct TSkippedPackageEntry
{
    QString Name;
    QString Reason;
};

// A row of a received package that is not stored while the rest of the package is
// applied: one that would have touched a document or price list of another partner (a
// row with the id of another partner's row, or under another partner's document or
// list), refused by the database; or one without a value for a key of its rule, which
// no key query can find.
struct TRefusedPackageRow
{
    enum TReason { ForeignRow, NoKey };
    QString Table; // the rule's table, upper case
    QString Key;   // ForeignRow: the row's value of the rule's first key (its id)
    TReason Reason = ForeignRow;
    QString KeyName; // NoKey: the key the row has no value for
    int Row = 0;     // NoKey: the row's number in its table of the package, from 1
};

// A price list whose publisher was not known, taken by the package's sender because
// its package sent the list's header.
struct TTakenPriceList
{
    qint64 ID = 0;
    QString Code;
};

// Rows of one table of a package that answers a request for data again and were not
// written again: changes taken before, at or before the point the receiver had
// acknowledged, of a table that was not asked for.
struct TRowsTakenBefore
{
    QString Table; // the rule's table, upper case
    int Rows = 0;
};

class TPackageStats
{
public:
    std::vector<std::unique_ptr<TPackageTable>> Tables;
    // Entries of the package passed over because they are no tables, in package order.
    QList<TSkippedPackageEntry> SkippedEntries;
    // What the notice and the report of the package say about them: their count and the
    // first names with the reason; empty when there are none.
    QString SkippedEntriesText() const;
    // Rows refused, in package order.
    QList<TRefusedPackageRow> RefusedRows;
    // One line per table and reason: the table (with its name for people), how many
    // rows, and their ids or, for rows without a key, the key and the rows' numbers in
    // the package (the first ones named, the rest counted); empty when there are none.
    QStringList RefusedRowsLines() const;
    // Lists whose publisher was not known that the sender took, by id.
    QList<TTakenPriceList> TakenPriceLists;
    // The lists as the notice names them: "id «code»", joined by ", ".
    QString TakenPriceListsText() const;
    // Rows not written again as taken before, per table in package order.
    QList<TRowsTakenBefore> RowsTakenBefore;
    // One line per table: the table (with its name for people) and how many rows.
    QStringList RowsTakenBeforeLines() const;

    // Adds a table with zero counters unless the name is empty or listed already.
    void AddTable(const QString &TableName);
    // The table of that name (letter case ignored), or nullptr.
    TPackageTable *GetTableByName(const QString &TableName) const;
};

using TOnGetPercentsEvent = std::function<void(int Value)>;
using TOnGetAdvancedTextEvent = std::function<void(const QString &Value)>;

class TTolmarMailPackage
{
public:
    // A new empty package; with an owner it becomes the owner's AnswerPackage. Sender
    // is the own subscriber id and DatabaseVersion the database's version (-1 when it
    // cannot be read); both are 0 and -1 without a database.
    explicit TTolmarMailPackage(TTolmarMailPackage *AOwner = nullptr);
    virtual ~TTolmarMailPackage();
    TTolmarMailPackage(const TTolmarMailPackage &) = delete;
    TTolmarMailPackage &operator=(const TTolmarMailPackage &) = delete;

    // --- Loading and saving ----------------------------------------------------
    void LoadFromFile(const QString &FileName);
    // Unpacks every entry of the ZIP archive in the stream and reads the header.
    // Raises "Поток для загрузки письма не иницилизирован!" without a stream and the
    // ZIP layer's error for an archive it refuses; the package then has no entries.
    void LoadFromStream(QIODevice *Stream);
    // Takes the package out of an exchange message: the body when its first line is
    // exactly "[COMMON]", otherwise the single attachment. Raises "Тип пакета не
    // совпадает с типом письма!" when the header's type is not the message's.
    void LoadFromMessage(const TTolmarMessage &Msg);
    // Writes the archive into an empty stream ("поток должен иметь нулевую длину!"
    // otherwise): the entries in list order, then the header "INI.INI".
    void SavePackageToStream(QIODevice *Stream);
    // The same archive with maximum deflation, written to the file (folders created, an
    // old file replaced only once the new one is complete).
    void SavePackageToFile(const QString &FileName);  // also records a kept sent point
    // Puts the package into a message as it travels: MessageType := PackageType; a
    // package without entries other than "INI.INI" becomes the body, any other the one
    // attachment named "packagedata" or, with ZipExtension, "packagedata.zip".
    void SavePackageToMessage(TTolmarMessage &Msg, bool ZipExtension = false);

    // Adds the dataset as a table entry named FileName (".cds" added when the name has
    // no extension).
    void ReadCDS(TClientDataSet *DataSet, const QString &FileName);
    // The first entry named TableName or TableName + ".cds" (letter case ignored);
    // nullptr for none or an empty name.
    TZipStream *FindTable(const QString &TableName) const;

    virtual void ReadPackageHeader();
    virtual void WritePackageHeader();

    // --- Generation and posting ----------------------------------------------------
    // Fills the package of PackageType for Recipient with the rows changed since the
    // partner's point (by SyncTimeType; LastSID/LastDateTime, when assigned, lower the
    // start), all rule queries in the mail store's package snapshot. Never raises: a
    // failure ends in pprError with the text in ResultString. A data package keeps the
    // partner's new sent point (CurrentSID, CurrentDateTime); it is recorded when the
    // package is stored (SavePackageToMail, SavePackageToFile), never before.
    void GenerateFullPackage();
    // Puts the package into the outbox as an exchange message. An acknowledgement
    // that still waits unsent for the same partner is brought up to this package's
    // CurrentSID and CurrentDateTime instead of posting a second one. Raises
    // "Для отправки пакета через почту обязательно необходимо заполнить поле \"Кому\"!"
    // when no recipient has an exchange address and "ID отправителя не может совпадать
    // с ID получателя!" for a package to the sender itself; nothing is stored then.
    // The kept sent point is written in the transaction that stores the message. With
    // a caller's Transaction everything is written there and the caller commits.
    void SavePackageToMail(kw::fb::Transaction *Transaction = nullptr);
    // Whether a sent point waits to be recorded with the stored package.
    bool SyncPointPending() const { return FPendingSync.Pending; }

    // --- Application of a received package -----------------------------------------
    // Whether the package may be applied now: addressed to this workstation, of a known
    // type, from an enabled subscriber (a package taken from a message must come from
    // that subscriber's exchange address), of a role allowed to send it, and fitting the
    // confirmed point of that sender. On false ResultCode is pprError, ResultErrorCode
    // tells the caller whether to wait (recMissInterval), drop (recDoublePoint), keep
    // for later (recInvalidSubscriber) or answer (recNone), ResultString the reason.
    bool CheckIncomingPackage();
    // Checks the package and does what its type asks: a data package is written by the
    // rules of MAIL_PACKAGE_SQLS and answered with its acknowledgement, an
    // acknowledgement moves the confirmed point, a request is answered with the data.
    // The results are in Processed, ResultCode, ResultErrorCode, ResultString,
    // AnswerPackage (to be posted by the caller) and PackageStats. A failed data package
    // keeps the rows committed before the failure, leaves the point where it was and
    // gets an "ERR" answer. Never raises. A data package's tables without a rule are not
    // stored but named in DroppedTables, and held back (see DroppedTables). The
    // confirmed point and the hold are written in PointTransaction when one is given
    // (the caller commits it), else in a transaction of their own.
    void ParsePackage(kw::fb::Transaction *PointTransaction = nullptr);
    // True when the package was taken out of a mail message (LoadFromMessage), false
    // when it was read from a file or a stream.
    bool LoadedFromMessage() const { return FLoadedFromMessage; }

    // A table of a received data package that no rule of its type names: not stored.
    // Rows is -1 when the entry could not be read as a table.
    struct TDroppedTable
    {
        QString TableName;
        int Rows = 0;
    };
    // The tables an applied data package carried without a rule (entries without rows
    // are left out: nothing of them is lost). The sender's data from the first change
    // number of their rows on is held back (HeldPackageData.h): the acknowledgement
    // stops before it, and the data is asked for again once the rules exist.
    const QList<TDroppedTable> &DroppedTables() const { return FDroppedTables; }
    // The last change number of the sender's data of this type acknowledged while data
    // is held back (-1: nothing held), as the package was applied.
    qint64 HeldSID() const { return FHeldSID; }
    // A data package that answered a request for held-back data again and failed to
    // apply: the data is held back again from this change number (-1: not such a
    // package) for the tables of ResendHeldTables, and asked for once more.
    qint64 ResendHeldSID() const { return FResendHeldSID; }
    const QStringList &ResendHeldTables() const { return FResendHeldTables; }

    // --- Properties --------------------------------------------------------------
    TPackageStats &PackageStats() { return *FPackageStats; }
    TZipStreamList &StreamList() { return FStreamList; }
    const TZipStreamList &StreamList() const { return FStreamList; }
    const TPackageProperties &PackageProperties() const { return FPackageProperties; }
    TStreamMemIniFile *ContentIni() const { return FContentIni.get(); }

    bool Processed() const { return FProcessed; }
    QString ResultString() const { return FResultString; }
    TPackageProcessingResult ResultCode() const { return FResultCode; }
    TPackageProcessingResultErrorCode ResultErrorCode() const { return FResultErrorCode; }

    // Once only: a second assignment raises.
    TDateTime CurrentDateTime() const { return FCurrentDateTime; }
    void SetCurrentDateTime(TDateTime Value);
    bool CurrentDateTimeAssigned() const { return FCurrentDateTimeAssigned; }
    qint64 CurrentSID() const { return FCurrentSID; }
    void SetCurrentSID(qint64 Value);
    bool CurrentSIDAssigned() const { return FCurrentSIDAssigned; }

    // Setting either switches SyncTimeType to sttCustom.
    TDateTime LastDateTime() const { return FLastDateTime; }
    void SetLastDateTime(TDateTime Value);
    bool LastDateTimeAssigned() const { return FLastDateTimeAssigned; }
    qint64 LastSID() const { return FLastSID; }
    void SetLastSID(qint64 Value);
    bool LastSIDAssigned() const { return FLastSIDAssigned; }

    // A value other than sttCustom, once LastDateTime was assigned, clears LastDateTime
    // and LastSID with their Assigned flags.
    TSyncTimeType SyncTimeType() const { return FSyncTimeType; }
    void SetSyncTimeType(TSyncTimeType Value);

    qint64 Recipient() const { return FRecipient; }
    void SetRecipient(qint64 Value) { FRecipient = Value; }
    qint64 Sender() const { return FSender; }
    int DatabaseVersion() const { return FDatabaseVersion; }

    // Stored upper-cased; loads PackageProperties for the code.
    QString PackageType() const { return FPackageType; }
    void SetPackageType(const QString &Value);

    bool SaveEmptyPackageLastDateTime() const { return FSaveEmptyPackageLastDate; }
    void SetSaveEmptyPackageLastDateTime(bool Value) { FSaveEmptyPackageLastDate = Value; }

    // The package this one answers, and the answer built while applying this one (owned:
    // assigning another answer frees the previous one).
    TTolmarMailPackage *OwnerPackage() const { return FOwnerPackage; }
    TTolmarMailPackage *AnswerPackage() const { return FAnswerPackage; }
    void SetAnswerPackage(TTolmarMailPackage *Value);

    QString PackageText() const { return FPackageText; }
    void SetPackageText(const QString &Value) { FPackageText = Value; }

    TOnGetPercentsEvent OnGetPercentPackage;
    TOnGetAdvancedTextEvent OnGetAdvancedTextPackage;

    // The general type of PackageType from the data module's list of types; empty when
    // the type is not listed.
    QString GeneralType() const;
    // True when the general type is not "U" and every entry is named exactly "INI.INI"
    // (also with no entries).
    bool IsEmpty() const;
    // Bytes of all entries.
    int Size() const;

    QString MessageType;         // type code of the message the package came in
    QString MessageFromAddress;  // the From address of that message
    QString DBUpdateLog;         // log line of an update script run

protected:
    void SetResult(TPackageProcessingResult Code, TPackageProcessingResultErrorCode ErrorCode,
                   const QString &Text);
    void SetProcessed(bool Value) { FProcessed = Value; }

    // The query package "PQ" and the update script "DS", applied after the checks.
    void ParseQueriesPackage();
    void ParseScriptPackage();

    std::unique_ptr<TStreamMemIniFile> FContentIni;

private:
    struct TPendingSyncPoint
    {
        bool Pending = false;
        QString PackageType;
        qint64 Partner = 0;
        qint64 SID = 0;
        TDateTime Time;
    };
    // Records the kept sent point: in Transaction when given (the caller forgets it
    // once that commits), else in a transaction of its own, and then forgets it.
    void RecordSyncPoint(kw::fb::Transaction *Transaction);

    void ParseAcknowledgement(kw::fb::Transaction *PointTransaction);
    void ParseRequest();
    void ParseDataPackage(kw::fb::Transaction *PointTransaction);
    // Records the sender's confirmed point of the type as (CurrentSID, CurrentDateTime).
    void SaveConfirmedPoint(const QString &Type, kw::fb::Transaction *Transaction);
    // Replaces any answer by an "ERR" package carrying ResultString.
    void MakeErrorAnswer();
    // After a failed data package: when it answered a request for held-back data, the
    // data is held back again (HeldPackageData.h) and ResultString says so.
    void HoldResendAgain(kw::fb::Transaction *PointTransaction);
    // A new answer of the type to the sender, carrying this package's current and last
    // sync points (neither beyond UpTo when it is not negative); the caller fills and
    // generates it.
    TTolmarMailPackage *NewSyncAnswer(const QString &Type, qint64 UpTo = -1);

    // Drops the entries; the header object is first moved off any entry stream.
    void ClearEntries();
    void ResetHeaderObject();
    QList<QPair<QString, QIODevice *>> ArchiveEntries();

    std::unique_ptr<TPackageStats> FPackageStats;
    TZipStreamList FStreamList;
    TPackageProperties FPackageProperties;
    bool FProcessed = false;
    QString FResultString;
    TPackageProcessingResult FResultCode = pprNone;
    TPackageProcessingResultErrorCode FResultErrorCode = recNone;
    TDateTime FCurrentDateTime;
    bool FCurrentDateTimeAssigned = false;
    TDateTime FLastDateTime;
    bool FLastDateTimeAssigned = false;
    bool FLastSIDAssigned = false;
    bool FCurrentSIDAssigned = false;
    TSyncTimeType FSyncTimeType = sttSended;
    qint64 FRecipient = 0;
    qint64 FSender = 0;
    int FDatabaseVersion = -1;
    QString FPackageType;
    bool FSaveEmptyPackageLastDate = false;
    TTolmarMailPackage *FOwnerPackage = nullptr;
    TTolmarMailPackage *FAnswerPackage = nullptr;
    QString FPackageText;
    // The header keys whose numbers were not numbers or out of range, as "key=value".
    QString FHeaderFault;
    qint64 FLastSID = 0;
    qint64 FCurrentSID = 0;
    TPendingSyncPoint FPendingSync;
    bool FLoadedFromMessage = false;
    QList<TDroppedTable> FDroppedTables;
    qint64 FHeldSID = -1;
    qint64 FResendHeldSID = -1;
    QStringList FResendHeldTables;
};

// Which subscribers an advert is meant for.
enum TAdMessageRecipient { amrNone, amrWHS, amrRetail, amrManager, amrSpecific, amrAll };

// The advert package of the message editor: type "A", the text in an entry
// "MessageBody", and the group of recipients in the header key "Ad".
class TTolmarAdMailPackage : public TTolmarMailPackage
{
public:
    TTolmarAdMailPackage();

    TAdMessageRecipient MessageRecipient() const { return FMessageRecipient; }
    void SetMessageRecipient(TAdMessageRecipient Value) { FMessageRecipient = Value; }

    void ReadPackageHeader() override;
    void WritePackageHeader() override;

private:
    TAdMessageRecipient FMessageRecipient = amrNone;
};
