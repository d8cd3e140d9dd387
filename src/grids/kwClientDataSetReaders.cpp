/*
 * Fills a client dataset from delimited text, an Excel sheet, a table file or another dataset.
 * Text passes as string views through line splitting and conversion into readDelimited, so the
 * buffers behind the views must live until the records are stored. ReadXLS loads one sheet into
 * memory and gives it to one of three row readers, which share the helpers that make fields and
 * write cells. In both paths the field definitions are complete before CreateDataSet, and records
 * are appended after it.
 */
#include "grids/kwClientDataSetReaders.h"

#include "core/kwMessageUnit.h"
#include "core/kwWaitUnit1.h"
#include "grids/kwDBDataSet.h"
#include "core/kwStringUtils.h"
#include "core/kwVariants.h"
#include "platform/office/ExcelWorkbook.h"
#include "platform/rtl/CodePages.h"

#include <QFile>
#include <QStringDecoder>

#include <optional>
#include <vector>


namespace {

// Keeps a dataset's controls disabled for the length of a scope. The destructor also runs on early
// returns and exceptions, so the disabling and enabling calls stay paired. The dataset is not
// owned and must outlive the object.
class ControlsOff
{
public:
    explicit ControlsOff(TDataSet *ds) : ds_(ds) { ds_->DisableControls(); }
    ~ControlsOff() { ds_->EnableControls(); }
    // A copy would call EnableControls a second time for a single DisableControls.
    ControlsOff(const ControlsOff &) = delete;
    ControlsOff &operator=(const ControlsOff &) = delete;

private:
    TDataSet *ds_;
};

// Cuts by character code, so trailing tabs go as well as spaces. With a tab delimiter this removes
// the empty columns at the end of a line: "a", tab, "b", tab, tab is left with two fields.
QStringView trimRight(QStringView s)
{
    qsizetype n = s.size();
    while (n > 0 && s[n - 1].unicode() <= u' ')
        --n;
    return s.first(n);
}

// Cuts a line into its raw fields, as views into the line: a field starts after the blanks
// before it and ends at a delimiter; a quoted field runs to its closing quote (doubled
// quotes inside) and then to the next delimiter. A line whose rest is only blanks ends
// with one empty field; a delimiter at the very end opens no field of its own.
void splitRaw(QStringView line, const QString &delimiters, bool noCsv, std::vector<QStringView> &out)
{
    out.clear();
    const QChar single = delimiters.size() == 1 ? delimiters[0] : QChar();
    // A longer delimiter string is a set: with ";," either character ends a field. With an empty
    // string nothing is a delimiter, and the whole line is one field.
    const auto isDelimiter = [&](QChar c) { return delimiters.size() == 1 ? c == single : delimiters.contains(c); };
    const qsizetype n = line.size();
    qsizetype pos = 0;
    // "a; b;" gives "a" and "b", ";a" gives an empty field and "a", and "a; " gives "a" and an
    // empty field. Each pass reaches the end of the line or steps over a delimiter, so the loop
    // ends.
    while (pos < n) {
        qsizetype start = pos;
        while (start < n && line[start] == u' ')
            ++start;
        if (start >= n) {
            out.emplace_back();
            break;
        }
        qsizetype end = start;
        // Only a quote that opens the field is special. Delimiters after it are text until the
        // closing quote, and without a closing quote the field takes the rest of the line. With
        // noCsv a quote is an ordinary character.
        if (!noCsv && line[start] == u'"') {
            end = start + 1;
            bool closed = false;
            while (end < n) {
                if (line[end] == u'"') {
                    if (end + 1 < n && line[end + 1] == u'"') {
                        end += 2;
                        continue;
                    }
                    closed = true;
                    ++end;
                    break;
                }
                ++end;
            }
            // Text after the closing quote stays in the raw field. Blanks there are trimmed by
            // unquotedSpan later, but for "a"x the field no longer ends in a quote, so its quotes
            // are kept as part of the value.
            if (closed)
                while (end < n && !isDelimiter(line[end]))
                    ++end;
        } else {
            while (end < n && !isDelimiter(line[end]))
                ++end;
        }
        out.push_back(line.sliced(start, end - start));
        pos = end;
        if (pos < n && isDelimiter(line[pos]))
            ++pos;
    }
}

// Splits a text into lines at CR, LF and CR LF, as views into it.
void splitLines(const QString &text, std::vector<QStringView> &lines)
{
    // Nothing is copied, so the caller must keep the text alive and unchanged while the views are
    // in use. Empty lines are kept as empty views.
    const QChar *d = text.constData();
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i].unicode();
        if (c == u'\r' || c == u'\n') {
            lines.emplace_back(d + start, i - start);
            // Stepping over the LF makes the pair one break; otherwise each CR LF would add an
            // empty line.
            if (c == u'\r' && i + 1 < n && d[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    // The last line needs no break after it, and a final break opens no further line: "a", LF,
    // "b", LF gives two lines.
    if (start < n)
        lines.emplace_back(d + start, n - start);
}

// Reads the whole file and picks the decoder from its first bytes. A file that can't be opened
// raises EDatabaseError, and then Unicode is left unwritten; a null Unicode is accepted.
QString loadText(const QString &FileName, bool *Unicode)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(FileName, f.errorString()));
    const QByteArray bytes = f.readAll();
    if (Unicode)
        *Unicode = bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    // The mark is cut off before decoding, so it can't end up as an extra character in front of
    // the first title.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(QByteArrayView(bytes).sliced(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder dec(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        return dec.decode(QByteArrayView(bytes).sliced(2));
    }
    return kw::fromWin1251(bytes);
}

