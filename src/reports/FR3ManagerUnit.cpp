/*
 * Finds a FastReport document, binds the caller's data sets, variables and query runner to it, and
 * previews, prints or exports it. PreviewReport, PrintReport and ExportReport each start with
 * InitReport, which leaves the resolved path in documentFile_ for later checks and messages. The
 * report object lives in a TDMfr3 that is made on first use and shared by later runs. Set the data
 * sets, printer name and handlers before starting a run; variables may also be filled in
 * OnNeedData. AfterReport follows a run that was neither cancelled nor ended by an exception.
 */
#include "reports/FR3ManagerUnit.h"
#include "reports/RepoManagerFormUnit.h"
#include "reports/ReportQuery.h"

#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwVariants.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/printing/FR3Report.h"
#include "platform/printing/QRExport.h"
#include "platform/printing/QRExpression.h"
#include "platform/printing/QROutput.h"
#include "platform/printing/QRPreview.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Exception.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

// Captions and patterns alternate, separated by "|". Entry n, counted from 1, has its caption at
// part 2n - 2 and its pattern at 2n - 1; CompleteExportName and ExportReport rely on this pairing.
const char *kExportFilter =
    "Rich file(*.RTF)|*.RTF|Excel(*.XLS)|*.XLS|PDF(*.PDF)|*.PDF|OpenOffice(*.ODT)|*.ODT|OpenOffice(*.ODF)|*.ODF|"
    "OpenOffice(*.ODS)|*.ODS|XML(*.XML)|*.XML|CSV(*.CSV)|*.CSV|HTML(*.HTM,*.HTML)|*.HTM;*.HTML|Bitmap(*.BMP)|*.BMP|"
    "Text (*.TXT)|*.TXT|Gif image (*.GIF)|*.GIF|TIFF image (*.TIFF)|*.TIFF|Jpeg image(*.JPG;*.JPEG)|*.JPG;*.JPEG|"
    "Все файлы|*.*";

}  // namespace

TDMfr3::TDMfr3(TFR3Manager *manager) : QObject(manager)
{
    FrReport = new TFR3Report(this);
    userDS_ = std::make_unique<TClientDataSet>();
    userDS_->Name = QStringLiteral("frUserDS");
    userDS_->FieldDefs.Add(QStringLiteral("id"), ftInteger);
    userDS_->CreateDataSet();
    // Posts one record with nothing filled in, so frUserDS starts with a single row and not empty.
    userDS_->Append();
    userDS_->Post();
    frUserDS = userDS_.get();
}

TDMfr3::~TDMfr3() = default;

TFR3Manager::TFR3Manager(QObject *owner) : QObject(owner)
{
    // An empty data set that InitReport binds in place of a main or detail data set the caller did
    // not give.
    local_ = std::make_unique<TClientDataSet>();
    local_->Name = QStringLiteral("local");
    local_->FieldDefs.Add(QStringLiteral("id"), ftAutoInc);
    local_->CreateDataSet();
}

TFR3Manager::~TFR3Manager()
{
    // dm_ is also a QObject child of the manager. Deleting it here takes it off the child list, so
    // it is not deleted twice, and it goes while local_, which it may point to, still exists.
    delete dm_;
}

TDMfr3 *TFR3Manager::ManagerDM()
{
    if (!dm_)
        dm_ = new TDMfr3(this);
    return dm_;
}

TFR3Report *TFR3Manager::Report()
{
    return ManagerDM()->FrReport;
}

// Null and a data set already added are ignored. The report name is formed now, for example
// "frds_Goods" for Goods, and does not follow a later renaming. Only the pointer is kept, and it
// is bound at the next InitReport, so the data set must still exist then.
void TFR3Manager::AddDataset(TDataSet *dataSet)
{
    if (!dataSet)
        return;
    TDMfr3 *dm = ManagerDM();
    for (const auto &a : dm->added_)
        if (a.second == dataSet)
            return;
    dm->added_ << qMakePair(QStringLiteral("frds_") + dataSet->Name, dataSet);
}

QString TFR3Manager::ResolveDocument(const QString &dirName, const QString &name)
{
    return FindVariantFile(QDir(dirName).filePath(name + QStringLiteral(".FR3")));
}

// Turns plain text into a quoted string expression, doubling inner quotes: O'Neil becomes
// 'O''Neil', and empty text becomes ''. A value that is already quoted passes unchanged, so it is
// not quoted twice.
QString TFR3Manager::VariableExpression(const QString &value)
{
    if (IsQuotedStr(value))
        return value;
    QString v = value;
    v.replace(u'\'', QLatin1String("''"));
    return u'\'' + v + u'\'';
}

