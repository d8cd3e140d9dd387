/*
 * Turns an exchange package between its forms: named entries held in memory, a ZIP archive in a
 * stream or file, and a mail message, with the header kept as an INI object beside the entries.
 * Loading fills the entry list and then reads the header from it; saving writes a fresh header
 * first and packs it behind the other entries. The header calls are virtual, so the advert package
 * adds its own key on the same paths. After a load the header object may work on the stream of one
 * entry, which is why entries are dropped only after that object. The statistics class collects
 * what was skipped, refused or taken and renders it as text for people.
 */
#include "mail/TolmarMailPackage.h"

#include "app/tmDBUnit.h"
#include "mail/PackageStatsUnit.h"
#include "mail/StreamMemIniFile.h"
#include "mail/TolmarMessage.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <limits>

namespace {

const QString kSection = QStringLiteral("COMMON");
// Must stay in upper case: ReadPackageHeader compares it with an upper-cased entry name, so a
// lower-case letter here would make it miss the header.
const QString kHeaderName = QStringLiteral("INI.INI");

bool isHeaderName(const QString &name)
{
    return name.compare(kHeaderName, Qt::CaseInsensitive) == 0;
}

// Guards the narrowing to int when a header is written: 2147483647 passes, 2147483648 raises with
// the key named instead of wrapping to a negative number.
int checked32(qint64 value, const char *key)
{
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        throw kw::ERangeError(QStringLiteral("Ошибка проверки диапазона: значение %1 = %2 не помещается в 32-битное целое")
                                  .arg(QString::fromLatin1(key))
                                  .arg(value));
    return int(value);
}

qint64 ownSubscriberId()
{
    if (!DM || !DM->DB || !DM->DB->connected())
        return 0;
    return DM->MyID();
}

// -1 stands for no connection, a null value or a failed query. Catching the query's error lets a
// package be constructed even where the version cannot be read.
int databaseVersion()
{
    if (!DM || !DM->DB || !DM->DB->connected())
        return -1;
    try {
        const kw::Variant v = DM->QueryValue(QStringLiteral("select db_version from db_vars"));
        return v.isNull() ? -1 : v.toInt();
    } catch (const std::exception &) {
        return -1;
    }
}

// Replaces characters from 0x00 to 0x0D one for one, so the length stays the same and a CR LF pair
// becomes two spaces. A line break left in the text would split the header's one-line value.
QString blankControls(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c.unicode() <= 0x0D)
            c = u' ';
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// TPackageStats

void TPackageStats::AddTable(const QString &TableName)
{
    if (TableName.isEmpty() || GetTableByName(TableName))
        return;
    // Tables are held by pointer, so an address handed out by GetTableByName stays valid when the
    // vector grows.
    auto table = std::make_unique<TPackageTable>();
    table->TableName = TableName;
    Tables.push_back(std::move(table));
}

// With 12 entries the text gives the total 12, names ten of them and closes with a count of 2.
QString TPackageStats::SkippedEntriesText() const
{
    if (SkippedEntries.isEmpty())
        return QString();
    // A package may carry thousands of them: the first ones are named, the rest counted.
    constexpr int kNamed = 10;
    QString text = QStringLiteral("Пропущено файлов пакета, не являющихся его таблицами: %1.").arg(SkippedEntries.size());
    for (int i = 0; i < SkippedEntries.size() && i < kNamed; ++i)
        text += QStringLiteral("\r\n%1 - %2").arg(SkippedEntries[i].Name, SkippedEntries[i].Reason);
    if (SkippedEntries.size() > kNamed)
        text += QStringLiteral("\r\n... и еще %1").arg(SkippedEntries.size() - kNamed);
    return text;
}

// Rows are grouped by table, reason and key name, in the order in which a group first appears; the
// groups become lines in a second pass. With 25 foreign rows of one table the line shows the count
// 25, the first 20 ids and then 5 more as a number.
QStringList TPackageStats::RefusedRowsLines() const
{
    // A crafted package may carry thousands: the first ids of a table are named, the
    // rest counted.
    constexpr int kNamed = 20;
    struct TGroup
    {
        // Points into RefusedRows, so that list must not change while the groups are in use.
        const TRefusedPackageRow *First;
        QStringList Names;
    };
    QList<TGroup> groups;
    for (const TRefusedPackageRow &row : RefusedRows) {
        auto it = std::find_if(groups.begin(), groups.end(), [&row](const TGroup &g) {
            return g.First->Table == row.Table && g.First->Reason == row.Reason &&
                   g.First->KeyName == row.KeyName;
        });
        if (it == groups.end()) {
            groups.append(TGroup{&row, {}});
            // Appending may move the list's storage, so the iterator is taken anew instead of
            // reusing the old end.
            it = groups.end() - 1;
        }
        // A row without a key value has nothing to be named by, so its number in the package table
        // is shown instead.
        it->Names << (row.Reason == TRefusedPackageRow::NoKey ? QString::number(row.Row) : row.Key);
    }
    QStringList lines;
    for (const TGroup &group : std::as_const(groups)) {
        const QStringList &names = group.Names;
        QString line = group.First->Table;
        const QString display = TableDisplayName(PackageStatsTableName(group.First->Table));
        if (!display.isEmpty())
            line += QStringLiteral(" (") + display + u')';
        line += QStringLiteral(" - ") + QString::number(names.size()) + RecordsWord(names.size());
        if (group.First->Reason == TRefusedPackageRow::NoKey)
            line += QStringLiteral(" без значения ключа ") + group.First->KeyName +
                    QStringLiteral(", строки пакета: ");
        else
            line += QStringLiteral(", id: ");
        line += names.mid(0, kNamed).join(QStringLiteral(", "));
        if (names.size() > kNamed)
            line += QStringLiteral(" ... и еще %1").arg(names.size() - kNamed);
        lines << line;
    }
    return lines;
}

QString TPackageStats::TakenPriceListsText() const
{
    QStringList names;
    // A code that is blank after trimming is left out, and the list is then named by its id alone.
    for (const TTakenPriceList &list : TakenPriceLists)
        names << (list.Code.trimmed().isEmpty() ? QString::number(list.ID)
                                                : QStringLiteral("%1 «%2»").arg(list.ID).arg(list.Code.trimmed()));
    return names.join(QStringLiteral(", "));
}

QStringList TPackageStats::RowsTakenBeforeLines() const
{
    QStringList lines;
    for (const TRowsTakenBefore &t : RowsTakenBefore) {
        QString line = t.Table;
        const QString display = TableDisplayName(PackageStatsTableName(t.Table));
        if (!display.isEmpty())
            line += QStringLiteral(" (") + display + u')';
        lines << line + QStringLiteral(" - ") + QString::number(t.Rows) + RecordsWord(t.Rows);
    }
    return lines;
}

TPackageTable *TPackageStats::GetTableByName(const QString &TableName) const
{
    for (const auto &t : Tables)
        if (t->TableName.compare(TableName, Qt::CaseInsensitive) == 0)
            return t.get();
    return nullptr;
}

// ---------------------------------------------------------------------------
// TTolmarMailPackage

TTolmarMailPackage::TTolmarMailPackage(TTolmarMailPackage *AOwner)
    : FContentIni(std::make_unique<TStreamMemIniFile>()), FPackageStats(std::make_unique<TPackageStats>())
{
    FSender = ownSubscriberId();
    FDatabaseVersion = databaseVersion();
    // The owner takes this object over and later frees it with delete, so a package given an owner
    // must be created with new. An answer the owner already had is freed here.
    if (AOwner)
        AOwner->SetAnswerPackage(this);
}

TTolmarMailPackage::~TTolmarMailPackage()
{
    // The header object goes first because it may still refer to a stream that belongs to an entry
    // of the list.
    FContentIni.reset();
    FStreamList.clear();
    // Without this the owner would keep a dangling pointer and delete the answer a second time.
    if (FOwnerPackage && FOwnerPackage->FAnswerPackage == this)
        FOwnerPackage->FAnswerPackage = nullptr;
    FOwnerPackage = nullptr;
    if (TTolmarMailPackage *answer = FAnswerPackage) {
        // Both links are cut before the delete, so the answer's destructor does not reach back
        // into this half-destroyed object.
        FAnswerPackage = nullptr;
        answer->FOwnerPackage = nullptr;
        delete answer;
    }
}

void TTolmarMailPackage::SetAnswerPackage(TTolmarMailPackage *Value)
{
    // Assigning the current answer again must stop here, or the code below would delete the very
    // object being assigned. A null value goes on: it frees the old answer and leaves none.
    if (Value == FAnswerPackage)
        return;
    if (TTolmarMailPackage *old = FAnswerPackage) {
        FAnswerPackage = nullptr;
        old->FOwnerPackage = nullptr;
        delete old;
    }
    if (Value) {
        // A package has one owner: taking it over releases it from the previous one.
        if (Value->FOwnerPackage && Value->FOwnerPackage != this)
            Value->FOwnerPackage->FAnswerPackage = nullptr;
        Value->FOwnerPackage = this;
    }
    FAnswerPackage = Value;
}

// ReadPackageHeader comes through here for a non-zero CurrentTime, so one object can take in such
// a header once; a second one raises.
void TTolmarMailPackage::SetCurrentDateTime(TDateTime Value)
{
    if (FCurrentDateTimeAssigned)
        throw kw::Exception(QStringLiteral("Для данного пакета свойство Current_Time уже установлено!\r\n"
                                           "Данное свойство можно устанавливать только один раз!"));
    FCurrentDateTime = Value;
    FCurrentDateTimeAssigned = true;
}

// ReadPackageHeader sets the field directly, so reading a header does not use up this single
// assignment.
void TTolmarMailPackage::SetCurrentSID(qint64 Value)
{
    if (FCurrentSIDAssigned)
        throw kw::Exception(QStringLiteral("Для данного пакета свойство Current_SID уже установлено!\r\n"
                                           "Данное свойство можно устанавливать только один раз!"));
    FCurrentSID = Value;
    FCurrentSIDAssigned = true;
}

void TTolmarMailPackage::SetLastDateTime(TDateTime Value)
{
    FLastDateTime = Value;
    FLastDateTimeAssigned = true;
    SetSyncTimeType(sttCustom);
}

void TTolmarMailPackage::SetLastSID(qint64 Value)
{
    FLastSID = Value;
    FLastSIDAssigned = true;
    SetSyncTimeType(sttCustom);
}

void TTolmarMailPackage::SetSyncTimeType(TSyncTimeType Value)
{
    FSyncTimeType = Value;
    if (Value != sttCustom && FLastDateTimeAssigned) {
        // The fields are cleared directly: going through SetLastDateTime or SetLastSID would
        // switch the type back to sttCustom.
        FLastDateTime = TDateTime();
        FLastSID = 0;
        FLastDateTimeAssigned = false;
        FLastSIDAssigned = false;
    }
}

void TTolmarMailPackage::SetPackageType(const QString &Value)
{
    // Upper-casing comes first, so the properties are looked up by the stored form.
    // LoadFromMessage later compares this form with the message's type, letter case included.
    FPackageType = Value.toUpper();
    FPackageProperties = LoadPackageProperties(FPackageType);
}

void TTolmarMailPackage::SetResult(TPackageProcessingResult Code, TPackageProcessingResultErrorCode ErrorCode,
                                   const QString &Text)
{
    FResultCode = Code;
    FResultErrorCode = ErrorCode;
    FResultString = Text;
}

QString TTolmarMailPackage::GeneralType() const
{
    if (!DM)
        return QString();
    // The equals sign belongs to the prefix so that a type matches as a whole: "WR=" does not pick
    // up a line starting with "WRX=".
    const QString prefix = FPackageType + u'=';
    for (const QString &line : DM->GenTypesList())
        if (line.startsWith(prefix, Qt::CaseInsensitive))
            return line.mid(prefix.size()).trimmed();
    return QString();
}

bool TTolmarMailPackage::IsEmpty() const
{
    // A package of general type "U" counts as filled even with no entries. A type that is not
    // listed gives an empty string and is judged by its entries.
    if (GeneralType() == QLatin1String("U"))
        return false;
    for (const auto &entry : FStreamList)
        if (entry->FileName != kHeaderName)
            return false;
    return true;
}

int TTolmarMailPackage::Size() const
{
    qint64 total = 0;
    for (const auto &entry : FStreamList)
        total += entry->size();
    // The sum is kept in 64 bits and capped: two entries of 1500000000 bytes report 2147483647,
    // not a negative size.
    return int(qMin<qint64>(total, std::numeric_limits<int>::max()));
}

// --- Entries ---------------------------------------------------------------

void TTolmarMailPackage::ResetHeaderObject()
{
    FContentIni = std::make_unique<TStreamMemIniFile>();
}

void TTolmarMailPackage::ClearEntries()
{
    // A header object that does not own its stream reads from one of the entries freed below, so
    // it is replaced before they go.
    if (FContentIni && !FContentIni->OwnsStream())
        ResetHeaderObject();
    FStreamList.clear();
}

// The name is not compared with the entries already present; of two entries with the same name
// FindTable returns the earlier one. If saving the dataset raises, the list is unchanged.
void TTolmarMailPackage::ReadCDS(TClientDataSet *DataSet, const QString &FileName)
{
    if (!DataSet)
        throw kw::Exception(QStringLiteral("Не задан набор данных для таблицы пакета %1").arg(FileName));
    QString name = FileName;
    // "docs" becomes "docs.cds" and "SCRIPT.sql" stays. "docs." has an empty suffix too, so the
    // trailing dot is tested separately and that name is kept as given.
    if (QFileInfo(name).suffix().isEmpty() && !name.endsWith(u'.'))
        name += QStringLiteral(".cds");
    auto entry = std::make_unique<TTableZipStream>(name);
    DataSet->SaveToStream(*entry);
    // Saving leaves the position at the end; the entry is rewound so that its next reader starts
    // at the first byte.
    entry->seek(0);
    FStreamList.push_back(std::move(entry));
}

// The entry stays owned by the list, so the pointer is good until the entries are cleared or
// replaced. The first entry matching either form wins; an exact name further down gets no
// preference.
TZipStream *TTolmarMailPackage::FindTable(const QString &TableName) const
{
    if (TableName.isEmpty())
        return nullptr;
    const QString withExt = TableName + QStringLiteral(".cds");
    for (const auto &entry : FStreamList)
        if (entry->FileName.compare(TableName, Qt::CaseInsensitive) == 0
            || entry->FileName.compare(withExt, Qt::CaseInsensitive) == 0)
            return entry.get();
    return nullptr;
}

// --- Header ----------------------------------------------------------------

void TTolmarMailPackage::WritePackageHeader()
{
    // Starting from a new object keeps keys of an earlier header out and avoids writing into the
    // stream of a received entry.
    ResetHeaderObject();
    TStreamMemIniFile &ini = *FContentIni;
    ini.WriteString(kSection, QStringLiteral("PacketType"), FPackageType);
    ini.WriteFloat(kSection, QStringLiteral("CurrentTime"), FCurrentDateTime.value());
    ini.WriteFloat(kSection, QStringLiteral("LastTime"), FLastDateTime.value());
    // A number that does not fit raises here, before SavePackageToStream or SavePackageToFile has
    // put anything into its target.
    ini.WriteInteger(kSection, QStringLiteral("Recipient"), checked32(FRecipient, "Recipient"));
    ini.WriteInteger(kSection, QStringLiteral("Sender"), checked32(FSender, "Sender"));
    ini.WriteInteger(kSection, QStringLiteral("CurrentSID"), checked32(FCurrentSID, "CurrentSID"));
    ini.WriteInteger(kSection, QStringLiteral("LastSID"), checked32(FLastSID, "LastSID"));
    ini.WriteInteger(kSection, QStringLiteral("DBVersion"), FDatabaseVersion);
    // The cleaned text replaces the field itself, so PackageText returns the blanked form after a
    // save.
    FPackageText = blankControls(FPackageText);
    ini.WriteString(kSection, QStringLiteral("PackageTxt"), FPackageText);
    // The values have to be flushed to the stream before it is rewound, as the archive is packed
    // from that stream.
    ini.UpdateFile();
    ini.Stream()->seek(0);
}

void TTolmarMailPackage::ReadPackageHeader()
{
    for (const auto &entry : FStreamList) {
        if (entry->FileName.toUpper() == kHeaderName) {
            // The object works on the entry's stream without owning it, which is the case
            // ClearEntries checks for. If no entry matches, the present header object is read
            // instead.
            FContentIni = std::make_unique<TStreamMemIniFile>(entry.get());
            break;
        }
    }
    TStreamMemIniFile &ini = *FContentIni;
    // A header without a type makes this a package of type "U".
    SetPackageType(ini.ReadString(kSection, QStringLiteral("PacketType"), QStringLiteral("U")));
    const double current = ini.ReadFloat(kSection, QStringLiteral("CurrentTime"), 0);
    // Zero means no time was sent, so the assigned flag stays off. For LastTime below, a non-zero
    // value also switches the sync type to sttCustom.
    if (current != 0)
        SetCurrentDateTime(current);
    const double last = ini.ReadFloat(kSection, QStringLiteral("LastTime"), 0);
    if (last != 0)
        SetLastDateTime(last);
    // Ids and change numbers travel as 32-bit numbers, change numbers never below 0. A value
    // outside that (or no number at all) makes the header bad: the package is refused when
    // it is checked, never taken for one that was applied already.
    FHeaderFault.clear();
    // Reads one number with a lower limit. An absent or empty key gives 0 and is no fault; "$1F"
    // gives 31; "2147483648" gives -1 and adds "Recipient=2147483648" to the fault text. For ids
    // -1 is also a valid number, so the fault text, not the value, tells a bad header.
    const auto number = [&](const QString &key, qint64 low) -> qint64 {
        const QString text = ini.ReadString(kSection, key, QString()).trimmed();
        if (text.isEmpty())
            return 0;
        qint64 v = 0;
        const bool ok = kw::parseIniInteger(text, v);  // decimal, "$1F" or "0x1F", as INI numbers read
        if (ok && v >= low && v <= std::numeric_limits<qint32>::max())
            return v;
        if (!FHeaderFault.isEmpty())
            FHeaderFault += QStringLiteral(", ");
        // Cutting the value at 40 characters keeps an overlong header value from flooding the
        // fault text.
        FHeaderFault += key + u'=' + text.left(40);
        return -1;
    };
    FRecipient = number(QStringLiteral("Recipient"), std::numeric_limits<qint32>::min());
    FSender = number(QStringLiteral("Sender"), std::numeric_limits<qint32>::min());
    FCurrentSID = number(QStringLiteral("CurrentSID"), 0);
    FLastSID = number(QStringLiteral("LastSID"), 0);
    FDatabaseVersion = ini.ReadInteger(kSection, QStringLiteral("DBVersion"), 0);
    FPackageText = ini.ReadString(kSection, QStringLiteral("PackageTxt"), QString());
}

// --- Archive ---------------------------------------------------------------

void TTolmarMailPackage::LoadFromFile(const QString &FileName)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Не удалось открыть файл пакета \"%1\": %2").arg(FileName, f.errorString()));
    LoadFromStream(&f);
}

