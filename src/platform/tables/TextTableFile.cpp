/*
 * Reads and writes tables kept as plain text rows, taking the columns, code page and row layout
 * from a schema beside the data. Opening parses the schema alone; rows are loaded from disk on
 * demand and no copy stays in the object. Reading goes through load, split and decodeRow, writing
 * through encodeRow, join and save. An edit loads the whole file, finds its row again by position
 * and old values, changes the list and saves all of it. Positions are indexes into that list, so
 * one held by a caller can go stale after another change.
 */
#include "platform/tables/TextTableFile.h"

#include "platform/os/WriteFiles.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/FormatSettings.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>

#include <cmath>

using namespace kw::ds;

namespace kw::tables {

namespace {

// Julian day of 30.12.1899, the day numbered 0 in stored date values: 01.01.1900 is Julian day
// 2415021 and is kept as 2.
constexpr qint64 kJulianOfZero = 2415019;

// Several schema spellings fold into one kind, and the kind, not the spelling, decides how a cell
// is parsed, written and padded.
enum class Kind { Char, Float, Integer, Short, Bool, Date, Time, TimeStamp, Money, AutoInc };

// Returns false and leaves k and t untouched for an unknown word, which readSchema turns into an
// error. Letter case and outer spaces do not matter.
bool kindOf(const QString &word, Kind &k, TFieldType &t)
{
    const QString w = word.trimmed().toUpper();
    if (w == u"CHAR" || w == u"VARCHAR" || w == u"STRING" || w == u"ALPHA") {
        k = Kind::Char;
        t = ftString;
    } else if (w == u"FLOAT" || w == u"NUMBER" || w == u"NUMERIC" || w == u"DOUBLE") {
        k = Kind::Float;
        t = ftFloat;
    } else if (w == u"LONGINT" || w == u"INTEGER" || w == u"LONG" || w == u"INT") {
        k = Kind::Integer;
        t = ftInteger;
    } else if (w == u"SHORT" || w == u"SMALLINT") {
        k = Kind::Short;
        t = ftSmallint;
    } else if (w == u"BOOL" || w == u"BOOLEAN" || w == u"LOGICAL") {
        k = Kind::Bool;
        t = ftBoolean;
    } else if (w == u"DATE") {
        k = Kind::Date;
        t = ftDate;
    } else if (w == u"TIME") {
        k = Kind::Time;
        t = ftTime;
    } else if (w == u"TIMESTAMP" || w == u"DATETIME") {
        k = Kind::TimeStamp;
        t = ftDateTime;
    } else if (w == u"CURRENCY" || w == u"MONEY" || w == u"BCD") {
        k = Kind::Money;
        t = ftCurrency;
    } else if (w == u"AUTOINC") {
        k = Kind::AutoInc;
        t = ftAutoInc;
    } else {
        return false;
    }
    return true;
}

// Each word given here is one that kindOf accepts, so a schema written by create can be read back.
// A field declared as VARCHAR is reported as CHAR in nativeType.
QString wordOf(Kind k)
{
    switch (k) {
    case Kind::Char: return QStringLiteral("CHAR");
    case Kind::Float: return QStringLiteral("FLOAT");
    case Kind::Integer: return QStringLiteral("LONGINT");
    case Kind::Short: return QStringLiteral("SHORT");
    case Kind::Bool: return QStringLiteral("BOOL");
    case Kind::Date: return QStringLiteral("DATE");
    case Kind::Time: return QStringLiteral("TIME");
    case Kind::TimeStamp: return QStringLiteral("TIMESTAMP");
    case Kind::Money: return QStringLiteral("CURRENCY");
    case Kind::AutoInc: return QStringLiteral("AUTOINC");
    }
    return QString();
}

// An empty name, as when the schema has no CHARSET line, gives Cp866; a name that passes no test
// gives Win1251. Short names are compared whole, so "intl" means Cp866 while "ANSIINTL", which
// create writes, means Win1251.
kw::CodePage charsetOf(const QString &name)
{
    const QString n = name.trimmed().toLower();
    if (n.isEmpty() || n == u"ascii" || n == u"intl" || n == u"cyrr" || n == u"oem" || n == u"dos" || n.contains(u"866"))
        return kw::CodePage::Cp866;
    if (n.contains(u"koi8"))
        return kw::CodePage::Koi8R;
    return kw::CodePage::Win1251;
}

// On success puts the day number into out; on failure returns false with out untouched.
bool parseDateText(const QString &t, double &out)
{
    // Tried in order, and the whole text must match. The form with slashes has the month first:
    // "3/4/2020" is 4 March.
    static const QStringList formats = {QStringLiteral("dd.MM.yyyy"), QStringLiteral("d.M.yyyy"),
                                        QStringLiteral("yyyy-MM-dd"), QStringLiteral("M/d/yyyy"),
                                        QStringLiteral("yyyyMMdd")};
    for (const QString &f : formats) {
        const QDate d = QDate::fromString(t, f);
        if (d.isValid()) {
            out = double(d.toJulianDay() - kJulianOfZero);
            return true;
        }
    }
    // A two-digit year takes the century of the program's date window (the
    // leap day of "29.02.00" included).
    static const QRegularExpression shortYear(QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{2})$"));
    const QRegularExpressionMatch m = shortYear.match(t);
    if (!m.hasMatch())
        return false;
    // The year is expanded before the date is built, because whether 29 February exists depends on
    // the century: 1900 has none, 2000 has one.
    const QDate d(kw::FormatSettings::global().expandTwoDigitYear(m.captured(3).toInt()), m.captured(2).toInt(),
                  m.captured(1).toInt());
    if (!d.isValid())
        return false;
    out = double(d.toJulianDay() - kJulianOfZero);
    return true;
}

// Gives the time as a fraction of a day: "6:00" is 21600000 of 86400000 ms, so 0.25. On failure
// out is untouched.
bool parseTimeText(const QString &t, double &out)
{
    for (const QString &f : {QStringLiteral("H:mm:ss"), QStringLiteral("H:mm:ss.zzz"), QStringLiteral("H:mm"),
                             QStringLiteral("h:mm:ss AP"), QStringLiteral("h:mm AP")}) {
        const QTime tm = QTime::fromString(t, f);
        if (tm.isValid()) {
            out = double(tm.msecsSinceStartOfDay()) / 86400000.0;
            return true;
        }
    }
    return false;
}

}  // namespace

// One column as the schema declares it. fields_ and columns_ are filled side by side, so one index
// serves both of them, the cells of a Row and slotOfColumn.
struct TextTableFile::Field
{
    QString name;
    Kind kind = Kind::Char;
    int width = 0;
    int decimals = 0;
    int offset = 0;
};

TextTableFile::TextTableFile(const QString &path) : TableFile(path) {}
// Defaulted here and not in the header, where Field is only declared: destroying fields_ needs its
// full definition.
TextTableFile::~TextTableFile() = default;

std::unique_ptr<TextTableFile> TextTableFile::open(const QString &path)
{
    // std::make_unique cannot reach the private constructor, hence the plain new. If readSchema
    // throws, the unique_ptr frees the object.
    std::unique_ptr<TextTableFile> t(new TextTableFile(path));
    t->readSchema();
    return t;
}

// Works in two passes: the first collects settings and field lines, the second checks the fields
// and builds fields_ and columns_. The second has to wait, since FILETYPE may stand below the
// field lines and decides whether offsets are checked.
void TextTableFile::readSchema()
{
    schemaPath_ = detail::siblingFile(path_, QStringLiteral(".SCH"));
    QFile f(schemaPath_);
    if (!QFileInfo::exists(schemaPath_))
        throw EDatabaseError(QStringLiteral("Не найден файл описания таблицы %1").arg(QDir::toNativeSeparators(path_)));
    if (!f.open(QIODevice::ReadOnly))
        raiseFileError(schemaPath_, QStringLiteral("не удалось открыть файл: %1").arg(f.errorString()));
    const QString text = kw::decodeUtf8Or1251(f.readAll());
    bool inSection = false;
    QString charset;
    // Sorted by field number, so Field10 follows Field9 whatever their order in the text. A number
    // given twice keeps its last definition.
    std::map<int, QString> fieldLines;
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u';'))
            continue;
        if (trimmed.startsWith(u'[')) {
            if (inSection)
                break;  // only the first section describes the table
            inSection = true;
            continue;
        }
        const int eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed().toUpper();
        QString value = line.mid(eq + 1);
        const QString v = value.trimmed();
        if (key == u"FILETYPE") {
            if (v.compare(u"FIXED", Qt::CaseInsensitive) == 0)
                fixed_ = true;
            else if (v.compare(u"VARYING", Qt::CaseInsensitive) != 0)
                raiseFileError(schemaPath_, QStringLiteral("неизвестный тип файла %1").arg(v));
        } else if (key == u"CHARSET") {
            charset = v;
        } else if (key == u"DELIMITER") {
            // Zero switches quoting off; split and join test delimiter_ before they use it.
            delimiter_ = v.isEmpty() ? '\0' : char(v.at(0).toLatin1());
        } else if (key == u"SEPARATOR") {
            // Trimming has removed a literal tab from v, so the untrimmed value is searched for
            // it. A blank value without a tab keeps the default separator.
            if (v.compare(u"TAB", Qt::CaseInsensitive) == 0 || (v.isEmpty() && value.contains(u'\t')))
                separator_ = '\t';
            else if (!v.isEmpty())
                separator_ = char(v.at(0).toLatin1());
        } else if (key.startsWith(u"FIELD")) {
            bool ok = false;
            const int n = key.mid(5).toInt(&ok);
            // A FIELD key without a positive number after it is ignored, not refused.
            if (ok && n > 0)
                fieldLines[n] = v;
        }
    }
    cp_ = charsetOf(charset);
    if (fieldLines.empty())
        raiseFileError(schemaPath_, QStringLiteral("не описаны поля таблицы"));
    int expected = 1;
    for (const auto &[n, def] : fieldLines) {
        // Numbers must run from 1 without a gap. With Field1 and Field3 alone, n = 3 meets
        // expected = 2; expected has then become 3, so the message names Field2.
        if (n != expected++)
            raiseFileError(schemaPath_, QStringLiteral("пропущено описание поля Field%1").arg(expected - 1));
        const QStringList parts = def.split(u',');
        if (parts.size() < 3)
            raiseFileError(schemaPath_, QStringLiteral("неверное описание поля Field%1: %2").arg(n).arg(def));
        Field fd;
        fd.name = parts[0].trimmed();
        if (fd.name.size() >= 2 && fd.name.startsWith(u'"') && fd.name.endsWith(u'"'))
            fd.name = fd.name.mid(1, fd.name.size() - 2);
        TFieldType type;
        if (!kindOf(parts[1], fd.kind, type))
            raiseFileError(schemaPath_, QStringLiteral("неизвестный тип поля %1: %2").arg(fd.name, parts[1].trimmed()));
        bool ok = true;
        fd.width = parts[2].trimmed().toInt(&ok);
        if (!ok || fd.width <= 0)
            raiseFileError(schemaPath_, QStringLiteral("неверная ширина поля %1").arg(fd.name));
        // Decimals and offset may be left out. Text that is not a number counts as 0 too, since
        // toInt returns 0 on failure.
        fd.decimals = parts.size() > 3 ? parts[3].trimmed().toInt() : 0;
        fd.offset = parts.size() > 4 ? parts[4].trimmed().toInt() : 0;
        if (fixed_ && fd.offset < 0)
            raiseFileError(schemaPath_, QStringLiteral("неверное смещение поля %1").arg(fd.name));
        fields_.push_back(fd);
        TableColumn c;
        c.name = fd.name;
        c.type = type;
        // A float column carries its decimals in size and its width in precision: FLOAT,20,02
        // gives size 2 and precision 20. create takes them the same way round.
        if (type == ftString)
            c.size = fd.width;
        else if (type == ftFloat) {
            c.size = fd.decimals;
            c.precision = fd.width;
        }
        c.nativeType = wordOf(fd.kind);
        c.nativeLength = fd.width;
        c.nativeDecimals = fd.decimals;
        columns_.push_back(c);
    }
}

