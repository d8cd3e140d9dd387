#pragma once

// Invoices over the registry of rejected series (BadSeriesFixture): two
// subscribers, an operator, invoices in every exchange status (their change
// numbers read back and the SYNC points of package type 'WR' set between
// them), a cancelled one, one outside the period, and rows that meet each
// kind of rejected series, with VAT 0, 10, 18 and 20.

#include "BadSeriesFixture.h"

#include "documents/DocReportUnit.h"

#include <QDate>
#include <QMap>

namespace invtest {

// Ids of the fixture.
constexpr qint64 kSub1 = 11, kSub2 = 12, kUser = 31;
// Invoices of subscriber 1 by status, and of subscriber 2.
constexpr qint64 kEdit = 1001, kNotSent = 1002, kSentNotAck = 1003, kSentAck = 1004;
constexpr qint64 kSub2NotSent = 1005, kStorno = 1006, kOld = 1007, kEmptyInvoice = 1008;

// The period the list is opened with (every invoice but kOld lies in it).
inline QDate periodFrom() { return QDate(2026, 3, 1); }
inline QDate periodTo() { return QDate(2026, 3, 31); }

// The registry lists Парацетамол of Байер (exchange-wide ids) at 77 from
// January and at 99 from April, after the invoices' dates.
inline void fillRegistryPrice(kw::fb::Database &db)
{
    apptest::exec(db, QStringLiteral("INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) "
                                     "VALUES (91, 'Реестр', 1, '2026-01-01')"));
    apptest::exec(db, QStringLiteral("INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) "
                                     "VALUES (92, 'Дополнение', 0, '2026-04-01')"));
    apptest::exec(db, QStringLiteral("INSERT INTO REGISTRY_ROWS (ID, ID_REGISTRY, NAME, ID_GOODS_TOLMAR, "
                                     "ID_PRODUCER_TOLMAR, PRICEVAL) VALUES (93, 91, 'Парацетамол', 101, 221, 77)"));
    apptest::exec(db, QStringLiteral("INSERT INTO REGISTRY_ROWS (ID, ID_REGISTRY, NAME, ID_GOODS_TOLMAR, "
                                     "ID_PRODUCER_TOLMAR, PRICEVAL) VALUES (94, 92, 'Парацетамол', 101, 221, 99)"));
}

inline void fillInvoices(kw::fb::Database &db)
{
    auto exec = [&](const QString &s) { apptest::exec(db, s); };
    exec(QStringLiteral("INSERT INTO DB_USER (ID, NAME) VALUES (31, 'Оператор Петрова')"));
    exec(QStringLiteral("INSERT INTO SUBSCRIBER (ID, NAME) VALUES (11, 'Аптека \"Здоровье\"')"));
    exec(QStringLiteral("INSERT INTO SUBSCRIBER (ID, NAME, ISENABLED) VALUES (12, 'Аптека О''Нил', 0)"));
    exec(QStringLiteral("INSERT INTO ORG_TOLMAR (ID, NAME) VALUES (51, 'Филиал на Садовой')"));
    // Subscribers are members of the exchange.
    exec(QStringLiteral("INSERT INTO ORG_TOLMAR (ID, NAME) VALUES (11, 'Здоровье')"));
    exec(QStringLiteral("INSERT INTO ORG_TOLMAR (ID, NAME) VALUES (12, 'О''Нил')"));
    exec(QStringLiteral("INSERT INTO GOODS (ID, NAME, CODE) VALUES (407, 'Масло О''Лайн 50 мл', 'T7')"));
    exec(QStringLiteral("UPDATE GOODS_TOLMAR SET MAXPROCENT = 20 WHERE ID = 101"));
    // Every series of Парацетамол of Байер rejected: kind 5 for a series no
    // other rejection names.
    exec(QStringLiteral("INSERT INTO BADSERIA (ID, NAME, SERIA, ID_LAB_LETTERS, ID_GOODS_TOLMAR, "
                        "ID_PRODUCER_TOLMAR) VALUES (806, 'Парацетамол', 'ВСЕ', 701, 101, 221)"));

    // Inserted oldest status first, so that their change numbers grow.
    const QString inv = QStringLiteral(
        "INSERT INTO INVOICE (ID, ID_ORG, ID_USER, ID_ORG2, DATE_DOC, NUMBER_DOC, DATE_OTGRUS, FACTURA_DOC, "
        "DATE_STORNO, CAN_USE) VALUES (%1, %2, 31, %3, '%4', '%5', %6, '%7', %8, %9)");
    exec(inv.arg(kOld).arg(kSub1).arg(QStringLiteral("NULL"), QStringLiteral("2026-01-05"), QStringLiteral("Н-0"),
                                                                QStringLiteral("NULL"), QStringLiteral("СФ-0"),
                                                                QStringLiteral("NULL"), QStringLiteral("0")));
    exec(inv.arg(kSentAck).arg(kSub1).arg(QStringLiteral("NULL"), QStringLiteral("2026-03-04"), QStringLiteral("Н-4"),
                                                                    QStringLiteral("NULL"), QStringLiteral("СФ-4"),
                                                                    QStringLiteral("NULL"), QStringLiteral("1")));
    exec(inv.arg(kSentNotAck).arg(kSub1).arg(QStringLiteral("NULL"), QStringLiteral("2026-03-03"),
                                             QStringLiteral("Н-3"), QStringLiteral("NULL"), QStringLiteral("СФ-3"),
                                             QStringLiteral("NULL"), QStringLiteral("1")));
    exec(inv.arg(kNotSent).arg(kSub1).arg(QStringLiteral("NULL"), QStringLiteral("2026-03-02"), QStringLiteral("Н-2"),
                                                                    QStringLiteral("NULL"), QStringLiteral("СФ-2"),
                                                                    QStringLiteral("NULL"), QStringLiteral("1")));
    exec(inv.arg(kEdit).arg(kSub1).arg(QStringLiteral("51"), QStringLiteral("2026-03-10"), QStringLiteral("Н-1"),
                                                               QStringLiteral("'2026-03-11'"), QStringLiteral("СФ-1"),
                                                               QStringLiteral("NULL"), QStringLiteral("0")));
    exec(inv.arg(kSub2NotSent).arg(kSub2).arg(QStringLiteral("NULL"), QStringLiteral("2026-03-05"),
                                              QStringLiteral("Н-5"), QStringLiteral("NULL"), QStringLiteral("СФ-5"),
                                              QStringLiteral("NULL"), QStringLiteral("1")));
    exec(inv.arg(kStorno).arg(kSub2).arg(QStringLiteral("NULL"), QStringLiteral("2026-03-06"), QStringLiteral("Н-6"),
                                                                   QStringLiteral("NULL"), QStringLiteral("СФ-6"),
                                                                   QStringLiteral("'2026-03-07'"),
                                                                   QStringLiteral("1")));
    exec(inv.arg(kEmptyInvoice).arg(kSub2).arg(QStringLiteral("NULL"), QStringLiteral("2026-03-08"),
                                               QStringLiteral("Н-8"), QStringLiteral("NULL"), QStringLiteral("СФ-8"),
                                               QStringLiteral("NULL"), QStringLiteral("0")));

    // An invoice the trade program handed over without a user.
    exec(QStringLiteral("UPDATE INVOICE SET ID_USER = NULL WHERE ID = 1008"));

    // Rows: id, invoice, goods, producer, series, price, quantity, nds,
    // price_first, maxprocent, em.
    const QString row = QStringLiteral(
        "INSERT INTO INVOICE_ROWS (ID, ID_INVOICE, ID_GOODS, ID_PRODUCER, SERIA, PRICE, QUANTITY, NDS, PRICE_FIRST, "
        "MAXPROCENT, EM) VALUES (%1)");
    const QStringList rows = {
        // Invoice 1001: one row of each kind 1, 2, 3 and 6 and two clean ones.
        QStringLiteral("2001, 1001, 401, 21, 'AB-123', 110, 2, 10, 50, 25, 4"),     // kind 1
        QStringLiteral("2002, 1001, 402, 21, 'XAB1234', 118, 1, 18, 100, 0, 1"),    // kind 2
        QStringLiteral("2003, 1001, 401, 21, 'AB1234', 120, 1, 20, 100, 60, 1"),    // kind 3
        QStringLiteral("2004, 1001, 407, NULL, 'ML1', 55, 2, 10, 50, 0, 1"),        // kind 6
        QStringLiteral("2005, 1001, 406, 22, 'Q1', 10, 7, 0, 5, 0, 4"),             // clean: 1 pack and 3
        QStringLiteral("2006, 1001, 406, 22, 'Q2', 50, 1, 0, 0, 0, 0"),             // clean, no producer price
        // Invoice 1002: clean rows only.
        QStringLiteral("2011, 1002, 406, 22, 'Q3', 100, 3, 10, 80, 0, 1"),
        // Invoice 1003 and 1004: a kind 4 and a kind 5 row.
        QStringLiteral("2021, 1003, 402, 21, 'XAB12345', 200, 1, 18, 150, 0, 1"),   // kind 4
        QStringLiteral("2031, 1004, 401, 21, 'ZZZ999', 20, 5, 10, 15, 0, 1"),       // kind 5
        QStringLiteral("2051, 1005, 406, 22, 'Q5', 40, 2, 20, 30, 0, 1"),
        QStringLiteral("2061, 1006, 406, 22, 'Q6', 30, 1, 10, 25, 0, 1"),
        QStringLiteral("2071, 1007, 406, 22, 'Q7', 1000, 1, 10, 800, 0, 1"),
    };
    for (const QString &r : rows)
        exec(row.arg(r));

    // Subscriber 1: sent up to invoice 1003, acknowledged up to 1004. A point
    // of another package type must not count.
    const qint64 sidAck = apptest::value(db, QStringLiteral("SELECT SID FROM INVOICE WHERE ID = 1004")).toInt64();
    const qint64 sidSent = apptest::value(db, QStringLiteral("SELECT SID FROM INVOICE WHERE ID = 1003")).toInt64();
    exec(QStringLiteral("INSERT INTO SYNC (PACKAGE_TYPE, ID_ORG, SYNC_SID, ACK_SYNC_SID) VALUES ('WR', 11, %1, %2)")
             .arg(sidSent)
             .arg(sidAck));
    exec(QStringLiteral(
        "INSERT INTO SYNC (PACKAGE_TYPE, ID_ORG, SYNC_SID, ACK_SYNC_SID) VALUES ('RW', 12, 999999999, 999999999)"));

    // The producers' registry price of the exchange-wide goods and producer
    // (a stand-in when the database has no registry procedure).
    const bool hasRegistry =
        apptest::value(db, QStringLiteral("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = "
                                          "'GET_REGISTRY_PRICE'"))
            .toInt64() > 0;
    if (!hasRegistry)
        exec(QStringLiteral("CREATE PROCEDURE GET_REGISTRY_PRICE (ID_GOODS_TOLMAR TID, ID_PRODUCER_TOLMAR TID, "
                            "ON_DATE DATE) RETURNS (PRICE DOUBLE PRECISION) AS BEGIN PRICE = NULL; "
                            "IF (ID_GOODS_TOLMAR = 101 AND ID_PRODUCER_TOLMAR = 221) THEN PRICE = 77; SUSPEND; END"));
    else
        fillRegistryPrice(db);
}

// A recording report manager: each run's group, dataset and variables.
struct RecordedReport
{
    QString Group;
    TDataSet *DataSet = nullptr;
    TDocReportVars Vars;
    QString var(const QString &name) const
    {
        for (const auto &v : Vars)
            if (v.first == name)
                return v.second;
        return QStringLiteral("<none>");
    }
};

}  // namespace invtest
