/*
 * Builds the wholesaler's main window on top of the base one by adding actions, giving them
 * handlers and then placing them in menus and on the tool bar. Actions are fetched by name
 * throughout, so a name in a menu or bar list must match one registered earlier by the base window
 * or the constructor. Once the window is built, FormCreate enables four hand-over actions
 * according to the program settings. The old synchronisation is the one command carried out here;
 * it goes through a hook that another part fills and reports the outcome itself.
 */
#include "app/tolmarWHSMainUnit.h"

#include "app/AboutUnit.h"
#include "app/FrameCommandsUnit.h"
#include "app/TolmarLabel.h"
#include "app/tmIniUnit.h"
#include "core/ActionBarLayoutUnit.h"
#include "core/RusCustomizeDlgUnit.h"
#include "core/ToolbarHelperUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/rtl/Exception.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace {

// Base actions that get their handler here: the commands of other parts.
const char *const kHandledHere[] = {
    "ActionFindBadSeria", "ActionSpravLabLetter", "ActionReestr",   "ActionBrak",     "ActionSpTovar",
    "ActionAgents",       "ActionGroupOrg",       "ActionCountry",  "ActionProducer", "ActionSertif",
    "ActionPrices",       "ActionTovarGroup",     "ActionNotify",
};

}  // namespace

TTolmarWHSMainForm::TTolmarWHSMainForm(QWidget *Owner)
    : TBaseMainForm(Owner)
{
    setObjectName(QStringLiteral("TolmarWHSMainForm"));
    setWindowTitle(QStringLiteral("Kavit - Поставщик"));
    // The program's icon for this window and every other window of the program
    // (its child windows would otherwise show the toolkit's own logo).
    QApplication::setWindowIcon(ProgramIcon());

    // Only table rows marked for the wholesaler become actions here. This runs before the menus
    // and the bar are built, because both look these actions up by name.
    for (const TFrameCommandInfo &i : FrameCommandTable())
        if (i.Wholesaler)
            AddTableAction(i.Name);
    for (const char *name : kHandledHere) {
        const QString n = QString::fromLatin1(name);
        // The lambda keeps its own copy of the name, so each action still passes the right command
        // after the loop has ended.
        SetActionHandler(n, [n] { ExecuteFrameCommand(n); });
    }
    SetActionHandler(QStringLiteral("ActionSyncTradeOLD"), [this] { ActionSyncTradeOLDExecute(); });

    buildMenus();
    buildBar();
    // Created once the menus and the bar are filled, so the window it receives already has its
    // full design layout.
    new TActionBarLayout(this);
    ToolbarHelper = new TToolbarHelper(BtnToolbar);
    // Stays last: the menus, the bar and ToolbarHelper exist by now, and a virtual call made from
    // here reaches this class's overrides, which it would not from the base constructor.
    AfterConstruction();
}

TTolmarWHSMainForm::~TTolmarWHSMainForm() = default;

void TTolmarWHSMainForm::buildMenus()
{
    auto a = [this](const char *name) { return Action(QString::fromLatin1(name)); };

    // "Операции": the hand-overs to the trade program after the synchronisation sub-menu, then
    // the defect lists and the reference books from the trade program's server.
    NSync->setTitle(QStringLiteral("Синхронизация Kavit с другими контрагентами"));
    const QList<QAction *> ops = NOperation->actions();
    const int at = int(ops.indexOf(NSync->menuAction()));
    // The action that follows the synchronisation sub-menu. With A, NSync, B in the menu, `at` is
    // 1 and `before` is B; inserting everything before B keeps the listed order: A, NSync,
    // separator, the commands, B. If NSync is last or not found, `before` is null and Qt appends
    // at the end.
    QAction *before = at >= 0 && at + 1 < ops.size() ? ops[at + 1] : nullptr;
    NOperation->insertSeparator(before);
    for (const char *n : {"ActionSyncTrade1", "ActionSyncPrice", "ActionSyncPreq", "ActionSyncInvoiceWHS",
                          "ActionSyncRefusalWHS", "ActionSyncDefectWHS", "ActionSyncTradeOLD"})
        NOperation->insertAction(before, a(n));

    NSprav = new QMenu(QStringLiteral("Справочники"), this);
    NSprav->setObjectName(QStringLiteral("NSprav"));
    NSprav->menuAction()->setObjectName(QStringLiteral("NSprav"));
    NSprav->menuAction()->setStatusTip(QStringLiteral("Различные списки"));
    for (const char *n : {"ActionSpTovar", "ActionTovarGroup", "ActionAgents", "ActionGroupOrg", "ActionCountry",
                          "ActionProducer", "ActionSertif"})
        NSprav->addAction(a(n));
    NSprav->addSeparator();
    NSprav->addAction(a("ActionSubscriber"));
    NSprav->addSeparator();
    NSprav->addAction(a("ActionValute"));
    NSprav->addAction(a("ActionEnums"));
    NSprav->addSeparator();
    for (const char *n : {"ActionGoodsTolmar", "ActionProducerTolmar", "ActionCountryTolmar"})
        NSprav->addAction(a(n));
    MainMenu->insertMenu(NReports->menuAction(), NSprav);

    // "Отчеты": notifications after the list of updates, then the documents.
    const QList<QAction *> reports = NReports->actions();
    const int upd = int(reports.indexOf(a("ActionShowUpdates")));
    // The same rule as for the operations menu: a null position, when the updates action is last
    // or absent, appends. The documents added next therefore always follow the notifications.
    NReports->insertAction(upd >= 0 && upd + 1 < reports.size() ? reports[upd + 1] : nullptr, a("ActionNotify"));
    NReports->addAction(a("ActionPrices"));
    NReports->addSeparator();
    for (const char *n : {"ActionPReq", "ActionInvoiceList", "ActionRefusal"})
        NReports->addAction(a(n));

    NReestr = new QMenu(QStringLiteral("Реестры"), this);
    NReestr->setObjectName(QStringLiteral("NReestr"));
    NReestr->menuAction()->setObjectName(QStringLiteral("NReestr"));
    for (const char *n : {"ActionBrak", "ActionSpravLabLetter", "ActionFindBadSeria", "ActionCards"})
        NReestr->addAction(a(n));
    NReestr->addSeparator();
    NReestr->addAction(a("ActionReestr"));
    MainMenu->insertMenu(BarKW->menuAction(), NReestr);
}

