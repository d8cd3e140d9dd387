#pragma once

// The library's INI object and the helpers that turn an INI into compressed
// text and back.
//
// TkwIniFile keeps its values in an INI file (every write reaching the file
// at once) or under a key of the registry store, serialises access with a
// lock and counts the writes since the last save. The first TkwIniFile
// created becomes DefaultIniFile, the INI that library units keep their small
// settings in.

#include "platform/os/IniFiles.h"
#include "platform/rtl/Variant.h"

#include <QIODevice>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>

class QWidget;

class TkwIniFile : public TCustomIniFile
{
public:
    // AsFile true: FileName is an INI file; false: a registry key.
    explicit TkwIniFile(const QString &FileName, bool AsFile = true);
    // An INI object on a store of the caller's choice (owned).
    explicit TkwIniFile(std::unique_ptr<TCustomIniFile> inner);
    ~TkwIniFile() override;

    QString ReadString(const QString &Section, const QString &Ident, const QString &Default) override;
    void WriteString(const QString &Section, const QString &Ident, const QString &Value) override;
    // Tolerant: empty, "0", "-", "FALSE", "НЕТ", "ЛОЖЬ", "NO", "NONE", "NULL" are false.
    bool ReadBool(const QString &Section, const QString &Ident, bool Default) override;
    // Dates as "dd/mm/yyyy"; on reading, the program's own date form is tried
    // next and a text that is neither raises kw::EConvertError. Not counted.
    TDateTime ReadDate(const QString &Section, const QString &Name, TDateTime Default) override;
    void WriteDate(const QString &Section, const QString &Name, TDateTime Value) override;
    QStringList ReadSection(const QString &Section) override;
    QStringList ReadSections() override;
    QStringList ReadSectionValues(const QString &Section) override;
    void EraseSection(const QString &Section) override;
    void DeleteKey(const QString &Section, const QString &Ident) override;
    // Flushes the store when something was written since the last save.
    void UpdateFile() override;
    void ReplaceSection(const QString &Section, const QList<QPair<QString, QString>> &Values) override;

    // 64-bit integers as decimal text: Default when missing, 0 when not a number.
    qint64 ReadInt64(const QString &Section, const QString &Ident, qint64 Default);
    void WriteInt64(const QString &Section, const QString &Ident, qint64 Value);
    // A bounded size for splitters and panels (at least 1).
    int ReadSplitter(const QString &Section, const QString &Name, int Default, int MinValue, int MaxValue);

    // Saving and restoring simple controls: section = class name of the
    // control's window ("common_components" for a control without one),
    // ident = the control's object name.
    void WriteComponent(QWidget *Comp);
    void ReadComponent(QWidget *Comp);
    // A Null (or Unassigned) DefaultValue keeps the control's current state as
    // the default; any other value is converted to the control's kind.
    void ReadComponent(QWidget *Comp, const kw::Variant &DefaultValue);
    void Writecomponents(std::initializer_list<QWidget *> Comps);
    void ReadComponents(std::initializer_list<QWidget *> Comps);

    // Timer handler: saves.
    void DoTimerAutoSave(QObject *Sender);

    int ChangeCount() const;
    TCustomIniFile *Inner() const { return FIni.get(); }

    void Lock() { CS.lock(); }
    void UnLock() { CS.unlock(); }

private:
    std::unique_ptr<TCustomIniFile> FIni;
    int FChangeCNT = 0;
    mutable std::recursive_mutex CS;
};

// The first TkwIniFile created (the program settings); null when it is gone.
extern TkwIniFile *DefaultIniFile;

// Reads a bounded integer from any INI object (see TkwIniFile::ReadSplitter).
int ReadIniSplitter(TCustomIniFile *Ini, const QString &Section, const QString &Name, int Default, int MinValue,
                    int MaxValue);

// The INI as text lines: "[section]", its "name=value" lines (and, for an
// in-memory INI, an empty line after each section).
void IniToStrings(TCustomIniFile *Ini, QStringList &List);
// Replaces the whole content of the INI with the lines.
void StringsToIni(TCustomIniFile *Ini, const QStringList &List);

enum TZCompressionLevel { zcNone, zcFastest, zcDefault, zcMax };

// zlib stream format. Both rewind the input, write to the output from its
// current position and rewind the output. Errors raise kw::EOsError; so does
// inflated data beyond MaxOutput bytes (0: no limit).
void ZLibCompress(QIODevice *Input, QIODevice *Output, TZCompressionLevel Level = zcDefault);
void ZLibDecompress(QIODevice *Input, QIODevice *Output, qint64 MaxOutput = 0);
// Text in Windows-1251, compressed into the stream; and back.
void StringToCompressedStream(const QString &Text, QIODevice *Stream, TZCompressionLevel Level = zcDefault);
void ZLibDecompressToString(QIODevice *Stream, QString &Text, qint64 MaxOutput = 0);
// The INI as Windows-1251 lines ending in CR LF, compressed; and back.
void SaveIniToStream(TCustomIniFile *Ini, QIODevice *Stream, TZCompressionLevel Level = zcDefault);
void LoadIniFromStream(QIODevice *Stream, TCustomIniFile *Ini);