void TTolmarMailPackage::LoadFromStream(QIODevice *Stream)
{
    if (!Stream)
        throw kw::Exception(QStringLiteral("Поток для загрузки письма не иницилизирован!"));
    // Unpacking goes into a local list, so a failure halfway leaves no partial set: the old
    // entries are dropped as well and the error is passed on.
    TZipStreamList entries;
    try {
        ZipExtractAllSL(Stream, entries, atZip);
    } catch (...) {
        ClearEntries();
        FLoadedFromMessage = false;
        throw;
    }
    // Must come before the move: replacing the list frees the old entries, and the header object
    // may still be using one of them.
    ClearEntries();
    FLoadedFromMessage = false;
    FStreamList = std::move(entries);
    ReadPackageHeader();
}

// Returns borrowed pointers, valid until the entries or the header object change.
// WritePackageHeader has to run first so that the current header is packed. Entries A.cds,
// ini.ini, B.cds come out as A.cds, B.cds, INI.INI.
QList<QPair<QString, QIODevice *>> TTolmarMailPackage::ArchiveEntries()
{
    QList<QPair<QString, QIODevice *>> list;
    for (const auto &entry : FStreamList) {
        // The header written now replaces one that came with the entries, and it goes last.
        if (isHeaderName(entry->FileName))
            continue;
        list.append({entry->FileName, entry.get()});
    }
    list.append({kHeaderName, FContentIni->Stream()});
    return list;
}

