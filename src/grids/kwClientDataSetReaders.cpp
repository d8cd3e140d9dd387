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

class ControlsOff
{
public:
    explicit ControlsOff(TDataSet *ds) : ds_(ds) { ds_->DisableControls(); }
    ~ControlsOff() { ds_->EnableControls(); }
    ControlsOff(const ControlsOff &) = delete;
    ControlsOff &operator=(const ControlsOff &) = delete;

private:
    TDataSet *ds_;
};

QString trimRight(const QString &s)
{
    qsizetype n = s.size();
    while (n > 0 && s[n - 1].unicode() <= u' ')
        --n;
    return s.left(n);
}

// Cuts the first field off the line: returns its raw text and leaves the rest in `line`.
QString cutField(QString &line, const QString &delimiter, bool noCsv)
{
    const PositionRecord r = GetFirstCSVField(line, delimiter, noCsv);
    if (r.Position < 1) {  // nothing but blanks left
        line.clear();
        return QString();
    }
    line.remove(0, r.Position - 1 + r.Text.size());
    if (!line.isEmpty() && delimiter.contains(line[0]))
        line.remove(0, 1);
    return r.Text;
}

QStringList splitRaw(QString line, const QString &delimiter, bool noCsv)
{
    QStringList out;
    while (!line.isEmpty())
        out << cutField(line, delimiter, noCsv);
    return out;
}

}  // namespace

QStringList LoadTextLines(const QString &FileName, bool *Unicode)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(FileName, f.errorString()));
    const QByteArray bytes = f.readAll();
    QString text;
    if (Unicode)
        *Unicode = bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder dec(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        text = dec.decode(bytes.mid(2));
    } else {
        text = kw::fromWin1251(bytes);
    }
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            lines << text.mid(start, i - start);
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < text.size())
        lines << text.mid(start);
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
    const QStringList lines = LoadTextLines(name, &unicode);
    // A file that names its encoding by a byte-order mark is decoded already: a decoding of
    // UTF-8 asked for on top would take the decoded letters for bytes.
    if (unicode && (Conversion == ctUTF82Ansi || Conversion == ctUTF82String))
        Conversion = ctNone;
    return ReadTXTList(DestinationCDS, lines, Delimiter, FieldNames, MissStrings, Conversion, NullF, NullFNum,
                       NoCSVAlgoritm, MissRows, MissRowsToString, StopField);
}