// Cuts a line into one cell per field, still in the file's code page. Cells missing at the end of
// the line come out empty, which decodeRow reads as null; text after the last field is dropped.
TextTableFile::Row TextTableFile::split(const QByteArray &line) const
{
    Row row;
    if (fixed_) {
        // mid gives a short or empty cell when the line ends early, so a row that lost its
        // trailing spaces still reads.
        for (const Field &fd : fields_)
            row.push_back(line.mid(fd.offset, fd.width));
        return row;
    }
    int i = 0;
    const int n = int(line.size());
    while (int(row.size()) < int(fields_.size())) {
        QByteArray value;
        // A delimited cell may contain separators, and a doubled delimiter inside it stands for
        // one. With the default characters, "a,""b""" reads as a,"b".
        if (i < n && delimiter_ && line[i] == delimiter_) {
            ++i;
            while (i < n) {
                if (line[i] == delimiter_) {
                    if (i + 1 < n && line[i + 1] == delimiter_) {
                        value.append(delimiter_);
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value.append(line[i++]);
            }
            // Text between the closing delimiter and the next separator is skipped, so the next
            // cell starts in the right place.
            while (i < n && line[i] != separator_)
                ++i;
        } else {
            const int start = i;
            while (i < n && line[i] != separator_)
                ++i;
            value = line.mid(start, i - start).trimmed();
        }
        row.push_back(value);
        if (i < n && line[i] == separator_)
            ++i;
        else if (i >= n)
            break;
    }
    row.resize(fields_.size());
    return row;
}

// Counterpart of split for one row, which must have a cell for each field. The line end is left to
// save.
QByteArray TextTableFile::join(const Row &row) const
{
    QByteArray line;
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field &fd = fields_[i];
        const QByteArray &v = row[i];
        if (fixed_) {
            QByteArray cell = v.left(fd.width);
            // Text is padded on the right and other kinds on the left, so numbers end at the
            // field's right edge.
            const bool right = fd.kind != Kind::Char;
            const QByteArray pad(fd.width - cell.size(), ' ');
            cell = right ? pad + cell : cell + pad;
            // Fills the gap up to the field's offset. With "ab" at offset 0, width 3, and 12 at
            // offset 5, width 4, the line grows from 3 to 5 characters and then takes "  12".
            // Overwriting at the offset also lets fields be declared out of offset order.
            if (line.size() < fd.offset)
                line.append(QByteArray(fd.offset - line.size(), ' '));
            line.replace(fd.offset, cell.size(), cell);
            continue;
        }
        if (i > 0)
            line.append(separator_);
        if (fd.kind == Kind::Char && delimiter_) {
            line.append(delimiter_);
            for (char ch : v) {
                // The doubled delimiter lets split tell it from the closing one.
                if (ch == delimiter_)
                    line.append(delimiter_);
                line.append(ch);
            }
            line.append(delimiter_);
        } else {
            line.append(v);
        }
    }
    return line;
}

// Reads the file anew on each call. Blank lines are skipped and get no index, so a position counts
// rows, not lines of the file.
std::vector<TextTableFile::Row> TextTableFile::load() const
{
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        raiseFileError(path_, QStringLiteral("не удалось открыть файл: %1").arg(f.errorString()));
    const QByteArray all = f.readAll();
    std::vector<Row> rows;
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        QByteArray line = all.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        // Drops the old end-of-file mark. trimmed() does not treat it as a space, so a mark alone
        // on the last line would otherwise become an extra row.
        if (line.endsWith('\x1A'))
            line.chop(1);
        if (!line.trimmed().isEmpty())
            rows.push_back(split(line));
        start = end + 1;
    }
    return rows;
}

