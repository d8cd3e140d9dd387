/*
 * Ties the main window's command names to the list windows of the reference books and gives the
 * settings window its subscriber picker. No window is created here: each command gets a callback
 * that creates and shows its form when it runs. The picker hook likewise does its work when
 * called, binding an element to the given combo edit and returning functions that set and read its
 * id.
 */
#include "refbooks/RefBooksInstall.h"

#include "app/FrameCommandsUnit.h"
#include "app/tmParamProgUnit.h"
#include "core/kwControls.h"
#include "refbooks/CodedBooksUnit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/tmEnumsUnit.h"
#include "refbooks/tmGroupOrgUnit.h"
#include "refbooks/tmSubscriberUnit.h"
#include "refbooks/tmTolmarBooksUnit.h"
#include "refbooks/tmTovarWHSUnit.h"
#include "refbooks/tmUsersUnit.h"
#include "refbooks/tmValuteUnit.h"

#include <QPointer>

namespace {

// The callback captures nothing, as the form's class is fixed by the template argument; a new book
// needs just one more call with its class and action name.
template <class TForm>
void registerList(const char *Action)
{
    RegisterFrameCommand(QString::fromLatin1(Action), [] { CreateAndShowForm<TForm>(nullptr); });
}

}  // namespace

void InstallRefBooks()
{
    // The wholesaler's own books.
    registerList<TSpravAgentWHSForm>("ActionAgents");
    registerList<TSpravCountryWHSForm>("ActionCountry");
    registerList<TSpravProducerWHSForm>("ActionProducer");
    registerList<TSpravSertifWHSForm>("ActionSertif");
    registerList<TSpravTovarWHSForm>("ActionSpTovar");
    registerList<TSpravTovarGroupWHSForm>("ActionTovarGroup");
    registerList<TEnumsForm>("ActionEnums");
    // The books of the exchange.
    registerList<TSpravSubscriberClForm>("ActionSubscriber");
    registerList<TSpravValuteForm>("ActionValute");
    registerList<TSpravGroupOrgWHSForm>("ActionGroupOrg");
    registerList<TUsersForm>("ActionUsers");
    registerList<TSpravTovarTolmarClForm>("ActionGoodsTolmar");
    registerList<TSpravProducerTolmarClForm>("ActionProducerTolmar");
    registerList<TSpravCountryTolmarClForm>("ActionCountryTolmar");

    // The settings window's default subscriber of the scanned folders: any
    // subscriber of the exchange, active or not.
    TParamProgHooks::BindSubscriberPicker = [](TComboEdit *Edit) {
        auto *element = BindElementToComboEdit<TSpravElementSubscriberCl>(Edit);
        element->ShowSubscribers = ssALL;
        element->ShowOnlyActive = false;
        // The combo edit owns the element, so the returned functions may outlive it. After that
        // SetID does nothing and ID returns an empty string.
        const QPointer<TSpravElementSubscriberCl> guard(element);
        TSubscriberPicker picker;
        picker.SetID = [guard](const QString &ID) {
            if (guard)
                guard->SetID(ID);
        };
        picker.ID = [guard] { return guard ? guard->ID() : QString(); };
        return picker;
    };
}
