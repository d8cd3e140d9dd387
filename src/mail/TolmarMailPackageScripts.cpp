// Query packages ("PQ") and update scripts ("DS") sent by the exchange server.
//
// Not applied yet: the package stays unprocessed with an error the caller answers.

#include "mail/TolmarMailPackage.h"

void TTolmarMailPackage::ParseQueriesPackage()
{
    SetProcessed(false);
    SetResult(pprError, recNone,
              QStringLiteral("Пакеты запросов к базе данных пока не обрабатываются этой версией программы."));
}

void TTolmarMailPackage::ParseScriptPackage()
{
    SetProcessed(false);
    SetResult(pprError, recNone,
              QStringLiteral("Скрипты обновления базы данных пока не выполняются этой версией программы."));
}
