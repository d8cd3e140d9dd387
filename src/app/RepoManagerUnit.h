#pragma once

// The report manager: the one way windows, scripts and commands print. A
// manager works on a report group (GroupName, by default the owner's class
// name) whose variants are files in the report variants folder, named
// Group + AdvancedName + "[" + variant + "]" + the extension of its kind:
// banded layouts (".qrsa"), report-designer documents (".FR3") and Excel
// templates (".XLS").
//
// Execute hands the manager to the back end the reports part installs at
// start-up (the print dispatcher, "reports.ini" and the three engines). Until
// one is installed Execute tells the user that printing is not available and
// changes nothing. The engines call OnNeedData when they want the variables.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;
class TDataSet;
class TVarListObject;
namespace kw {
class Variant;
namespace fb {
class Database;
}
}  // namespace kw

// Kinds of report variants, in the order scripts number them.
enum class TReportTypes { rtNone, rtQR, rtFR, rtXLS, rtQRTMPL };

// ".qrsa", ".FR3", ".XLS", ".dfm" (template of a banded layout); empty for rtNone.
QString ReportTypeExt(TReportTypes Type);
// The kind of a variant file's extension, letters compared without regard to
// case; rtNone for anything else (".dfm" too).
TReportTypes ReportTypeOfExt(const QString &Ext);
// The image of a kind in the dispatcher's tree (0, 6, 7; -1 for the others) and back.
int ReportTypeImageIndex(TReportTypes Type);
TReportTypes ImageIndexReportType(int ImageIndex);
// The text between the first "[" and the first "]"; empty when one is missing.
QString VariantOfFileName(const QString &FileName);

// Window styles of the preview (only the first two are set by the program).
enum class TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };

// A data set the manager names without owning it: it becomes nullptr when
// the data set is destroyed, so a manager that outlives its data never
// reaches a freed one.
class TDataSetRef
{
public:
    TDataSetRef() = default;
    ~TDataSetRef();
    TDataSetRef(const TDataSetRef &) = delete;
    TDataSetRef &operator=(const TDataSetRef &) = delete;
    TDataSetRef &operator=(TDataSet *DataSet);
    TDataSet *get() const { return dataSet_; }
    operator TDataSet *() const { return dataSet_; }
    TDataSet *operator->() const { return dataSet_; }

private:
    TDataSet *dataSet_ = nullptr;
    quint64 notifyId_ = 0;
};

class TRepoManager : public QObject
{
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QObject *Sender)>;

    explicit TRepoManager(QObject *Owner = nullptr);
    ~TRepoManager() override;

    // The report group ("Заявки", "Дефектура", ...).
    QString GroupName;
    // The main dataset and the rows of its current record (may be none);
    // each is forgotten when it is destroyed.
    TDataSetRef DataSet;
    TDataSetRef SubDataSet;
    // The variables as "Name=value" lines; the values are passed to the report
    // as written (texts quoted with ReportQuotedStr). A line set by
    // SetVariable carries its value as a Variant (VarObject).
    QStringList VarList;
    // The variables the group declares, "Name=description" lines (the report
    // designer lists them).
    QStringList VarDescriptions;
    // Called by the engines: OnNeedData before the variables reach the report
    // (the owner fills VarList), AfterReport after a preview, print or export,
    // AfterPrint once the pages went to the printer.
    TNotifyEvent OnNeedData;
    TNotifyEvent AfterReport;
    TNotifyEvent AfterPrint;

    QString CurrentReportName;
    TReportTypes CurrentReportType = TReportTypes::rtNone;
    // Copies to print; 0: the number chosen in the dispatcher.
    int Copies = 0;
    TFormStyle PreviewFormStyle = TFormStyle::fsNormal;
    // The built-in banded layout of the group: the id of a registered layout
    // class (0: none). Its class name names the banded variant files.
    int QRFormClass = 0;
    bool QRFormClassReplaceDataset = false;
    // Added to the group name in every file name.
    QString AdvancedName;
    // Target of an export; empty: the user is asked.
    QString ExportFileName;
    // Printer to preselect; empty: the remembered one.
    QString Printername;
    // The database the queries of report files (documents, layout templates)
    // read from; the program's connection when not set.
    kw::fb::Database *Database = nullptr;

    // Sets a variable's text (replacing its line) and reads one (empty when absent).
    void SetVar(const QString &Name, const QString &Value);
    QString Var(const QString &Name) const;
    // Adds the line "Name= " when missing; the line then carries Value.
    void SetVariable(const QString &Name, const kw::Variant &Value);
    // The value a line carries, or nullptr.
    TVarListObject *VarObject(const QString &Name) const;
    // The objects of VarList's lines, index by index (nullptr where none).
    QList<TVarListObject *> VarObjects() const;

    // More datasets for report-designer documents; the index of DS (added when
    // new). A destroyed one leaves nullptr in its place, so indexes stay.
    int AddDataset(TDataSet *DS);
    const QList<TDataSet *> &ExtraDatasets() const { return FDatasets; }

    // The dispatcher window while Execute runs, else nullptr.
    QWidget *ManagerForm() const;
    void SetManagerForm(QWidget *Form);

    // The class name that names the group's banded variants: that of
    // QRFormClass when set, else GroupName.
    QString QRGroupName() const;
    // Group (or the layout class for banded kinds) + AdvancedName + "[" + name
    // + "]" + extension; no brackets for rtQRTMPL. CurrName empty: the current
    // variant. WithPaths: in the variants folder ("RepoEdit/" with DBFile).
    QString GetReportFileName(TReportTypes ReportType, const QString &CurrName = QString(), bool WithPaths = true,
                              bool DBFile = false) const;
    // Takes the kind, group and variant of a variant file name.
    void SetReportFileName(const QString &FName);
    // The folder of the variant files, ending in "/", created when missing.
    static QString VariantsFolder();

    // pRepoButton: 0 the dispatcher dialog, 1 print, 2 on screen, 3 editor,
    // 4 cancel, 5 export to ExportFileName; other values act as 0. Without a
    // back end shows NotConnectedText() as a warning.
    void Execute(int pRepoButton = 0);

    // The reports part plugs its engine in here (nullptr: none).
    using TBackEnd = std::function<void(TRepoManager &Manager, int Mode)>;
    static void SetBackEnd(TBackEnd BackEnd);
    static bool Connected();
    static QString NotConnectedText();

    // Built-in banded layouts by id (scripts see the id as an integer).
    static QString QRFormClassName(int Id);

private:
    QHash<QString, std::shared_ptr<TVarListObject>> FVarObjects;
    QList<TDataSet *> FDatasets;
    QList<quint64> FDatasetNotifies;
    QPointer<QWidget> FManagerForm;
};

// Registered built-in banded layouts: a class name and the layout's factory
// (the object it makes is owned by Owner). Returns the id (from 1).
using TQRFormFactory = std::function<QObject *(QObject *Owner)>;
int RegisterQRFormClass(const QString &ClassName, TQRFormFactory Factory);
TQRFormFactory QRFormClassFactory(int Id);
int QRFormClassId(const QString &ClassName);

// A text as the report layouts expect a variable: in single quotes, every
// quote inside doubled, so that a name with an apostrophe stays one text.
QString ReportQuotedStr(const QString &Value);

// The folder of the users' layout variants (ends in "/"): "RepoEdit/" in the
// shared reports folder when one is set, else in the settings folder. Every
// variant is written, read and listed there.
QString ReportVariantsFolder();
