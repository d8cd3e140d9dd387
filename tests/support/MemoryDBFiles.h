#pragma once
// A database file store kept in memory, for tests of the code that works on
// any store. Names compare without case (the stored spelling is kept); every
// call is recorded in Calls; FailOn makes one operation raise.

#include "grids/kwDBFilesInterfaceUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/Exception.h"

#include <QDateTime>
#include <QFile>
#include <QIODevice>
#include <QMap>
#include <QObject>
#include <QRegularExpression>

namespace kw::test {

class MemoryDBFiles : public QObject, public IDBFilesInterface
{
public:
    struct Entry
    {
        QString name;
        QByteArray content;
        TDateTime dt;
        TDateTime regdt;
    };

    explicit MemoryDBFiles(QObject *parent = nullptr) : QObject(parent) {}

    QStringList Calls;
    QString FailOn;  // an operation name ("DeleteFile", ...) that raises

    // Puts a file in directly (not recorded).
    void Put(const QString &name, const QByteArray &content, TDateTime dt = TDateTime(45000.0),
             TDateTime regdt = TDateTime(45001.0))
    {
        files_[key(name)] = Entry{name, content, dt, regdt};
    }
    bool Has(const QString &name) const { return files_.contains(key(name)); }
    QByteArray Content(const QString &name) const { return files_.value(key(name)).content; }
    QStringList Names() const
    {
        QStringList l;
        for (const Entry &e : files_)
            l << e.name;
        return l;
    }

