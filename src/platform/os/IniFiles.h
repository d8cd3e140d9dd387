#pragma once

// INI files as Windows programs read and write them: sections and keys are
// found with letter case ignored, the order of sections and keys is kept,
// comments and blank lines survive a rewrite, one pair of enclosing quotes is
// taken off a value when it is read, integers may be written "$1F" or "0x1F".

#include "platform/rtl/DateTime.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The abstract INI interface every INI class of the system implements.
// Typed values travel as text through ReadString/WriteString.
class TCustomIniFile
{
public:
    explicit TCustomIniFile(const QString &fileName = QString());
    virtual ~TCustomIniFile();
    TCustomIniFile(const TCustomIniFile &) = delete;
    TCustomIniFile &operator=(const TCustomIniFile &) = delete;

    const QString &FileName() const { return fileName_; }

    virtual QString ReadString(const QString &section, const QString &ident, const QString &defaultValue) = 0;
    virtual void WriteString(const QString &section, const QString &ident, const QString &value) = 0;

    virtual int ReadInteger(const QString &section, const QString &ident, int defaultValue);
    virtual void WriteInteger(const QString &section, const QString &ident, int value);
    virtual bool ReadBool(const QString &section, const QString &ident, bool defaultValue);
    virtual void WriteBool(const QString &section, const QString &ident, bool value);
    virtual double ReadFloat(const QString &section, const QString &ident, double defaultValue);
    virtual void WriteFloat(const QString &section, const QString &ident, double value);
    // Floats, dates, date-times and times as text in the program's number,
    // date and time settings; an empty or unreadable text gives the default.
    virtual TDateTime ReadDate(const QString &section, const QString &ident, TDateTime defaultValue);
    virtual void WriteDate(const QString &section, const QString &ident, TDateTime value);
    virtual TDateTime ReadDateTime(const QString &section, const QString &ident, TDateTime defaultValue);
    virtual void WriteDateTime(const QString &section, const QString &ident, TDateTime value);
    virtual TDateTime ReadTime(const QString &section, const QString &ident, TDateTime defaultValue);
    virtual void WriteTime(const QString &section, const QString &ident, TDateTime value);
    // Binary values as hexadecimal text; a missing or malformed value gives empty bytes.
    virtual QByteArray ReadBinaryStream(const QString &section, const QString &ident);
    virtual void WriteBinaryStream(const QString &section, const QString &ident, const QByteArray &value);

    // Idents of a section, section names, and the section's "name=value" lines.
    virtual QStringList ReadSection(const QString &section) = 0;
    virtual QStringList ReadSections() = 0;
    virtual QStringList ReadSectionValues(const QString &section) = 0;
    virtual void EraseSection(const QString &section) = 0;
    virtual void DeleteKey(const QString &section, const QString &ident) = 0;
    virtual void UpdateFile() = 0;

    virtual bool SectionExists(const QString &section);
    virtual bool ValueExists(const QString &section, const QString &ident);
    // Replaces the whole section by the pairs (name, value) in order. Stores
    // that write at once write once here; an INI file keeps the section's
    // header when the list is empty (the section then exists with no key).
    virtual void ReplaceSection(const QString &section, const QList<QPair<QString, QString>> &values);

protected:
    // Points the object at another file without reading it.
    void SetFileName(const QString &fileName) { fileName_ = fileName; }

private:
    QString fileName_;
};

namespace kw {

// Integer text as the INI classes read it: decimal, or hexadecimal after "$"
// or "0x"/"0X"; false when it is not a number (or does not fit).
bool parseIniInteger(const QString &text, qint64 &value);

// Parsed INI text with everything needed to write it back as it was.
class IniDocument
{
public:
    void parse(const QString &text);
    QString text(const QString &lineBreak = QStringLiteral("\n")) const;
    void clear();