// Builds the whole text in memory and writes it to a temporary file. path_ itself is touched by
// the final replaceFile, after writing and flushing have succeeded.
void TextTableFile::save(const std::vector<Row> &rows) const
{
    QByteArray out;
    for (const Row &r : rows) {
        out.append(join(r));
        out.append("\r\n", 2);
    }
    const QString temp = detail::tempNameBeside(path_);
    TWriteFile f(temp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(out) != out.size() || !f.flush()) {
        // The error text is taken before close and remove, which may change it.
        const QString err = f.errorString();
        f.close();
        QFile::remove(temp);
        raiseFileError(path_, QStringLiteral("не удалось записать файл: %1").arg(err));
    }
    f.close();
    detail::replaceFile(temp, path_);
}

// Fills the slots the map asks for; the caller resets the writer first. A cell that does not parse
// as its kind becomes null instead of raising, so one bad cell does not stop the table from
// loading.
void TextTableFile::decodeRow(const Row &row, const ColumnMap &map, RecordWriter &w) const
{
    for (size_t i = 0; i < fields_.size(); ++i) {
        const int slot = map.slotOfColumn[i];
        if (slot < 0)
            continue;
        const Field &fd = fields_[i];
        // Delimited VARYING text keeps its leading spaces here, while FIXED text loses the padding
        // on both sides. Text of spaces alone counts as null in both layouts.
        const QByteArray raw = fd.kind == Kind::Char && !fixed_ ? row[i] : row[i].trimmed();
        if (raw.isEmpty() || (fd.kind == Kind::Char && raw.trimmed().isEmpty())) {
            w.setNull(slot);
            continue;
        }
        const QString text = kw::decodeCodePage(cp_, raw);
        switch (fd.kind) {
        case Kind::Char: {
            QStringView v(text);
            while (!v.isEmpty() && v.back() == u' ')
                v.chop(1);
            w.setText(slot, v);
            break;
        }
        case Kind::Float:
        case Kind::Money: {
            QString t = text;
            t.replace(u',', u'.');
            bool ok = false;
            const double d = t.toDouble(&ok);
            kw::Currency c;
            // A Money slot holds ten-thousandths: "12,5" becomes 12.5 and is stored as 125000. A
            // number that does not convert to Currency becomes null.
            if (!ok)
                w.setNull(slot);
            else if (map.layout[size_t(slot)] == Storage::Money && kw::Currency::tryFromDouble(d, c))
                w.setInt(slot, c.raw());
            else if (map.layout[size_t(slot)] == Storage::Float)
                w.setFloat(slot, d);
            else
                w.setNull(slot);
            break;
        }
        case Kind::Integer:
        case Kind::Short:
        case Kind::AutoInc: {
            bool ok = false;
            const qint64 v = text.toLongLong(&ok);
            if (ok)
                w.setInt(slot, v);
            else
                w.setNull(slot);
            break;
        }
        case Kind::Bool: {
            const QString u = text.toUpper();
            if (u == u"T" || u == u"TRUE" || u == u"Y" || u == u"YES" || u == u"1" || u == u"ДА")
                w.setInt(slot, 1);
            else if (u == u"F" || u == u"FALSE" || u == u"N" || u == u"NO" || u == u"0" || u == u"НЕТ")
                w.setInt(slot, 0);
            else
                w.setNull(slot);
            break;
        }
        case Kind::Date: {
            double d;
            if (parseDateText(text, d))
                w.setFloat(slot, d);
            else
                w.setNull(slot);
            break;
        }
        case Kind::Time: {
            double d;
            if (parseTimeText(text, d))
                w.setFloat(slot, d);
            else
                w.setNull(slot);
            break;
        }
        case Kind::TimeStamp: {
            // Without a space the text is a date alone and means midnight. "01.01.1900 6:00" gives
            // 2 + 0.25 = 2.25; if either part fails to parse, the whole value is null.
            const int sp = text.indexOf(u' ');
            double d = 0, t = 0;
            if (parseDateText(sp < 0 ? text : text.left(sp), d) && (sp < 0 || parseTimeText(text.mid(sp + 1).trimmed(), t)))
                w.setFloat(slot, d + t);
            else
                w.setNull(slot);
            break;
        }
        }
    }
}

