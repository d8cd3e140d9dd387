#include "platform/tables/TableFile.h"

#include "platform/tables/DbfFile.h"
#include "platform/tables/ParadoxFile.h"
#include "platform/tables/TextTableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstring>

#include <cstdio>

namespace kw::tables {

void raiseFileError(const QString &path, const QString &what)
{
    throw EDatabaseError(QStringLiteral("Ошибка в файле таблицы %1: %2").arg(QDir::toNativeSeparators(path), what));
}

kw::CodePage dbfCodePage(int languageByte)
{
    switch (languageByte) {
    case 0x57:  // ANSI (Windows): the Russian workstation's 1251
    case 0xC9:  // Russian Windows
    case 0x03:  // Windows ANSI
    case 0xC8:  // Central European Windows
        return kw::CodePage::Win1251;
    default:    // 0, 0x26, 0x65 and the DOS pages
        return kw::CodePage::Cp866;
    }
}

kw::CodePage codePageOf(int codePage)
{
    switch (codePage) {
    case 1250:
    case 1251:
    case 1252:
        return kw::CodePage::Win1251;
    case 20866:
        return kw::CodePage::Koi8R;
    default:
        return kw::CodePage::Cp866;
    }
}

TableFile::~TableFile() = default;

void TableFile::raiseRowGone() const
{
    throw EDatabaseError(
        QStringLiteral("Запись таблицы %1 изменена или удалена другим пользователем; обновите данные")
            .arg(QDir::toNativeSeparators(path_)));
}

std::unique_ptr<TableFile> TableFile::open(const QString &path, TableFormat format)
{
    switch (format) {
    case TableFormat::DBase:
    case TableFormat::FoxPro:
        return DbfFile::open(path);
    case TableFormat::Paradox:
        return ParadoxFile::open(path);
    case TableFormat::Ascii:
        return TextTableFile::open(path);
    }
    return nullptr;
}

void TableFile::create(const QString &path, std::vector<TableColumn> &columns, const CreateOptions &options)
{
    if (columns.empty())
        raiseFileError(path, QStringLiteral("не заданы поля таблицы"));
    switch (options.format) {
    case TableFormat::DBase:
    case TableFormat::FoxPro:
        DbfFile::create(path, columns, options);
        return;
    case TableFormat::Paradox:
        ParadoxFile::create(path, columns, options);
        return;
    case TableFormat::Ascii:
        TextTableFile::create(path, columns, options);
        return;
    }
}

namespace detail {

bool sameRow(const ColumnMap &map, const kw::ds::CellSource &a, const kw::ds::CellSource &b)
{
    for (int slot : map.slotOfColumn) {
        if (slot < 0)
            continue;
        if (kw::ds::compareCells(map.layout[size_t(slot)], a, slot, b, slot, false) != 0)
            return false;
    }
    return true;
}

void replaceFile(const QString &temp, const QString &target)
{
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
        const int err = errno;
        QFile::remove(temp);
        raiseFileError(target, QStringLiteral("не удалось заменить файл (%1)").arg(QString::fromLocal8Bit(strerror(err))));
    }
}

QString tempNameBeside(const QString &path)
{
    const QFileInfo fi(path);
    const QString dir = fi.absolutePath();
    for (;;) {
        const QString name = QStringLiteral("%1/.%2.%3.tmp")
                                 .arg(dir, fi.fileName())
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        if (!QFileInfo::exists(name))
            return name;
    }
}

QString findFileNoCase(const QString &path)
{
    const QFileInfo fi(path);
    if (fi.exists())
        return path;
    const QDir dir(fi.absolutePath());
    const QString wanted = fi.fileName();
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &n : names)
        if (n.compare(wanted, Qt::CaseInsensitive) == 0)
            return dir.filePath(n);
    return path;
}

QString siblingFile(const QString &path, const QString &ext)
{
    const QFileInfo fi(path);
    const QString suffix = fi.suffix();
    const bool lower = !suffix.isEmpty() && suffix == suffix.toLower() && suffix != suffix.toUpper();
    const QString base = fi.absolutePath() + u'/' + fi.completeBaseName();
    const QString candidate = base + (lower ? ext.toLower() : ext.toUpper());
    return findFileNoCase(candidate);
}

QStringList uniqueFieldNames(const QStringList &names, int maxLength, bool blanksToUnderscore, bool (*keep)(QChar))
{
    QStringList out;
    QSet<QString> used;
    for (const QString &given : names) {
        QString n = given.trimmed();
        for (QChar &ch : n)
            if (ch == u'\0' || (blanksToUnderscore && ch.isSpace()) || (keep && !keep(ch)))
                ch = u'_';
        if (n.isEmpty())
            n = QStringLiteral("FIELD");
        n = n.left(maxLength);
        if (used.contains(n.toUpper())) {
            for (int k = 1;; ++k) {
                const QString num = QString::number(k);
                const QString cand = n.left(maxLength - num.size()) + num;
                if (!used.contains(cand.toUpper())) {
                    n = cand;
                    break;
                }
            }
        }
        used.insert(n.toUpper());
        out << n;
    }
    return out;
}

}  // namespace detail

}  // namespace kw::tables
