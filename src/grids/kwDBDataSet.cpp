/*
 * Moves dataset contents to delimited text, to another dataset or to a variant array, and offers
 * helpers for fields, grid columns and table files. All text exports meet in SaveDatasetToStream,
 * which writes a header and then one Windows-1251 line per record; the file and string versions
 * only choose the delimiter and the device. TableAppendFieldList maps source fields to destination
 * fields and converts values through assignConverted. Both of these use DataSetGuard to open the
 * datasets and to restore them afterwards, and ExportWait to show progress. They walk the dataset
 * with its own cursor, so the current record moves.
 */
#include "grids/kwDBDataSet.h"

#include "core/kwWaitUnit1.h"
#include "grids/kwDBGrid.h"
#include "core/kwStringUtils.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/CodePages.h"

#include <QBuffer>
#include <QFile>

#include <cmath>
#include <limits>
#include <memory>


namespace {

QStringList splitList(const QString &text, const QString &separators)
{
    QStringList list;
    StringToList(text, list, separators);
    return list;
}

}  // namespace
using kw::Variant;

namespace {

// Opens a closed dataset and disables its controls; undoes both on scope exit.
class DataSetGuard
{
public:
    // If Open throws, the destructor will not run because the object was never completed; the
    // constructor therefore has to enable the controls itself.
    explicit DataSetGuard(TDataSet *ds, bool restoreActive = true) : ds_(ds), wasActive_(ds->Active()), restore_(restoreActive)
    {
        ds_->DisableControls();
        try {
            if (!wasActive_)
                ds_->Open();
        } catch (...) {
            ds_->EnableControls();
            throw;
        }
    }
    // Exceptions are swallowed because one leaving a destructor would end the program.
    // EnableControls stands outside the try so that it runs even when closing fails.
    ~DataSetGuard()
    {
        try {
            if (restore_ && !wasActive_ && ds_->Active()) {
                // A record still being edited is dropped before closing, so Close does not meet a
                // half-filled record.
                ds_->Cancel();
                ds_->Close();
            }
        } catch (...) {
        }
        ds_->EnableControls();
    }
    // A copy would enable the controls a second time for a single DisableControls.
    DataSetGuard(const DataSetGuard &) = delete;
    DataSetGuard &operator=(const DataSetGuard &) = delete;

private:
    TDataSet *ds_;
    bool wasActive_;
    bool restore_;
};

// The wait window of an export: the caller's when given, else our own, only when asked for.
class ExportWait
{
public:
    // With show false w_ stays null and even a given window is left alone, which turns progress
    // into a no-op. A given window is only borrowed; own_ holds the one created here and destroys
    // it with this object.
    ExportWait(bool show, TMyWait *given, const QString &text, bool progress)
    {
        if (!show)
            return;
        if (given) {
            w_ = given;
        } else {
            own_ = std::make_unique<TMyWait>(text);
            w_ = own_.get();
            w_->SHOW();
        }
        if (progress) {
            w_->SetVisibleProgress(true);
            w_->SetProgressBarPosition(0);
        }
    }
    // The arguments are 64-bit so that recNo * 100 cannot overflow an int for large tables; record
    // 50 of 200 gives 25. A count of zero or less is skipped to avoid the division.
    void progress(qint64 recNo, qint64 count)
    {
        if (w_ && count > 0)
            w_->SetProgressBarPosition(int(recNo * 100 / count));
    }

private:
    TMyWait *w_ = nullptr;
    std::unique_ptr<TMyWait> own_;
};

// Makes a value fit into one cell of one line. Line breaks and tabs are dealt with before quoting,
// so quotes are added only for a quote character or a delimiter that is still in the text.
QString cleanCell(const QString &text, const QString &delimiter)
{
    // Most cells hold nothing to replace or quote: they are written as they stand.
    bool plain = true;
    for (const QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\t' || c == u'"') {
            plain = false;
            break;
        }
    }
    // An empty delimiter must be tested first, because every string contains the empty string.
    if (plain && (delimiter.isEmpty() || !text.contains(delimiter)))
        return text;
    return QuoteCSVValue(ReplaceChars(text, QStringLiteral("\r\n\t"), u' '), delimiter);
}