// The row arrives with its old cells from update and with empty ones from append. Columns without
// a slot are passed over, so an update keeps their text as it was.
void TextTableFile::encodeRow(Row &row, const ColumnMap &map, const CellSource &rec) const
{
    for (size_t i = 0; i < fields_.size(); ++i) {
        const int slot = map.slotOfColumn[i];
        if (slot < 0)
            continue;
        const Field &fd = fields_[i];
        QByteArray &out = row[i];
        // A null leaves the cell empty. An empty string is written with the same empty text, so it
        // also reads back as null.
        out.clear();
        if (rec.isNull(slot))
            continue;
        const Storage st = map.layout[size_t(slot)];
        QString t;
        switch (fd.kind) {
        case Kind::Char:
            t = rec.textAt(slot).toString();
            // join cuts a FIXED cell to the field's width, so longer text has to be refused before
            // it gets there. VARYING rows have no such check.
            if (fixed_ && t.size() > fd.width)
                throw EDatabaseError(QStringLiteral("Значение поля %1 длиннее %2 символов").arg(fd.name).arg(fd.width));
            break;
        case Kind::Float:
        case Kind::Money: {
            // The reverse of decodeRow: 125000 in a Money slot is 12.5, written as 12.50 when the
            // field has two decimals.
            const double v = st == Storage::Money ? double(rec.intAt(slot)) / 10000.0
                             : st == Storage::Int ? double(rec.intAt(slot))
                                                  : rec.floatAt(slot);
            if (fd.decimals > 0)
                t = QString::number(v, 'f', fd.decimals);
            else
                t = QString::number(v, 'g', 15);
            break;
        }
        case Kind::Integer:
        case Kind::Short:
        case Kind::AutoInc:
            t = QString::number(st == Storage::Int ? rec.intAt(slot) : qint64(std::llround(rec.floatAt(slot))));
            break;
        case Kind::Bool:
            t = rec.intAt(slot) ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            break;
        case Kind::Date:
        case Kind::Time:
        case Kind::TimeStamp: {
            const double v = rec.floatAt(slot);
            const double days = std::trunc(v);
            // Splits the value into day and time: 2.25 has day 2 and 21600000 ms, which is
            // 01.01.1900 06:00:00.
            const qint64 ms = qint64(std::llround(std::fabs(v - days) * 86400000.0));
            const QDate d = QDate::fromJulianDay(qint64(days) + kJulianOfZero);
            // The cap matters just before midnight: a fraction of 0.9999999999 rounds to 86400000
            // ms, which addMSecs would wrap to 00:00:00 of the same day. Capped, it is written as
            // 23:59:59.
            const QTime tm = QTime(0, 0).addMSecs(int(std::min<qint64>(ms, 86399999)));
            if (fd.kind == Kind::Date)
                t = d.toString(QStringLiteral("dd.MM.yyyy"));
            else if (fd.kind == Kind::Time)
                t = tm.toString(QStringLiteral("HH:mm:ss"));
            else
                t = d.toString(QStringLiteral("dd.MM.yyyy")) + u' ' + tm.toString(QStringLiteral("HH:mm:ss"));
            break;
        }
        }
        // Char fields were checked above; this covers the other kinds, where cutting 12345 to
        // width 3 would leave a different number.
        if (fixed_ && t.size() > fd.width)
            throw EDatabaseError(QStringLiteral("Значение %1 не помещается в поле %2").arg(t, fd.name));
        out = kw::encodeCodePage(cp_, t);
    }
}