// ---- Settings kept outside a file -----------------------------------------------

class QTimer;
namespace kw::fb {
class Database;
class Transaction;
class Query;
}  // namespace kw::fb

// An INI whose values live in an outside store, read through a cache. A value
// read once (a default included, when the store has none) is answered from the
// cache until a write, an erase, a key deletion, ClearCash or UpdateFile
// empties it. Section and ident are one key whatever their letter case. Bad
// dates, numbers and floats give the default; errors of the store reach the
// caller.
class TDBIniFile : public TCustomIniFile
{
public:
    explicit TDBIniFile(const QString &FileName);
    ~TDBIniFile() override;

    QString ReadString(const QString &Section, const QString &Ident, const QString &Default) override;
    void WriteString(const QString &Section, const QString &Ident, const QString &Value) override;
    bool ReadBool(const QString &Section, const QString &Ident, bool Default) override;
    // Dates as "dd/mm/yyyy" with the program's date separator in place of "/".
    TDateTime ReadDate(const QString &Section, const QString &Name, TDateTime Default) override;
    void WriteDate(const QString &Section, const QString &Name, TDateTime Value) override;
    // Date-times as floats (days since 1899-12-30).
    TDateTime ReadDateTime(const QString &Section, const QString &Name, TDateTime Default) override;
    void WriteDateTime(const QString &Section, const QString &Name, TDateTime Value) override;
    QStringList ReadSection(const QString &Section) override;
    QStringList ReadSections() override;
    QStringList ReadSectionValues(const QString &Section) override;
    void EraseSection(const QString &Section) override;
    void DeleteKey(const QString &Section, const QString &Ident) override;
    void UpdateFile() override;

    // Decimal text, or hexadecimal after "0x"/"0X"; anything else gives Default.
    qint64 ReadInt64(const QString &Section, const QString &Ident, qint64 Default);
    void WriteInt64(const QString &Section, const QString &Ident, qint64 Value);
    void ClearCash();
    int CachedCount() const;

protected:
    // The store: the value or Default when it has none; insert or replace;
    // delete a section or a key; the idents of a section; the section names.
    virtual void DoReadString(const QString &Section, const QString &Ident, QString &Value,
                              const QString &Default) = 0;
    virtual void DoWriteString(const QString &Section, const QString &Ident, const QString &Value) = 0;
    virtual void DoEraseSection(const QString &Section) = 0;
    virtual void DoDeleteKey(const QString &Section, const QString &Ident) = 0;
    virtual void DoReadSection(const QString &Section, QStringList &Strings) = 0;
    virtual void DoReadSections(QStringList &Strings) = 0;

private:
    struct Cache;
    std::unique_ptr<Cache> FIniCash;
};

// A TDBIniFile over a table of a Firebird database with the columns ID,
// FSECTION, IDENT and FVALUE (its ID filled by the table's own trigger).
// Sections and idents are stored upper-cased. The table name must name an
// existing table (letter case ignored); it is written into the statements as
// a quoted identifier with the catalogue's spelling. Reads run in a read
// transaction "trread_ini" and writes in "trwrite_ini", committed after each
// write; a read transaction left open is committed 60 s after it started.
class TFIBDBIniFile : public TDBIniFile
{
public:
    // Raises kw::Exception "Таблица настроек не найдена: <name>" when FileName
    // is not an identifier of an existing table.
    TFIBDBIniFile(kw::fb::Database *DB, const QString &FileName);
    ~TFIBDBIniFile() override;

    kw::fb::Database *DB() const;
    kw::fb::Transaction *TRRead() const { return FTRRead; }
    kw::fb::Transaction *TRWrite() const { return FTRWrite; }
    // The table as written into the statements ("NAME" with quotes).
    QString QuotedTableName() const { return FTable; }

    static constexpr qint64 TransactionTimeoutMs = 60000;
    // The clock of the idle commit in milliseconds (a monotonic clock unless
    // replaced), and the check the idle timer runs: commits a transaction
    // that has been active for TransactionTimeoutMs or longer.
    void SetClock(std::function<qint64()> Clock);
    void CheckTransactionTimeouts();

protected:
    void DoReadString(const QString &Section, const QString &Ident, QString &Value, const QString &Default) override;
    void DoWriteString(const QString &Section, const QString &Ident, const QString &Value) override;
    void DoEraseSection(const QString &Section) override;
    void DoDeleteKey(const QString &Section, const QString &Ident) override;
    void DoReadSection(const QString &Section, QStringList &Strings) override;
    void DoReadSections(QStringList &Strings) override;

private:
    void startRead();
    void runWrite(const QString &SQL, const QString &Section, const QString *Ident);
    void readList(const QString &SQL, const QString *Section, QStringList &Strings);

    QString FTable;
    kw::fb::Transaction *FTRRead = nullptr;   // owns the rest
    kw::fb::Transaction *FTRWrite = nullptr;
    kw::fb::Query *FQueryReadKey = nullptr;
    kw::fb::Query *FQueryUpdateKey = nullptr;
    QTimer *FTimer = nullptr;
    std::function<qint64()> FClock;
    qint64 FReadStarted = 0;
};