// Encodes the whole line before writing, so the byte count can be compared with what the device
// accepted; a short write counts as a failure too.
void writeAnsiLine(QIODevice &out, const QString &line)
{
    const QByteArray bytes = kw::toWin1251(line) + "\r\n";
    if (out.write(bytes) != bytes.size())
        throw EDatabaseError(QStringLiteral("Ошибка записи: %1").arg(out.errorString()));
}

bool isDateTimeClass(TFieldType t)
{
    return kw::ds::isDateTimeType(t);
}

// Memo types that also count as blobs are excluded here, so they take the general paths of the
// callers and not the string ones.
bool isStringClass(TFieldType t)
{
    return kw::ds::isStringType(t) && !kw::ds::isBlobType(t);
}

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
qint64 roundToInt64(double v, const QString &field)
{
    const double r = std::nearbyint(v);  // halves to even in the default rounding mode
    // NaN and infinities are refused first. The lower bound -2^63 is allowed, but 2^63 itself is
    // not, as the largest qint64 is one less; converting a double outside this range would be
    // undefined behaviour.
    if (!std::isfinite(r) || r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        throw EDatabaseError(QStringLiteral("Значение %1 вне диапазона поля '%2'").arg(v).arg(field));
    return qint64(r);
}

// The destination type chooses the branch and the source type then chooses the getter. Numbers
// that do not fit raise an error, while unreadable text quietly becomes a default such as 0. The
// callers skip null sources beforehand.
void assignConverted(TField &dst, const TField &src)
{
    const TFieldType dt = dst.DataType(), st = src.DataType();
    if (isStringClass(dt)) {
        dst.setAsString(src.AsString());
    } else if (dt == ftBoolean) {
        if (st == ftBoolean)
            dst.setAsBoolean(src.AsBoolean());
        else
            dst.setAsBoolean(StrToBoolProtected(src.AsString()));
    } else if (isDateTimeClass(dt)) {
        if (isDateTimeClass(st))
            dst.setAsDateTime(src.AsDateTime());
        else
            dst.setAsDateTime(StrToDateTimeProtected(src.AsString(), TDateTime(0)));
    } else if (kw::ds::isIntegerType(dt)) {
        if (kw::ds::isNumericType(st)) {
            const qint64 v = roundToInt64(src.AsFloat(), dst.FieldName());
            // The value already fits 64 bits; this narrows it to the field's 32 bits, so
            // 2147483648 is an error and does not wrap to a negative number.
            if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
                throw EDatabaseError(QStringLiteral("Значение %1 вне диапазона поля '%2'").arg(v).arg(dst.FieldName()));
            dst.setAsInteger(qint32(v));
        } else {
            bool ok = false;
            // Text must be an integer as a whole: " 12 " gives 12, while "12.5" and "12abc" give
            // 0.
            const int v = src.AsString().trimmed().toInt(&ok);
            dst.setAsInteger(ok ? v : 0);
        }
    } else if (dt == ftLargeint) {
        if (kw::ds::isNumericType(st) && st != ftLargeint)
            dst.setAsLargeInt(roundToInt64(src.AsFloat(), dst.FieldName()));
        else if (st == ftLargeint)
            dst.setAsLargeInt(src.AsLargeInt());  // exact beyond 2^53
        else
            dst.setAsLargeInt(roundToInt64(StrToFloatProtected(src.AsString(), 0), dst.FieldName()));
    } else if (dt == ftFloat) {
        if (kw::ds::isNumericType(st))
            dst.setAsFloat(src.AsFloat());
        else
            dst.setAsFloat(StrToFloatProtected(src.AsString(), 0));
    } else {
        dst.setAsVariant(src.AsVariant());
    }
}

}  // namespace

