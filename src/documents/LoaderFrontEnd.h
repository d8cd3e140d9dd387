#pragma once

// The file front ends the table loaders (prices, defects, goods cards) share: each reads a
// text file, lines in memory, an Excel workbook or a client-dataset XML file into a private
// in-memory table and hands that table to the loader's LoadFromDataset.
//
// Order of one call: the loader's column check (its error reaches the caller), the wait
// window (only with ShowWait; WaitText or the default first line, the source kind as the
// second line), the reader, and the load only when the reader reports success. A reader
// that reports failure (it has told why, for example "Таблица пуста") makes the front end
// raise NothingReadText(): a load that loaded nothing is a failure for its caller. A
// reader's or the load's error reaches the caller after the wait window and the table
// are gone.
//
// The dialog front end (LoadFromDialog) lets the user pick a table file in "Прием файла",
// then pair its columns with the loader's rows in the mapping window, as many times as it
// takes: each pass applies the pairing to the loader and loads; an error is shown and the
// mapping window comes back until a load succeeds or the user cancels. A filter column and
// value chosen in the mapping window are kept as a predicate on that column and value.

#include "core/kwCodePageUtils.h"

#include <QString>
#include <QStringList>

#include <QHash>

#include <functional>

class TClientDataSet;
class TDataSet;

// The options of the text readers, passed through unchanged.
struct TLoaderTextOptions
{
    QString Delimiter = QStringLiteral("\t");
    bool FieldNames = true;
    QString MissStrings;
    ConversionTypes Conversion = ctNone;
    bool NullF = false;
    int NullFNum = 1;
    bool NoCSVAlgoritm = false;
};

namespace loaderfront {

// Second lines of the wait window per source kind.
QString TextLine();   // "Копирование из файла"
QString ExcelLine();  // "Копирование из Excel"
QString XMLLine();    // "Копирование из XML"
// The error of a front end whose reader read nothing.
QString NothingReadText();

// What a front end needs of its loader.
struct TFrontEndParts
{
    bool ShowWait = true;
    QString WaitText;
    std::function<void(const QString &)> OnLine;  // hears the second line (also without a window)
    std::function<void()> Check;                  // may be empty
    std::function<void(TDataSet *)> Load;
};

// Runs one front end with the given reader. A reader that reads nothing (an empty file,
// a file it cannot read) makes the front end raise: nothing was loaded.
void Run(const TFrontEndParts &Parts, const QString &Line, const std::function<bool(TClientDataSet &)> &Read);

// The readers as the front ends call them.
bool ReadText(TClientDataSet &Table, const QString &FileName, const TLoaderTextOptions &Options);
bool ReadLines(TClientDataSet &Table, const QStringList &Lines, const TLoaderTextOptions &Options);
bool ReadExcel(TClientDataSet &Table, const QString &FileName);
bool ReadXml(TClientDataSet &Table, const QString &FileName);

// ---- The dialog front end -------------------------------------------------------------

// One pass of the mapping window: the source column paired with each destination row,
// trimmed (empty when none), and the rows' captions. Row names match without regard to case.
class TPassMapping
{
public:
    // Rows: "name=caption"; Pairs: "name=source column" as the mapping window returns them.
    TPassMapping(const QStringList &Rows, const QStringList &Pairs);
    QString Value(const QString &Name) const;
    QString Caption(const QString &Name) const;
    // The caption in single quotes, as the messages name a row.
    QString Quoted(const QString &Name) const;
    // "Не указано поле '<caption>'".
    QString NotGivenMessage(const QString &Name) const;

private:
    QHash<QString, QString> values_;
    QHash<QString, QString> captions_;
};

// What the dialog front end needs of its loader.
struct TDialogParts
{
    QStringList Rows;  // the destination rows, "name=caption", in the window's order
    QString Section;   // the settings section that keeps the mapping variant's name
    // Sets the loader from one pass's pairing; raises when the pairing cannot load.
    std::function<void(const TPassMapping &)> Apply;
    std::function<void(TDataSet *)> Load;
    // What the load took and refused, added to the success alert (may be empty).
    std::function<QString()> Report;
};

// Runs the dialog front end; every error is shown here and none reaches the caller.
// A file without data rows is told ("Таблица пуста") and nothing is loaded.
void RunDialog(const TDialogParts &Parts);

// "Процедура приема файла прошла успешно."
QString DialogSuccessText();

// Lets through the rows whose column Column holds exactly Value (the column is looked up
// by name, without regard to case; a table without it lets nothing through).
void FilterByColumnValue(TDataSet &Table, const QString &Column, const QString &Value);

}  // namespace loaderfront

