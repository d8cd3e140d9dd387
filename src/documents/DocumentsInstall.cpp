/*
 * Connects the document windows and loaders to the rest of the program. InstallDocuments registers
 * the loader scripts, fills the hooks through which other windows reach the loaders and the bad
 * series search, and binds command names to functions that open windows. Nothing is opened during
 * installation; the windows are created when a command or hook runs.
 */
#include "documents/DocumentsInstall.h"

#include "app/FrameCommandsUnit.h"
#include "core/kwControls.h"
#include "documents/BadSeriesClientsUnit.h"
#include "documents/CardsUnit.h"
#include "documents/BadSeriesUnit.h"
#include "documents/ImportBadSeriesRZNDUnit.h"
#include "documents/LoaderScripts.h"
#include "documents/PriceLoaderUnit.h"
#include "documents/cardsLoaderUnit.h"
#include "documents/ProducerReestrWHSUnit.h"
#include "documents/SearchInBadSeriesClientsUnit.h"
#include "documents/DocListsCommon.h"
#include "documents/ShowRefusalUnit.h"
#include "documents/tmDefectUnit.h"
#include "documents/tmPricesWHSFormUnit.h"
#include "documents/tmSpravNotifyUnit.h"
#include "documents/tmSpravPReqsWHSUnit.h"
#include "refbooks/kwRefElementUnit.h"
#include "refbooks/tmTovarWHSUnit.h"

#include "documents/InvoiceListUnit.h"

namespace {

// The search form comes from a getter and may already be open behind other windows, so it is
// raised and activated as well as shown.
void showSearch(TSearchInBadSeriesClientsForm *f)
{
    f->show();
    f->raise();
    f->activateWindow();
}

}  // namespace

void InstallDocuments()
{
    InstallPriceLoaderScript();
    InstallDefectLoaderScript();
    InstallCardsLoaderScript();
    // The price lists window and the goods cards window load files through the loaders' dialog.
    TPricesWHSHooks::LoadFromDialog = [](qint64 IDPrice) {
        // A new loader for each call, so no field settings carry over from one price list to the
        // next. The price id has to be set before the dialog starts the load.
        TPriceLoader loader;
        loader.SetID_Price(IDPrice);
        loader.LoadFromDialog();
    };
    // Here the cards window supplies the loader, so its settings and results stay with the caller;
    // the widget argument is not used.
    TCardsForm::LoaderDialog = [](TCardsLoader &Loader, QWidget *) { Loader.LoadFromDialog(); };
    RegisterFrameCommand(QStringLiteral("ActionSpravLabLetter"),
                         [] { CreateAndShowForm<TSpravLabLetterForm>(nullptr); });
    RegisterFrameCommand(QStringLiteral("ShowImportBadSeriesForm"), [] { ShowImportBadSeriesForm(); });
    RegisterFrameCommand(QStringLiteral("ActionPReq"), [] { CreateAndShowForm<TtmSpravPReqsWHSForm>(nullptr); });
    RegisterFrameCommand(QStringLiteral("ActionRefusal"), [] { CreateAndShowForm<TShowRefusalForm>(nullptr); });
    RegisterFrameCommand(QStringLiteral("ActionDefect"), [] {
        TTMDefectForm *f = CreateAndShowForm<TTMDefectForm>(nullptr);
        // The window is already on screen when its data is opened. An error is shown in a box and
        // goes no further than this command, and the window stays open.
        try {
            f->OpenDoc();
        } catch (const std::exception &e) {
            kw::docs::ShowErrorBox(e);
        }
    });
    RegisterFrameCommand(QStringLiteral("ActionNotify"), [] { CreateAndShowForm<TtmSpravNotifyForm>(nullptr); });
    RegisterFrameCommand(QStringLiteral("ActionBrak"), [] { CreateAndShowForm<TBadSeriesForm>(nullptr); });
    RegisterFrameCommand(QStringLiteral("ActionReestr"), [] {
        TProducerReestrForm *f = CreateAndShowForm<TProducerReestrForm>(nullptr);
        f->OpenDocSafe();
    });
    RegisterFrameCommand(QStringLiteral("ActionPrices"), [] {
        TtmPricesWHSForm *f = CreateAndShowForm<TtmPricesWHSForm>(nullptr);
        try {
            f->OpenDoc();
        } catch (const std::exception &e) {
            kw::docs::ShowErrorBox(e);
        }
    });
    RegisterFrameCommand(QStringLiteral("ActionFindBadSeria"), [] { showSearch(GetSearchInBadSeriesForm(nullptr)); });
    RegisterFrameCommand(QStringLiteral("ActionCards"), [] {
        TCardsForm *f = CreateAndShowForm<TCardsForm>(nullptr);
        f->RefreshExecute();
    });
    RegisterFrameCommand(QStringLiteral("ActionInvoiceList"),
                         [] { CreateAndShowForm<TInvoiceListForm>(nullptr); });
    // The goods list searches for its current goods item and follows the rows found.
    TGoodsBookHooks::FindInBadSeries = [](QObject *ProxyOwner, const QString &GoodsID) {
        TSearchInBadSeriesClientsForm *f = GetSearchInBadSeriesForm(ProxyOwner);
        // The goods id is set through SetCriteriaQuietly before the window is shown, and the
        // search is started explicitly afterwards. The lambda holds its variables by reference, so
        // it is valid only during this call.
        f->SetCriteriaQuietly([&] { f->TovarElement->SetID(GoodsID); });
        showSearch(f);
        f->ActionFindExecute();
    };
}
