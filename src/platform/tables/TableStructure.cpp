/*
 * Rebuilds a table file with another level, language or key, and keeps index definitions in a text
 * file beside the table. A restructure reads every row into memory, builds a complete new table in
 * a work folder, and only then puts the new files over the old ones, so an error during the build
 * leaves the old files in place. Cells travel by column position and are converted where the new
 * level stores a column as another kind. The index functions work apart from this, on one
 * sectioned key=value file whose name is derived from the table's.
 */
#include "platform/tables/TableStructure.h"

#include "platform/dataset/DataSet.h"
#include "platform/os/WriteFiles.h"
#include "platform/tables/TableFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

using namespace kw::ds;

namespace kw::tables {

namespace {

// A folder of new files beside the table, removed with whatever is left in it.
class WorkFolder
{
public:
    explicit WorkFolder(const QString &tablePath)
    {
        const QDir dir(QFileInfo(tablePath).absolutePath());
        removeStale(dir);
        // mkdir fails on a name that exists already, so a success means the folder belongs to this
        // object alone. Another random name is tried after each failure, up to 100 times.
        for (int attempt = 0; attempt < 100 && path_.isEmpty(); ++attempt) {
            const QString name = QStringLiteral(".kwrestructure.%1")
                                     .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
            if (dir.mkdir(name))
                path_ = dir.filePath(name);
        }
        // Raising from the constructor also keeps the destructor from running. That matters
        // because a QDir made from an empty path is the current directory, which must not be
        // removed.
        if (path_.isEmpty())
            raiseFileError(tablePath, QStringLiteral("не удалось создать временную папку для перестройки таблицы"));
    }
    // Runs on a normal return and when an exception unwinds, so a half-built table goes with the
    // folder.
    ~WorkFolder() { QDir(path_).removeRecursively(); }
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;
    const QString &path() const { return path_; }

private:
    // Folders a killed restructure left: an hour old, so one still running keeps its own.
    static void removeStale(const QDir &dir)
    {
        const QDateTime limit = QDateTime::currentDateTime().addSecs(-3600);
        for (const QFileInfo &f :
             dir.entryInfoList({QStringLiteral(".kwrestructure.*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
            if (f.lastModified() < limit)
                QDir(f.absoluteFilePath()).removeRecursively();
    }
    QString path_;
};

// Date counts as a number because its cells are read and set through floatAt and setFloat, just
// like Float.
bool numericStorage(Storage s)
{
    return s == Storage::Int || s == Storage::Float || s == Storage::Money || s == Storage::Date;
}

// Money cells hold an integer count of ten-thousandths: 12.5 is stored as 125000 and comes back as
// 125000 / 10000.0.
double numberOf(Storage s, const CellSource &rec, int slot)
{
    switch (s) {
    case Storage::Int:
        return double(rec.intAt(slot));
    case Storage::Money:
        return double(rec.intAt(slot)) / 10000.0;
    default:
        return rec.floatAt(slot);
    }
}

// One cell moved into a column whose kind the new level changed (an integer kept as a
// number, a number kept as text...); a value that has no form in the new kind raises.
void convertCell(EditBuffer &out, int slot, Storage to, Storage from, const CellSource &rec, int fromSlot,
                 const QString &column, const QString &table)
{
    // Nulls are settled before the kinds are looked at, so a pair of kinds without a conversion
    // raises only when a row really holds a value.
    if (rec.isNull(fromSlot)) {
        out.setNull(slot);
        return;
    }
    // Equal kinds are copied directly and not through numberOf, because a double cannot hold every
    // 64-bit integer exactly.
    if (to == from) {
        switch (to) {
        case Storage::Int:
        case Storage::Money:
            out.setInt(slot, rec.intAt(fromSlot));
            return;
        case Storage::Float:
        case Storage::Date:
            out.setFloat(slot, rec.floatAt(fromSlot));
            return;
        case Storage::Text:
            out.setText(slot, rec.textAt(fromSlot).toString());
            return;
        case Storage::Bytes:
            out.setBytes(slot, rec.bytesAt(fromSlot));
            return;
        case Storage::None:
            out.setNull(slot);
            return;
        }
    }
    if (numericStorage(to) && numericStorage(from)) {
        const double v = numberOf(from, rec, fromSlot);
        // The cast to Int drops the fraction, so 2.7 becomes 2. Money is rounded to the nearest
        // ten-thousandth, with the half added away from zero: 1.23456 gives 12345.6 + 0.5, cut to
        // 12346, and -1.23456 gives -12346.
        if (to == Storage::Int)
            out.setInt(slot, qint64(v));
        else if (to == Storage::Money)
            out.setInt(slot, qint64(v * 10000.0 + (v < 0 ? -0.5 : 0.5)));
        else
            out.setFloat(slot, v);
        return;
    }
    if (to == Storage::Text && numericStorage(from) && from != Storage::Date) {
        // Seventeen significant digits are enough to read the same double back from the text.
        out.setText(slot, QString::number(numberOf(from, rec, fromSlot), 'g', 17));
        return;
    }
    if (to == Storage::Text && from == Storage::Bytes) {
        out.setText(slot, QString::fromUtf8(rec.bytesAt(fromSlot)));
        return;
    }
    // Reached by text going into a numeric column, a date going into text, and any other kind
    // going into bytes. The exception ends the whole restructure while the old files are still
    // untouched.
    throw EDatabaseError(QStringLiteral("Поле %1 таблицы %2 нельзя перенести в новую структуру").arg(column, table));
}

}  // namespace

void restructureTable(const QString &path, TableFormat format, const Restructure &change, const QString &displayName)
{
    std::unique_ptr<TableFile> old = TableFile::open(path, format);
    const std::vector<TableColumn> cols = old->columns();
    ColumnMap map;
    // Column i takes slot i. The new table's map is built the same way, which lets convertCell use
    // one index for both sides.
    for (size_t i = 0; i < cols.size(); ++i) {
        map.slotOfColumn.push_back(int(i));
        map.layout.push_back(storageOf(cols[i].type));
    }
    RecordStore store;
    store.layout = map.layout;
    std::vector<std::uint32_t> order;
    std::vector<qint64> positions;
    old->readAll(map, store, order, positions);

    CreateOptions options;
    options.format = format;
    // Settings left out of `change` come from the old table: level and codePage when not above 0,
    // languageByte and keyFields when negative. A keyFields of 0 is therefore a real request, for
    // a table without a primary key.
    options.level = change.level > 0 ? change.level : old->level();
    // Level 25 stands for FoxPro here. A DBase table taken to 25 is created as FoxPro, and a
    // FoxPro table given another explicit level as DBase; with no level asked for, FoxPro stays
    // FoxPro. From here on the new file goes by options.format and the old one by `format`.
    if (format == TableFormat::DBase && options.level == 25)
        options.format = TableFormat::FoxPro;
    else if (format == TableFormat::FoxPro && change.level > 0 && change.level != 25)
        options.format = TableFormat::DBase;
    options.languageByte = change.languageByte >= 0 ? change.languageByte : old->languageByte();
    options.codePage = change.codePage > 0 ? change.codePage : old->codePage();
    options.keyFields = format == TableFormat::Paradox ? (change.keyFields >= 0 ? change.keyFields : old->keyFieldCount()) : 0;
    // The comparison below indexes the layout by key column, so a count beyond the columns has to
    // stop here.
    if (options.keyFields > int(cols.size()))
        throw EDatabaseError(QStringLiteral("В таблице %1 нет столько полей для ключа").arg(displayName));

    if (options.keyFields > 0) {
        const int keys = options.keyFields;
        auto compare = [&](std::uint32_t a, std::uint32_t b) {
            const RecordView ra = store.view(a), rb = store.view(b);
            for (int k = 0; k < keys; ++k)
                if (const int c = compareCells(map.layout[size_t(k)], ra, k, rb, k, false))
                    return c;
            return 0;
        };
        // Sorting brings equal keys together, so checking neighbours finds every duplicate: 3, 1,
        // 3 becomes 1, 3, 3 and the last pair raises. Only the row ids move, and rows are later
        // appended in this key order. The check comes before any new file is made.
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return compare(a, b) < 0; });
        for (size_t i = 1; i < order.size(); ++i)
            if (compare(order[i - 1], order[i]) == 0)
                throw EDatabaseError(QStringLiteral("Нарушение уникальности ключа в таблице %1").arg(displayName));
    }

    WorkFolder work(path);
    const QFileInfo fi(path);
    // The new table already bears its final file name, so each file produced in the work folder
    // can later go beside the old table under its own name.
    const QString newPath = QDir(work.path()).filePath(fi.fileName());
    std::vector<TableColumn> newCols = cols;
    TableFile::create(newPath, newCols, options);
    {
        // `fresh` is confined to this block so that it is destroyed before its files are listed
        // and renamed.
        std::unique_ptr<TableFile> fresh = TableFile::open(newPath, options.format);
        const std::vector<TableColumn> &now = fresh->columns();
        // Creating a table may change column names to what the format allows, so old and new
        // columns are matched by count and position, not by name.
        if (now.size() != cols.size())
            raiseFileError(path, QStringLiteral("новая структура таблицы не совпадает со старой"));
        ColumnMap newMap;
        for (size_t i = 0; i < now.size(); ++i) {
            newMap.slotOfColumn.push_back(int(i));
            newMap.layout.push_back(storageOf(now[i].type));
        }
        EditBuffer buf;
        for (const std::uint32_t id : order) {
            const RecordView rec = store.view(id);
            // One buffer serves all rows, so it is set up again for each before its cells are
            // filled.
            buf.init(newMap.layout);
            for (size_t i = 0; i < now.size(); ++i)
                convertCell(buf, int(i), newMap.layout[i], map.layout[i], rec, int(i), cols[i].name, displayName);
            // Only null auto-increment cells are filled on append, so numbers the rows already
            // have are carried over.
            fresh->append(newMap, buf);
        }
    }

    // The new files go beside the table under temporary names, then over the old ones at once.
    const QDir folder(fi.absolutePath());
    QStringList produced = QDir(work.path()).entryList(QDir::Files | QDir::Hidden);
    std::vector<std::pair<QString, QString>> moves;
    QStringList targets;
    try {
        for (const QString &name : produced) {
            const QString target = folder.filePath(name);
            const QString temp = detail::tempNameBeside(target);
            if (!QFile::rename(QDir(work.path()).filePath(name), temp))
                raiseFileError(path, QStringLiteral("не удалось перенести новый файл %1").arg(name));
            moves.emplace_back(temp, target);
            targets << QFileInfo(target).absoluteFilePath();
        }
    } catch (...) {
        // Only files already moved out of the work folder are removed here; the others go with the
        // folder itself.
        for (const auto &m : moves)
            QFile::remove(m.first);
        throw;
    }
    // The old object is asked for its companions before it is released, and it is released before
    // its files are replaced.
    const QStringList oldCompanions = old->companionFiles();
    old.reset();
    detail::interruptionPoint("restructure");
    detail::replaceFilesTogether(path, moves);
    // Files of the old structure the new one does without (the primary index of a table no
    // longer keyed, a memo file no longer needed).
    for (const QString &f : oldCompanions)
        if (!targets.contains(QFileInfo(f).absoluteFilePath()))
            QFile::remove(f);
}

// Fills only the member the format goes by: for "cyrr" a DBase or FoxPro table gets language byte
// 101, other formats code page 866. The rest of the result keeps its defaults, and an unknown name
// raises instead of leaving the language as it was.
Restructure languageDriverChange(const QString &driverName, TableFormat format)
{
    const QString name = driverName.trimmed();
    int languageByte = -1;
    int codePage = 0;
    if (name.compare(u"cyrr", Qt::CaseInsensitive) == 0 || name.compare(u"db866ru0", Qt::CaseInsensitive) == 0) {
        languageByte = 101;
        codePage = 866;
    } else if (name.compare(u"DBWINUS0", Qt::CaseInsensitive) == 0) {
        languageByte = 87;
        codePage = 1252;
    } else {
        throw EDatabaseError(QStringLiteral("Неизвестный драйвер языка: %1").arg(driverName));
    }
    Restructure r;
    if (format == TableFormat::DBase || format == TableFormat::FoxPro)
        r.languageByte = languageByte;
    else
        r.codePage = codePage;
    return r;
}

// --- the engine's own index definitions ------------------------------------------------------

QString indexFileOf(const QString &tablePath)
{
    const QFileInfo fi(tablePath);
    const QString base = fi.completeBaseName();
    // The second test needs at least one letter in the name: "price" gives .kwidx, while "Price",
    // "PRICE" and "1234" give .KWIDX. An existing file is found in either case.
    const bool lower = base == base.toLower() && base != base.toUpper();
    return detail::findFileNoCase(fi.absolutePath() + u'/' + base + (lower ? QStringLiteral(".kwidx") : QStringLiteral(".KWIDX")));
}

namespace {

// These words must stay the ones optionsOf knows, or an option is lost on the next read. A unique
// descending index gives "unique,descending".
QString optionsText(TIndexOptions o)
{
    QStringList words;
    if (o & ixPrimary)
        words << QStringLiteral("primary");
    if (o & ixUnique)
        words << QStringLiteral("unique");
    if (o & ixDescending)
        words << QStringLiteral("descending");
    if (o & ixCaseInsensitive)
        words << QStringLiteral("caseinsensitive");
    return words.join(u',');
}

// Letter case and blanks around a word do not matter, and an unknown word is skipped without an
// error.
TIndexOptions optionsOf(const QString &text)
{
    TIndexOptions o = 0;
    for (const QString &w : text.split(u',', Qt::SkipEmptyParts)) {
        const QString word = w.trimmed().toLower();
        if (word == u"primary")
            o |= ixPrimary;
        else if (word == u"unique")
            o |= ixUnique;
        else if (word == u"descending")
            o |= ixDescending;
        else if (word == u"caseinsensitive")
            o |= ixCaseInsensitive;
    }
    return o;
}

// Values end at the line's end: line breaks inside a value are not kept.
QString oneLine(const QString &v)
{
    QString s = v;
    // A line break left in a value would make its remainder read as a separate line, perhaps as
    // another key or a section header.
    s.replace(u'\r', u' ').replace(u'\n', u' ');
    return s.trimmed();
}

}  // namespace

std::vector<TIndexDef> readIndexFile(const QString &tablePath)
{
    std::vector<TIndexDef> out;
    QFile f(indexFileOf(tablePath));
    // A file that cannot be opened, a missing one included, means no index definitions and is not
    // an error.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    TIndexDef cur;
    bool inSection = false;
    // Keeps the section just read if it has both a name and fields, then clears `cur` so that
    // nothing leaks into the next one. It runs at every header and once after the loop, since no
    // header follows the last section.
    auto flush = [&] {
        if (inSection && !cur.Name.trimmed().isEmpty() && !cur.Fields.trimmed().isEmpty())
            out.push_back(cur);
        cur = TIndexDef();
    };
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        // The text between the brackets is not used; a header only starts a new definition, and
        // the order in the file is the order returned.
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            flush();
            inSection = true;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Skips lines before the first header, lines without "=" and lines with nothing before it.
        // The split is at the first "=", so "Expression=A=B" keeps "A=B" as its value.
        if (!inSection || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == u"name")
            cur.Name = value;
        else if (key == u"fields")
            cur.Fields = value;
        else if (key == u"options")
            cur.Options = optionsOf(value);
        else if (key == u"descfields")
            cur.DescFields = value;
        else if (key == u"caseinsfields")
            cur.CaseInsFields = value;
        else if (key == u"expression")
            cur.Expression = value;
    }
    flush();
    return out;
}

void writeIndexFile(const QString &tablePath, const std::vector<TIndexDef> &defs)
{
    const QString file = indexFileOf(tablePath);
    // No definitions are represented by no file, which readIndexFile turns back into an empty
    // list.
    if (defs.empty()) {
        if (QFileInfo::exists(file) && !QFile::remove(file))
            raiseFileError(file, QStringLiteral("не удалось удалить файл индексов"));
        return;
    }
    QString text;
    int n = 0;
    for (const TIndexDef &d : defs) {
        text += QStringLiteral("[Index%1]\n").arg(++n);
        text += QStringLiteral("Name=%1\n").arg(oneLine(d.Name));
        text += QStringLiteral("Fields=%1\n").arg(oneLine(d.Fields));
        text += QStringLiteral("Options=%1\n").arg(optionsText(d.Options));
        // The optional keys are written only when they hold something; on reading, an absent key
        // leaves the member at its default.
        if (!d.DescFields.isEmpty())
            text += QStringLiteral("DescFields=%1\n").arg(oneLine(d.DescFields));
        if (!d.CaseInsFields.isEmpty())
            text += QStringLiteral("CaseInsFields=%1\n").arg(oneLine(d.CaseInsFields));
        if (!d.Expression.isEmpty())
            text += QStringLiteral("Expression=%1\n").arg(oneLine(d.Expression));
        text += u'\n';
    }
    TSaveFile f(file);
    const QByteArray bytes = text.toUtf8();
    // The conditions run left to right, so commit is reached only after every byte was accepted; a
    // short write raises without it.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        raiseFileError(file, QStringLiteral("не удалось записать файл индексов: %1").arg(f.errorString()));
}

}  // namespace kw::tables