// A type for which the dataset has no storage is created as ftBlob.
TFieldClass DefaultFieldClass(TFieldType t)
{
    return kw::ds::storageOf(t) == kw::ds::Storage::None ? ftBlob : t;
}

QString QuoteCSVValue(const QString &Value, const QString &Delimiter)
{
    QString v = Value;
    // Quotes are doubled before the test, which still works because doubling never removes one: 5"
    // pipe becomes "5"" pipe". With delimiter ";" the value a;b becomes "a;b".
    v.replace(u'"', QStringLiteral("\"\""));
    if (v.contains(u'"') || (!Delimiter.isEmpty() && v.contains(Delimiter)))
        return u'"' + v + u'"';
    return v;
}

// Splits an entry of the form name=caption. An entry without "=" serves as both parts and is
// returned untrimmed.
QString FieldEntryPart(const QString &Entry, bool NamePart)
{
    // The last "=" separates, so a name may contain one: "A=B=Total" has the name "A=B" and the
    // caption "Total". An empty caption falls back to the name.
    const qsizetype eq = Entry.lastIndexOf(u'=');
    if (eq < 0)
        return Entry;
    const QString name = Entry.left(eq).trimmed();
    if (NamePart)
        return name;
    const QString caption = Entry.mid(eq + 1).trimmed();
    return caption.isEmpty() ? name : caption;
}

// Zero means false, 0, a date value of 0 or an empty string, depending on the type. Other types,
// such as blobs, are never zero, and neither is a missing field.
bool IsZeroField(const TField *Field)
{
    if (!Field)
        return false;
    const TFieldType t = Field->DataType();
    if (t == ftBoolean)
        return !Field->AsBoolean();
    if (kw::ds::isNumericType(t))
        return Field->AsFloat() == 0;
    if (kw::ds::isDateTimeType(t))
        return Field->AsDateTime().value() == 0;
    if (isStringClass(t))
        return Field->AsString().isEmpty();
    return false;
}

// A null Fields exports every field, whereas an empty list is taken literally and gives no
// columns. An exception from the device or dataset passes through, with the guard restoring the
// dataset on the way out.
void SaveDatasetToStream(QIODevice &Stream, TDataSet *Dataset, const QStringList *Fields, bool p0AsNull,
                         const QString &Delimiter, bool ShowDialog, TMyWait *WF)
{
    const QString delim = Delimiter.isEmpty() ? QStringLiteral("\t") : Delimiter;
    // Declared before the guard and so destroyed after it: the window stays until the dataset has
    // been restored.
    ExportWait wait(ShowDialog, WF, QStringLiteral("Идет копирование"), true);
    DataSetGuard guard(Dataset);

    QString header;
    if (Fields) {
        for (const QString &e : *Fields) {
            if (!header.isEmpty())
                header += delim;
            header += cleanCell(FieldEntryPart(e, false), delim);
        }
    } else {
        for (int i = 0; i < Dataset->FieldCount(); ++i) {
            if (!header.isEmpty())
                header += delim;
            header += cleanCell(Dataset->Fields(i)->FieldName(), delim);
        }
    }
    // A text file beginning with "ID" is taken for another format by spreadsheet programs.
    if (header.startsWith(QStringLiteral("ID")))
        header[0] = u'i';
    writeAnsiLine(Stream, header);

    // Columns: a field, or a constant text for an entry naming no field.
    struct Column
    {
        const TField *field = nullptr;
        QString constant;
    };
    // Fields are looked up once here and not again for each record. The columns follow the order
    // of the entries, so they line up with the header.
    std::vector<Column> cols;
    if (Fields) {
        for (const QString &e : *Fields) {
            Column c;
            const QString name = FieldEntryPart(e, true);
            // An entry with an empty name keeps neither field nor constant and produces an empty
            // cell in every line.
            if (!name.isEmpty()) {
                c.field = Dataset->FindField(name);
                if (!c.field)
                    c.constant = cleanCell(name, delim);
            }
            cols.push_back(c);
        }
    } else {
        for (int i = 0; i < Dataset->FieldCount(); ++i)
            cols.push_back({Dataset->Fields(i), QString()});
    }

    const int count = Dataset->RecordCount();
    int recNo = 0;
    for (Dataset->First(); !Dataset->Eof(); Dataset->Next()) {
        ++recNo;
        // RecordCount may grow while records are being fetched; taking the larger value keeps the
        // percentage from being measured against an outdated count.
        wait.progress(recNo, std::max(count, Dataset->RecordCount()));
        QString line;
        for (size_t i = 0; i < cols.size(); ++i) {
            if (i > 0)
                line += delim;
            const Column &c = cols[i];
            if (!c.field) {
                line += c.constant;
                continue;
            }
            // Null is written as nothing at all. With p0AsNull zero values are treated the same
            // way, and this includes empty strings, so this test has to come before the next one.
            if (c.field->IsNull() || (p0AsNull && IsZeroField(c.field)))
                continue;
            // An empty string is written as a pair of quotes, which keeps it distinct from Null in
            // the output.
            if (isStringClass(c.field->DataType()) && c.field->AsString().isEmpty()) {
                line += QStringLiteral("\"\"");
                continue;
            }
            line += cleanCell(c.field->AsString(), delim);
        }
        writeAnsiLine(Stream, line);
    }
}