bool ReadTXTList(TClientDataSet *DestinationCDS, const QStringList &SourceData, const QString &Delimiter,
                 bool FieldNames, const QString &MissStrings, ConversionTypes Conversion, bool NullF, int NullFNum,
                 bool NoCSVAlgoritm, int MissRows, const QString &MissRowsToString, const QString &StopField)
{
    QString delim = Delimiter;
    if (delim.size() >= 2 && delim[0] == u'#' && CheckIntegerStr(delim.mid(1))) {
        bool ok = false;
        const int code = delim.mid(1).trimmed().toInt(&ok);
        delim = QString(QChar(ok ? code : 0));
    }
    TClientDataSet &cds = *DestinationCDS;
    ControlsOff controls(&cds);
    cds.Close();
    cds.FieldDefs.Clear();
    if (cds.HasPersistentFields())
        cds.ClearFields();

    const int count = int(SourceData.size());
    // A line before the first one does not exist: a negative start means the first line.
    MissRows = std::max(0, MissRows);
    auto lineAt = [&](int i) { return ConversionString(SourceData[i], Conversion); };
    auto skipped = [&](const QString &line) { return !MissStrings.isEmpty() && line.contains(MissStrings); };

    // Header search.
    if (!MissRowsToString.isEmpty()) {
        const QString wanted = MissRowsToString.toUpper();
        while (MissRows < count) {
            bool found = false;
            for (const QString &raw : splitRaw(lineAt(MissRows), delim, NoCSVAlgoritm))
                if (raw.toUpper() == wanted) {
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
    QString firstLine;
    while (first < count) {
        firstLine = lineAt(first);
        if (!skipped(firstLine))
            break;
        ++first;
    }
    if (first >= count || firstLine.isEmpty()) {
        kwMessageWarning(QStringLiteral("Таблица пуста"), QStringLiteral("!"));
        return false;
    }

    // Structure. Each field keeps the title it had in the file as its origin: a repeated
    // title gets a name of its own, and its origin still tells it came from the same title.
    QStringList titles;
    for (const QString &raw : splitRaw(trimRight(firstLine), delim, NoCSVAlgoritm)) {
        QString name = FieldNames ? DequoteCSVField(raw).left(31) : QString();
        titles << (FieldNames ? DequoteCSVField(raw).trimmed() : QString());
        if (name.isEmpty())
            name = QStringLiteral("001");
        while (cds.FieldDefs.IndexOf(name) >= 0)
            name = NextStr(name, 1, 100, 0, lpONlyDigits);
        cds.FieldDefs.Add(name.trimmed(), ftString, 1, false);
    }
    const int n = cds.FieldDefs.Count();

    // Sizes: one more than the longest raw text of the column. Each line is cut into its
    // raw fields once; the data pass below takes them from here.
    std::vector<QStringList> rawLines(size_t(std::max(0, count - MissRows)));
    std::vector<bool> lineTaken(rawLines.size(), false);
    for (int i = MissRows; i < count; ++i) {
        const QString line = trimRight(lineAt(i));
        if (line.isEmpty() || skipped(line))
            continue;
        QStringList &raw = rawLines[size_t(i - MissRows)];
        raw = splitRaw(line, delim, NoCSVAlgoritm);
        lineTaken[size_t(i - MissRows)] = true;
        for (int k = 0; k < n && k < raw.size(); ++k)
            cds.FieldDefs[k].Size = std::max(cds.FieldDefs[k].Size, int(raw[k].size()) + 1);
    }
    // Data, read into memory first: a line that continues the record before it
    // makes that record's texts longer, and the fields are sized for the
    // joined texts before the dataset is made.
    const int stopIndex = StopField.isEmpty() ? -1 : cds.FieldDefs.IndexOf(StopField);
    std::vector<std::vector<std::optional<QString>>> records;  // no value: Null
    QStringList values;
    std::vector<bool> rawEmpty;
    // Data start after the line the structure came from (lines skipped before it are not data).
    for (int i = first + (FieldNames ? 1 : 0); i < count; ++i) {
        if (!lineTaken[size_t(i - MissRows)])
            continue;
        const QStringList &cut = rawLines[size_t(i - MissRows)];
        values.clear();
        rawEmpty.assign(size_t(n), true);
        for (int k = 0; k < n; ++k) {
            const QString raw = k < cut.size() ? cut[k] : QString();
            rawEmpty[size_t(k)] = raw.isEmpty();
            values << DequoteCSVField(raw);
        }
        if (stopIndex >= 0 && stopIndex < n && (rawEmpty[size_t(stopIndex)] || values[stopIndex].isEmpty()))
            break;
        if (NullF && NullFNum >= 1 && NullFNum < n && values[NullFNum].isEmpty() && !records.empty()) {
            // Every field of the previous record gets a blank and the new text.
            for (int k = 0; k < n; ++k) {
                std::optional<QString> &field = records.back()[size_t(k)];
                field = field.value_or(QString()) + u' ' + values[k];
                cds.FieldDefs[k].Size = std::max(cds.FieldDefs[k].Size, int(field->size()) + 1);
            }
            continue;
        }
        std::vector<std::optional<QString>> record(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            if (!rawEmpty[size_t(k)])
                record[size_t(k)] = values[k];
        records.push_back(std::move(record));
    }

    cds.CreateDataSet();
    cds.LogChanges = false;
    for (int k = 0; k < n && k < titles.size(); ++k)
        cds.Fields(k)->Origin = titles[k];
    for (const auto &record : records) {
        cds.Append();
        for (int k = 0; k < n; ++k)
            if (record[size_t(k)])
                cds.Fields(k)->setAsString(*record[size_t(k)]);
        cds.Post();
    }
    return cds.Active();
}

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
        if (FieldNames.isEmpty() && cds.HasPersistentFields())
            cds.ClearFields();
    }
    cds.setIndexFieldNames(QString());
    cds.setFiltered(false);
    if (!FieldNames.isEmpty()) {
        SourceDataSet->Open();
        if (cds.HasPersistentFields())
            cds.ClearFields();
        CopyFieldsStructure(&cds, SourceDataSet, 0, 0);
        for (int k = 0; k < FieldNames.size(); ++k) {
            const size_t i = size_t(k);
            const TFieldType type = FieldTypes[std::min(i, FieldTypes.size() - 1)];
            const int size = FieldSizes.empty() ? 0 : FieldSizes[std::min(i, FieldSizes.size() - 1)];
            const TFieldKind kind = FieldKinds.empty() ? fkData : FieldKinds[std::min(i, FieldKinds.size() - 1)];
            CreateDataSetField(&cds, FieldNames[k], type, size, kind);
        }
    }
    ControlsOff sourceControls(SourceDataSet);
    if (SourceDataSet->Active() && UseGetRecords) {
        SourceDataSet->Last();
        SourceDataSet->First();
    }
    cds.LoadFromDataSet(*SourceDataSet);
    cds.LogChanges = false;
}

bool CopyClientDataSet(TClientDataSet *Source, TClientDataSet *Destination)
{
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
        if (wait_ && canStop_ && wait_->CheckStop())
            throw XlsStopped();
    }
    // Keeps the window alive during the file reading; false when the user stopped.
    bool keepGoing()
    {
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
    if (!text.isEmpty())
        cds.Fields(column - 1)->setAsString(text.left(300));
}

using CellText = std::function<QString(int row, int column)>;

bool rowHasText(int row, int cols, const QString &wanted, const CellText &text)
{
    for (int c = 1; c <= cols; ++c)
        if (text(row, c).toUpper() == wanted)
            return true;
    return false;
}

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
    int start = missRows == 0 ? first : missRows < 0 ? 1 : missRows + 1;
    if (!missTo.isEmpty()) {
        const QString wanted = missTo.toUpper();
        while (start < rows && !rowHasText(start, cols, wanted, stored))
            ++start;
    }
    createSheetFields(cds, cols, header ? std::function<QString(int)>([&](int c) { return stored(start, c); })
                                        : std::function<QString(int)>());
    const int stopIndex = stopFieldIndex(cds, stopField);
    const CellText &value = format == xfcNoFormat ? stored : shown;
    w.bar(100);
    for (int r = header ? start + 1 : start; r <= rows; ++r) {
        w.check();
        if (stopIndex >= 0 && shown(r, stopIndex + 1).trimmed().isEmpty())
            return;
        cds.Append();
        for (int c = 1; c <= cols; ++c)
            setSheetText(cds, c, value(r, c));
        cds.Post();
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
    if (ShowWait && !WaitForm) {
        ownWait = std::make_unique<TMyWait>(QStringLiteral(" Идет анализ данных.."), nullptr, nullptr, CanStop);
        ownWait->SHOW();
        wait = ownWait.get();
    }
    XlsWait w(wait, CanStop);
    cds.Close();
    cds.FieldDefs.Clear();
    if (cds.HasPersistentFields())
        cds.ClearFields();
    try {
        ExcelSheet sheet;
        {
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
        if (cds.Active() && cds.State() != dsBrowse)
            cds.Cancel();
        return false;
    } catch (const kw::office::EExcelReadCancelled &) {
        return false;
    } catch (...) {
        if (cds.Active() && cds.State() != dsBrowse)
            cds.Cancel();
        throw;
    }
}
