/*
 * Holds an Excel workbook in memory as sheets, one shared style table, defined names, a date
 * system and an active sheet index, and edits them as a unit. A book starts with blank sheets, or
 * is filled from a workbook file or from delimited text. Sheet edits keep three things in step:
 * positions in the sheet list, the scopes of names, which are such positions, and the active
 * index. Row and column edits first change the sheet, then pass through adjustReferences so that
 * formulas and names across the book follow. Sheet indexes count from 0, rows and columns from 1.
 */
#include "platform/office/ExcelBook.h"

#include "platform/office/ExcelFormula.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"

namespace kw::office {

namespace {

// readText replaces these characters with '_', while renameSheet refuses a name that has one.
const QString kForbiddenInSheetNames = QStringLiteral("[]:*?/\\");

// Tries numbers upward from `from` until a name is free. A stem with '%' is an arg() pattern,
// otherwise the number is appended: with "Лист1" taken, the stem "Лист" gives "Лист2".
QString freeSheetName(const ExcelBook &book, const QString &stem, int from)
{
    for (int n = from;; ++n) {
        const QString name = stem.contains(u'%') ? stem.arg(n) : stem + QString::number(n);
        if (book.indexOfSheet(name) < 0)
            return name;
    }
}

// Part of the name copies get: "Лист1 (2)", "Лист1 (3)" ...
QString copyName(const ExcelBook &book, const QString &name)
{
    QString stem = name;
    // A copy of a copy counts on from the original's name.
    const qsizetype open = stem.lastIndexOf(QStringLiteral(" ("));
    // For "Лист1 (2)" open is 5 and the text between the brackets is "2", so the stem becomes
    // "Лист1". A name like "Отчёт (old)" holds no number there and is kept whole. A bracket at
    // position 0 is not cut, which would leave an empty stem.
    if (open > 0 && stem.endsWith(u')')) {
        bool ok = false;
        stem.mid(open + 2, stem.size() - open - 3).toInt(&ok);
        if (ok)
            stem = stem.left(open);
    }
    for (int n = 2;; ++n) {
        const QString suffix = QStringLiteral(" (%1)").arg(n);
        // The stem is shortened, not the suffix, so the number survives and the whole stays within
        // 31 characters: with " (2)" at most 27 characters of the stem remain.
        const QString candidate = stem.left(31 - suffix.size()) + suffix;
        if (book.indexOfSheet(candidate) < 0)
            return candidate;
    }
}

// One line of delimited text split into fields; `quoted` tells which fields were in
// quotes. Reads on over line breaks inside quotes.
bool readTextRecord(QStringView text, qsizetype &pos, QChar delimiter, QStringList &fields, std::vector<bool> &quoted)
{
    // fields and quoted stay parallel, one flag per field. Returning false at the end of the text
    // means that a final line break adds no extra record, while an empty line in between yields
    // one empty field.
    fields.clear();
    quoted.clear();
    if (pos >= text.size())
        return false;
    QString field;
    bool inQuotes = false, wasQuoted = false;
    while (pos < text.size()) {
        const QChar c = text[pos];
        if (inQuotes) {
            if (c == u'"') {
                // A doubled quote inside quotes stands for one quote character: "a""b" in the text
                // gives a"b. A single one closes the quoted part, and characters after it up to
                // the delimiter are still added to the field.
                if (pos + 1 < text.size() && text[pos + 1] == u'"') {
                    field += u'"';
                    pos += 2;
                    continue;
                }
                inQuotes = false;
            } else {
                field += c;
            }
            ++pos;
            continue;
        }
        // Quotes open a quoted part only at the start of a field; in 5"x the quote is an ordinary
        // character.
        if (c == u'"' && field.isEmpty() && !wasQuoted) {
            inQuotes = wasQuoted = true;
            ++pos;
            continue;
        }
        if (c == delimiter) {
            fields << field;
            quoted.push_back(wasQuoted);
            field.clear();
            wasQuoted = false;
            ++pos;
            continue;
        }
        if (c == u'\r' || c == u'\n') {
            ++pos;
            // CR LF is taken as one break, or the LF would be read as an empty record of its own.
            if (c == u'\r' && pos < text.size() && text[pos] == u'\n')
                ++pos;
            break;
        }
        field += c;
        ++pos;
    }
    // The last field has no delimiter after it, so it is stored here. This also gives "a;" its
    // second, empty field, and keeps what was read when a quote is left open at the end of the
    // text.
    fields << field;
    quoted.push_back(wasQuoted);
    return true;
}

}  // namespace

// Decides what unquoted text would become in a cell. Numbers are tried first, so text that reads
// as both a number and a date is a number. For dates and times value receives a TDateTime, not an
// Excel serial, and the caller must convert it. Value is meaningful only when the result is not
// Text. Both readText and text rely on this function, so a change here affects which cells are
// quoted on export.
ExcelTypedKind guessExcelValue(QStringView text, double &value)
{
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return ExcelTypedKind::Text;
    if (kw::tryStrToFloat(text, value))
        return ExcelTypedKind::Number;
    TDateTime dt = 0;
    const bool hasTime = text.contains(u':');
    // A date needs the separator of the global format settings, so the result depends on those
    // settings.
    const bool hasDate = text.contains(kw::FormatSettings::global().dateSeparator);
    if (hasDate && kw::tryStrToDateTime(text, dt)) {
        value = dt;
        return hasTime ? ExcelTypedKind::DateTime : ExcelTypedKind::Date;
    }
    if (hasTime && !hasDate && kw::tryStrToTime(text, dt)) {
        value = dt;
        return ExcelTypedKind::Time;
    }
    return ExcelTypedKind::Text;
}

// The style table is shared: insertSheets and read hand the same pointer to their sheets, so style
// numbers mean the same in the book and in those sheets. A name's scope is an index into sheets; a
// negative scope belongs to no single sheet and is left alone when sheets move.
struct ExcelBook::Data
{
    std::vector<ExcelSheet> sheets;
    std::shared_ptr<ExcelStyles> styles = std::make_shared<ExcelStyles>();
    std::vector<ExcelDefinedName> names;
    ExcelDateSystem system = ExcelDateSystem::Date1900;
    int active = 0;
};

ExcelBook::ExcelBook() : d_(std::make_unique<Data>()) {}
ExcelBook::ExcelBook(std::unique_ptr<Data> d) : d_(std::move(d)) {}
// The destructor and the moves are defined here because unique_ptr needs the complete Data to
// delete it. A moved-from book has a null d_ and may only be destroyed or assigned to.
ExcelBook::~ExcelBook() = default;
ExcelBook::ExcelBook(ExcelBook &&) noexcept = default;
ExcelBook &ExcelBook::operator=(ExcelBook &&) noexcept = default;

// Zero or negative counts still give one sheet, since the active index must point at something.
ExcelBook ExcelBook::create(int sheetCount)
{
    ExcelBook book;
    book.insertSheets(0, std::max(1, sheetCount));
    return book;
}

ExcelBook ExcelBook::read(const QString &fileName)
{
    const std::unique_ptr<ExcelWorkbook> file = OpenExcelWorkbook(fileName);
    auto d = std::make_unique<Data>();
    d->styles = file->styles();
    d->system = file->dateSystem();
    d->names = file->definedNames();
    const int count = int(file->sheetNames().size());
    for (int i = 0; i < count; ++i) {
        d->sheets.push_back(file->readSheet(i, {}, ExcelSheetContent::Everything));
        d->sheets.back().setStyles(d->styles);
    }
    // This must come before the clamp below, whose upper bound would be -1 for an empty book.
    if (d->sheets.empty())
        throw EExcelError(detail::cannotReadMessage(fileName, QStringLiteral("в книге нет листов")));
    d->active = std::clamp(file->activeSheet(), 0, count - 1);
    // A scope past the last sheet would later index outside the sheet list or attach to a sheet
    // inserted there.
    std::erase_if(d->names, [count](const ExcelDefinedName &n) { return n.scope >= count; });
    return ExcelBook(std::move(d));
}

ExcelBook ExcelBook::readText(const QByteArray &bytes, QChar delimiter, const QString &sheetName)
{
    ExcelBook book = create(1);
    QString name = sheetName;
    for (QChar &c : name)
        if (kForbiddenInSheetNames.contains(c))
            c = u'_';
    // Cut to 31 characters; if nothing is left, the sheet keeps the name that create gave it.
    name = name.trimmed().left(31);
    if (!name.isEmpty())
        book.sheet(0).setName(name);
    ExcelSheet &sheet = book.sheet(0);
    const QString text = decodeUtf8Or1251(bytes);
    QStringList fields;
    std::vector<bool> quoted;
    qsizetype pos = 0;
    int row = 0;
    quint32 styles[4] = {0, 0, 0, 0};  // date, date and time, time
    // Makes each date style on first use and reuses it for later cells; 0 marks a slot not made
    // yet. Dates get built-in format 14, dates with time 22, times 21.
    auto dateStyle = [&](ExcelTypedKind kind) {
        const int slot = kind == ExcelTypedKind::Date ? 0 : kind == ExcelTypedKind::DateTime ? 1 : 2;
        if (!styles[slot]) {
            const int id = slot == 0 ? 14 : slot == 1 ? 22 : 21;
            styles[slot] = book.styleWithNumberFormat(0, id, ExcelNumberFormat::builtInCode(id));
        }
        return styles[slot];
    };
    while (readTextRecord(text, pos, delimiter, fields, quoted)) {
        ++row;
        if (row > detail::kSheetMaxRows || row > ExcelLimits().MaxRows)
            throw EExcelError(QStringLiteral("В тексте больше строк, чем помещается на лист Excel"));
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const QString &f = fields[i];
            const int column = int(i) + 1;
            // Empty fields leave the cell unwritten, and being skipped before the column check,
            // surplus empty fields at the end of a line raise nothing.
            if (f.isEmpty())
                continue;
            if (column > detail::kSheetMaxColumns || column > ExcelLimits().MaxColumns)
                throw EExcelError(QStringLiteral("В строке %1 текста больше столбцов, чем помещается на лист Excel").arg(row));
            double value = 0;
            // Quotes force text, so "12" in quotes stays text while a bare 12 becomes a number.
            const ExcelTypedKind kind = quoted[size_t(i)] ? ExcelTypedKind::Text : guessExcelValue(f, value);
            switch (kind) {
            case ExcelTypedKind::Number: sheet.setNumber(row, column, value); break;
            case ExcelTypedKind::Text: sheet.setText(row, column, f); break;
            case ExcelTypedKind::Date:
            case ExcelTypedKind::DateTime:
            case ExcelTypedKind::Time:
                // The serial uses the 1900 system because create leaves the book in it; the two
                // must agree.
                sheet.setNumber(row, column, dateTimeToExcelSerial(value, ExcelDateSystem::Date1900));
                sheet.setStyle(row, column, dateStyle(kind));
                break;
            }
        }
    }
    return book;
}

