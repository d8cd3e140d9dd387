/*
 * Carries one file load from its source to a loader. Run drives the call through the callbacks in
 * TFrontEndParts, and the four reader functions adapt the dataset readers to the one shape Run
 * accepts: fill the given table and return whether that worked. No state outlives a call.
 */
#include "documents/LoaderFrontEnd.h"

#include "core/kwWaitUnit1.h"
#include "documents/LoaderSupport.h"
#include "grids/kwClientDataSetReaders.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/Exception.h"

#include <memory>

namespace loaderfront {

QString TextLine() { return QStringLiteral("Копирование из файла"); }
QString ExcelLine() { return QStringLiteral("Копирование из Excel"); }
QString XMLLine() { return QStringLiteral("Копирование из XML"); }
QString NothingReadText() { return QStringLiteral("Таблица пуста или не прочитана: ничего не загружено"); }

void Run(const TFrontEndParts &Parts, const QString &Line, const std::function<bool(TClientDataSet &)> &Read)
{
    // Runs before a window or a table exists, so a failed check leaves nothing to undo.
    if (Parts.Check)
        Parts.Check();
    std::unique_ptr<TMyWait> wait;
    if (Parts.ShowWait)
        wait = std::make_unique<TMyWait>(Parts.WaitText.isEmpty() ? TLoaderSession::DefaultWaitText()
                                                                   : Parts.WaitText);
    // Declared after the wait window, so on any exit the table is destroyed first and the window
    // second.
    auto table = std::make_unique<TClientDataSet>();
    if (wait)
        wait->SetAdvancedText(Line);
    if (Parts.OnLine)
        Parts.OnLine(Line);
    // The reader has told why (an empty table, a file it cannot read): the caller learns
    // that nothing was loaded.
    if (!Read(*table))
        throw kw::Exception(NothingReadText());
    // Load borrows the table: it is destroyed when Run returns, so the loader must not keep the
    // pointer.
    Parts.Load(table.get());
}

bool ReadText(TClientDataSet &Table, const QString &FileName, const TLoaderTextOptions &O)
{
    return ReadTXT(&Table, FileName, O.Delimiter, O.FieldNames, O.MissStrings, O.Conversion, O.NullF, O.NullFNum,
                   O.NoCSVAlgoritm);
}

bool ReadLines(TClientDataSet &Table, const QStringList &Lines, const TLoaderTextOptions &O)
{
    return ReadTXTList(&Table, Lines, O.Delimiter, O.FieldNames, O.MissStrings, O.Conversion, O.NullF,
                       O.NullFNum, O.NoCSVAlgoritm);
}

bool ReadExcel(TClientDataSet &Table, const QString &FileName) { return ReadXLS(&Table, FileName); }

bool ReadXml(TClientDataSet &Table, const QString &FileName) { return ReadXML(&Table, FileName); }

}  // namespace loaderfront