void SaveDatasetToTxt(const QString &FileName, TDataSet *Dataset, const QStringList *Fields, bool p0AsNull,
                      const QString &Delimiter, bool ShowDialog, TMyWait *WF)
{
    // An explicit delimiter wins; otherwise the file extension decides, and it has to happen here
    // because the stream version knows no file name and would fall back to a tab.
    QString delim = Delimiter;
    if (delim.isEmpty())
        delim = FileName.endsWith(QStringLiteral(".CSV"), Qt::CaseInsensitive) ? QStringLiteral(";")
                                                                              : QStringLiteral("\t");
    TSaveFile f(FileName);
    if (!f.open(QIODevice::WriteOnly))
        throw EDatabaseError(QStringLiteral("Не удалось создать файл \"%1\": %2").arg(FileName, f.errorString()));
    SaveDatasetToStream(f, Dataset, Fields, p0AsNull, delim, ShowDialog, WF);
    // Reached only after all lines were written, since any failure before it leaves by exception
    // without a commit.
    if (!f.commit())
        throw EDatabaseError(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(FileName, f.errorString()));
}

void SaveDatasetToTxt1(const QString &FileName, TDataSet *Dataset, const QString &Fields, bool p0AsNull,
                       const QString &Delimiter, bool ShowDialog, TMyWait *WF)
{
    const QStringList list = splitList(Fields, QStringLiteral(";,"));
    // Empty text has to become a null pointer, because an empty list would export no columns
    // instead of all of them.
    SaveDatasetToTxt(FileName, Dataset, Fields.isEmpty() ? nullptr : &list, p0AsNull, Delimiter, ShowDialog, WF);
}

QString SaveDatasetToString(TDataSet *Dataset, const QStringList *Fields, bool p0AsNull, const QString &Delimiter,
                            bool ShowDialog, TMyWait *WF)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    SaveDatasetToStream(b, Dataset, Fields, p0AsNull, Delimiter, ShowDialog, WF);
    // The text was encoded to Windows-1251 by the stream export and is decoded here, so the string
    // can hold only what survives that code page.
    return kw::fromWin1251(b.data());
}

QString SaveDatasetToString1(TDataSet *Dataset, const QString &Fields, bool p0AsNull, const QString &Delimiter,
                             bool ShowDialog, TMyWait *WF)
{
    const QStringList list = splitList(Fields, QStringLiteral(";,"));
    return SaveDatasetToString(Dataset, Fields.isEmpty() ? nullptr : &list, p0AsNull, Delimiter, ShowDialog, WF);
}