// Adds one entry per row to both order and positions. The position is the hint that update and
// remove take later.
void TextTableFile::readAll(const ColumnMap &map, RecordStore &store, std::vector<std::uint32_t> &order,
                            std::vector<qint64> &positions)
{
    const std::vector<Row> rows = load();
    const int slots = int(map.layout.size());
    RecordWriter w(slots);
    store.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        loadProgress(qint64(i), qint64(rows.size()));
        w.reset(slots);
        decodeRow(rows[i], map, w);
        // The block made by finish goes on to the store and is not freed here, unlike in locate,
        // where it serves one comparison.
        order.push_back(store.add(w.finish()));
        positions.push_back(qint64(i));
    }
}

// Finds the row to change in a freshly loaded list, since the file may have been rewritten after
// the caller got its hint. Raises when no row holds the old values.
qint64 TextTableFile::locate(const std::vector<Row> &rows, qint64 hint, const ColumnMap &map, const CellSource &old) const
{
    const int slots = int(map.layout.size());
    RecordWriter w(slots);
    // Compares decoded values, not file text, so cells such as T and TRUE in a Bool field count as
    // equal.
    auto matches = [&](size_t i) {
        w.reset(slots);
        decodeRow(rows[i], map, w);
        char *block = w.finish();
        const bool same = detail::sameRow(map, RecordView(block), old);
        std::free(block);
        return same;
    };
    // The hinted row goes first: it is usually the right one, and it settles which of several
    // identical rows is meant. The scan below takes the first match.
    if (hint >= 0 && size_t(hint) < rows.size() && matches(size_t(hint)))
        return hint;
    for (size_t i = 0; i < rows.size(); ++i)
        if (qint64(i) != hint && matches(i))
            return qint64(i);
    raiseRowGone();
}

