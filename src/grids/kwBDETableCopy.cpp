// Saving a whole dataset into a file named by a table component: local tables (Paradox,
// DBF), delimited text, client-dataset files, Excel workbooks and word-processor tables,
// chosen by the file's extension.

#include "grids/kwBDE.h"

#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "grids/kwClientDataSetReaders.h"
#include "grids/kwDBDataSet.h"
#include "grids/kwSaveTableToExcel8Unit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/office/OfficeConverter.h"
#include "platform/office/RtfTableWriter.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

// A message box when someone can answer it; on a display nobody sees, the text goes to
// the error output instead of a window that would wait for ever.
void copyErrorBox(const QString &text)
{
    if (kw::widgets::windowsCanBeAnswered())
        kwMessageError(text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// The Paradox / dBase table: its structure from the dataset, then every record.
void copyToLocalTable(TTable *Table, TDataSet *DataSet, const QString &ext, bool p0asNULL, TMyWait *wait,
                      const QString &IDFieldName)
{
    // The extension comes in upper case with its dot. It is empty only when the name had none and
    // the table type was ttDefault, which means Paradox here. For ".DBF" a dBase or FoxPro type
    // set by the caller is kept, and other types become dBase.
    if (ext == QLatin1String(".DB") || ext.isEmpty())
        Table->TableType = ttParadox;
    else if (Table->TableType != ttDBase && Table->TableType != ttFoxPro)
        Table->TableType = ttDBase;
    const bool paradox = Table->TableType == ttParadox;

    // The identifier column is defined before the dataset's fields, so it is field 0. A Paradox
    // table numbers it by itself and is keyed on it; in a DBF table the copy loop fills it from
    // its counter.
    const QString id = IDFieldName.trimmed();
    if (!id.isEmpty()) {
        if (paradox) {
            Table->FieldDefs.Add(id, ftAutoInc);
            Table->AddIndex(QStringLiteral("PRIMARYKEY"), id, ixPrimary | ixUnique);
        } else {
            Table->FieldDefs.Add(id, ftInteger);
        }
    }
    for (int i = 0; i < DataSet->FieldCount(); ++i) {
        const TField *f = DataSet->Fields(i);
        // A dataset field with the same name as the identifier, or as an earlier field, gets no
        // second column.
        if (Table->FieldDefs.IndexOf(f->FieldName()) >= 0)
            continue;
        // Auto-increment fields become plain integers, so the copied numbers can be written like
        // other values; only the identifier column added above numbers itself.
        TFieldType t = f->DataType();
        if (t == ftAutoInc || t == ftLargeint)
            t = ftInteger;
        else if (t == ftWideString)
            t = ftString;
        Table->FieldDefs.Add(f->FieldName(), t, f->Size());
    }
    if (paradox)
        Table->TableLevel = 7;

    Table->CreateTable();
    Table->Open();
    if (wait) {
        wait->SetVisibleProgress(true);
        wait->SetProgressBarPosition(0);
    }
    // Target field of each dataset field (by name; read-only targets are left alone).
    std::vector<std::pair<const TField *, TField *>> map;
    // The pairs are built once, after the table is open, so the record loop needs no search by
    // name. The pointers belong to the two datasets, and both must stay open until the loop ends.
    for (int i = 0; i < DataSet->FieldCount(); ++i) {
        const TField *s = DataSet->Fields(i);
        TField *d = Table->FindField(s->FieldName());
        if (d && !d->ReadOnly)
            map.emplace_back(s, d);
    }
    // The count is used only for the progress bar; the loop itself runs until Eof. A count of zero
    // or less turns the progress off and so avoids a division by zero.
    const int count = DataSet->RecordCount();
    DataSet->First();
    int counter = 0;
    while (!DataSet->Eof()) {
        ++counter;
        // Record 50 of 200 gives 25. The product is computed in 64 bits because 30 million records
        // times 100 would not fit an int.
        if (wait && count > 0)
            wait->SetProgressBarPosition(int(qint64(counter) * 100 / count));
        Table->Append();
        for (const auto &[s, d] : map) {
            // A skipped field is not assigned in the new record. With p0asNULL, zeros are treated
            // like nulls.
            if (s->IsNull() || (p0asNULL && IsZeroField(s)))
                continue;
            if (kw::ds::isDateTimeType(s->DataType()))
                d->setAsDateTime(s->AsDateTime());
            else
                d->setAsVariant(s->AsVariant());
        }
        // This comes after the copied values, so the running number wins when a dataset field has
        // the identifier's name. Numbering starts at 1.
        if (!id.isEmpty() && !paradox)
            Table->Fields(0)->setAsInteger(counter);
        Table->Post();
        DataSet->Next();
    }
    BDEFlush(Table);
    Table->Close();
}

}  // namespace

// The document is always written as RTF first. With a converter at hand that RTF is a temporary
// file turned into a Word document; without one it is written straight under the requested name.
// The dataset must be open and is left at its end.
void SaveDatasetToDoc(const QString &fileName, TDataSet *DataSet, const QStringList *Fields, bool p0asNULL,
                      TMyWait *wait)
{
    // The columns: every field, or the entries "NAME" / "NAME=Header" of the list.
    std::vector<std::pair<const TField *, QString>> columns;
    if (!Fields) {
        for (int i = 0; i < DataSet->FieldCount(); ++i)
            columns.emplace_back(DataSet->Fields(i), DataSet->Fields(i)->FieldName());
    } else {
        for (const QString &entry : *Fields) {
            // The entry is split at the first equals sign, so "PRICE=Cost=net" gives field PRICE
            // with the header "Cost=net". The name is trimmed, the header is not.
            const qsizetype eq = entry.indexOf(u'=');
            const QString name = (eq < 0 ? entry : entry.left(eq)).trimmed();
            const QString header = eq < 0 ? name : entry.mid(eq + 1);
            columns.emplace_back(&DataSet->FieldByName(name), header);
        }
    }
    const int n = int(columns.size());
    const bool convert = kw::office::OfficeConverter::canConvertTo(QStringLiteral("doc"));
    // "report.doc" gets the temporary "report.doc.~kw.rtf" in the same folder, so the fallback
    // below can simply rename it.
    const QString rtfName = convert ? fileName + QStringLiteral(".~kw.rtf") : fileName;
    {
        // The block destroys the file object before the converter opens the file or the fallback
        // renames it.
        TSaveFile out(rtfName);
        if (!out.open(QIODevice::WriteOnly))
            throw kw::Exception(QStringLiteral("Не удалось создать файл \"%1\": %2")
                                    .arg(QDir::toNativeSeparators(fileName), out.errorString()));
        // The writer is told the number of columns in advance. The header and the rows are built
        // from the same list, so each has that many cells.
        kw::office::RtfTableWriter rtf(out, n);
        QStringList cells;
        for (const auto &c : columns)
            cells << c.second;
        rtf.addRow(cells, true);
        const int count = DataSet->RecordCount();
        int counter = 0;
        for (DataSet->First(); !DataSet->Eof(); DataSet->Next()) {
            ++counter;
            if (wait && count > 0)
                wait->SetProgressBarPosition(int(qint64(counter) * 100 / count));
            cells.clear();
            for (const auto &c : columns) {
                const TField *f = c.first;
                // An empty value still adds a cell, otherwise the later values of the row would
                // move one column to the left.
                cells << (f->IsNull() || (p0asNULL && IsZeroField(f)) ? QString() : f->AsString());
            }
            rtf.addRow(cells);
        }
        rtf.finish();
        // The message names the requested file, even when it was the temporary one that could not
        // be written.
        if (!out.commit())
            throw kw::Exception(QStringLiteral("Не удалось записать файл \"%1\": %2")
                                    .arg(QDir::toNativeSeparators(fileName), out.errorString()));
    }
    if (!convert) {
        CreateHintI(QStringLiteral("MS Word недоступен: документ сохранен в формате RTF"));
        return;
    }
    QString error;
    if (!kw::office::OfficeConverter::convert(rtfName, QStringLiteral("doc"), fileName, &error)) {
        // QFile::rename does not overwrite, so an old or half-written target has to go before the
        // RTF can take its name.
        QFile::remove(fileName);
        if (!QFile::rename(rtfName, fileName)) {
            QFile::remove(rtfName);
            throw kw::Exception(QStringLiteral("Не удалось записать файл \"%1\"").arg(QDir::toNativeSeparators(fileName)));
        }
        CreateHintW(QStringLiteral("Документ \"%1\" сохранен в формате RTF: преобразование в формат Word не удалось (%2)")
                        .arg(QDir::toNativeSeparators(fileName), error));
        // This counts as success: the data is saved, only in another format, and TableCopyToTable
        // returns true after the warning.
        return;
    }
    QFile::remove(rtfName);
}

// Chooses the writer by the extension of the table's name and turns exceptions from the copy into
// a message and false. Opening, closing and control switching done for the copy are undone at the
// end on both outcomes.
bool TableCopyToTable(TTable *Table, TDataSet *DataSet, bool p0asNULL, bool UseProgress, const QString &IDFieldName)
{
    if (!Table || !DataSet) {
        copyErrorBox(QStringLiteral("Не могу сохранить данные\r\rСообщение: не заданы таблица или набор данных"));
        return false;
    }
    // Controls are switched off only if the caller has not done so already, and only then switched
    // on again below.
    const bool disabledHere = !DataSet->ControlsDisabled();
    if (disabledHere)
        DataSet->DisableControls();
    std::unique_ptr<TMyWait> wait;
    if (UseProgress) {
        wait = std::make_unique<TMyWait>(QStringLiteral("Идет сохранение таблицы..."), qApp);
        wait->SHOW();
    }
    // Both states are noted before anything is opened or closed, because the cleanup at the end
    // relies on them.
    const bool dataWasActive = DataSet->Active();
    const bool tableWasActive = Table->Active();
    bool ok = true;
    try {
        DataSet->Open();
        if (Table->Active())
            Table->Close();
        // A blank name is replaced by a unique one starting with "kw_". It stays in
        // Table->TableName, where the caller can read it afterwards.
        if (Table->TableName.trimmed().isEmpty())
            Table->TableName = GetUniqueBDETableName(Table->DatabaseName, QStringLiteral("kw_"), QString(),
                                                     FindSession(Table->SessionName));
        // Old definitions must go first: copyToLocalTable adds to these lists and skips names it
        // finds there, so leftovers would end up in the new table.
        Table->FieldDefs.Clear();
        Table->ClearIndexDefs();
        QString suffix = QFileInfo(UnquoteStr(Table->TableName.trimmed()).replace(u'\\', u'/')).suffix();
        if (suffix.isEmpty()) {
            switch (Table->TableType) {
            case ttParadox: suffix = QStringLiteral("DB"); break;
            case ttDBase:
            case ttFoxPro: suffix = QStringLiteral("DBF"); break;
            case ttASCII: suffix = QStringLiteral("TXT"); break;
            case ttDefault: break;
            }
            // The name itself gets the extension that fits the type: "orders" with ttDBase becomes
            // "orders.DBF". With ttDefault both the name and the suffix stay without one.
            if (!suffix.isEmpty())
                Table->TableName = Table->TableName.trimmed() + u'.' + suffix;
        }
        const QString ext = suffix.isEmpty() ? QString() : u'.' + suffix.toUpper();
        if (ext.isEmpty() || ext == QLatin1String(".DB") || ext == QLatin1String(".DBF")) {
            copyToLocalTable(Table, DataSet, ext, p0asNULL, wait.get(), IDFieldName);
        } else if (ext == QLatin1String(".TXT") || ext == QLatin1String(".CSV")) {
            SaveDatasetToTxt(Table->FileName(), DataSet, nullptr, p0asNULL, QString(), false, nullptr);
        } else if (ext == QLatin1String(".CDS") || ext == QLatin1String(".XML")) {
            // The records pass through a client dataset in memory, which then writes itself as
            // binary or XML.
            TClientDataSet cds;
            ReadDataSet(&cds, DataSet);
            cds.SaveToFile(Table->FileName(), ext == QLatin1String(".CDS") ? dfBinary : dfXML);
        } else if (ext == QLatin1String(".XLS") || ext == QLatin1String(".XLSX")) {
            SaveDatasetToExcel(Table->FileName(), DataSet, nullptr, wait.get(), false, p0asNULL, false, false);
        } else if (ext == QLatin1String(".DOC")) {
            SaveDatasetToDoc(Table->FileName(), DataSet, nullptr, p0asNULL, wait.get());
        } else {
            // An unknown extension raises no exception; the cleanup below runs as usual and the
            // result is false.
            copyErrorBox(QStringLiteral("Не знаю способов сохранить в таблице указанного формата: ") + ext);
            ok = false;
        }
    } catch (const kw::ESilentAbort &) {
        // A silent abort gives false without a box. Handlers are tried in order, so this one
        // stands before the general ones.
        ok = false;
    } catch (const kw::Exception &e) {
        copyErrorBox(QStringLiteral("Не могу сохранить данные\r\rСообщение: ") + e.message());
        ok = false;
    } catch (const std::exception &e) {
        copyErrorBox(QStringLiteral("Не могу сохранить данные\r\rСообщение: ") + QString::fromLocal8Bit(e.what()));
        ok = false;
    }
    // Everything back as it was, also after a failure.
    if (disabledHere)
        DataSet->EnableControls();
    try {
        // A failure in the record loop can leave an appended record not yet posted; it is dropped
        // before the table is closed.
        if (Table->Active() && Table->State() != dsBrowse)
            Table->Cancel();
        Table->Close();
        if (tableWasActive)
            Table->Open();
    } catch (const kw::Exception &) {
    }
    try {
        // Only a dataset that was closed on entry is closed again. Errors of this cleanup do not
        // change the result.
        if (!dataWasActive && DataSet->Active())
            DataSet->Close();
    } catch (const kw::Exception &) {
    }
    return ok;
}

bool TableCopyD(const QString &ResultName, TDataSet *DataSet, bool p0asNULL, const QString &IDFieldName,
                bool UseProgress)
{
    // The component lives only for this call, so the caller finds the result by file name alone.
    // The extension in ResultName selects the format.
    TTable table;
    table.TableName = ResultName;
    table.DatabaseName = BDEDefaultDatabaseName();
    return TableCopyToTable(&table, DataSet, p0asNULL, UseProgress, IDFieldName);
}

bool TableCopy(const QString &ResultName, const QString &Source, bool p0asNULL, const QString &IDFieldName,
               bool UseProgress)
{
    // The source is handed over closed; TableCopyToTable opens it for the copy and closes it
    // again.
    TTable source;
    source.TableName = Source;
    source.DatabaseName = BDEDefaultDatabaseName();
    return TableCopyD(ResultName, &source, p0asNULL, IDFieldName, UseProgress);
}
