#include "reports/RepoManagerBanded.h"

#include "app/RepoManagerUnit.h"
#include "core/kwVariants.h"
#include "grids/kwClientDataSetReaders.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/printing/QRFormText.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Exception.h"
#include "reports/REBarcodeUnit.h"
#include "reports/RepoEditUnit.h"
#include "reports/RepoManagerFormUnit.h"
#include "reports/ReportQuery.h"
#include "reports/TemplateDataSets.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace {

// The rows of a layout when the caller gave the manager no data set: opening it
// (the layout prints from it) says which data set is missing and whose it is.
class TMissingReportData : public TClientDataSet
{
public:
    explicit TMissingReportData(QString group) : group_(std::move(group)) {}

protected:
    void doOpen() override
    {
        throw EDatabaseError(QStringLiteral("Набор данных frds отчета %1 не создан: менеджеру отчетов не передан набор "
                                            "данных (свойство DataSet)")
                                 .arg(group_));
    }

private:
    QString group_;
};

}  // namespace

void RunBandedReport(TRepoManager &m, const TBandedRun &run)
{
    std::unique_ptr<QObject> layout;
    TQuickRep *report = nullptr;
    TQRFormTextResult read;
    QString templ;
    bool templateRead = false;
    if (m.QRFormClass != 0) {
        const TQRFormFactory factory = QRFormClassFactory(m.QRFormClass);
        if (!factory)
            throw kw::Exception(QStringLiteral("Макет %1 не зарегистрирован").arg(TRepoManager::QRFormClassName(m.QRFormClass)));
        layout.reset(factory(nullptr));
        if (!layout)
            throw kw::Exception(QStringLiteral("Макет %1 не создан").arg(TRepoManager::QRFormClassName(m.QRFormClass)));
    } else {
        templ = FindVariantFile(m.GetReportFileName(TReportTypes::rtQRTMPL));
        if (QFileInfo::exists(templ)) {
            read = ReadQRFormTextFile(templ);
            report = read.Report.get();
            templateRead = true;
        } else {
            report = new TQuickRep(nullptr);
            report->setObjectName(QStringLiteral("QuickRep"));
            layout.reset(report);
        }
    }

    // A layout of its own gets the data as "frds", owned by the layout: the
    // client dataset's cursor or a copy of the rows. A template keeps its own
    // data sets when the manager says so.
    if (report && !(templateRead && m.QRFormClassReplaceDataset)) {
        for (QObject *o : report->children())
            if (o->objectName().compare(QLatin1String("frds"), Qt::CaseInsensitive) == 0)
                throw kw::Exception(QStringLiteral("Шаблон макета %1 не прочитан: имя frds занято компонентом шаблона")
                                        .arg(read.Source));
        std::unique_ptr<TClientDataSet> data;
        if (m.DataSet)
            data = std::make_unique<TClientDataSet>();
        else
            data = std::make_unique<TMissingReportData>(m.GroupName);
        data->Name = QStringLiteral("frds");
        if (auto *cds = dynamic_cast<TClientDataSet *>(m.DataSet.get()))
            data->CloneCursor(*cds, true, false);
        else if (m.DataSet)
            ReadDataSet(data.get(), m.DataSet);
        auto *frds = new TQRDataSetComponent(std::move(data), report);
        frds->setObjectName(QStringLiteral("frds"));
        report->DataSet = frds->DataSet();
    }
    // Elements of a template that name "frds" (or another component added
    // since) print its rows.
    if (templateRead) {
        BindQRFormTextReferences(read);
        layout = std::move(read.Report);
        // The template's own data sets: where their queries and files are, and
        // those it wants open from the start.
        PrepareTemplateDataSets(*report, ReportQueryDatabase(m.Database), templ,
                                run.RepoButton == 1 || run.RepoButton == 2);
    }

    TRepoEdit *edit = layout->findChild<TRepoEdit *>(QString(), Qt::FindDirectChildrenOnly);
    if (!edit) {
        edit = new TRepoEdit(layout.get());
        edit->setObjectName(QStringLiteral("TempRepoEdit"));
        edit->Loaded();
    }
    edit->ConvertToName = run.ConvertToName;
    // The window writes its variables into the manager's list; the editor
    // takes them after it asked for them.
    edit->VarList = m.VarList;
    edit->VarObjects = m.VarObjects();
    edit->OnNeedData = [&m](TRepoEdit *Sender) {
        if (m.OnNeedData)
            m.OnNeedData(Sender);
        Sender->VarList = m.VarList;
        Sender->VarObjects = m.VarObjects();
    };
    if (m.AfterReport)
        edit->AfterReport = [&m](TRepoEdit *Sender) { m.AfterReport(Sender); };
    if (m.AfterPrint)
        edit->AfterPrint = [&m](TRepoEdit *Sender) { m.AfterPrint(Sender); };
    edit->ReportName = m.QRGroupName() + m.AdvancedName;
    // A layout without a title of its own is named as the dispatcher lists it:
    // print jobs, the preview's caption and the file's title show that name (the
    // built-in variant: the report group's).
    if (TQuickRep *r = edit->ThReport(); r && r->ReportTitle.isEmpty())
        r->ReportTitle = run.Variant.isEmpty() || run.Variant == TkwRepoManagerForm::DefaultVariantText()
                             ? m.GroupName
                             : run.Variant;
    edit->IsDBFile = false;
    edit->CurrVariant = run.Variant;
    edit->CurrPrinterName = run.PrinterName;
    edit->CurrCount = run.Copies;
    edit->CurrInOnePaper = run.InOnePaper ? 1 : 0;
    edit->RepoButton = run.RepoButton;
    edit->DoReportWTDialog(false);
}