    bool FileExists(const QString &FileName) override
    {
        call(QStringLiteral("FileExists"), FileName);
        return files_.contains(key(FileName));
    }
    qint64 GetFileSize(const QString &FileName) override
    {
        call(QStringLiteral("GetFileSize"), FileName);
        return entry(FileName).content.size();
    }
    qint64 GetRealSize(const QString &FileName) override
    {
        call(QStringLiteral("GetRealSize"), FileName);
        return entry(FileName).content.size() * 2;
    }
    TDateTime GetFileDate(const QString &FileName) override
    {
        call(QStringLiteral("GetFileDate"), FileName);
        return entry(FileName).dt;
    }
    TDateTime GetRegDate(const QString &FileName) override
    {
        call(QStringLiteral("GetRegDate"), FileName);
        return entry(FileName).regdt;
    }
    void GetFileNames(const QString &Mask, QStringList &List) override
    {
        call(QStringLiteral("GetFileNames"), Mask);
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(
                                        QString(Mask).replace(u'\\', u'/'), QRegularExpression::UnanchoredWildcardConversion),
                                    QRegularExpression::CaseInsensitiveOption);
        for (const Entry &e : files_)
            if (Mask.isEmpty() || re.match(QString(e.name).replace(u'\\', u'/')).hasMatch())
                List << e.name;
    }
    void GetFilesInfo(const QString &Mask, DBFileInfoARR &Files) override
    {
        call(QStringLiteral("GetFilesInfo"), Mask);
        for (const Entry &e : files_)
            Files.append(TDBFileInfoREC{e.name, e.content.size(), e.content.size() * 2, e.dt, e.regdt});
    }
    void DeleteFile(const QString &FileName) override
    {
        call(QStringLiteral("DeleteFile"), FileName);
        files_.remove(key(FileName));
    }
    void RenameFile(const QString &OldName, const QString &NewName) override
    {
        call(QStringLiteral("RenameFile"), OldName + u'>' + NewName);
        Entry e = entry(OldName);
        files_.remove(key(OldName));
        e.name = NewName;
        files_[key(NewName)] = e;
    }
    void CopyFile(const QString &SourceName, const QString &DestName, bool Overwrite) override
    {
        call(QStringLiteral("CopyFile"), SourceName + u'>' + DestName);
        if (!Overwrite && files_.contains(key(DestName)))
            throw kw::Exception(QStringLiteral("Файл уже есть: ") + DestName);
        Entry e = entry(SourceName);
        e.name = DestName;
        files_[key(DestName)] = e;
    }
    void LoadToStream(const QString &FileName, QIODevice *Stream) override
    {
        call(QStringLiteral("LoadToStream"), FileName);
        Stream->write(entry(FileName).content);
    }
    void ExportToFile(const QString &FileName, const QString &DiskFileName) override
    {
        call(QStringLiteral("ExportToFile"), FileName + u'>' + DiskFileName);
        QFile f(DiskFileName);
        if (!f.open(QIODevice::WriteOnly))
            throw kw::Exception(QStringLiteral("Нельзя записать ") + DiskFileName);
        f.write(entry(FileName).content);
    }
    void SaveFromStream(const QString &FileName, QIODevice *Stream, TDateTime FileDate, int Mode) override
    {
        call(QStringLiteral("SaveFromStream"), FileName);
        store(FileName, Stream->readAll(), FileDate);
    }
    void ImportFromFile(const QString &FileName, const QString &DiskFileName, int Mode) override
    {
        call(QStringLiteral("ImportFromFile"), FileName + u'<' + DiskFileName);
        QFile f(DiskFileName);
        if (!f.open(QIODevice::ReadOnly))
            throw kw::Exception(QStringLiteral("Нельзя прочитать ") + DiskFileName);
        store(FileName, f.readAll(), TDateTime(45100.0));
    }
    QString NormalizeFileName(const QString &FileName) override
    {
        call(QStringLiteral("NormalizeFileName"), FileName);
        return QString(FileName).replace(u'/', u'\\').trimmed();
    }
    void LoadToIniFile(const QString &FileName, TCustomIniFile *IniFile) override
    {
        call(QStringLiteral("LoadToIniFile"), FileName);
        QString section;
        for (const QString &line : QString::fromUtf8(entry(FileName).content).split(u'\n')) {
            const QString t = line.trimmed();
            if (t.startsWith(u'[') && t.endsWith(u']'))
                section = t.mid(1, t.size() - 2);
            else if (t.contains(u'='))
                IniFile->WriteString(section, t.section(u'=', 0, 0), t.section(u'=', 1));
        }
    }
    void SaveFromIniFile(const QString &FileName, TCustomIniFile *IniFile, TDateTime FileDate, int Mode) override
    {
        call(QStringLiteral("SaveFromIniFile"), FileName);
        QStringList lines;
        for (const QString &s : IniFile->ReadSections()) {
            lines << u'[' + s + u']';
            lines << IniFile->ReadSectionValues(s);
        }
        store(FileName, lines.join(u'\n').toUtf8(), FileDate);
    }
    void LoadToStrings(const QString &FileName, QStringList &Strings) override
    {
        call(QStringLiteral("LoadToStrings"), FileName);
        Strings = QString::fromUtf8(entry(FileName).content).split(u'\n');
    }
    void SaveFromStrings(const QString &FileName, const QStringList &Strings, TDateTime FileDate, int Mode) override
    {
        call(QStringLiteral("SaveFromStrings"), FileName);
        store(FileName, Strings.join(u'\n').toUtf8(), FileDate);
    }

private:
    static QString key(const QString &name) { return name.toLower(); }
    void call(const QString &op, const QString &arg)
    {
        Calls << op + u' ' + arg;
        if (op == FailOn)
            throw kw::Exception(QStringLiteral("Ошибка хранилища в ") + op);
    }
    Entry entry(const QString &name) const
    {
        const auto it = files_.constFind(key(name));
        if (it == files_.constEnd())
            throw kw::Exception(QStringLiteral("Нет файла ") + name);
        return *it;
    }
    void store(const QString &name, const QByteArray &content, TDateTime date)
    {
        files_[key(name)] = Entry{name, content, date, TDateTime(45200.0)};
    }
    QMap<QString, Entry> files_;
};

}  // namespace kw::test