// Returns the new row's position, the last in the list. Auto-increment values go into rec before
// encodeRow reads it, so the caller's record gets them too.
qint64 TextTableFile::append(const ColumnMap &map, EditBuffer &rec)
{
    std::vector<Row> rows = load();
    // Auto-increment columns take the greatest value + 1.
    for (size_t i = 0; i < fields_.size(); ++i) {
        const int slot = map.slotOfColumn[i];
        if (fields_[i].kind != Kind::AutoInc || slot < 0 || !rec.isNull(slot))
            continue;
        // There is no stored counter: rows with 3 and 7 give 8, and an empty table gives 1. Cells
        // that are not numbers count as 0. If the row with the greatest value is deleted, its
        // number is given out again.
        qint64 top = 0;
        for (const Row &r : rows)
            top = std::max(top, r[i].trimmed().toLongLong());
        rec.setInt(slot, top + 1);
    }
    Row row(fields_.size());
    encodeRow(row, map, rec);
    rows.push_back(std::move(row));
    save(rows);
    return qint64(rows.size()) - 1;
}

// The row count does not change, so the positions of the other rows stay valid.
qint64 TextTableFile::update(qint64 hint, const ColumnMap &map, const CellSource &old, EditBuffer &rec)
{
    std::vector<Row> rows = load();
    const qint64 at = locate(rows, hint, map, old);
    encodeRow(rows[size_t(at)], map, rec);
    save(rows);
    return at;
}