// A raw field as its value: blanks around it dropped, and a quoted text unquoted with its
// doubled quotes made single.
QStringView unquotedSpan(QStringView raw, bool &quoted)
{
    const QStringView t = raw.trimmed();
    // The size check keeps a lone quote from counting as both the opening and the closing one,
    // which would ask sliced for a length of -1.
    quoted = t.size() >= 2 && t.startsWith(u'"') && t.endsWith(u'"');
    return quoted ? t.sliced(1, t.size() - 2) : t;
}

QString dequoted(QStringView raw)
{
    bool quoted = false;
    const QStringView t = unquotedSpan(raw, quoted);
    // Doubled quotes are undone only inside a quoted text: "a ""b""" becomes a "b". An unquoted
    // field keeps them as they are.
    return quoted ? t.toString().replace(QStringLiteral("\"\""), QStringLiteral("\"")) : t.toString();
}

// Tests for an empty value without building a string. A field of blanks and a bare pair of quotes
// both count as empty; quotes around a blank don't.
bool dequotedEmpty(QStringView raw)
{
    bool quoted = false;
    return unquotedSpan(raw, quoted).isEmpty();
}

// The reader proper, over lines already converted as asked.
bool readDelimited(TClientDataSet *DestinationCDS, const std::vector<QStringView> &lines, const QString &Delimiter,
                   bool FieldNames, const QString &MissStrings, bool NullF, int NullFNum, bool NoCSVAlgoritm,
                   int MissRows, const QString &MissRowsToString, const QString &StopField)
{
    QString delim = Delimiter;
    // A delimiter may be given as "#" and a decimal character code: "#9" becomes a tab and "#59" a
    // semicolon.
    if (delim.size() >= 2 && delim[0] == u'#' && CheckIntegerStr(delim.mid(1))) {
        bool ok = false;
        const int code = delim.mid(1).trimmed().toInt(&ok);
        delim = QString(QChar(ok ? code : 0));
    }
    TClientDataSet &cds = *DestinationCDS;
    ControlsOff controls(&cds);
    // The old structure goes before the lines are looked at, so when the table turns out empty the
    // destination is left closed and without field definitions.
    cds.Close();
    cds.FieldDefs.Clear();
    if (cds.HasPersistentFields())
        cds.ClearFields();

    const int count = int(lines.size());
    // A line before the first one does not exist: a negative start means the first line.
    MissRows = std::max(0, MissRows);
    // Every line contains the empty string, so without the first test an empty MissStrings would
    // skip the whole table.
    auto skipped = [&](QStringView line) { return !MissStrings.isEmpty() && line.contains(MissStrings); };
    std::vector<QStringView> raw;

    // Header search.
    if (!MissRowsToString.isEmpty()) {
        const QString wanted = MissRowsToString.toUpper();
        // Case is ignored, but the field is compared raw and as a whole, so its quotes count. If
        // no line matches, MissRows reaches count and the empty-table branch below returns false.
        while (MissRows < count) {
            bool found = false;
            splitRaw(lines[size_t(MissRows)], delim, NoCSVAlgoritm, raw);
            for (QStringView field : raw)
                if (field.toString().toUpper() == wanted) {
                    found = true;
                    break;
                }
            if (found)
                break;
            ++MissRows;
        }
    }

    // First line.
    int first = MissRows;
    QStringView firstLine;
    while (first < count) {
        firstLine = lines[size_t(first)];
        if (!skipped(firstLine))
            break;
        ++first;
    }
    // An empty line in first place is not passed over; it counts as an empty table.
    if (first >= count || firstLine.isEmpty()) {
        kwMessageWarning(QStringLiteral("Таблица пуста"), QStringLiteral("!"));
        return false;
    }

    // Structure. Each field keeps the title it had in the file as its origin: a repeated
    // title gets a name of its own, and its origin still tells it came from the same title.
    QStringList titles;
    // This line fixes the number of columns even when it holds data instead of titles. Fields
    // beyond that number in later lines are dropped.
    splitRaw(trimRight(firstLine), delim, NoCSVAlgoritm, raw);
    for (QStringView field : raw) {
        const QString title = FieldNames ? DequoteCSVField(field.toString()) : QString();
        QString name = title.left(31);
        titles << title.trimmed();
        if (name.isEmpty())
            name = QStringLiteral("001");
        // NextStr is applied until no definition has the name. Without titles every column starts
        // from "001", so this loop is what tells the columns apart.
        while (cds.FieldDefs.IndexOf(name) >= 0)
            name = NextStr(name, 1, 100, 0, lpONlyDigits);
        cds.FieldDefs.Add(name.trimmed(), ftString, 1, false);
    }
    const int n = cds.FieldDefs.Count();
    std::vector<int> sizes(size_t(n), 1);

    // Each line is cut into its raw fields once: sizes are one more than the longest raw
    // text of the column, and the values are the raw texts dequoted. The records are read
    // into memory first: a line that continues the record before it makes that record's
    // texts longer, and the fields are sized for the joined texts before the dataset is made.
    const int stopIndex = StopField.isEmpty() ? -1 : cds.FieldDefs.IndexOf(StopField);
    // When the first line holds titles, data begin one line below it; otherwise the same line is
    // also the first record.
    const int dataStart = first + (FieldNames ? 1 : 0);
    // A record is its line, cut again when it is stored; a record that later lines
    // continued keeps its joined texts (no value: Null).
    std::vector<int> recordLines;
    std::vector<int> joinedOf;  // by record: index into `joined`, or -1
    std::vector<std::vector<std::optional<QString>>> joined;
    // Cuts a stored line into one value per column. An empty raw field, or one the line is too
    // short to have, stays without a value, while a bare pair of quotes gives an empty string.
    const auto valuesOf = [&](int line) {
        std::vector<QStringView> cut;
        splitRaw(trimRight(lines[size_t(line)]), delim, NoCSVAlgoritm, cut);
        std::vector<std::optional<QString>> values(static_cast<size_t>(n));
        for (int k = 0; k < n && k < int(cut.size()); ++k)
            if (!cut[size_t(k)].isEmpty())
                values[size_t(k)] = dequoted(cut[size_t(k)]);
        return values;
    };
    bool stopped = false;
    // Starts at MissRows so that the title line is measured too. Quotes count in the raw length:
    // "ab" in quotes is 4 characters and asks for size 5, so a dequoted text still fits.
    for (int i = MissRows; i < count; ++i) {
        const QStringView line = trimRight(lines[size_t(i)]);
        if (line.isEmpty() || skipped(line))
            continue;
        splitRaw(line, delim, NoCSVAlgoritm, raw);
        const int fields = std::min(n, int(raw.size()));
        for (int k = 0; k < fields; ++k)
            sizes[size_t(k)] = std::max(sizes[size_t(k)], int(raw[size_t(k)].size()) + 1);
        // Data start after the line the structure came from (lines skipped before it are
        // not data); after the stop field's first empty value only the sizes are taken.
        if (i < dataStart || stopped)
            continue;
        // A line too short to reach the stop column counts as having an empty value there.
        if (stopIndex >= 0 && stopIndex < n && (stopIndex >= fields || dequotedEmpty(raw[size_t(stopIndex)]))) {
            stopped = true;
            continue;
        }
        // NullFNum is a zero-based column, and column 0 is not accepted. An empty value there
        // marks a continuation, but the first record has nothing before it to continue, so such a
        // line is stored as a record itself.
        if (NullF && NullFNum >= 1 && NullFNum < n && (NullFNum >= fields || dequotedEmpty(raw[size_t(NullFNum)]))
            && !recordLines.empty()) {
            // Every field of the previous record gets a blank and the new text.
            int &slot = joinedOf.back();
            // The texts are built at the first continuation and reused by later ones. The
            // reference stays valid while joined grows, because it points into joinedOf, which is
            // not resized here.
            if (slot < 0) {
                slot = int(joined.size());
                joined.push_back(valuesOf(recordLines.back()));
            }
            std::vector<std::optional<QString>> &previous = joined[size_t(slot)];
            for (int k = 0; k < n; ++k) {
                std::optional<QString> &field = previous[size_t(k)];
                // With NullFNum 1, the record "1;Ann;tall" followed by "2;;thin" becomes "1 2",
                // "Ann " and "tall thin", and the third column then needs at least size 10. A
                // column that had no value gets one here, starting with the blank.
                field = field.value_or(QString()) + u' ' + (k < fields ? dequoted(raw[size_t(k)]) : QString());
                sizes[size_t(k)] = std::max(sizes[size_t(k)], int(field->size()) + 1);
            }
            continue;
        }
        // Both lists must grow together, since joinedOf[r] belongs to recordLines[r].
        recordLines.push_back(i);
        joinedOf.push_back(-1);
    }
    // Sizes go into the definitions before CreateDataSet builds the fields from them.
    for (int k = 0; k < n; ++k)
        cds.FieldDefs[k].Size = sizes[size_t(k)];

    cds.CreateDataSet();
    // Switched off before the first Append, so that loading is not recorded as a series of
    // changes.
    cds.LogChanges = false;
    for (int k = 0; k < n && k < titles.size(); ++k)
        cds.Fields(k)->Origin = titles[k];
    // The fields exist only after CreateDataSet. Their pointers are fetched once here, not for
    // every cell.
    std::vector<TField *> fields(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        fields[size_t(k)] = cds.Fields(k);
    for (size_t r = 0; r < recordLines.size(); ++r) {
        cds.Append();
        if (joinedOf[r] >= 0) {
            const std::vector<std::optional<QString>> &values = joined[size_t(joinedOf[r])];
            for (int k = 0; k < n; ++k)
                if (values[size_t(k)])
                    fields[size_t(k)]->setAsString(*values[size_t(k)]);
        } else {
            splitRaw(trimRight(lines[size_t(recordLines[r])]), delim, NoCSVAlgoritm, raw);
            // Follows the same rule as valuesOf: an empty or absent raw field is not assigned at
            // all.
            for (int k = 0; k < n && k < int(raw.size()); ++k)
                if (!raw[size_t(k)].isEmpty())
                    fields[size_t(k)]->setAsString(dequoted(raw[size_t(k)]));
        }
        cds.Post();
    }
    return cds.Active();
}

// The lines converted as asked; `converted` holds the texts the views point into.
std::vector<QStringView> convertedLines(std::vector<QStringView> lines, ConversionTypes Conversion,
                                        std::vector<QString> &converted)
{
    // For these two modes the views keep pointing into the caller's text and `converted` stays
    // empty.
    if (Conversion == ctNone || Conversion == ctAnsi2UTF8)
        return lines;
    converted.reserve(lines.size());
    for (QStringView &line : lines) {
        converted.push_back(ConversionString(line.toString(), Conversion));
        // The view now points into a string held by `converted`. The caller owns that vector,
        // because a local one would be gone before the lines are read.
        line = converted.back();
    }
    return lines;
}

}  // namespace