// Accepts the field list as text separated by ";" or ","; the entries keep the source=destination
// form that TableAppendFieldList expects.
void TableAppend(TDataSet *ResultTable, TDataSet *Source, bool p0asNULL, const QString &Fields, bool UseProgress,
                 const QString &KeyFields)
{
    const QStringList list = splitList(Fields, QStringLiteral(";,"));
    TableAppendFieldList(ResultTable, Source, p0asNULL, &list, UseProgress, KeyFields);
}

// Copies every source record into the destination, updating the record with equal KeyFields when
// one is found and appending otherwise. Without key fields every record is appended. Records are
// posted one at a time, and those already posted are not undone here when a later one fails.
void TableAppendFieldList(TDataSet *Destination, TDataSet *Source, bool p0asNULL, const QStringList *Fields,
                          bool UseProgress, const QString &KeyFields)
{
    ExportWait wait(UseProgress, nullptr, QStringLiteral("Идет сохранение таблицы..."), true);
    DataSetGuard dstGuard(Destination);
    DataSetGuard srcGuard(Source);
    // Unlike in the text exports, an empty list here means the same as none: fields are matched by
    // name.
    const bool useList = Fields && !Fields->isEmpty();

    // Destination field of each source field.
    std::vector<std::pair<const TField *, TField *>> map;
    for (int i = 0; i < Source->FieldCount(); ++i) {
        const TField *s = Source->Fields(i);
        QString target;
        if (!useList) {
            target = s->FieldName();
        } else {
            // The first entry that names the source field decides. "ID=CUST_ID" copies ID into
            // CUST_ID, a bare "ID" copies into the field of that name, and "ID=" gives an empty
            // target and leaves the field out.
            for (const QString &e : *Fields) {
                const qsizetype eq = e.indexOf(u'=');
                if (eq < 0) {
                    if (e.trimmed().compare(s->FieldName(), Qt::CaseInsensitive) == 0) {
                        target = s->FieldName();
                        break;
                    }
                } else if (e.left(eq).trimmed().compare(s->FieldName(), Qt::CaseInsensitive) == 0) {
                    target = e.mid(eq + 1).trimmed();
                    break;
                }
            }
        }
        if (target.isEmpty())
            continue;
        // A target that the destination does not have is skipped without an error.
        if (TField *d = Destination->FindField(target))
            map.emplace_back(s, d);
    }
    const QStringList keys = kwSplitFieldNames(KeyFields);
    std::vector<const TField *> srcKeys;
    for (const QString &k : keys) {
        const TField *s = Source->FindField(k);
        // Keys are checked before the first record is touched, so a wrong key name changes
        // nothing. They carry the same name in both tables; the renaming in Fields does not apply
        // to them.
        if (!s || !Destination->FindField(k))
            throw EDatabaseError(QStringLiteral("Ключевое поле '%1' есть не в обеих таблицах").arg(k));
        srcKeys.push_back(s);
    }

    const int count = Source->RecordCount();
    int recNo = 0;
    try {
        for (Source->First(); !Source->Eof(); Source->Next()) {
            ++recNo;
            wait.progress(recNo, std::max(count, Source->RecordCount()));
            bool found = false;
            if (!srcKeys.empty()) {
                Variant keyValues;
                // Locate gets a plain value for one key and an array for several, in the order of
                // the joined names.
                if (srcKeys.size() == 1) {
                    keyValues = srcKeys[0]->AsVariant();
                } else {
                    kw::VarArray a(0, int(srcKeys.size()) - 1);
                    for (size_t k = 0; k < srcKeys.size(); ++k)
                        a.at(int(k)) = srcKeys[k]->AsVariant();
                    keyValues = Variant(std::move(a));
                }
                found = Destination->Locate(keys.join(u';'), keyValues);
            }
            if (found)
                Destination->Edit();
            else
                Destination->Append();
            for (const auto &[s, d] : map) {
                // Skipped fields are not cleared: an updated record keeps its old value there, and
                // an appended one keeps what Append gave it.
                if (s->IsNull() || (p0asNULL && IsZeroField(s)))
                    continue;
                assignConverted(*d, *s);
            }
            Destination->Post();
        }
    } catch (const kw::Exception &e) {
        // The record in progress is cancelled before the error is passed on, so the destination
        // does not stay in edit mode. The two handlers differ only in how the message is read.
        Destination->Cancel();
        throw EDatabaseError(QStringLiteral("Не могу сохранить данные\r\rСообщение: ") + e.message());
    } catch (const std::exception &e) {
        Destination->Cancel();
        throw EDatabaseError(QStringLiteral("Не могу сохранить данные\r\rСообщение: ") + QString::fromUtf8(e.what()));
    }
}

