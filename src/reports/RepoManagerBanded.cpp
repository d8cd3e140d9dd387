#include "reports/RepoManagerBanded.h"

#include "app/RepoManagerUnit.h"
#include "core/kwVariants.h"
#include "grids/kwClientDataSetReaders.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Exception.h"
#include "reports/RepoEditUnit.h"
#include "reports/RepoManagerFormUnit.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

void RunBandedReport(TRepoManager &m, const TBandedRun &run)
{
    std::unique_ptr<QObject> layout;
    if (m.QRFormClass != 0) {
        const TQRFormFactory factory = QRFormClassFactory(m.QRFormClass);
        if (!factory)
            throw kw::Exception(QStringLiteral("Макет %1 не зарегистрирован").arg(TRepoManager::QRFormClassName(m.QRFormClass)));
        layout.reset(factory(nullptr));
        if (!layout)
            throw kw::Exception(QStringLiteral("Макет %1 не создан").arg(TRepoManager::QRFormClassName(m.QRFormClass)));
    } else {
        const QString templ = FindVariantFile(m.GetReportFileName(TReportTypes::rtQRTMPL));
        if (QFileInfo::exists(templ))
            throw kw::Exception(QStringLiteral("Шаблон макета %1 не прочитан: шаблоны макетов не поддерживаются")
                                    .arg(QDir::toNativeSeparators(templ)));
        auto *rep = new TQuickRep(nullptr);
        rep->setObjectName(QStringLiteral("QuickRep"));
        layout.reset(rep);
    }

    // A layout of its own gets the data as "frds": the client dataset's cursor
    // or a copy of the rows.
    std::unique_ptr<TClientDataSet> frds;
    if (m.QRFormClass == 0) {
        frds = std::make_unique<TClientDataSet>();
        frds->Name = QStringLiteral("frds");
        if (auto *cds = dynamic_cast<TClientDataSet *>(m.DataSet))
            frds->CloneCursor(*cds, true, false);
        else if (m.DataSet)
            ReadDataSet(frds.get(), m.DataSet);
        static_cast<TQuickRep *>(layout.get())->DataSet = frds.get();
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
    edit->IsDBFile = false;
    edit->CurrVariant = run.Variant;
    edit->CurrPrinterName = run.PrinterName;
    edit->CurrCount = run.Copies;
    edit->CurrInOnePaper = run.InOnePaper ? 1 : 0;
    edit->RepoButton = run.RepoButton;
    edit->DoReportWTDialog(false);
}