QStringList LoadTextLines(const QString &FileName, bool *Unicode)
{
    const QString text = loadText(FileName, Unicode);
    std::vector<QStringView> views;
    splitLines(text, views);
    QStringList lines;
    lines.reserve(qsizetype(views.size()));
    // The views point into the local text, so each line has to be copied before returning.
    for (QStringView v : views)
        lines << v.toString();
    return lines;
}

bool ReadTXT(TClientDataSet *DestinationCDS, const QString &SourceFileName, const QString &Delimiter, bool FieldNames,
             const QString &MissStrings, ConversionTypes Conversion, bool NullF, int NullFNum, bool NoCSVAlgoritm,
             int MissRows, const QString &MissRowsToString, const QString &StopField)
{
    const QString name = UnquoteStr(SourceFileName);
    if (!QFile::exists(name))
        throw EDatabaseError(QStringLiteral("Файл не найден"));
    bool unicode = false;
    const QString text = loadText(name, &unicode);
    // A file that names its encoding by a byte-order mark is decoded already: a decoding of
    // UTF-8 asked for on top would take the decoded letters for bytes.
    if (unicode && (Conversion == ctUTF82Ansi || Conversion == ctUTF82String))
        Conversion = ctNone;
    std::vector<QStringView> lines;
    splitLines(text, lines);
    // This vector and the text above are locals of the caller so that they outlive readDelimited,
    // which works on views into them.
    std::vector<QString> converted;
    return readDelimited(DestinationCDS, convertedLines(std::move(lines), Conversion, converted), Delimiter, FieldNames,
                         MissStrings, NullF, NullFNum, NoCSVAlgoritm, MissRows, MissRowsToString, StopField);
}

