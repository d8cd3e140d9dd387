#pragma once

// Goods cards and invoice rows that meet the registry of rejected series
// (BadSeriesFixture): four cards on two storages (one with an apostrophe),
// two invoices, one of them from a subscriber that is no organisation.

#include "BadSeriesFixture.h"

namespace cardstest {

constexpr qint64 kOrgSupplier = 61;

inline void fillCards(kw::fb::Database &db)
{
    const QStringList rows = {
        QStringLiteral("INSERT INTO ORG (ID, NAME) VALUES (61, 'ООО Поставщик')"),
        QStringLiteral("INSERT INTO ORG (ID, NAME) VALUES (62, 'Дистрибьютор')"),
        // Same series as rejection 801 of the same producer: kind 1.
        QStringLiteral("INSERT INTO CARDS (ID, CARD, ID_GOODS, ID_PRODUCER, QUANTITY, PRICE, SERIA, STORAGE, "
                       "BARCODE, CERTIF, DATE_DOC, NUMBER_DOC, SROK, SROK_CERTIF, ID_ORG, REGN) VALUES "
                       "(3001, 'K-001', 401, 21, 5, 10.5, 'AB-123', 'Склад О''Нил', '4600001', 'C-1', "
                       "'2026-03-01', 'Н-1', '2027-06-01', '2026-12-01', 61, 'R1')"),
        // The series of rejection 802, which names no producer: kind 2.
        QStringLiteral("INSERT INTO CARDS (ID, CARD, ID_GOODS, ID_PRODUCER, QUANTITY, SERIA, STORAGE, DATE_DOC, "
                       "NUMBER_DOC, SROK, ID_ORG) VALUES "
                       "(3002, 'K-002', 402, 22, 0, 'XAB1234', 'Основной', '2026-03-10', 'Н-2', '2026-06-01', 62)"),
        // Goods bound to nothing, no series.
        QStringLiteral("INSERT INTO CARDS (ID, CARD, ID_GOODS, ID_PRODUCER, QUANTITY, STORAGE, DATE_DOC, "
                       "NUMBER_DOC, CERTIF) VALUES "
                       "(3003, 'X-003', 406, 22, -1, 'Основной', '2026-04-02', 'ВН-3', 'C-3')"),
        // A lower-case series and the same storage as the first card.
        QStringLiteral("INSERT INTO CARDS (ID, CARD, ID_GOODS, ID_PRODUCER, QUANTITY, SERIA, STORAGE, DATE_DOC, "
                       "BARCODE) VALUES "
                       "(3004, 'K-004', 403, 21, 2, 'ab-1234x', 'Склад О''Нил', '2026-02-15', '4600004')"),
        QStringLiteral("UPDATE GOODS SET ISRECEPTED = 1, ISLIVENEED = 1 WHERE ID = 401"),
        QStringLiteral("UPDATE GOODS SET ISRECEPTED = 1 WHERE ID = 403"),
    };
    for (const QString &s : rows)
        apptest::exec(db, s);
}

inline void fillInvoices(kw::fb::Database &db)
{
    const QStringList rows = {
        // Subscriber 11 is no organisation; subscriber 62 is also one.
        QStringLiteral("INSERT INTO SUBSCRIBER (ID, NAME) VALUES (11, 'Аптека')"),
        QStringLiteral("INSERT INTO SUBSCRIBER (ID, NAME) VALUES (62, 'Дистрибьютор')"),
        QStringLiteral("INSERT INTO INVOICE (ID, ID_ORG, DATE_DOC, NUMBER_DOC, EXT_INFO) "
                       "VALUES (1101, 11, '2026-03-02', 'Н-10', 'основание')"),
        QStringLiteral("INSERT INTO INVOICE (ID, ID_ORG, DATE_DOC, NUMBER_DOC) VALUES (1102, 62, '2026-03-20', 'Н-20')"),
        QStringLiteral("INSERT INTO INVOICE_ROWS (ID, ID_INVOICE, ID_GOODS, ID_PRODUCER, SERIA, QUANTITY, "
                       "SROK_CERTIF) VALUES (1201, 1101, 401, 21, 'AB-123', 3, '2026-12-01')"),
        QStringLiteral("INSERT INTO INVOICE_ROWS (ID, ID_INVOICE, ID_GOODS, ID_PRODUCER, QUANTITY) "
                       "VALUES (1202, 1101, 406, 22, 1)"),
        QStringLiteral("INSERT INTO INVOICE_ROWS (ID, ID_INVOICE, ID_GOODS, ID_PRODUCER, SERIA, QUANTITY) "
                       "VALUES (1203, 1102, 402, 22, 'xab1234', 7)"),
    };
    for (const QString &s : rows)
        apptest::exec(db, s);
}

}  // namespace cardstest
