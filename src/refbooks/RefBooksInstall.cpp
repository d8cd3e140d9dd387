#include "refbooks/RefBooksInstall.h"

#include "app/FrameCommandsUnit.h"
#include "core/kwControls.h"
#include "refbooks/CodedBooksUnit.h"

namespace {

template <class TForm>
void registerList(const char *Action)
{
    RegisterFrameCommand(QString::fromLatin1(Action), [] { CreateAndShowForm<TForm>(nullptr); });
}

}  // namespace

void InstallRefBooks()
{
    registerList<TSpravAgentWHSForm>("ActionAgents");
    registerList<TSpravCountryWHSForm>("ActionCountry");
    registerList<TSpravProducerWHSForm>("ActionProducer");
    registerList<TSpravSertifWHSForm>("ActionSertif");
}