void TTolmarMailPackage::SavePackageToStream(QIODevice *Stream)
{
    if (!Stream)
        throw kw::Exception(QStringLiteral("Поток для сохранения пакета не инициализирован!"));
    if (Stream->size() != 0)
        throw kw::Exception(QStringLiteral("поток должен иметь нулевую длину!"));
    WritePackageHeader();
    ZipAddStreamList(QString(), Stream, ArchiveEntries(), 6, atZip);
}

void TTolmarMailPackage::SavePackageToFile(const QString &FileName)
{
    WritePackageHeader();
    // The archive is built in memory, so a failure while packing raises before the target file is
    // touched and before the sent point is recorded.
    QBuffer archive;
    archive.open(QIODevice::ReadWrite);
    ZipAddStreamList(QString(), &archive, ArchiveEntries(), 9, atZip);
    kw::writeFileAtomically(FileName, archive.data());
    // The partner's sent point moves once the file is complete.
    RecordSyncPoint(nullptr);
}

// --- Mail messages -----------------------------------------------------------

void TTolmarMailPackage::LoadFromMessage(const TTolmarMessage &Msg)
{
    MessageFromAddress = Msg.From.isEmpty() ? QString() : Msg.From.first().Address;
    // The comparison is exact: "[common]" or a trailing space sends the message down the
    // attachment path.
    if (!Msg.Body.isEmpty() && Msg.Body.first() == QLatin1String("[COMMON]")) {
        QString text;
        for (const QString &line : Msg.Body)
            text += line + QStringLiteral("\r\n");
        ClearEntries();
        // The body is turned into an ordinary header entry in the package's own encoding, so
        // ReadPackageHeader handles it just like one from an archive.
        auto entry = std::make_unique<TZipStream>(kHeaderName);
        entry->write(kw::toWin1251(text));
        entry->seek(0);
        FStreamList.push_back(std::move(entry));
        ReadPackageHeader();
    } else {
        QBuffer attachment;
        attachment.setData(Msg.SingleAttachStream());
        attachment.open(QIODevice::ReadOnly);
        LoadFromStream(&attachment);
    }
    // Set after loading because LoadFromStream resets the flag.
    FLoadedFromMessage = true;
    MessageType = Msg.MessageType;
    // The check needs the header's type and so runs last; when it raises, the entries and header
    // fields stay loaded.
    if (FPackageType != MessageType)
        throw kw::Exception(QStringLiteral("Тип пакета не совпадает с типом письма!"));
}

