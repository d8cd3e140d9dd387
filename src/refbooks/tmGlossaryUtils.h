#pragma once

// The books that keep alternative names of their entries, and where each
// keeps them: the table <base>_glossary with the entry's id in id_<base>.

#include <QString>

enum GlossaryTypes { gtGoods = 0, gtProducer = 1, gtCertif = 2, gtOrg = 3, gtCountry = 4 };

// "GOODS", "PRODUCER", "CERTIF", "ORG"; "COUNTRY" for gtCountry and any other value.
QString GetGlossaryBaseTableName(GlossaryTypes Type);
// The base table followed by "_glossary".
QString GetGlossaryTableName(GlossaryTypes Type);
// "id_" followed by the base table.
QString GetGlossaryIDFieldName(GlossaryTypes Type);
// What the kind is called in messages ("товары", "производители", ...).
QString GetGlossaryTypeCaption(GlossaryTypes Type);
