// Where pairing and reading variants live, how they are listed, read, written and deleted.

#include "grids/kwCopyTable2TableUnit.h"

#include "core/SettingsFolderUnit.h"
#include "core/kwFiles.h"
#include "grids/kwDBFilesInterfaceUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// Base folder of the common variants. While it is blank, GetCommonTab2TabDir returns an empty
// string, so the common place lists nothing, loads nothing and refuses a save.
QString Tab2TabCommonDir;

namespace {

const QString kSuffixCommon = QStringLiteral(" -(общ)");
const QString kSuffixDatabase = QStringLiteral(" -(база)");

// The common folder is the unit's own setting: it is cleared when the program ends.
struct Tab2TabCommonDirReset
{
    // Statics of one source file are destroyed in reverse order, so the string defined above still
    // exists when this runs.
    ~Tab2TabCommonDirReset() { Tab2TabCommonDir.clear(); }
} tab2TabCommonDirReset;

// Returns the folder with a trailing slash, ready for a file name, and creates it on the way. An
// empty base gives an empty result. "Tab2Tab/" is appended directly, so the code relies on
// NormalizeDirName ending its result with a separator.
QString tab2TabFolderIn(const QString &base)
{
    QString dir = NormalizeDirName(base);
    if (dir.isEmpty())
        return QString();
    dir.replace(u'\\', u'/');
    dir += QStringLiteral("Tab2Tab/");
    QDir().mkpath(dir);
    return dir;
}

// A typed name made into one file name of the folder.
QString safeVariantName(QString name)
{
    // Separators go first, so the name cannot point into another folder. Pairs of dots go after
    // CorrectFilename: "a...b" becomes "a.b". The result may be empty, which
    // Tab2TabVariantFileName checks.
    name.remove(u'/');
    name.remove(u'\\');
    name = CorrectFilename(name);
    while (name.contains(QStringLiteral("..")))
        name.remove(QStringLiteral(".."));
    return name.trimmed();
}

// May be null when there is no internal file base; each caller tests it.
IDBFilesInterface *variantStore() { return GetDBFilesInterface(nullptr); }

QString storeVariantName(const QString &safeName) { return QStringLiteral("Tab2Tab\\") + safeName + QStringLiteral(".ini"); }

// Old variant files have no extension and no section header: each becomes "<name>.ini"
// with "[FIELDS]" on top.
void convertOldVariantFiles(const QString &dir)
{
    const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &fi : files) {
        // A dot in the name marks a file as already converted, so repeated runs pass over the new
        // ".ini" files.
        if (fi.fileName().contains(u'.'))
            continue;
        QFile old(fi.absoluteFilePath());
        if (!old.open(QIODevice::ReadOnly))
            continue;
        const QByteArray body = old.readAll();
        old.close();
        const QString target = fi.absoluteFilePath() + QStringLiteral(".ini");
        try {
            QByteArray text = QByteArrayLiteral("[FIELDS]\n");
            text += body;
            // The new file is written before the old one is removed. If writing throws, the old
            // file stays and the next listing tries again.
            kw::writeFileAtomically(target, text);
        } catch (const std::exception &) {
            continue;
        }
        QFile::remove(fi.absoluteFilePath());
    }
}

void listFolder(const QString &dir, const QString &suffix, QStringList &items)
{
    if (dir.isEmpty() || !QDir(dir).exists())
        return;
    // Conversion comes before the listing, so old files show up in the same call. Names are
    // appended, because the caller collects several places into one list.
    convertOldVariantFiles(dir);
    QStringList files;
    GetFileList1(dir, &files, QStringLiteral("*.ini"));
    for (const QString &f : files)
        items << ExtractFileNameWithoutExt(f) + suffix;
}

void writeIniText(const QString &path, TMemIniFile &ini)
{
    QString text = ini.GetStrings().join(u'\n');
    text += u'\n';
    kw::writeFileAtomically(path, text.toUtf8());
}

}  // namespace

QString Tab2TabSuffix(TTab2TabPlace Place)
{
    switch (Place) {
    case t2tCommon:
        return kSuffixCommon;
    case t2tDatabase:
        return kSuffixDatabase;
    default:
        return QString();
    }
}

QString GetLocalTab2TabDir() { return tab2TabFolderIn(SettingsFolder()); }

QString GetCommonTab2TabDir()
{
    if (Tab2TabCommonDir.trimmed().isEmpty())
        return QString();
    return tab2TabFolderIn(Tab2TabCommonDir);
}

