#pragma once
// Report-designer documents (".fr3", plain or gzip) read into the banded engine,
// so they print, preview and export as banded layouts do.
//
// Supported: the report, its report pages (paper in millimetres, orientation,
// margins, columns); report title and summary, page header and footer, headers
// and footers of data bands, master, detail and sub-detail data, group headers
// (by condition) and footers, child bands, column headers and footers, overlay;
// memos and system memos with [expressions], lines, shapes, pictures, rich text
// and bar codes; data sets by user name, queries run through QueryRunner.
// Anything else (a script with statements, event handlers, dialog pages, other
// database components, encryption, an unknown object) refuses the whole document.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TDataSet;
class TQRControl;
class TQuickRep;
struct TFR3Context;
struct TQREvResult;

class TFR3Report : public QObject
{
    Q_OBJECT
public:
    explicit TFR3Report(QObject *parent = nullptr);
    ~TFR3Report() override;

    // The largest document read (bytes, after unpacking).
    static constexpr qint64 MaxDocumentSize = 64LL * 1024 * 1024;

    // Reads a document; raises kw::Exception with the user's message when the
    // file is missing, damaged, too large or uses what is not supported. A
    // failed load leaves the report empty.
    void LoadFromFile(const QString &fileName);
    void LoadFromData(const QByteArray &data, const QString &fileName);
    void Clear();

    // Every feature of the document outside the supported set (empty: none).
    static QStringList UnsupportedFeatures(const QByteArray &xml);

    // The banded report made from the document (owned by this object).
    TQuickRep *Report() const;
    QString FileName() const { return fileName_; }

    // Data sets by user name (letter case ignored); nullptr removes.
    void SetDataSet(const QString &userName, TDataSet *dataSet);
    TDataSet *DataSet(const QString &userName) const;
    // The user names the document's bands and queries refer to.
    QStringList DataSetNames() const;

    // Variables: name -> expression (as the document keeps them), or a value of
    // its own kind that a program or script gives (a date stays a date and prints
    // in the program's format); Variable then gives the value's text.
    void SetVariable(const QString &name, const QString &expression);
    void SetVariableValue(const QString &name, const TQREvResult &value);
    QString Variable(const QString &name) const;
    QStringList VariableNames() const;
    TQREvResult VariableValue(const QString &name);

    // Runs a document query's select (by its user name); returns its data set
    // (opened) or raises.
    std::function<std::unique_ptr<TDataSet>(const QString &name, const QString &sql)> QueryRunner;

    // Lays the report out (twice when a text shows the total of pages).
    void Prepare();
    void Print();
    void ExportToPDF(const QString &fileName);

    // The context expressions of the document see (fields, variables, page).
    TFR3Context Context(TQRControl *master = nullptr);
    int TotalPages() const { return totalPages_; }
    // The control whose records a band of the document runs over (by band name,
    // lower case; empty: the first master data band).
    TQRControl *MasterOfBand(const QString &bandName) const;

    struct Impl;

private:
    void bindData();
    void runQueries();

    QPointer<TQuickRep> report_;
    std::unique_ptr<QObject> owner_;
    QString fileName_;
    QList<QPair<QString, QString>> variables_;
    QHash<QString, std::shared_ptr<TQREvResult>> values_;  // lower-case name -> value given as such
    QHash<QString, TDataSet *> dataSets_;                   // lower-case user name
    std::vector<std::unique_ptr<TDataSet>> queryResults_;
    QList<QPair<QString, QString>> queries_;                // user name, select
    QHash<QString, QString> bandDataSets_;                  // band object name -> user name
    QStringList bandDataSetOrder_;                          // the same user names in document order
    QHash<QString, QPointer<TQRControl>> bandMasters_;      // lower-case band name -> master control
    QString firstMasterBand_;
    int totalPages_ = 0;
    bool usesTotalPages_ = false;
    int variableDepth_ = 0;
};
