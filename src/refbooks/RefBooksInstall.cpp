#include "refbooks/RefBooksInstall.h"

#include "app/FrameCommandsUnit.h"
#include "core/kwControls.h"
#include "refbooks/CodedBooksUnit.h"
#include "refbooks/tmEnumsUnit.h"
#include "refbooks/tmGroupOrgUnit.h"
#include "refbooks/tmSubscriberUnit.h"
#include "refbooks/tmTolmarBooksUnit.h"
#include "refbooks/tmTovarWHSUnit.h"
#include "refbooks/tmUsersUnit.h"
#include "refbooks/tmValuteUnit.h"

namespace {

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
}