bool ReadTXTList(TClientDataSet *DestinationCDS, const QStringList &SourceData, const QString &Delimiter,
                 bool FieldNames, const QString &MissStrings, ConversionTypes Conversion, bool NullF, int NullFNum,
                 bool NoCSVAlgoritm, int MissRows, const QString &MissRowsToString, const QString &StopField)
{
    // Each list element is one line as it stands: it is not split at breaks inside it, and no
    // byte-order mark is looked for. The views point into SourceData.
    std::vector<QStringView> lines(SourceData.begin(), SourceData.end());
    std::vector<QString> converted;
    return readDelimited(DestinationCDS, convertedLines(std::move(lines), Conversion, converted), Delimiter, FieldNames,
                         MissStrings, NullF, NullFNum, NoCSVAlgoritm, MissRows, MissRowsToString, StopField);
}

// Loads the table through the dataset's own FileName and Open. A kw::Exception is shown as a
// message and turned into false; other exceptions reach the caller.
bool ReadXML(TClientDataSet *DestinationCDS, const QString &SourceFileName)
{
    try {
        TMyWait wait(QStringLiteral(" Идет сохранение.."));
        wait.SHOW();
        DestinationCDS->Close();
        DestinationCDS->FileName = SourceFileName;
        DestinationCDS->Open();
        return true;
    } catch (const kw::Exception &e) {
        kwMessageError(e.message());
        return false;
    }
}