    bool find(const QString &section, const QString &ident, QString &value) const;
    // Returns true when the stored text changed.
    bool set(const QString &section, const QString &ident, const QString &value);
    bool removeKey(const QString &section, const QString &ident);
    bool removeSection(const QString &section);
    QStringList sections() const;
    QStringList idents(const QString &section) const;
    QStringList values(const QString &section) const;
    bool hasSection(const QString &section) const;
    void addSection(const QString &section);

private:
    struct Line
    {
        QString raw;  // the line as it stands in the file
        // For a key line: where the trimmed name and value lie in `raw`.
        qsizetype nameAt = 0, nameLen = 0, valueAt = 0, valueLen = 0;
        bool isKey = false;
        QStringView name() const { return QStringView(raw).mid(nameAt, nameLen); }
        QStringView value() const { return QStringView(raw).mid(valueAt, valueLen); }
        static Line key(const QString &name, const QString &value);
    };
    struct Section
    {
        QString name;
        std::vector<Line> lines;
    };
    Section *findSection(const QString &name);
    const Section *findSection(const QString &name) const;

    std::vector<Line> preamble_;  // lines before the first section
    std::vector<Section> sections_;
};

}  // namespace kw

// An INI held in memory; UpdateFile writes it to its file (when it has one)
// through a temporary file and a rename.
class TMemIniFile : public TCustomIniFile
{
public:
    explicit TMemIniFile(const QString &fileName = QString());

    QString ReadString(const QString &section, const QString &ident, const QString &defaultValue) override;
    void WriteString(const QString &section, const QString &ident, const QString &value) override;
    QStringList ReadSection(const QString &section) override;
    QStringList ReadSections() override;
    QStringList ReadSectionValues(const QString &section) override;
    void EraseSection(const QString &section) override;
    void DeleteKey(const QString &section, const QString &ident) override;
    void UpdateFile() override;

    // The whole content as text lines, and replacing it by lines.
    QStringList GetStrings() const;
    void SetStrings(const QStringList &lines);
    void Clear();

private:
    kw::IniDocument doc_;
};

// An INI file on disk: every read sees the file as it is now (a change made
// by another process is read at once) and every write reaches the file at
// once, through a temporary file and a rename, so a failure never leaves a
// half-written file. A missing or unreadable file reads as empty; a write that
// fails raises kw::EOsError naming the file. Line breaks in written names and
// values become blanks, so a value can never add lines of its own.
//
// Writers in several processes (two copies of the program on one settings
// folder, a script and the program) never lose each other's keys: every write
// takes an advisory lock (flock on the hidden companion ".<name>.lock" in the
// same folder), reads the file again, changes it and replaces it before it
// lets the lock go. Reads take no lock: the rename shows them either the old
// file or the new one, never a half-written one.
class TIniFile : public TCustomIniFile
{
public:
    explicit TIniFile(const QString &fileName);

    QString ReadString(const QString &section, const QString &ident, const QString &defaultValue) override;
    void WriteString(const QString &section, const QString &ident, const QString &value) override;
    QStringList ReadSection(const QString &section) override;
    QStringList ReadSections() override;
    QStringList ReadSectionValues(const QString &section) override;
    void EraseSection(const QString &section) override;
    void DeleteKey(const QString &section, const QString &ident) override;
    void UpdateFile() override;
    void ReplaceSection(const QString &section, const QList<QPair<QString, QString>> &values) override;

private:
    void refresh();
    void save();
    // Runs `change` on the file as it is now, under the write lock; saves when
    // it reports a change.
    template <class F>
    void changeLocked(F change);

    kw::IniDocument doc_;
    bool legacy1251_ = false;
    QString lineBreak_ = QStringLiteral("\n");
    qint64 stampSize_ = -2;
    qint64 stampTime_ = 0;
    quint64 stampInode_ = 0;
};

// Reads and writes INI text files in the encodings this workstation meets:
// UTF-8, or Windows-1251 when the bytes are not valid UTF-8.
namespace kw {
QString decodeIniBytes(const QByteArray &bytes, bool *was1251 = nullptr);
// Writes the bytes to the file through a temporary file and a rename;
// raises EOsError with the path when that fails. Creates missing folders.
void writeFileAtomically(const QString &fileName, const QByteArray &bytes);
}  // namespace kw