int ExcelBook::sheetCount() const
{
    return int(d_->sheets.size());
}

// Raises for an index outside the list; the message counts sheets from 1, so index 3 is reported
// as 4.
void ExcelBook::checkSheet(int index) const
{
    if (index < 0 || index >= sheetCount())
        throw EExcelError(QStringLiteral("Нет листа с номером %1").arg(index + 1));
}

// The reference points into a vector: inserting, copying or deleting sheets can invalidate it, so
// fetch it again afterwards.
ExcelSheet &ExcelBook::sheet(int index)
{
    checkSheet(index);
    return d_->sheets[size_t(index)];
}

const ExcelSheet &ExcelBook::sheet(int index) const
{
    checkSheet(index);
    return d_->sheets[size_t(index)];
}

// Compares without regard to case, so "лист1" and "Лист1" count as the same name when new names
// are picked or checked.
int ExcelBook::indexOfSheet(const QString &name) const
{
    for (size_t i = 0; i < d_->sheets.size(); ++i)
        if (d_->sheets[i].name().compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int ExcelBook::activeSheet() const
{
    return d_->active;
}

void ExcelBook::setActiveSheet(int index)
{
    checkSheet(index);
    d_->active = index;
}

ExcelStyles &ExcelBook::styles()
{
    return *d_->styles;
}

const ExcelStyles &ExcelBook::styles() const
{
    return *d_->styles;
}

ExcelDateSystem ExcelBook::dateSystem() const
{
    return d_->system;
}

std::vector<ExcelDefinedName> &ExcelBook::names()
{
    return d_->names;
}

const std::vector<ExcelDefinedName> &ExcelBook::names() const
{
    return d_->names;
}

// Copies style base, swaps only the number format and returns the number of the resulting style;
// base itself is unchanged. "General" is stored as an empty code.
quint32 ExcelBook::styleWithNumberFormat(quint32 base, int numberFormatId, const QString &code)
{
    ExcelCellStyle st = d_->styles->style(base);
    st.numberFormatId = numberFormatId;
    st.numberFormat = code.compare(u"General", Qt::CaseInsensitive) == 0 ? QString() : code;
    return quint32(d_->styles->addStyle(st));
}

void ExcelBook::insertSheets(int before, int count)
{
    before = std::clamp(before, 0, sheetCount());
    if (count <= 0)
        return;
    // Each sheet goes in before the next name is sought, so the new names differ from one another.
    for (int i = 0; i < count; ++i) {
        ExcelSheet s;
        s.setName(freeSheetName(*this, QStringLiteral("Лист"), 1));
        s.setDateSystem(d_->system);
        s.setStyles(d_->styles);
        d_->sheets.insert(d_->sheets.begin() + before + i, std::move(s));
    }
    for (ExcelDefinedName &n : d_->names)
        if (n.scope >= before)
            n.scope += count;
    // The active index follows its sheet: with sheet 1 active, one sheet inserted at 0 makes it 2.
    // In a book that was empty no sheet was active before, so the index stays 0.
    if (sheetCount() > count && d_->active >= before)
        d_->active += count;
}

void ExcelBook::copySheet(int from, int before, int count)
{
    checkSheet(from);
    before = std::clamp(before, 0, sheetCount());
    if (count <= 0)
        return;
    // Collected before scopes are shifted, while scope == from still identifies the source's
    // names.
    std::vector<ExcelDefinedName> local;
    for (const ExcelDefinedName &n : d_->names)
        if (n.scope == from)
            local.push_back(n);
    for (int i = 0; i < count; ++i) {
        // Copies placed at or before the source push it along by one each time: with from 2 and
        // before 0, the second pass finds it at 3. The reference is used up before the insert,
        // which may invalidate it.
        const ExcelSheet &source = d_->sheets[size_t(from >= before ? from + i : from)];
        ExcelSheet copy = source.clone();
        copy.setName(copyName(*this, source.name()));
        copy.layout().codeName.clear();
        d_->sheets.insert(d_->sheets.begin() + before + i, std::move(copy));
    }
    for (ExcelDefinedName &n : d_->names)
        if (n.scope >= before)
            n.scope += count;
    // Added after the shift above, so the new scopes are final and are not moved a second time.
    for (int i = 0; i < count; ++i)
        for (ExcelDefinedName n : local) {
            n.scope = before + i;
            d_->names.push_back(n);
        }
    if (d_->active >= before)
        d_->active += count;
}

void ExcelBook::deleteSheets(int first, int count)
{
    checkSheet(first);
    count = std::min(count, sheetCount() - first);
    if (count <= 0)
        return;
    // Checked before anything is erased, so a refused call leaves the book as it was and one sheet
    // always remains.
    if (count >= sheetCount())
        throw EExcelError(QStringLiteral("Нельзя удалить все листы книги"));
    d_->sheets.erase(d_->sheets.begin() + first, d_->sheets.begin() + first + count);
    // Names of deleted sheets go first; otherwise the shift below could not tell them from names
    // of sheets that move into their places.
    std::erase_if(d_->names, [&](const ExcelDefinedName &n) { return n.scope >= first && n.scope < first + count; });
    for (ExcelDefinedName &n : d_->names)
        if (n.scope >= first + count)
            n.scope -= count;
    // A later active sheet keeps its identity. If the active one was deleted, the sheet now at
    // first takes over, or the last one: with 3 sheets and the last deleted, min(2, 1) gives 1.
    if (d_->active >= first + count)
        d_->active -= count;
    else if (d_->active >= first)
        d_->active = std::min(first, sheetCount() - 1);
}

// Checks everything before changing anything, then rewrites the old name in the formulas of all
// sheets and in the defined names, and renames the sheet last.
void ExcelBook::renameSheet(int index, const QString &name)
{
    checkSheet(index);
    const QString old = d_->sheets[size_t(index)].name();
    if (name == old)
        return;
    bool bad = name.trimmed().isEmpty() || name.size() > 31 || name.startsWith(u'\'') || name.endsWith(u'\'');
    for (QChar c : name)
        if (kForbiddenInSheetNames.contains(c))
            bad = true;
    if (bad)
        throw EExcelError(QStringLiteral("Недопустимое имя листа: «%1»").arg(name));
    const int other = indexOfSheet(name);
    // A match with the sheet itself is allowed, so a change of case alone goes through.
    if (other >= 0 && other != index)
        throw EExcelError(QStringLiteral("Лист с именем «%1» уже есть в книге").arg(name));
    for (ExcelSheet &s : d_->sheets)
        s.editFormulas([&](int, int, const QString &f) { return detail::renameSheetInFormula(f, old, name); });
    for (ExcelDefinedName &n : d_->names)
        n.formula = detail::renameSheetInFormula(n.formula, old, name);
    d_->sheets[size_t(index)].setName(name);
}

// Updates formulas in all sheets and names after rows or columns of one sheet moved; a negative
// count means deletion. The own name tells shiftFormula where a formula stands, and is empty for
// names without a sheet. The index is not checked here, so callers validate it first.
void ExcelBook::adjustReferences(int sheet, bool rows, int at, int count)
{
    const QString changed = d_->sheets[size_t(sheet)].name();
    for (ExcelSheet &s : d_->sheets) {
        const QString own = s.name();
        s.editFormulas([&](int, int, const QString &f) { return detail::shiftFormula(f, own, changed, rows, at, count); });
    }
    for (ExcelDefinedName &n : d_->names) {
        const QString own = n.scope >= 0 && n.scope < sheetCount() ? d_->sheets[size_t(n.scope)].name() : QString();
        n.formula = detail::shiftFormula(n.formula, own, changed, rows, at, count);
    }
}

void ExcelBook::insertRows(int sheet, int at, int count)
{
    ExcelSheet &s = this->sheet(sheet);
    if (count <= 0)
        return;
    // Only cells at or below the insertion point move, so inserting past the last used row needs
    // no room check.
    if (at <= s.lastRow() && s.lastRow() + count > detail::kSheetMaxRows)
        throw EExcelError(QStringLiteral("Нельзя вставить строки: ячейки листа вышли бы за его последнюю строку"));
    s.insertRows(at, count);
    adjustReferences(sheet, true, at, count);
}

void ExcelBook::deleteRows(int sheet, int at, int count)
{
    ExcelSheet &s = this->sheet(sheet);
    if (count <= 0)
        return;
    s.deleteRows(at, count);
    adjustReferences(sheet, true, at, -count);
}

void ExcelBook::insertColumns(int sheet, int at, int count)
{
    ExcelSheet &s = this->sheet(sheet);
    if (count <= 0)
        return;
    if (at <= s.lastColumn() && s.lastColumn() + count > detail::kSheetMaxColumns)
        throw EExcelError(QStringLiteral("Нельзя вставить столбцы: ячейки листа вышли бы за его последний столбец"));
    s.insertColumns(at, count);
    adjustReferences(sheet, false, at, count);
}

void ExcelBook::deleteColumns(int sheet, int at, int count)
{
    ExcelSheet &s = this->sheet(sheet);
    if (count <= 0)
        return;
    s.deleteColumns(at, count);
    adjustReferences(sheet, false, at, -count);
}

// Opens total rows at dest, then fills them with copies of first..last. The insertion may move the
// source: rows 2 to 4 copied twice to 2 open 6 rows, so the source is now 8 to 10 and the targets
// start at 2 and 5.
void ExcelBook::insertAndCopyRows(int sheet, int first, int last, int dest, int copies)
{
    if (last < first || copies <= 0)
        return;
    const int n = last - first + 1;
    // Multiplied in 64 bits so that a large number of copies cannot overflow before the
    // comparison.
    if (qint64(n) * copies > detail::kSheetMaxRows)
        throw EExcelError(QStringLiteral("Нельзя вставить строки: ячейки листа вышли бы за его последнюю строку"));
    const int total = n * copies;
    insertRows(sheet, dest, total);
    ExcelSheet &s = this->sheet(sheet);
    const auto move = [](const QString &f, int offset) { return detail::moveFormula(f, offset, 0); };
    const bool split = dest > first && dest <= last;
    for (int k = 0; k < copies; ++k) {
        const int target = dest + k * n;
        if (!split) {
            const int source = first >= dest ? first + total : first;
            s.copyRows(source, source + n - 1, target, move);
            continue;
        }
        // With dest inside the source, the opened rows split it, so rows are copied singly. For
        // rows 2 to 4 and dest 3, one copy: row 2 stays, 3 and 4 are now 6 and 7, and rows 2, 6, 7
        // go to 3, 4, 5.
        for (int r = first; r <= last; ++r)
            s.copyRows(r >= dest ? r + total : r, r >= dest ? r + total : r, target + (r - first), move);
    }
}

// Works as insertAndCopyRows does, with the formula offset applied to columns.
void ExcelBook::insertAndCopyColumns(int sheet, int first, int last, int dest, int copies)
{
    if (last < first || copies <= 0)
        return;
    const int n = last - first + 1;
    if (qint64(n) * copies > detail::kSheetMaxColumns)
        throw EExcelError(QStringLiteral("Нельзя вставить столбцы: ячейки листа вышли бы за его последний столбец"));
    const int total = n * copies;
    insertColumns(sheet, dest, total);
    ExcelSheet &s = this->sheet(sheet);
    const auto move = [](const QString &f, int offset) { return detail::moveFormula(f, 0, offset); };
    const bool split = dest > first && dest <= last;
    for (int k = 0; k < copies; ++k) {
        const int target = dest + k * n;
        if (!split) {
            const int source = first >= dest ? first + total : first;
            s.copyColumns(source, source + n - 1, target, move);
            continue;
        }
        // For columns 2 to 3, dest 3 and two copies, column 3 moves to 7; columns 2 and 7 then go
        // to 3 and 4, and again to 5 and 6.
        for (int c = first; c <= last; ++c)
            s.copyColumns(c >= dest ? c + total : c, c >= dest ? c + total : c, target + (c - first), move);
    }
}

// Writes the shown text of the cells, with the same number of fields in each row and a line break
// after the last one too, which readTextRecord accepts without an extra record.
QByteArray ExcelBook::text(int sheet, QChar delimiter) const
{
    const ExcelSheet &s = this->sheet(sheet);
    const int rows = s.rowCount(), columns = s.columnCount();
    QString out;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            if (c > 1)
                out += delimiter;
            const QString shown = s.shownText(r, c);
            bool quote = shown.contains(delimiter) || shown.contains(u'"') || shown.contains(u'\r') ||
                         shown.contains(u'\n') || (!shown.isEmpty() && (shown.front().isSpace() || shown.back().isSpace()));
            // A text cell whose content looks like a number or date is quoted, so that readText
            // brings it back as text; number cells showing the same characters stay bare.
            if (!quote && !shown.isEmpty() && s.cell(r, c).type == ExcelCellType::Text) {
                double v = 0;
                quote = guessExcelValue(shown, v) != ExcelTypedKind::Text;
            }
            if (quote) {
                QString q = shown;
                q.replace(u'"', QStringLiteral("\"\""));
                out += u'"' + q + u'"';
            } else {
                out += shown;
            }
        }
        out += QStringLiteral("\r\n");
    }
    return toWin1251(out);
}

}  // namespace kw::office
