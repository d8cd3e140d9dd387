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
// current position and rewind the output. Errors raise kw::EOsError.
void ZLibCompress(QIODevice *Input, QIODevice *Output, TZCompressionLevel Level = zcDefault);
void ZLibDecompress(QIODevice *Input, QIODevice *Output);
// Text in Windows-1251, compressed into the stream; and back.
void StringToCompressedStream(const QString &Text, QIODevice *Stream, TZCompressionLevel Level = zcDefault);
void ZLibDecompressToString(QIODevice *Stream, QString &Text);
// The INI as Windows-1251 lines ending in CR LF, compressed; and back.
void SaveIniToStream(TCustomIniFile *Ini, QIODevice *Stream, TZCompressionLevel Level = zcDefault);
void LoadIniFromStream(QIODevice *Stream, TCustomIniFile *Ini);
