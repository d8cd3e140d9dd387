#pragma once

// Price lists over the document lists' database: a list for everyone (50,
// from the shared fixture), one for a subscriber with an apostrophe in its
// name that is not ready (51, three rows), one for a price group (52, no
// rows) and one for another subscriber (53, no rows); goods with and without
// a mark-up cap, the VAT rates, a currency, and a trigger that makes the
// insert of a header with the discount 99 fail, as a dead connection or a
// broken trigger would.

#include "app/DMTestSupport.h"

#include <QStringList>

namespace pricetest {

inline void fillPriceLists(kw::fb::Database &db)
{
    const QStringList rows = {
        QStringLiteral("UPDATE GOODS SET MAXPROCENT = 20, NDS = 10 WHERE ID = 401"),
        QStringLiteral("UPDATE GOODS SET MAXPROCENT = 0 WHERE ID = 402"),
        QStringLiteral("INSERT INTO ENUM_NDS (ID) VALUES (20)"),
        QStringLiteral("INSERT INTO ENUM_NDS (ID) VALUES (10)"),
        QStringLiteral("INSERT INTO ENUM_NDS (ID) VALUES (0)"),
        QStringLiteral("INSERT INTO VALUTA (ID, NAME) VALUES (3, 'Евро')"),
        QStringLiteral("INSERT INTO PRICES_GROUPS (ID, NAME) VALUES (61, 'Сеть')"),
        QStringLiteral("INSERT INTO PRICES_HEADER (ID, ID_CLIENT, CAN_USE, DISCOUNT, ROUNDING, CODE) "
                       "VALUES (51, 32, 0, 5, 3, 'P-51')"),
        QStringLiteral("INSERT INTO PRICES_HEADER (ID, ID_PRICES_GROUPS, CAN_USE, DISCOUNT) VALUES (52, 61, 1, 0)"),
        QStringLiteral("INSERT INTO PRICES_HEADER (ID, ID_CLIENT, CAN_USE, DISCOUNT, ROUNDING, CODE, "
                       "ID_PARENT_ORG) VALUES (53, 31, 1, 2, 4, 'P-53', 7)"),
        QStringLiteral("INSERT INTO PRICES (ID, ID_PRICES_HEADER, ID_GOODS, PRICE, PRICE_FIRST, NDS, EX_RATE) "
                       "VALUES (511, 51, 401, 110, 100, 10, 2)"),
        QStringLiteral("INSERT INTO PRICES (ID, ID_PRICES_HEADER, ID_GOODS, PRICE, PRICE_FIRST, NDS, EX_RATE) "
                       "VALUES (512, 51, 402, 55, 50, 0, 1)"),
        QStringLiteral("INSERT INTO PRICES (ID, ID_PRICES_HEADER, ID_GOODS, ID_PRODUCER, PRICE, PRICE_FIRST, NDS, "
                       "EX_RATE, MIN_AMOUNT, ID_VALUTA, CODE) VALUES (513, 51, 401, 22, 130, 100, 10, 0, 6, 3, "
                       "'A-1')"),
        QStringLiteral("INSERT INTO PRICES_AMOUNT (ID, AMOUNT) VALUES (511, 12.5)"),
        QStringLiteral("CREATE EXCEPTION E_TEST_PRICES 'запись шапки не удалась'"),
        QStringLiteral("CREATE TRIGGER TEST_PRICES_HEADER_BI FOR PRICES_HEADER ACTIVE BEFORE INSERT POSITION 5 "
                       "AS BEGIN IF (NEW.DISCOUNT = 99) THEN EXCEPTION E_TEST_PRICES; END"),
    };
    for (const QString &s : rows)
        apptest::exec(db, s);
}

}  // namespace pricetest