// Opens a query of the document on the report database and hands the open data set over to the
// caller. A missing connection and a failed query both raise an exception naming the query and the
// document.
std::unique_ptr<TDataSet> TFR3Manager::runQuery(const QString &name, const QString &sql)
{
    kw::fb::Database *db = ReportQueryDatabase(Database);
    if (!db)
        throw kw::Exception(QStringLiteral("Запрос %1 документа %2 выполнить негде: нет подключения к базе данных")
                                .arg(name, documentFile_));
    try {
        // Stands inside the try and before the data set is made, so a statement it rejects is
        // never opened and is reported in the same form as a database error.
        CheckReportSelect(sql);
        auto ds = std::make_unique<TReportQueryDataSet>(db);
        ds->setSelectSQL(sql);
        ds->Open();
        return ds;
    } catch (const std::exception &e) {
        throw kw::Exception(
            QStringLiteral("Запрос %1 документа %2 не выполнен: %3").arg(name, documentFile_, ReportQueryFailure(e)));
    }
}

// Line i of VarList belongs to entry i of VarObjects; the two lists must be kept in step.
void TFR3Manager::bindVariables()
{
    TFR3Report *r = Report();
    for (int i = 0; i < VarList.size(); ++i) {
        const QString &line = VarList[i];
        // Only the first "=" divides the line: "Note=a=b" gives Note the value a=b. A line without
        // one is a name with an empty value, and a line with an empty name is skipped.
        const int eq = line.indexOf(u'=');
        const QString name = eq >= 0 ? line.left(eq) : line;
        const QString value = eq >= 0 ? line.mid(eq + 1) : QString();
        if (name.isEmpty())
            continue;
        // VarObjects may be shorter than VarList or hold nulls; the text after "=" is used then.
        // Where there is an object, its value wins and that text is ignored.
        const TVarListObject *object = i < VarObjects.size() ? VarObjects[i] : nullptr;
        if (!object) {
            r->SetVariable(name, VariableExpression(value));
        } else if (object->Value.isString()) {
            r->SetVariable(name, VariableExpression(object->Value.toString()));
        } else {
            // Other values reach the document as values of their kind: a number stays
            // a number, a date a date (printed in the program's date format).
            r->SetVariableValue(name, QRVariantValue(object->Value));
        }
    }
}

// Prepares the shared report for one run: document, query runner, printer, data sets, and
// variables last.
void TFR3Manager::InitReport(const QString &dirName, const QString &currentReportName)
{
    TDMfr3 *dm = ManagerDM();
    TFR3Report *r = dm->FrReport;
    documentFile_ = ResolveDocument(dirName, currentReportName);
    // A missing document raises nothing here; PrintReport and ExportReport test documentFile_
    // themselves.
    if (QFileInfo::exists(documentFile_))
        r->LoadFromFile(documentFile_);
    r->QueryRunner = [this](const QString &name, const QString &sql) { return runQuery(name, sql); };
    // An empty name or the "default" entry leaves the printer setting alone.
    if (!PrinterName.isEmpty() && PrinterName != QLatin1String("По умолчанию"))
        r->Report()->PrinterSettings.PrinterIndex = QRPrinterIndexOf(PrinterName);
    dm->frDS = DataSet ? DataSet : local_.get();
    dm->frSubDetailDS = SubDataSet ? SubDataSet : local_.get();
    r->SetDataSet(QStringLiteral("frDS"), dm->frDS);
    r->SetDataSet(QStringLiteral("frSubDetailDS"), dm->frSubDetailDS);
    r->SetDataSet(QStringLiteral("frUserDS"), dm->frUserDS);
    for (const auto &a : dm->added_)
        r->SetDataSet(a.first, a.second);
    if (!local_->Active())
        local_->Open();
    // Called before bindVariables so that what the handler puts into VarList and VarObjects still
    // reaches this run. The added data sets are bound already, so one added in the handler waits
    // for the next InitReport.
    if (OnNeedData)
        OnNeedData(this);
    bindVariables();
    if (AfterPrint)
        r->Report()->AfterPrint = [this](TQuickRep *) { AfterPrint(this); };
}

// Opens no editor: it ignores the file name and only tells the user that documents can be viewed,
// printed and exported.
void TFR3Manager::DesignReport(const QString &reportFileName)
{
    Q_UNUSED(reportFileName);
    kwMessage(QStringLiteral("Редактор документов FastReport недоступен: документы просматриваются, печатаются и "
                             "экспортируются, новые формы создаются как ленточные макеты или шаблоны Excel"));
}

void TFR3Manager::PreviewReport(const QString &reportFileName)
{
    // The last suffix is cut off because ResolveDocument appends ".FR3" itself: "docs/act.v2.fr3"
    // splits into "docs" and "act.v2".
    const QFileInfo fi(reportFileName);
    InitReport(fi.path(), fi.completeBaseName());
    TFR3Report *r = Report();
    TQuickRep *rep = r->Report();
    // The pages are made while the preview waits; the total of pages is known
    // after the first run.
    QRPreviewWhileMaking(this, rep->QRPrinter(), [r] { r->Prepare(); });
    if (AfterReport)
        AfterReport(this);
}