void ReadDataSet(TClientDataSet *DestinationCDS, TDataSet *SourceDataSet, const QStringList &FieldNames,
                 const std::vector<TFieldType> &FieldTypes, const std::vector<TFieldKind> &FieldKinds,
                 const std::vector<int> &FieldSizes, bool UseGetRecords, bool ClearFieldDefs)
{
    // Checked before the destination is touched, because the last type is repeated below for names
    // that have none and an empty list has no last element.
    if (!FieldNames.isEmpty() && FieldTypes.empty())
        throw EDatabaseError(QStringLiteral("В списке типов полей должен быть хотя бы один элемент"));
    TClientDataSet &cds = *DestinationCDS;
    ControlsOff controls(&cds);
    if (cds.Active()) {
        cds.EmptyDataSet();
        cds.Close();
    }
    if (ClearFieldDefs) {
        cds.FieldDefs.Clear();
        // With FieldNames given, the persistent fields are cleared further down instead, whatever
        // ClearFieldDefs says.
        if (FieldNames.isEmpty() && cds.HasPersistentFields())
            cds.ClearFields();
    }
    // Index and filter settings made for the earlier contents must not carry over to the new
    // records.
    cds.setIndexFieldNames(QString());
    cds.setFiltered(false);
    if (!FieldNames.isEmpty()) {
        // The source has to be open before its structure is copied; it is left open afterwards.
        SourceDataSet->Open();
        if (cds.HasPersistentFields())
            cds.ClearFields();
        CopyFieldsStructure(&cds, SourceDataSet, 0, 0);
        for (int k = 0; k < FieldNames.size(); ++k) {
            const size_t i = size_t(k);
            // Lists shorter than the names repeat their last element: three names with the types
            // string and integer make the third field an integer. Empty size and kind lists mean
            // size 0 and fkData.
            const TFieldType type = FieldTypes[std::min(i, FieldTypes.size() - 1)];
            const int size = FieldSizes.empty() ? 0 : FieldSizes[std::min(i, FieldSizes.size() - 1)];
            const TFieldKind kind = FieldKinds.empty() ? fkData : FieldKinds[std::min(i, FieldKinds.size() - 1)];
            CreateDataSetField(&cds, FieldNames[k], type, size, kind);
        }
    }
    ControlsOff sourceControls(SourceDataSet);
    if (SourceDataSet->Active() && UseGetRecords) {
        // Going to the last record makes a source that fetches in portions bring in all its rows
        // before the copy; First then returns to the start.
        SourceDataSet->Last();
        SourceDataSet->First();
    }
    cds.LoadFromDataSet(*SourceDataSet);
    cds.LogChanges = false;
}

bool CopyClientDataSet(TClientDataSet *Source, TClientDataSet *Destination)
{
    // Tested before anything is changed, so a closed source leaves the destination as it was.
    if (!Source->Active())
        return false;
    TMyWait wait(QStringLiteral("Идет копирование файлов"));
    wait.SHOW();
    Destination->Close();
    Destination->FieldDefs.Clear();
    Destination->setFiltered(false);
    Destination->setIndexFieldNames(QString());
    Destination->CopyDataFrom(*Source);
    return true;
}

// Replaces one character by one, so the length stays the same: "Price, EUR" becomes "Price_ EUR".
// The result may still be empty or repeat another name; createSheetFields deals with both.
QString ValidFieldName(const QString &Text)
{
    QString r = Text;
    for (QChar &c : r)
        if (!IsAlphaDigit(c) && c != u' ' && c != u'_')
            c = u'_';
    return r;
}

// ---- Excel sheets ----------------------------------------------------------------------

namespace {

using kw::office::ExcelSheet;

// The user pressed stop: the reading ends with false.
struct XlsStopped
{
};

// The wait window of a sheet reading (any member may be absent).
class XlsWait
{
public:
    XlsWait(TMyWait *wait, bool canStop) : wait_(wait), canStop_(canStop) {}

