#pragma once

// The file front ends the table loaders (prices, defects, goods cards) share: each reads a
// text file, lines in memory, an Excel workbook or a client-dataset XML file into a private
// in-memory table and hands that table to the loader's LoadFromDataset.
//
// Order of one call: the loader's column check (its error reaches the caller), the wait
// window (only with ShowWait; WaitText or the default first line, the source kind as the
// second line), the reader, and the load only when the reader reports success. A reader
// that reports failure adds no message of its own here; a reader's or the load's error
// reaches the caller after the wait window and the table are gone.

#include "core/kwCodePageUtils.h"

#include <QString>
#include <QStringList>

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

// What a front end needs of its loader.
struct TFrontEndParts
{
    bool ShowWait = true;
    QString WaitText;
    std::function<void(const QString &)> OnLine;  // hears the second line (also without a window)
    std::function<void()> Check;                  // may be empty
    std::function<void(TDataSet *)> Load;
};

// Runs one front end with the given reader.
void Run(const TFrontEndParts &Parts, const QString &Line, const std::function<bool(TClientDataSet &)> &Read);

// The readers as the front ends call them.
bool ReadText(TClientDataSet &Table, const QString &FileName, const TLoaderTextOptions &Options);
bool ReadLines(TClientDataSet &Table, const QStringList &Lines, const TLoaderTextOptions &Options);
bool ReadExcel(TClientDataSet &Table, const QString &FileName);
bool ReadXml(TClientDataSet &Table, const QString &FileName);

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