// The four file front ends for a loader class. TLoader::FrontEndParts() gives its wait
// settings, its check, its line hook and its load.
template <class TLoader>
struct TLoaderFrontEnds
{
    static void FromTXT(TLoader &L, const QString &FileName, const TLoaderTextOptions &O)
    {
        loaderfront::Run(L.FrontEndParts(), loaderfront::TextLine(),
                         [&](TClientDataSet &T) { return loaderfront::ReadText(T, FileName, O); });
    }
    static void FromStrings(TLoader &L, const QStringList &Lines, const TLoaderTextOptions &O)
    {
        loaderfront::Run(L.FrontEndParts(), loaderfront::TextLine(),
                         [&](TClientDataSet &T) { return loaderfront::ReadLines(T, Lines, O); });
    }
    static void FromXLS(TLoader &L, const QString &FileName)
    {
        loaderfront::Run(L.FrontEndParts(), loaderfront::ExcelLine(),
                         [&](TClientDataSet &T) { return loaderfront::ReadExcel(T, FileName); });
    }
    static void FromXML(TLoader &L, const QString &FileName)
    {
        loaderfront::Run(L.FrontEndParts(), loaderfront::XMLLine(),
                         [&](TClientDataSet &T) { return loaderfront::ReadXml(T, FileName); });
    }
};

// Declares a loader's four file front ends (in its class body).
#define KW_LOADER_FILE_FRONT_ENDS                                                                         \
    void LoadFromTXT(const QString &SourceFileName, const QString &Delimiter = QStringLiteral("\t"),       \
                     bool FieldNames = true, const QString &MissStrings = QString(),                      \
                     ConversionTypes Conversion = ctNone, bool NullF = false, int NullFNum = 1,           \
                     bool NoCSVAlgoritm = false);                                                          \
    void LoadFromStrings(const QStringList &SourceData, const QString &Delimiter = QStringLiteral("\t"),  \
                         bool FieldNames = true, const QString &MissStrings = QString(),                  \
                         ConversionTypes Conversion = ctNone, bool NullF = false, int NullFNum = 1,       \
                         bool NoCSVAlgoritm = false);                                                      \
    void LoadFromXLS(const QString &SourceFileName);                                                       \
    void LoadFromXML(const QString &SourceFileName);                                                       \
    loaderfront::TFrontEndParts FrontEndParts();

// Defines them for class C (in its source file).
#define KW_DEFINE_LOADER_FILE_FRONT_ENDS(C)                                                                \
    void C::LoadFromTXT(const QString &SourceFileName, const QString &Delimiter, bool FieldNames,          \
                        const QString &MissStrings, ConversionTypes Conversion, bool NullF, int NullFNum,  \
                        bool NoCSVAlgoritm)                                                                \
    {                                                                                                      \
        TLoaderFrontEnds<C>::FromTXT(*this, SourceFileName,                                                \
                                     {Delimiter, FieldNames, MissStrings, Conversion, NullF, NullFNum,     \
                                      NoCSVAlgoritm});                                                     \
    }                                                                                                      \
    void C::LoadFromStrings(const QStringList &SourceData, const QString &Delimiter, bool FieldNames,      \
                            const QString &MissStrings, ConversionTypes Conversion, bool NullF,            \
                            int NullFNum, bool NoCSVAlgoritm)                                              \
    {                                                                                                      \
        TLoaderFrontEnds<C>::FromStrings(*this, SourceData,                                                \
                                         {Delimiter, FieldNames, MissStrings, Conversion, NullF,           \
                                          NullFNum, NoCSVAlgoritm});                                       \
    }                                                                                                      \
    void C::LoadFromXLS(const QString &SourceFileName) { TLoaderFrontEnds<C>::FromXLS(*this, SourceFileName); } \
    void C::LoadFromXML(const QString &SourceFileName) { TLoaderFrontEnds<C>::FromXML(*this, SourceFileName); }