    // The stop check: asks the window only when stopping is allowed.
    void check()
    {
        // The exception unwinds from any depth of the row readers to ReadXLS, which turns it into
        // false.
        if (wait_ && canStop_ && wait_->CheckStop())
            throw XlsStopped();
    }
    // Keeps the window alive during the file reading; false when the user stopped.
    bool keepGoing()
    {
        // Reports the stop by its return value, unlike check, because it is called back from
        // inside the workbook reader.
        if (!wait_)
            return true;
        const bool stop = wait_->CheckStop();
        return !(stop && canStop_);
    }
    void secondLine(const QString &text)
    {
        if (wait_)
            wait_->SetAdvancedText(text);
    }
    void bar(int maximum)
    {
        if (!wait_)
            return;
        wait_->SetProgressBounds(0, std::max(0, maximum));
        wait_->SetProgressBarPosition(0);
        wait_->ShowProgress();
    }
    void step()
    {
        if (wait_)
            wait_->IncProgress();
    }
    void position(int p)
    {
        if (wait_)
            wait_->SetProgressBarPosition(p);
    }

private:
    TMyWait *wait_;
    bool canStop_;
};

// Cuts the trailing empty rows and then the trailing empty columns.
void trimSheetTable(const ExcelSheet &sheet, int &rows, int &cols, XlsWait &w)
{
    w.secondLine(QStringLiteral("удаление конечных пустых строк"));
    w.bar(rows);
    w.check();
    while (rows > 0 && sheet.lastColumnOf(rows) == 0) {
        --rows;
        w.step();
        w.check();
    }
    w.secondLine(QStringLiteral("удаление конечных пустых колонок"));
    w.bar(cols);
    w.check();
    int used = 0;
    for (int r = 1; r <= rows; ++r)
        used = std::max(used, sheet.lastColumnOf(r));
    while (cols > used) {
        --cols;
        w.step();
        w.check();
    }
    w.secondLine(QString());
}

// One string field of 300 characters per column, named after the header texts (or F1,
// F2... without them), then the empty dataset.
void createSheetFields(TClientDataSet &cds, int cols, const std::function<QString(int)> &header)
{
    QStringList titles;
    for (int c = 1; c <= cols; ++c) {
        // The title is cut to 31 characters before cleaning, while the origin keeps it whole. An
        // empty header function means that the sheet has no titles.
        QString name = header ? ValidFieldName(header(c).left(31)).trimmed() : QString();
        titles << (header ? header(c).trimmed() : QString());
        if (name.isEmpty())
            name = QStringLiteral("F1");
        while (cds.FieldDefs.IndexOf(name) >= 0)
            name = NextStr(name, 1, 100, 0, lpONlyDigits);
        cds.FieldDefs.Add(name, ftString, 300, false);
    }
    cds.CreateDataSet();
    cds.LogChanges = false;
    // The title each column had in the sheet (a repeated one is named anew).
    for (int c = 0; c < cols; ++c)
        cds.Fields(c)->Origin = titles[c];
}

void setSheetText(TClientDataSet &cds, int column, const QString &text)
{
    // Columns count from 1 here but from 0 in the dataset. The text is cut to the 300 characters
    // createSheetFields gives the field, and an empty cell is not assigned.
    if (!text.isEmpty())
        cds.Fields(column - 1)->setAsString(text.left(300));
}

using CellText = std::function<QString(int row, int column)>;

// `wanted` must already be in upper case; the whole cell text has to match, not a part of it.
bool rowHasText(int row, int cols, const QString &wanted, const CellText &text)
{
    for (int c = 1; c <= cols; ++c)
        if (text(row, c).toUpper() == wanted)
            return true;
    return false;
}

// Call this after createSheetFields, which fills the definitions. The name is compared with the
// field name, not the sheet title: "Price, EUR" has to be asked for as "Price_ EUR".
int stopFieldIndex(const TClientDataSet &cds, const QString &stopField)
{
    return stopField.isEmpty() ? -1 : cds.FieldDefs.IndexOf(stopField);
}

// The built-in way: the first row with data starts the table unless rows are skipped.
void readSheetBuiltIn(TClientDataSet &cds, const ExcelSheet &sheet, bool header, int missRows,
                      const QString &missTo, const QString &stopField, TXLSFormatCells format, XlsWait &w)
{
    int rows = sheet.rowCount(), cols = sheet.columnCount();
    trimSheetTable(sheet, rows, cols, w);
    int first = 0;
    for (int r = 1; r <= rows && first == 0; ++r)
        if (sheet.lastColumnOf(r) > 0)
            first = r;
    if (first == 0)
        return;  // nothing on the sheet: the destination stays closed
    const CellText stored = [&](int r, int c) { return AsString(sheet.storedValue(r, c)); };
    const CellText shown = [&](int r, int c) { return sheet.shownText(r, c); };
    // A missRows of 0 starts at the first filled row, a negative one at row 1, and 3 at row 4,
    // counted from the top of the sheet.
    int start = missRows == 0 ? first : missRows < 0 ? 1 : missRows + 1;
    if (!missTo.isEmpty()) {
        const QString wanted = missTo.toUpper();
        // The search stops at the last row, so when no cell matches, the last row is taken as the
        // start.
        while (start < rows && !rowHasText(start, cols, wanted, stored))
            ++start;
    }
    createSheetFields(cds, cols, header ? std::function<QString(int)>([&](int c) { return stored(start, c); })
                                        : std::function<QString(int)>());
    const int stopIndex = stopFieldIndex(cds, stopField);
    // xfcDefault falls on the side of the shown text here; readSheetRange chooses the other way.
    const CellText &value = format == xfcNoFormat ? stored : shown;
    w.bar(100);
    for (int r = header ? start + 1 : start; r <= rows; ++r) {
        w.check();
        // The stop test uses the shown text whatever the format. The row is tested before Append,
        // so no half-made record is left behind.
        if (stopIndex >= 0 && shown(r, stopIndex + 1).trimmed().isEmpty())
            return;
        cds.Append();
        for (int c = 1; c <= cols; ++c)
            setSheetText(cds, c, value(r, c));
        cds.Post();
        // Record number 50 of 200 rows gives 25. The multiplication is done in 64 bits so that a
        // large record number can't overflow.
        w.position(int(qint64(cds.RecNo()) * 100 / rows));
    }
}

const QString kTooManyRowsToSkip = QStringLiteral("Количество пропускаемых строк должно быть меньше их количества");

// The range way: the whole used range at once; the empty rows at the top are skipped.
void readSheetRange(TClientDataSet &cds, const ExcelSheet &sheet, bool header, int missRows, const QString &missTo,
                    const QString &stopField, TXLSFormatCells format, XlsWait &w)
{
    int rows = sheet.rowCount(), cols = sheet.columnCount();
    trimSheetTable(sheet, rows, cols, w);
    const CellText stored = [&](int r, int c) { return AsString(sheet.typedValue(r, c)); };
    const CellText shown = [&](int r, int c) { return sheet.shownText(r, c); };
    if (missRows == 0) {
        // From here on missRows is the number of rows above the table, so the table starts at
        // missRows + 1.
        while (missRows < rows && sheet.lastColumnOf(missRows + 1) == 0)
            ++missRows;
    } else if (missRows < 0) {
        missRows = 0;
    }
    if (!missTo.isEmpty()) {
        const QString wanted = missTo.toUpper();
        while (missRows < rows && !rowHasText(missRows + 1, cols, wanted, stored))
            ++missRows;
    }
    // Also reached for an empty sheet and when the text searched for is not found; the built-in
    // way raises no error in these cases.
    if (missRows >= rows)
        throw EDatabaseError(kTooManyRowsToSkip);
    const int headerRow = missRows + 1;
    createSheetFields(cds, cols, header ? std::function<QString(int)>([&](int c) { return stored(headerRow, c); })
                                        : std::function<QString(int)>());
    const int stopIndex = stopFieldIndex(cds, stopField);
    const CellText &value = format == xfcFormat ? shown : stored;
    w.bar(100);
    for (int r = header ? missRows + 2 : missRows + 1; r <= rows; ++r) {
        w.check();
        if (stopIndex >= 0 && stored(r, stopIndex + 1).trimmed().isEmpty())
            return;
        cds.Append();
        for (int c = 1; c <= cols; ++c)
            setSheetText(cds, c, value(r, c));
        cds.Post();
        w.position(int(qint64(cds.RecNo()) * 100 / rows));
    }
}

// The cell walk: rows down from A1 to the last used cell; empty rows inside the table
// become empty records, empty rows after it none.
void readSheetWalk(TClientDataSet &cds, const ExcelSheet &sheet, bool header, int missRows, const QString &missTo,
                   const QString &stopField, TXLSFormatCells format, XlsWait &w)
{
    const int rows = sheet.rowCount(), cols = sheet.columnCount();
    const CellText shown = [&](int r, int c) { return sheet.shownText(r, c); };
    const CellText value = format == xfcNoFormat ? CellText([&](int r, int c) { return AsString(sheet.typedValue(r, c)); })
                                                 : shown;
    // Judges by the shown text even under xfcNoFormat, so a cell whose format displays nothing
    // counts as empty.
    auto rowEmpty = [&](int r) {
        for (int c = 1; c <= cols; ++c)
            if (!shown(r, c).isEmpty())
                return false;
        return true;
    };
    int row = 1;
    if (missRows == 0) {
        while (row <= rows && rowEmpty(row))
            ++row;
    } else if (missRows > 0) {
        if (missRows >= rows)
            throw EDatabaseError(kTooManyRowsToSkip);
        row += missRows;
    }
    if (!missTo.isEmpty()) {
        const QString wanted = missTo.toUpper();
        // The search compares shown texts, whereas the other two ways compare values.
        while (row <= rows && !rowHasText(row, cols, wanted, shown))
            ++row;
    }
    const int headerRow = row;
    createSheetFields(cds, cols, header ? std::function<QString(int)>([&](int c) { return shown(headerRow, c); })
                                        : std::function<QString(int)>());
    if (header)
        ++row;
    const int stopIndex = stopFieldIndex(cds, stopField);
    bool pending = false;
    int emptyRows = 0;
    w.bar(100);
    for (; row <= rows; ++row) {
        w.check();
        if (stopIndex >= 0 && value(row, stopIndex + 1).trimmed().isEmpty())
            break;
        // A record is opened before it is known whether the row holds data, and it stays open
        // across empty rows, which are only counted.
        if (!pending) {
            cds.Append();
            pending = true;
        }
        bool data = false;
        for (int c = 1; c <= cols; ++c) {
            const QString text = value(row, c);
            if (text.isEmpty())
                continue;
            if (!data) {
                data = true;
                // Data, empty, empty, data: the second row opens a record and the count reaches 2.
                // The fourth row then posts two empty records and fills a third. Without a later
                // data row the counted rows are never posted.
                for (; emptyRows > 0; --emptyRows) {
                    cds.Post();
                    cds.Append();
                }
            }
            setSheetText(cds, c, text);
        }
        if (data) {
            cds.Post();
            pending = false;
        } else {
            ++emptyRows;
        }
        w.position(int(qint64(cds.RecNo()) * 100 / rows));
    }
    // Drops the record left open by trailing empty rows, including when the stop field ended the
    // loop.
    if (pending)
        cds.Cancel();
}

}  // namespace