// The place is carried only by the suffix in the listed name. "Отчет -(общ)" gives "Отчет" and
// t2tCommon; a name without a suffix is local. Text after the suffix is dropped, and the common
// suffix is looked for first.
QString SplitTab2TabVariantName(const QString &Name, TTab2TabPlace *Place)
{
    TTab2TabPlace place = t2tLocal;
    QString bare = Name;
    qsizetype at = Name.indexOf(kSuffixCommon);
    if (at >= 0) {
        place = t2tCommon;
        bare = Name.left(at);
    } else if ((at = Name.indexOf(kSuffixDatabase)) >= 0) {
        place = t2tDatabase;
        bare = Name.left(at);
    }
    if (Place)
        *Place = place;
    return bare.trimmed();
}

// An empty result means there is nowhere to go: no name left after cleaning, no file base, or no
// common folder. Place is filled in even then.
QString Tab2TabVariantFileName(const QString &Name, TTab2TabPlace *Place)
{
    TTab2TabPlace place;
    const QString safe = safeVariantName(SplitTab2TabVariantName(Name, &place));
    if (Place)
        *Place = place;
    if (safe.isEmpty())
        return QString();
    switch (place) {
    case t2tDatabase:
        return variantStore() ? storeVariantName(safe) : QString();
    case t2tCommon: {
        const QString dir = GetCommonTab2TabDir();
        return dir.isEmpty() ? QString() : dir + safe + QStringLiteral(".ini");
    }
    default:
        return GetLocalTab2TabDir() + safe + QStringLiteral(".ini");
    }
}

void ListTab2TabVariants(QStringList &Items)
{
    Items.clear();
    if (IDBFilesInterface *store = variantStore()) {
        QStringList names;
        // A failing file base loses only its own names; the folders below are still listed.
        try {
            store->GetFileNames(QStringLiteral("Tab2Tab\\*.ini"), names);
        } catch (const std::exception &) {
            names.clear();
        }
        for (QString n : names) {
            // Store names use backslashes, so "Tab2Tab\Отчет.ini" is turned into a slash path
            // before the folder and extension are cut off.
            n.replace(u'\\', u'/');
            Items << ExtractFileNameWithoutExt(n) + kSuffixDatabase;
        }
    }
    listFolder(GetCommonTab2TabDir(), kSuffixCommon, Items);
    listFolder(GetLocalTab2TabDir(), QString(), Items);
}

bool LoadTab2TabVariantIni(const QString &Name, TMemIniFile &Ini)
{
    // Cleared before anything can fail, so a False result leaves Ini empty and not holding an
    // earlier variant.
    Ini.Clear();
    TTab2TabPlace place;
    const QString file = Tab2TabVariantFileName(Name, &place);
    if (file.isEmpty())
        return false;
    try {
        if (place == t2tDatabase) {
            IDBFilesInterface *store = variantStore();
            if (!store || !store->FileExists(file))
                return false;
            QStringList lines;
            store->LoadToStrings(file, lines);
            Ini.SetStrings(lines);
            return true;
        }
        QFile f(file);
        if (!f.exists() || !f.open(QIODevice::ReadOnly))
            return false;
        Ini.SetStrings(kw::decodeIniBytes(f.readAll()).split(u'\n'));
        return true;
    } catch (const std::exception &) {
        Ini.Clear();
        return false;
    }
}

bool LoadTab2TabVariant(QStringList &List, const QString &Name)
{
    List.clear();
    if (Name.trimmed().isEmpty())
        return false;
    TMemIniFile ini;
    if (!LoadTab2TabVariantIni(Name, ini))
        return false;
    // True means the variant was read; the list may still be empty if it has no lines under
    // "FIELDS".
    List = ini.ReadSectionValues(QStringLiteral("FIELDS"));
    return true;
}

// Unlike loading and deleting, which return False, saving throws when the name is unusable or the
// file base is missing, so the user's data is not dropped silently.
void SaveTab2TabVariantIni(const QString &Name, TMemIniFile &Ini)
{
    TTab2TabPlace place;
    const QString file = Tab2TabVariantFileName(Name, &place);
    if (file.isEmpty())
        throw kw::Exception(QStringLiteral("Недопустимое имя варианта: \"%1\"").arg(Name));
    if (place == t2tDatabase) {
        IDBFilesInterface *store = variantStore();
        if (!store)
            throw kw::Exception(QStringLiteral("Внутренняя файловая база недоступна"));
        store->SaveFromStrings(file, Ini.GetStrings(), TDateTime::fromQDateTime(QDateTime::currentDateTime()), 2);
        return;
    }
    writeIniText(file, Ini);
}

bool DeleteTab2TabVariant(const QString &Name)
{
    TTab2TabPlace place;
    const QString file = Tab2TabVariantFileName(Name, &place);
    if (file.isEmpty())
        return false;
    if (place == t2tDatabase) {
        IDBFilesInterface *store = variantStore();
        if (!store || !store->FileExists(file))
            return false;
        store->DeleteFile(file);
        return true;
    }
    // A file that is already gone counts as not deleted and gives False.
    return QFile::exists(file) && QFile::remove(file);
}
