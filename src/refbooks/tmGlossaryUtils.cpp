/*
 * Maps a kind of book to its table, id field and caption; the table and id names are both built
 * from GetGlossaryBaseTableName, so they stay in step.
 */
#include "refbooks/tmGlossaryUtils.h"

QString GetGlossaryBaseTableName(GlossaryTypes Type)
{
    switch (Type) {
    case gtGoods:
        return QStringLiteral("GOODS");
    case gtProducer:
        return QStringLiteral("PRODUCER");
    case gtCertif:
        return QStringLiteral("CERTIF");
    case gtOrg:
        return QStringLiteral("ORG");
    // gtCountry has no case of its own and ends here, which gives "COUNTRY_glossary" and
    // "id_COUNTRY". A new kind without a case would get the countries' table.
    default:
        return QStringLiteral("COUNTRY");
    }
}

QString GetGlossaryTableName(GlossaryTypes Type) { return GetGlossaryBaseTableName(Type) + QStringLiteral("_glossary"); }

QString GetGlossaryIDFieldName(GlossaryTypes Type) { return QStringLiteral("id_") + GetGlossaryBaseTableName(Type); }

QString GetGlossaryTypeCaption(GlossaryTypes Type)
{
    switch (Type) {
    case gtGoods:
        return QStringLiteral("товары");
    case gtProducer:
        return QStringLiteral("производители");
    case gtCertif:
        return QStringLiteral("сертиф.органы");
    case gtOrg:
        return QStringLiteral("контрагенты");
    default:
        return QStringLiteral("страны");
    }
}