void TFR3Manager::PrintReport(const QString &reportFileName, int numberOfCopies)
{
    const QFileInfo fi(reportFileName);
    InitReport(fi.path(), fi.completeBaseName());
    // Can be tested only after InitReport, which works out documentFile_; the message gives the
    // name the caller passed.
    if (!QFileInfo::exists(documentFile_))
        throw kw::Exception(QStringLiteral("Файл отчета %1 не найден").arg(reportFileName));
    TFR3Report *r = Report();
    // Zero or a negative number of copies prints one.
    r->Report()->PrinterSettings.Copies = std::max(1, numberOfCopies);
    r->Print();
    if (AfterReport)
        AfterReport(this);
}

QString TFR3Manager::ExportDialogFilter()
{
    return QString::fromUtf8(kExportFilter);
}

// Adds the extension of the chosen filter to a name that has none. Index 2 reads part 3, "*.XLS",
// and adds ".XLS"; index 9 reads "*.HTM;*.HTML" and takes the last pattern, ".HTML". The all-files
// entry or an index outside the list leaves the name as it is.
QString TFR3Manager::CompleteExportName(const QString &fileName, const QString &filter, int filterIndex)
{
    if (!QFileInfo(fileName).suffix().isEmpty())
        return fileName;
    const QStringList parts = filter.split(u'|');
    const int at = 2 * filterIndex - 1;
    if (filterIndex < 1 || at >= parts.size())
        return fileName;
    const QString pattern = parts[at].split(u';').last();
    const QString ext = pattern.mid(pattern.lastIndexOf(u'.'));
    if (ext == QLatin1String(".*") || ext.size() < 2)
        return fileName;
    return fileName + ext;
}

// Takes the extension in either case, with or without its dot; one that is not in the list gives
// null, which the caller must test.
std::unique_ptr<TQRExportFilter> TFR3Manager::GetFilterByExt(const QString &ext)
{
    QString e = ext.toUpper();
    if (e.startsWith(u'.'))
        e.remove(0, 1);
    // ODF is the open-document text filter here.
    if (e == QLatin1String("ODF"))
        e = QStringLiteral("ODT");
    static const QStringList known{"XLS", "PDF", "ODT", "ODS", "XML", "CSV", "HTM", "HTML",
                                   "BMP", "TXT", "RTF", "GIF", "TIFF", "JPG", "JPEG"};
    if (!known.contains(e))
        return nullptr;
    return QRExportFilterByExt(e);
}

void TFR3Manager::ExportReport(const QString &reportFileName, const QString &exportFileName)
{
    const QFileInfo fi(reportFileName);
    InitReport(fi.path(), fi.completeBaseName());
    QString target = exportFileName;
    if (target.isEmpty()) {
        const QString filter = ExportDialogFilter();
        QString selected;
        if (AskFileName) {
            target = AskFileName(QStringLiteral("Укажите файл для экспорта"), filter, &selected);
        } else {
            QStringList entries;
            const QStringList parts = filter.split(u'|');
            // Qt wants patterns separated by spaces inside brackets, so "*.HTM;*.HTML" becomes
            // "(*.HTM *.HTML)".
            for (int i = 0; i + 1 < parts.size(); i += 2)
                entries << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(u';', u' ') + u')';
            selected = entries.first();
            target = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Укажите файл для экспорта"), QString(),
                                                  entries.join(QStringLiteral(";;")), &selected);
            // Turns Qt's entry back into the caption from our own filter text, so the search below
            // works the same for AskFileName and for the Qt dialog.
            const int idx = int(entries.indexOf(selected));
            selected = idx >= 0 ? parts[2 * idx] : QString();
        }
        // An empty name means the user cancelled: nothing is written and AfterReport is not
        // called.
        if (target.isEmpty())
            return;
        // The chosen filter's place counts from 1.
        const QStringList parts = filter.split(u'|');
        int index = 1;
        // The PDF caption is part 4, which gives index 3. A caption that is not found leaves 1,
        // the first filter.
        for (int i = 0; i < parts.size(); i += 2)
            if (parts[i] == selected)
                index = i / 2 + 1;
        target = CompleteExportName(target, filter, index);
    }
    if (!QFileInfo::exists(documentFile_))
        throw kw::Exception(QStringLiteral("Файл отчета %1 не найден").arg(reportFileName));
    // The extension of the final name decides the format, so a typed "act.pdf" is written as PDF
    // even if another filter was selected.
    std::unique_ptr<TQRExportFilter> exportFilter = GetFilterByExt(QFileInfo(target).suffix());
    if (!exportFilter)
        throw kw::Exception(QStringLiteral("Не найдено фильтров, связанных с таким типом файлов"));
    TFR3Report *r = Report();
    // The export reads the pages from the report's printer, so they have to be made first.
    r->Prepare();
    exportFilter->Export(*r->Report()->QRPrinter(), target);
    // A file written in another form or another way than asked says so too.
    QString done = QStringLiteral("Процедура генерации файла ") + target + QStringLiteral(" завершена");
    if (!exportFilter->Warning().isEmpty())
        done += u'\n' + exportFilter->Warning();
    CreateHintI(done);
    if (AfterReport)
        AfterReport(this);
}
