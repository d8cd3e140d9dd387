#include "core/CheckBDEUnit.h"

namespace {

TBDEVersionProvider &provider()
{
    static TBDEVersionProvider p;
    return p;
}

}  // namespace

void SetBDEVersionProvider(TBDEVersionProvider provider_)
{
    provider() = std::move(provider_);
}

int ProvidedBDEVersion()
{
    return provider() ? provider()() : 0;
}