void InstallLayoutTextClasses()
{
    // The variant editor of a layout: bound to the layout once it is read.
    RegisterFormTextClass(QStringLiteral("TRepoEdit"),
                          {[](QObject *Owner) -> QObject * { return new TRepoEdit(Owner); },
                           [](QObject *o, const QString &p, const TFormTextValue &v) {
                               auto *e = static_cast<TRepoEdit *>(o);
                               if (p == u"enabled")
                                   e->Enabled = FormTextBoolean(v);
                               else if (p == u"repetitioncount")
                                   e->RepetitionCount = int(FormTextInteger(v, 1, 1000));
                               else
                                   return false;
                               return true;
                           },
                           [](QObject *o) { static_cast<TRepoEdit *>(o)->Loaded(); }});
    // Data sets of a template: queries, local tables and client data set files,
    // read only (see TemplateDataSets.h).
    RegisterTemplateDataSetClasses();

    RegisterFormTextProperties(QStringLiteral("TREBarcode"), [](QObject *o, const QString &p, const TFormTextValue &v) {
        auto *b = static_cast<TREBarcode *>(o);
        if (p == u"barcolor")
            b->BarColor = FormTextColor(v);
        else if (p == u"barcodetype")
            b->BarCodeType = TQRBarcodeType(FormTextEnum(v, {"bcUPC_A", "bcUPC_E", "bcEAN_8", "bcEAN_13",
                                                            "bcInterleaved2of5", "bcCodabar", "bcCode11",
                                                            "bcCode39", "bcCode93", "bcCode128"}));
        else if (p == u"code128subset")
            b->Code128Subset = TQRCode128Subset(FormTextEnum(v, {"csCodeA", "csCodeB", "csCodeC"}));
        else if (p == u"addcheckchar")
            b->AddCheckChar = FormTextBoolean(v);
        else if (p == u"bearerbars")
            b->BearerBars = FormTextBoolean(v);
        else if (p == u"showcode")
            b->ShowCode = FormTextBoolean(v);
        else if (p == u"showguardchars")
            b->ShowGuardChars = FormTextBoolean(v);
        else if (p == u"tallguardbars")
            b->TallGuardbars = FormTextBoolean(v);
        else if (p == u"bartospaceratio")
            b->BarToSpaceRatio = FormTextNumber(v, 0, 100);
        else if (p == u"barwidth")
            b->BarWidth = FormTextNumber(v, 0, 1000);
        else if (p == u"value")
            b->Value = FormTextString(v);
        else if (p == u"supplementalvalue")
            b->SupplementalValue = FormTextString(v);
        else if (p == u"checkformat")
            b->CheckFormat = FormTextBoolean(v);
        else if (p == u"nullsbefore")
            b->SetNullsBefore(FormTextBoolean(v));
        else
            return false;
        return true;
    });
}