// Returns the position the row had. Rows after it move down by one, so hints held for them are off
// by one until the table is read again or locate scans.
qint64 TextTableFile::remove(qint64 hint, const ColumnMap &map, const CellSource &old)
{
    std::vector<Row> rows = load();
    const qint64 at = locate(rows, hint, map, old);
    rows.erase(rows.begin() + at);
    save(rows);
    return at;
}

// Saves an empty list, which leaves a data file of zero length; the schema is not touched.
void TextTableFile::empty()
{
    save({});
}

// Writes a VARYING schema and an empty data file, replacing a table already there. On return the
// columns carry the names used in the schema, which may differ from those asked for.
void TextTableFile::create(const QString &path, std::vector<TableColumn> &columns, const CreateOptions &options)
{
    const kw::CodePage cp = options.codePage == 866 ? kw::CodePage::Cp866 : kw::CodePage::Win1251;
    QStringList given;
    for (const TableColumn &c : columns)
        given << c.name;
    // Characters with a meaning in the schema are kept out of names: a comma, for one, would make
    // readSchema split the definition in the wrong place.
    const QStringList names = detail::uniqueFieldNames(given, 31, false, [](QChar ch) {
        return ch != u',' && ch != u'=' && ch != u'[' && ch != u']' && ch != u'"';
    });
    QString schema = u'[' + QFileInfo(path).completeBaseName().toUpper() + QStringLiteral("]\r\n");
    // The CHARSET words are chosen to come back through charsetOf as the same code page.
    schema += QStringLiteral("FILETYPE = VARYING\r\nCHARSET = %1\r\nDELIMITER = \"\r\nSEPARATOR = ,\r\n")
                  .arg(cp == kw::CodePage::Cp866 ? QStringLiteral("ascii") : QStringLiteral("ANSIINTL"));
    int offset = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        const TableColumn &c = columns[i];
        Kind k;
        int width = 0, dec = 0;
        switch (c.type) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftFixedWideChar:
        case ftGuid:
            k = Kind::Char;
            width = c.size > 0 ? c.size : 20;
            break;
        case ftMemo:
        case ftWideMemo:
        case ftFmtMemo:
            k = Kind::Char;
            width = 255;
            break;
        case ftSmallint:
        case ftWord:
            k = Kind::Short;
            width = 6;
            break;
        case ftInteger:
        case ftLargeint:
            k = Kind::Integer;
            width = 20;
            break;
        case ftAutoInc:
            k = Kind::AutoInc;
            width = 11;
            break;
        case ftFloat:
        case ftFMTBcd:
            k = Kind::Float;
            // Size means decimals here only if a precision is given; otherwise the field gets
            // width 20 and no decimals.
            width = c.precision > 0 ? c.precision : 20;
            dec = c.precision > 0 ? c.size : 0;
            break;
        case ftCurrency:
        case ftBCD:
            k = Kind::Money;
            width = 20;
            dec = 2;
            break;
        case ftBoolean:
            k = Kind::Bool;
            width = 5;
            break;
        case ftDate:
            k = Kind::Date;
            width = 10;
            break;
        case ftTime:
            k = Kind::Time;
            width = 8;
            break;
        case ftDateTime:
        case ftTimeStamp:
            k = Kind::TimeStamp;
            width = 19;
            break;
        // Raised while the schema is still a string in memory, so an unsupported column leaves no
        // file behind.
        default:
            raiseFileError(path, QStringLiteral("тип поля %1 (%2) не поддерживается текстовыми таблицами")
                                     .arg(c.name, fieldTypeName(c.type)));
        }
        // A string of size 10 followed by an integer gives "CHAR,10,00,00" and "LONGINT,20,00,10".
        // The offset is the sum of the widths before the field; VARYING rows do not use it.
        schema += QStringLiteral("Field%1 = %2,%3,%4,%5,%6\r\n")
                      .arg(i + 1)
                      .arg(names[int(i)], wordOf(k))
                      .arg(width)
                      .arg(dec, 2, 10, QLatin1Char('0'))
                      .arg(offset, 2, 10, QLatin1Char('0'));
        offset += width;
    }
    const QString schemaPath = detail::siblingFile(path, QStringLiteral(".SCH"));
    // Writes the bytes to a temporary file beside the target and returns its name; the target
    // itself stays as it was.
    auto write = [&](const QString &target, const QByteArray &bytes) {
        const QString temp = detail::tempNameBeside(target);
        TWriteFile f(temp);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(bytes) != bytes.size() || !f.flush()) {
            const QString err = f.errorString();
            f.close();
            QFile::remove(temp);
            raiseFileError(target, QStringLiteral("не удалось создать файл: %1").arg(err));
        }
        f.close();
        return temp;
    };
    // The schema is written in Win1251 whatever the table's own code page, because readSchema
    // decodes it apart from CHARSET.
    const QString schemaTemp = write(schemaPath, kw::encodeCodePage(kw::CodePage::Win1251, schema));
    QString dataTemp;
    try {
        dataTemp = write(path, QByteArray());
    } catch (...) {
        // The schema's temporary file already exists at this point and would be left behind if the
        // data file failed.
        QFile::remove(schemaTemp);
        throw;
    }
    // The schema and the emptied rows replace the old ones together.
    detail::replaceFilesTogether(path, {{schemaTemp, schemaPath}, {dataTemp, path}});
    // Done last, so a failure above leaves the caller's columns with their own names.
    for (size_t i = 0; i < columns.size(); ++i)
        columns[i].name = names[int(i)];
}

}  // namespace kw::tables