bool ReadXLS(TClientDataSet *DestinationCDS, const QString &SourceFileName, bool UseOLE, bool UseFirstRowAsFieldNames,
             int MissRows, bool UseOLDMethodForOLE, const QString &MissRowsToString, const QString &StopField,
             bool ShowWait, TMyWait *WaitForm, bool CanStop, TXLSFormatCells UseFormatCells, const QString &SheetName)
{
    TClientDataSet &cds = *DestinationCDS;
    ControlsOff controls(&cds);
    std::unique_ptr<TMyWait> ownWait;
    TMyWait *wait = WaitForm;
    // A window passed by the caller is used even when ShowWait is false. One made here is owned by
    // ownWait and goes away on every way out.
    if (ShowWait && !WaitForm) {
        ownWait = std::make_unique<TMyWait>(QStringLiteral(" Идет анализ данных.."), nullptr, nullptr, CanStop);
        ownWait->SHOW();
        wait = ownWait.get();
    }
    XlsWait w(wait, CanStop);
    // Done before the file is opened, so a missing file or sheet name leaves the destination
    // closed and without its old structure.
    cds.Close();
    cds.FieldDefs.Clear();
    if (cds.HasPersistentFields())
        cds.ClearFields();
    try {
        ExcelSheet sheet;
        {
            // The block releases the workbook as soon as the sheet is in memory, before the
            // records are written.
            const std::unique_ptr<kw::office::ExcelWorkbook> book =
                kw::office::OpenExcelWorkbook(UnquoteStr(SourceFileName));
            int index = book->activeSheet();
            if (!SheetName.isEmpty()) {
                index = book->sheetNames().indexOf(SheetName);
                if (index < 0)
                    throw EDatabaseError(QStringLiteral("Не найдена страница с именем \"%1\"").arg(SheetName));
            }
            sheet = book->readSheet(index, [&w] { return w.keepGoing(); });
        }
        if (!UseOLE)
            readSheetBuiltIn(cds, sheet, UseFirstRowAsFieldNames, MissRows, MissRowsToString, StopField,
                             UseFormatCells, w);
        else if (!UseOLDMethodForOLE)
            readSheetRange(cds, sheet, UseFirstRowAsFieldNames, MissRows, MissRowsToString, StopField,
                           UseFormatCells, w);
        else
            readSheetWalk(cds, sheet, UseFirstRowAsFieldNames, MissRows, MissRowsToString, StopField,
                          UseFormatCells, w);
        return true;
    } catch (const XlsStopped &) {
        // The cell walk can be stopped while a record opened for an empty row is still pending;
        // that record is dropped and the posted ones stay.
        if (cds.Active() && cds.State() != dsBrowse)
            cds.Cancel();
        return false;
    } catch (const kw::office::EExcelReadCancelled &) {
        // Raised while the file is being read, before a dataset is created, so there is no record
        // to cancel.
        return false;
    } catch (...) {
        // Any other error gets the same cleanup and then goes on to the caller unchanged.
        if (cds.Active() && cds.State() != dsBrowse)
            cds.Cancel();
        throw;
    }
}