void TTolmarMailPackage::SavePackageToMessage(TTolmarMessage &Msg, bool ZipExtension)
{
    // Stays true with no entries at all, so such a package also travels as a message body.
    bool headerOnly = true;
    for (const auto &entry : FStreamList)
        if (!isHeaderName(entry->FileName))
            headerOnly = false;
    Msg.MessageType = FPackageType;
    if (headerOnly) {
        WritePackageHeader();
        Msg.Body = FContentIni->GetStrings();
        return;
    }
    QBuffer archive;
    archive.open(QIODevice::ReadWrite);
    SavePackageToStream(&archive);
    // The part is appended and existing parts remain, while LoadFromMessage expects a single
    // attachment; the message should therefore arrive here without one.
    Msg.MessageParts.append(kw::inet::TMimePart::Attachment(
        ZipExtension ? QStringLiteral("packagedata.zip") : QStringLiteral("packagedata"), archive.data()));
}

// ---------------------------------------------------------------------------
// TTolmarAdMailPackage

TTolmarAdMailPackage::TTolmarAdMailPackage()
{
    SetPackageType(QStringLiteral("A"));
    SetRecipient(0);
}

void TTolmarAdMailPackage::WritePackageHeader()
{
    TTolmarMailPackage::WritePackageHeader();
    // The enum's number is what travels, so reordering TAdMessageRecipient would change the
    // meaning of packages already sent.
    FContentIni->WriteInteger(QStringLiteral("COMMON"), QStringLiteral("Ad"), int(FMessageRecipient));
    // The base method has already flushed and rewound the stream, so both steps are repeated to
    // get the added key into it and leave it at the start.
    FContentIni->UpdateFile();
    FContentIni->Stream()->seek(0);
}

void TTolmarAdMailPackage::ReadPackageHeader()
{
    TTolmarMailPackage::ReadPackageHeader();
    const int value = FContentIni->ReadInteger(QStringLiteral("COMMON"), QStringLiteral("Ad"), 0);
    // The range is checked before the cast, so an unknown number cannot become an invalid enum
    // value: 4 gives amrSpecific, while 6 or -1 gives amrNone.
    FMessageRecipient = value >= amrNone && value <= amrAll ? TAdMessageRecipient(value) : amrNone;
}