// Returns Null when there are no records. The dataset is opened if necessary and stays open, with
// its cursor moved by the reading.
Variant ReadDataSetToArray(TDataSet *SourceDataset, bool ColumnsFirst, const QString &Fields)
{
    Variant result = Variant::null();
    SourceDataset->Open();
    // Going to the last record makes the dataset fetch everything, so that RecordCount below can
    // size the array.
    SourceDataset->Last();
    SourceDataset->First();
    std::vector<const TField *> cols;
    if (!Fields.isEmpty()) {
        // Names that match no field are left out, so later columns move up: "A;X;B" without a
        // field X gives A at 0 and B at 1.
        for (const QString &n : splitList(Fields, QStringLiteral(";")))
            if (const TField *f = SourceDataset->FindField(n.trimmed()))
                cols.push_back(f);
    } else {
        for (int i = 0; i < SourceDataset->FieldCount(); ++i)
            cols.push_back(SourceDataset->Fields(i));
    }
    const int rows = SourceDataset->RecordCount();
    if (rows == 0)
        return result;
    const int ncols = int(cols.size());
    kw::VarArray a = ColumnsFirst ? kw::VarArray(0, ncols - 1, 0, rows - 1) : kw::VarArray(0, rows - 1, 0, ncols - 1);
    SourceDataset->DisableControls();
    try {
        int r = 0;
        // The r < rows test keeps the writes inside the array even if the dataset delivers more
        // records than were counted.
        for (SourceDataset->First(); !SourceDataset->Eof() && r < rows; SourceDataset->Next(), ++r)
            for (int c = 0; c < ncols; ++c) {
                if (ColumnsFirst)
                    a.at(c, r) = cols[size_t(c)]->AsVariant();
                else
                    a.at(r, c) = cols[size_t(c)]->AsVariant();
            }
    } catch (...) {
        SourceDataset->EnableControls();
        throw;
    }
    SourceDataset->EnableControls();
    return Variant(std::move(a));
}

TField *CreateDataSetFieldOfClass(TDataSet *DataSet, const QString &FieldName, TFieldClass FieldClass, int Size,
                                  TFieldKind FieldKind)
{
    // An existing field is returned as it is, even when its type, size or kind differs from what
    // was asked for.
    if (TField *f = DataSet->FindField(FieldName))
        return f;
    return DataSet->AddField(FieldName, FieldClass, Size, FieldKind);
}

TField *CreateDataSetField(TDataSet *DataSet, const QString &FieldName, TFieldType FieldType, int Size,
                           TFieldKind FieldKind)
{
    return CreateDataSetFieldOfClass(DataSet, FieldName, DefaultFieldClass(FieldType), Size, FieldKind);
}

