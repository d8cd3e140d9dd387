#pragma once

// The wholesaler's lists of requests, refusals, defect lists and
// notifications over the test's own copy of the database (the project's
// schema): subscribers (one with an apostrophe in its name, one disabled),
// goods and producers with their countries, a price row and a row that only
// PRICES_OLD still holds, requests with their rows, refusals around midnight,
// defect rows and notifications of every kind. "Today" is 15 March 2024.

#include "BadSeriesFixture.h"

#include "app/RepoManagerUnit.h"
#include "app/tmDBUnit.h"
#include "platform/fbdataset/FbDataSet.h"

namespace doctest {

constexpr qint64 kOrg1 = 31, kOrgQuote = 32, kOrgOff = 33;
constexpr qint64 kReqToday = 901, kReqHandled = 902, kReqStorno = 903;
constexpr qint64 kRowNew = 9011, kRowOld = 9012, kRowHandled = 9021;
constexpr qint64 kRejectLate = 9501, kRejectEarly = 9502, kRejectOther = 9503;
constexpr qint64 kDefectToday = 7001, kDefectNoGoods = 7002, kDefectOld = 7003;

inline void fillDocLists(kw::fb::Database &db)
{
    const QStringList rows = {
        QStringLiteral("INSERT INTO SUBSCRIBER (ID, NAME) VALUES (31, 'Аптека №1')"),
        QStringLiteral("INSERT INTO SUBSCRIBER (ID, NAME) VALUES (32, 'Аптека О''Нил')"),
        QStringLiteral("INSERT INTO SUBSCRIBER (ID, NAME, ISENABLED) VALUES (33, 'Аптека закрытая', 0)"),
        // Every subscriber is an organisation of the exchange too.
        QStringLiteral("INSERT INTO ORG_TOLMAR (ID, NAME) VALUES (31, 'Аптека №1')"),
        QStringLiteral("INSERT INTO ORG_TOLMAR (ID, NAME) VALUES (32, 'Аптека О''Нил')"),
        QStringLiteral("INSERT INTO ORG_TOLMAR (ID, NAME) VALUES (33, 'Аптека закрытая')"),
        QStringLiteral("INSERT INTO ORG_TOLMAR (ID, NAME) VALUES (41, 'Сеть аптек')"),
        QStringLiteral("INSERT INTO COUNTRY (ID, NAME) VALUES (1, 'Германия')"),
        QStringLiteral("INSERT INTO COUNTRY (ID, NAME) VALUES (2, 'Индия')"),
        QStringLiteral("INSERT INTO PRODUCER (ID, NAME, CODE, ID_COUNTRY) VALUES (21, 'Байер', 'P1', 1)"),
        QStringLiteral("INSERT INTO PRODUCER (ID, NAME, CODE, ID_COUNTRY) VALUES (22, 'Ранбакси', 'P2', 2)"),
        QStringLiteral("INSERT INTO GOODS (ID, NAME, CODE, ID_PRODUCER, ISLIVENEED, NDS) "
                       "VALUES (401, 'Парацетамол', 'T1', 21, 1, 10)"),
        QStringLiteral("INSERT INTO GOODS (ID, NAME, CODE, ID_PRODUCER) VALUES (402, 'Анальгин', 'T2', 22)"),
        QStringLiteral("INSERT INTO PRICES_HEADER (ID, CAN_USE) VALUES (50, 1)"),
        QStringLiteral("INSERT INTO PRICES (ID, ID_PRICES_HEADER, ID_GOODS, ID_PRODUCER, PRICE, PRICE_FIRST) "
                       "VALUES (501, 50, 401, 21, 100, 80)"),
        QStringLiteral("INSERT INTO PRICES_OLD (ID, ID_GOODS, ID_PRODUCER, PRICE, PRICE_FIRST) "
                       "VALUES (601, 402, 22, 50, 40)"),
        QStringLiteral("INSERT INTO PREQ (ID, CODE, ID_ORG, INFO, DATE_DOC, TIME_DOC, ID_ORG2) "
                       "VALUES (901, 'З-1', 31, 'срочно', '2024-03-15', '10:00', 41)"),
        QStringLiteral("INSERT INTO PREQ (ID, CODE, ID_ORG, DATE_DOC, TIME_DOC, REGDT_USED_TRADE) "
                       "VALUES (902, 'З-2', 32, '2024-03-14', '09:00', '2024-03-14')"),
        QStringLiteral("INSERT INTO PREQ (ID, CODE, ID_ORG, DATE_DOC, TIME_DOC, DATE_STORNO) "
                       "VALUES (903, 'З-3', 31, '2024-03-10', '08:00', '2024-03-11')"),
        QStringLiteral("INSERT INTO PREQ_ROWS (ID, ID_PREQ, ID_PRICES, QUANTITY, PRICE) VALUES (9011, 901, 501, 2, 90)"),
        QStringLiteral("INSERT INTO PREQ_ROWS (ID, ID_PREQ, ID_PRICES, QUANTITY, PRICE) VALUES (9012, 901, 601, 3, 50)"),
        QStringLiteral("INSERT INTO PREQ_ROWS (ID, ID_PREQ, ID_PRICES, QUANTITY, PRICE) VALUES (9021, 902, 501, 1, 100)"),
        QStringLiteral("INSERT INTO PREQ_ROWS (ID, ID_PREQ, ID_PRICES, QUANTITY, PRICE) VALUES (9031, 903, 501, 5, 100)"),
        // Refusals: late on the 14th and early on the 15th for one subscriber, midday for another.
        QStringLiteral("INSERT INTO REJECT (ID, ID_PREQ_ROWS, QUANTITY, REGDT) VALUES (9501, 9011, 1, '2024-03-14 23:50')"),
        QStringLiteral("INSERT INTO REJECT (ID, ID_PREQ_ROWS, QUANTITY, REGDT) VALUES (9502, 9012, 2.5, '2024-03-15 00:10')"),
        QStringLiteral("INSERT INTO REJECT (ID, ID_PREQ_ROWS, QUANTITY, REGDT) VALUES (9503, 9021, 1, '2024-03-15 12:00')"),
        // Defect lists.
        QStringLiteral("INSERT INTO DEFECT (ID, ID_ORG, DATE_DOC, ID_GOODS, NAME, QUANTITY, PRICE) "
                       "VALUES (7001, 31, '2024-03-15', 401, 'Парацетамол табл.', 10.5, 12.3)"),
        QStringLiteral("INSERT INTO DEFECT (ID, ID_ORG, DATE_DOC, NAME, QUANTITY, PRICE) "
                       "VALUES (7002, 32, '2024-03-15', 'Аспирин', 3, 5)"),
        QStringLiteral("INSERT INTO DEFECT (ID, ID_ORG, DATE_DOC, ID_GOODS, NAME, QUANTITY, PRICE) "
                       "VALUES (7003, 31, '2024-03-10', 999, 'Вата', 1, 100)"),
        // Notifications of every kind, created in id order.
        QStringLiteral("INSERT INTO NOTIFY_LOGS (ID, NOTIFY_LOG_TYPE, MSG, REGDT_CREATE) "
                       "VALUES (8001, 0, 'инфо', '2024-03-15 08:01')"),
        QStringLiteral("INSERT INTO NOTIFY_LOGS (ID, NOTIFY_LOG_TYPE, MSG, REGDT_CREATE) "
                       "VALUES (8002, 1, 'ошибка 1', '2024-03-15 08:02')"),
        QStringLiteral("INSERT INTO NOTIFY_LOGS (ID, NOTIFY_LOG_TYPE, MSG, REGDT_CREATE, REGDT_READ) "
                       "VALUES (8003, 1, 'ошибка 2', '2024-03-15 08:03', '2024-03-15 09:00')"),
        QStringLiteral("INSERT INTO NOTIFY_LOGS (ID, NOTIFY_LOG_TYPE, MSG, REGDT_CREATE) "
                       "VALUES (8004, 2, 'предупреждение', '2024-03-15 08:04')"),
        QStringLiteral("INSERT INTO NOTIFY_LOGS (ID, NOTIFY_LOG_TYPE, MSG, REGDT_CREATE) "
                       "VALUES (8005, 3, 'объявление', '2024-03-15 08:05')"),
        QStringLiteral("INSERT INTO NOTIFY_LOGS (ID, NOTIFY_LOG_TYPE, MSG, REGDT_CREATE, REGDT_CLOSE) "
                       "VALUES (8006, 4, 'вывод', '2024-03-15 08:06', '2024-03-15 10:00')"),
    };
    for (const QString &s : rows)
        apptest::exec(db, s);
}

// What a recording report manager received.
struct ReportRun
{
    QString group;
    TDataSet *dataSet = nullptr;
    TDataSet *subDataSet = nullptr;
    QStringList vars;
    QStringList descriptions;
    int mode = -1;
};

class DocListsTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        fillDocLists(*other);
        prepareDatabase(*other);
        connectDM();
        savedRole = AppSubscriberType;
        AppSubscriberType = stWHS;
        AppIniFile()->SetAutoFetch(false);
        TDM::Today = [] { return TDateTime::encodeDate(2024, 3, 15); };
        // A window no test expected fails the test instead of waiting for a user.
        kw::widgets::setDefaultModalAnswer([](QDialog *d) {
            QString shown = QString::fromLatin1(d->metaObject()->className());
            for (QLabel *l : d->findChildren<QLabel *>())
                shown += QLatin1Char(' ') + l->text();
            ADD_FAILURE() << "unexpected window: " << shown.toStdString();
            d->done(mrCancel);
        });
    }
    void TearDown() override
    {
        TRepoManager::SetBackEnd(nullptr);
        kw::widgets::clearModalAnswers();
        QList<QPointer<QWidget>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w) && !w->parent())
                windows << w;
        for (const QPointer<QWidget> &w : windows)
            delete w.data();
        AppSubscriberType = savedRole;
        apptest::DMTest::TearDown();
    }
    // Changes the test's copy (filled already) before the data module connects.
    virtual void prepareDatabase(kw::fb::Database &) {}

    kw::Variant dbValue(const QString &sql, const QList<kw::Variant> &params = {})
    {
        return apptest::value(*other, sql, params);
    }

    // Installs a report manager that records every run.
    void recordReports()
    {
        TRepoManager::SetBackEnd([this](TRepoManager &m, int mode) {
            // The engines ask the window for its variables.
            if (m.OnNeedData)
                m.OnNeedData(&m);
            runs.push_back({m.GroupName, m.DataSet, m.SubDataSet, m.VarList, m.VarDescriptions, mode});
        });
    }
    std::vector<ReportRun> runs;
    TSubscriberTypes savedRole = stWHS;
};

}  // namespace doctest

namespace doctest {

// The ids of the rows a dataset shows (every row fetched), in order.
inline QList<qint64> listedIds(TFbDataSet *ds)
{
    QList<qint64> out;
    if (!ds->Active())
        return out;
    ds->FetchAll();
    const int i = ds->FieldByName(QStringLiteral("ID")).Index();
    for (int r = 0; r < ds->rowCount(); ++r)
        out << ds->rowText(r, i).toLongLong();
    return out;
}

}  // namespace doctest
