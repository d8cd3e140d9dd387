#include "grids/kwClientDataSetReaders.h"

#include "core/kwMessageUnit.h"
#include "core/kwWaitUnit1.h"
#include "grids/kwDBDataSet.h"
#include "core/kwStringUtils.h"
#include "platform/rtl/CodePages.h"

#include <QFile>
#include <QStringDecoder>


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

QStringList LoadTextLines(const QString &FileName)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(FileName, f.errorString()));
    const QByteArray bytes = f.readAll();
    QString text;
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
    return ReadTXTList(DestinationCDS, LoadTextLines(name), Delimiter, FieldNames, MissStrings, Conversion, NullF,
                       NullFNum, NoCSVAlgoritm, MissRows, MissRowsToString, StopField);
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

    // Structure.
    for (const QString &raw : splitRaw(trimRight(firstLine), delim, NoCSVAlgoritm)) {
        QString name = FieldNames ? DequoteCSVField(raw).left(31) : QString();
        if (name.isEmpty())
            name = QStringLiteral("001");
        while (cds.FieldDefs.IndexOf(name) >= 0)
            name = NextStr(name, 1, 100, 0, lpONlyDigits);
        cds.FieldDefs.Add(name.trimmed(), ftString, 1, false);
    }
    const int n = cds.FieldDefs.Count();

    // Sizes: one more than the longest raw text of the column.
    for (int i = MissRows; i < count; ++i) {
        const QString line = trimRight(lineAt(i));
        if (line.isEmpty() || skipped(line))
            continue;
        const QStringList raw = splitRaw(line, delim, NoCSVAlgoritm);
        for (int k = 0; k < n && k < raw.size(); ++k)
            cds.FieldDefs[k].Size = std::max(cds.FieldDefs[k].Size, int(raw[k].size()) + 1);
    }
    cds.CreateDataSet();
    cds.LogChanges = false;

    // Data.
    const int stopIndex = StopField.isEmpty() ? -1 : cds.FieldDefs.IndexOf(StopField);
    QStringList values;
    std::vector<bool> rawEmpty;
    // Data start after the line the structure came from (lines skipped before it are not data).
    for (int i = first + (FieldNames ? 1 : 0); i < count; ++i) {
        QString line = trimRight(lineAt(i));
        if (line.isEmpty() || skipped(line))
            continue;
        values.clear();
        rawEmpty.assign(size_t(n), true);
        for (int k = 0; k < n; ++k) {
            const QString raw = line.isEmpty() ? QString() : cutField(line, delim, NoCSVAlgoritm);
            rawEmpty[size_t(k)] = raw.isEmpty();
            values << DequoteCSVField(raw);
        }
        if (stopIndex >= 0 && stopIndex < n && (rawEmpty[size_t(stopIndex)] || values[stopIndex].isEmpty()))
            break;
        if (NullF && NullFNum >= 1 && NullFNum < n && values[NullFNum].isEmpty() && !cds.IsEmpty()) {
            cds.Edit();
            for (int k = 0; k < n; ++k) {
                TField *f = cds.Fields(k);
                const QString old = f->AsString();
                const bool wasNull = f->IsNull();
                try {
                    f->setAsString(old + u' ' + values[k]);
                } catch (const kw::Exception &) {
                    if (wasNull)
                        f->Clear();
                    else
                        f->setAsString(old);
                }
            }
            cds.Post();
            continue;
        }
        cds.Append();
        for (int k = 0; k < n; ++k)
            if (!rawEmpty[size_t(k)])
                cds.Fields(k)->setAsString(values[k]);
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