void TTolmarWHSMainForm::buildBar()
{
    const char *const design[] = {
        "ActionMailDispatcher", "ActionDispatchMail", "ActionExportPacketToAll", "-",
        "ActionPrices",         "ActionPReq",         "ActionInvoiceList",       "ActionRefusal",
        "-",                    "ActionNotify",       "ActionShowUpdates",       "-",
        "ActionSpTovar",        "ActionProducer",     "ActionCountry",           "ActionSubscriber",
        "-",                    "ActionReserv",       "-",                       "ActionCalc",
        "-",                    "ActionExit",
    };
    // An entry starting with "-" is a separator and the rest are action names, so the array order
    // is the order on the bar.
    for (const char *item : design) {
        if (item[0] == '-')
            BtnToolbar->addSeparator();
        else
            BtnToolbar->addAction(Action(QString::fromLatin1(item)));
    }
}

void TTolmarWHSMainForm::FormCreate()
{
    // The base part runs first, so the enabled states set below are the later ones. A command
    // number of 0 or less leaves its action visible but disabled.
    TBaseMainForm::FormCreate();
    TMyIniFile *ini = AppIniFile();
    Action(QStringLiteral("ActionSyncPrice"))->setEnabled(ini->IntegrationPricesCommand() > 0);
    Action(QStringLiteral("ActionSyncPreq"))->setEnabled(ini->IntegrationPreqCommand() > 0);
    Action(QStringLiteral("ActionSyncInvoiceWHS"))->setEnabled(ini->IntegrationInvoiceWHSCommand() > 0);
    Action(QStringLiteral("ActionSyncRefusalWHS"))->setEnabled(ini->IntegrationRefusalWHSCommand() > 0);
}

QDialog *TTolmarWHSMainForm::CreateAboutForm(QWidget *Owner)
{
    return new TAboutForm(Owner);
}

void TTolmarWHSMainForm::ActionSyncTradeOLDExecute()
{
    // The hook may be unfilled; the user is then told the command is not available instead of an
    // empty hook being called.
    if (!TFrameOperations::SyncRefBooksFromTradeDB) {
        ShowNotAvailable(QStringLiteral("ActionSyncTradeOLD"));
        return;
    }
    const QString title = QStringLiteral("Синхронизация с торговой программой");
    std::unique_ptr<TRegRecResultView> result;
    // Both handlers show the error and leave, so an exception gives neither the closing hint nor a
    // result window.
    try {
        result = TFrameOperations::SyncRefBooksFromTradeDB();
    } catch (const kw::Exception &e) {
        kwMessageError(e.message());
        return;
    } catch (const std::exception &e) {
        kwMessageError(QString::fromLocal8Bit(e.what()));
        return;
    }
    // A run that never got through its books ended in failure, not with the alert.
    const QString failure = result ? result->RunFailure() : QString();
    if (failure.isEmpty())
        CreateHint(QStringLiteral("Синхронизация окончена"), title);
    else
        kwMessageError(QStringLiteral("Синхронизация с торговой программой не выполнена.\n") + failure);
    // Shown after a reported failure too, so the user can still see what the run recorded; a run
    // that returned no result object has nothing to show.
    if (result)
        result->ShowResult(title, true);
}
