#pragma once
// The bridge to report-designer documents (".fr3"): a manager per run loads the
// document into the banded engine, binds the caller's data sets and variables,
// and previews, prints or exports it. Documents' queries run on the main
// database in a read-only transaction of their own; there is no designer.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TClientDataSet;
class TDataSet;
class TFR3Report;
class TQRExportFilter;
class TVarListObject;

namespace kw::fb {
class Database;
}

class TFR3Manager;

// The data module of a manager: the document and its data sets.
class TDMfr3 : public QObject
{
    Q_OBJECT
public:
    explicit TDMfr3(TFR3Manager *manager);
    ~TDMfr3() override;

    TFR3Report *FrReport = nullptr;
    // Data sets by the user names documents know: "frDS", "frSubDetailDS",
    // "frUserDS" (one empty record) and "frds_" + name for each added one.
    TDataSet *frDS = nullptr;
    TDataSet *frSubDetailDS = nullptr;
    TClientDataSet *frUserDS = nullptr;

private:
    friend class TFR3Manager;
    std::unique_ptr<TClientDataSet> userDS_;
    QList<QPair<QString, TDataSet *>> added_;
};

class TFR3Manager : public QObject
{
    Q_OBJECT
public:
    explicit TFR3Manager(QObject *owner = nullptr);
    ~TFR3Manager() override;

    QString GroupName = QStringLiteral("По умолчанию");
    QString AdvancedName;
    TDataSet *DataSet = nullptr;
    TDataSet *SubDataSet = nullptr;
    // Variables: "name=value" lines; a line's object (same index, may be
    // missing or null) carries a value of its own.
    QStringList VarList;
    QList<TVarListObject *> VarObjects;
    QString CurrentReportName;
    QString PrinterName;  // empty or "По умолчанию": the default printer

    std::function<void(QObject *Sender)> OnNeedData;
    std::function<void(QObject *Sender)> AfterReport;
    std::function<void(QObject *Sender)> AfterPrint;

    // The database documents' queries run on (the main one when not set).
    kw::fb::Database *Database = nullptr;

    TDMfr3 *ManagerDM();
    TFR3Report *Report();
    // Adds "frds_" + the data set's name, once per data set.
    void AddDataset(TDataSet *dataSet);

    // Loads DirName + CurrentReportName + ".FR3" (letter case of the file ignored)
    // and binds data and variables; a missing document leaves the report empty.
    void InitReport(const QString &dirName, const QString &currentReportName);
    void DesignReport(const QString &reportFileName);
    void PreviewReport(const QString &reportFileName);
    void PrintReport(const QString &reportFileName, int numberOfCopies);
    // Without a file name the user is asked for one; cancelling ends quietly.
    void ExportReport(const QString &reportFileName, const QString &exportFileName = QString());
    // The export filter of an extension ("pdf", ".HTML"), or null.
    std::unique_ptr<TQRExportFilter> GetFilterByExt(const QString &ext);

    // The save dialog's filter list and the name completed from the chosen filter.
    static QString ExportDialogFilter();
    static QString CompleteExportName(const QString &fileName, const QString &filter, int filterIndex);
    // The report variable text of a variable line (quoted unless quoted already).
    static QString VariableExpression(const QString &value);
    // The document file of a folder and name, found without regard to letter case.
    static QString ResolveDocument(const QString &dirName, const QString &name);

    // Asks for the export file name (tests replace it): the name, or empty when cancelled.
    std::function<QString(const QString &caption, const QString &filter, QString *selectedFilter)> AskFileName;

private:
    void bindVariables();
    std::unique_ptr<TDataSet> runQuery(const QString &name, const QString &sql);
    TDMfr3 *dm_ = nullptr;
    std::unique_ptr<TClientDataSet> local_;
    QString documentFile_;
};