// Adds the missing fields of Source to Destination and then restores the open state of both. The
// result is always true; failures are reported by exception.
bool CopyFieldsStructure(TDataSet *Destination, TDataSet *Source, int Tag, int Flags)
{
    const bool dstActive = Destination->Active(), srcActive = Source->Active();
    // The destination is closed while its fields change, and the source is opened so that its
    // fields exist and can be read.
    Destination->Close();
    Source->Open();
    try {
        for (int i = 0; i < Source->FieldCount(); ++i) {
            const TField *s = Source->Fields(i);
            if (TField *d = Destination->FindField(s->FieldName())) {
                // A field that already exists takes over only the size; its type and Tag stay as
                // they are.
                d->setSize(s->Size());
                continue;
            }
            const TFieldType st = s->DataType();
            TFieldType cls;
            int size = s->Size();
            // The first matching flag wins, so with both time flags set an ftTime field becomes a
            // string of size 10 and not an ftDateTime.
            if ((Flags & cfsAutoIncAsLargeInt) && st == ftAutoInc) {
                cls = ftLargeint;
            } else if ((Flags & cfsTimeAsString) && st == ftTime) {
                cls = ftString;
                size = 10;
            } else if ((Flags & cfsTimeAsDateTime) && st == ftTime) {
                cls = ftDateTime;
            } else if ((Flags & cfsBcdAsFloat) && (st == ftBCD || st == ftFMTBcd || st == ftCurrency)) {
                cls = ftFloat;
                size = 0;
            } else if ((Flags & cfsWideStringAsString) && st == ftWideString) {
                cls = ftString;
            } else if ((Flags & cfsWideMemoAsMemo) && st == ftWideMemo) {
                cls = ftMemo;
            } else {
                cls = DefaultFieldClass(st);
            }
            TField *d = Destination->AddField(s->FieldName(), cls, size, s->FieldKind());
            d->Tag = Tag;
            // Currency and precision are carried over only when the field is ftBCD on both sides,
            // not when a flag turned it into ftFloat.
            if (cls == ftBCD && st == ftBCD) {
                d->setCurrency(s->isCurrency());
                d->setPrecision(s->Precision());
            }
        }
    } catch (...) {
        if (!srcActive)
            Source->Close();
        throw;
    }
    if (!srcActive)
        Source->Close();
    if (dstActive)
        Destination->Open();
    return true;
}

// Compares field pointers, so a field of the same name from another dataset does not match.
TkwColumn *FindColumnByField(const TkwDBGrid *Grid, const TField *Field)
{
    if (!Grid || !Field)
        return nullptr;
    for (int i = 0; i < Grid->Columns().Count(); ++i)
        if (Grid->Columns().Items(i)->Field() == Field)
            return Grid->Columns().Items(i);
    return nullptr;
}

// Ignores case and returns the first match; it works on the name stored in the column, so it also
// finds a column whose field is not bound.
TkwColumn *FindColumnByFieldName(const TkwDBGrid *Grid, const QString &FieldName)
{
    if (!Grid)
        return nullptr;
    const QString up = FieldName.toUpper();
    for (int i = 0; i < Grid->Columns().Count(); ++i)
        if (Grid->Columns().Items(i)->FieldName.toUpper() == up)
            return Grid->Columns().Items(i);
    return nullptr;
}

QString FieldValueAsString(TDataSet *DataSet, const QString &FieldName)
{
    // A null or closed dataset and an unknown field all give the empty default, so the caller
    // cannot tell them from an empty value. The three functions below follow the same rule with a
    // zero date or 0.
    const TField *f = DataSet && DataSet->Active() ? DataSet->FindField(FieldName) : nullptr;
    return f ? f->AsString() : QString();
}

TDateTime FieldValueAsDateTime(TDataSet *DataSet, const QString &FieldName)
{
    const TField *f = DataSet && DataSet->Active() ? DataSet->FindField(FieldName) : nullptr;
    return f ? f->AsDateTime() : TDateTime(0);
}

int FieldValueAsInteger(TDataSet *DataSet, const QString &FieldName)
{
    const TField *f = DataSet && DataSet->Active() ? DataSet->FindField(FieldName) : nullptr;
    return f ? f->AsInteger() : 0;
}

