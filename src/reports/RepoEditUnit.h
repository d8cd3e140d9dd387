#pragma once
// The run-time companion of a banded layout: it binds itself to the layout
// (TQuickRep) and its window, keeps the user's variants of the layout in
// ".qrsa" files (a zlib stream of Windows-1251 INI text) and runs a layout as
// the report manager asks: print, preview, edit or convert.
//
// A variant file has one section per component: the report first, then every
// printable element and band of the layout container, in its component order.
// Applying a file changes only what the file names; elements it adds
// ("New_..." sections) are created on the parent it names.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QScrollArea;
class QWidget;
class TCustomIniFile;
struct TVariantSection;
class TQRCompositeReport;
class TQRControl;
class TQuickRep;
class TVarListObject;

// An extra named parameter of an element (LINES: the text file of a memo or
// rich text; PICTURE: the picture file of an image), owned by the element.
class TDopParam : public QObject
{
    Q_OBJECT
public:
    explicit TDopParam(QObject *Owner = nullptr);
    QString ParamName;
    QString Value;
};

class TRepoEdit : public QObject
{
    Q_OBJECT
public:
    // Owner: the report, or the window (a QWidget) that holds one. Call
    // Loaded() once the owner's layout is complete.
    explicit TRepoEdit(QObject *Owner);
    ~TRepoEdit() override;

    // Binds the editor to its report and window (see the .cpp).
    void Loaded();

    // Variants are applied and saved only when set.
    bool Enabled = true;
    // Passes of one print run.
    int RepetitionCount = 1;
    using TNotifyEvent = std::function<void(TRepoEdit *Sender)>;
    TNotifyEvent OnNeedCount;
    TNotifyEvent OnNeedData;
    TNotifyEvent AfterReport;
    TNotifyEvent AfterPrint;
    using TNewRepetitionFunc = std::function<void(TRepoEdit *Sender, int pRepetition)>;
    TNewRepetitionFunc OnNewRepetition;

    // The layout, its window and the layout container (the window when it owns
    // the report, else the report). Null until Loaded bound them.
    TQuickRep *ThReport() const;
    QWidget *ThForm() const;
    QObject *MainWin() const;

    QString VariantName;
    QString ReportName;
    // Variants kept in a database store: not provided here; stays false.
    bool IsDBFile = false;
    // Report variables: "name=value" lines or a name alone; the object at the
    // same index (may be missing or null; not owned) carries a value of its own.
    QStringList VarList;
    QList<TVarListObject *> VarObjects;
    // The pass running (from 1).
    int Repetition = 0;
    // True while edit mode runs; closing the layout's window ends it.
    bool IsEditing = false;

    // Choices of the report manager: the action (1 print, 2 preview, 3 edit,
    // 10 convert), the variant, the printer ("" or "По умолчанию": the default
    // one), copies, copies sharing sheets (-1: not set) and the target of a
    // conversion.
    int RepoButton = 0;
    QString CurrVariant;
    QString CurrPrinterName;
    int CurrCount = 0;
    int CurrInOnePaper = -1;
    QString ConvertToName;

    // QrsaFileName(ReportName, VariantName), an existing file found whatever
    // its letter case.
    QString FileName() const;

    // Writes the layout into FileName (created or overwritten); raises
    // kw::Exception when the file cannot be written.
    void SaveReport();
    // Applies FileName to the layout; a missing file changes nothing; a file
    // that is not a variant raises before anything is applied.
    void RestoreReport();
    // Deletes FileName when it exists; false when deleting failed.
    bool DeleteSavedReport(bool DeleteReport = true);

    // The extra parameter of an element: updated or created; its value or "".
    static void SetDopParam(QObject *Element, const QString &ParamName, const QString &Value);
    static QString GetDopParam(QObject *Element, const QString &ParamName);

    // Runs the action RepoButton and returns it. With NeedFree the layout
    // container is deleted at the end.
    int DoReportWTDialog(bool NeedFree);
    // Loads the data (OnNeedData) and defines the variables in the report.
    void CheckData();
    // Runs AfterReport; its error becomes an alert.
    void AFterREportProc();

    // The one-sheet composite of the last run (owned by the editor), or null.
    TQRCompositeReport *Composite() const { return composite_; }
    // The printable elements and bands of the layout container that a variant
    // file keeps, in the container's order (the report not among them).
    QList<TQRControl *> layoutComponents() const;
    // The defining expression of the variable of VarList's line Index.
    QString VariableValue(int Index) const;

private:
    void applySection(const TVariantSection &Section, int Index);
    void runPasses(int Action);

    QPointer<TQuickRep> report_;
    QPointer<QWidget> form_;
    QPointer<QObject> mainWin_;
    QPointer<QScrollArea> scroll_;
    TQRCompositeReport *composite_ = nullptr;
    bool ownForm_ = false;
};

// Keeps a group's footer band in step with the band types: with no group the
// report's first group, with no band the first group-footer band is linked
// when the group has none; a band of group-footer type becomes the footer, the
// footer that lost that type is unlinked.
class TQRGroup;
class TQRBand;
void LinkGroupFooter(TQuickRep *Report, TQRGroup *Group, TQRBand *Band);

// The folder of the variant files, created with its parents.
void InitRepoEditFolders();
// The variant file of a report: the variants folder + ReportName + "[" +
// SafeVariantName(Variant) + "].qrsa".
QString QrsaFileName(const QString &ReportName, const QString &Variant);
// Every character that is not a letter, a digit, a blank, "`" or one of
// "~@#№;$%^&()-_+=,." becomes "_".
QString SafeVariantName(const QString &Name);

// Value encodings of the variant files.
QString BoolToIniStr(bool Value);
QString FloatToIniStr(double Value);
int IniStrToInt(const QString &Value);
bool IniStrToBool(const QString &Value);
// Reads "," and "." alike as the decimal separator.
double IniStrToFloat(const QString &Value);
QString EncodeLineBreaks(const QString &Value);
QString DecodeLineBreaks(const QString &Value);

// The process-wide preview style file "qr.ini" of the settings folder.
QString QrIniFileName();