qint64 FieldValueAsLargeInt(TDataSet *DataSet, const QString &FieldName)
{
    const TField *f = DataSet && DataSet->Active() ? DataSet->FindField(FieldName) : nullptr;
    return f ? f->AsLargeInt() : 0;
}

int GetTableFileKind(const QString &FileName)
{
    const qsizetype slash = std::max(FileName.lastIndexOf(u'/'), FileName.lastIndexOf(u'\\'));
    const qsizetype dot = FileName.lastIndexOf(u'.');
    // A dot inside a folder name is no extension: in "a.b/file" the dot is at 1 and the slash at
    // 3, which gives 7. With neither dot nor slash both are -1, which gives 7 as well.
    if (dot <= slash)
        return 7;
    const QString ext = FileName.mid(dot).toUpper();
    static const std::pair<const char *, int> kinds[] = {{".DB", 0},  {".DBF", 1}, {".TXT", 2}, {".XLS", 3},
                                                         {".XLSX", 3}, {".CSV", 4}, {".XML", 5}, {".CDS", 6}};
    // The extension is compared as a whole, so ".DB" does not catch a ".DBF" file.
    for (const auto &[e, k] : kinds)
        if (ext == QLatin1String(e))
            return k;
    return 7;
}

// Sets the code page byte at offset 29 of a DBF header. Without ChangeAllways only a zero byte is
// replaced, so a code page already stored is kept. Files whose first byte is not 3 are left
// unchanged without an error.
void CheckDBFCPStream(QIODevice &Stream, quint8 CP, bool ChangeAllways)
{
    // Offset 29 exists only from a size of 30 bytes on.
    if (Stream.size() < 30)
        throw EDatabaseError(QStringLiteral("Неподходящий источник данных"));
    char version = 0;
    if (!Stream.seek(0) || Stream.read(&version, 1) != 1)
        throw EDatabaseError(QStringLiteral("Неподходящий источник данных"));
    if (version != 3)
        return;
    char lang = 0;
    if (!Stream.seek(29) || Stream.read(&lang, 1) != 1)
        throw EDatabaseError(QStringLiteral("Неподходящий источник данных"));
    if (ChangeAllways || lang == 0) {
        const char b = char(CP);
        // Reading has moved the position to 30, so the stream must go back before the byte is
        // overwritten.
        if (!Stream.seek(29) || Stream.write(&b, 1) != 1)
            throw EDatabaseError(QStringLiteral("Ошибка записи: %1").arg(Stream.errorString()));
    }
}

void CheckDBFCP(const QString &TableName, quint8 CP, bool ChangeAllways)
{
    const QString name = UnquoteStr(TableName);
    if (!QFile::exists(name))
        throw EDatabaseError(QStringLiteral("Не найден файл "));
    // Kind 1 is the ".DBF" extension; any other file is refused before it is opened for writing.
    if (GetTableFileKind(name) != 1)
        throw EDatabaseError(QStringLiteral("Неподходящий источник данных"));
    TWriteFile f(name);
    if (!f.open(QIODevice::ReadWrite))
        throw EDatabaseError(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(name, f.errorString()));
    CheckDBFCPStream(f, CP, ChangeAllways);
}

// Returns the names between "[" and "]" in order, repeats included: "[A] > 1 and [B] < 2" gives
// "A;B". FIBFilterToSQL splits this result at ";" again.
QString GetBracketedNames(const QString &Text)
{
    QStringList names;
    qsizetype p = 0;
    for (;;) {
        const qsizetype b = Text.indexOf(u'[', p);
        if (b < 0)
            break;
        const qsizetype e = Text.indexOf(u']', b + 1);
        // An opening bracket that is never closed ends the search; the names found before it are
        // still returned.
        if (e < 0)
            break;
        names << Text.mid(b + 1, e - b - 1);
        p = e + 1;
    }
    return names.join(u';');
}
