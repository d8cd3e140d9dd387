#pragma once

// The registry of rejected series over the test's own copy of the database
// (the project's schema): exchange-wide goods (two of them in one bad-series
// group of goods) and producers, the wholesaler's goods and producers bound
// to them (and one goods item bound to nothing), two letter groups, letters
// with and without series, a repealing letter, and series with quotes in
// their texts. Helpers answer the windows the tests open.

#include "app/DMTestSupport.h"
#include "app/ExchangeTypes.h"
#include "app/tmIniUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "platform/widgets/Dialogs.h"
#include "support/QStringPrint.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>

#include <functional>

namespace bstest {

// Ids of the fixture.
constexpr qint64 kGroupA = 601, kGroupB = 602;
constexpr qint64 kLetter1 = 701, kLetter2 = 702, kLetterEmpty = 703, kLetterRepeal = 704;

inline void fillRegistry(kw::fb::Database &db)
{
    const QStringList rows = {
        QStringLiteral("INSERT INTO COUNTRY_TOLMAR (ID, NAME) VALUES (201, 'Германия-К')"),
        QStringLiteral("INSERT INTO PRODUCER_TOLMAR (ID, NAME, ID_COUNTRY_TOLMAR) VALUES (221, 'Байер-К', 201)"),
        QStringLiteral("INSERT INTO PRODUCER_TOLMAR (ID, NAME) VALUES (222, 'Д''Артаньян Фарм-К')"),
        QStringLiteral("INSERT INTO COUNTRY (ID, NAME) VALUES (1, 'Германия')"),
        QStringLiteral("INSERT INTO PRODUCER (ID, NAME, CODE, ID_COUNTRY) VALUES (21, 'Байер', 'P1', 1)"),
        QStringLiteral("INSERT INTO PRODUCER (ID, NAME, CODE) VALUES (22, 'Местный', 'P2')"),
        QStringLiteral("INSERT INTO PRODUCER_CODES (ID, ID_PRODUCER_TOLMAR) VALUES (21, 221)"),
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME) VALUES (101, 'Парацетамол')"),
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME) VALUES (102, 'Анальгин')"),
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME, ID_GROUP_BAD_SERIES) VALUES (103, 'Амоксициллин', 9)"),
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME, ID_GROUP_BAD_SERIES) VALUES (104, 'Ампициллин', 9)"),
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME, ID_GROUP_BAD_SERIES) VALUES (105, 'Корвалол', 0)"),
        QStringLiteral("INSERT INTO GOODS (ID, NAME, CODE) VALUES (401, 'Парацетамол свой', 'T1')"),
        QStringLiteral("INSERT INTO GOODS (ID, NAME, CODE) VALUES (402, 'Анальгин свой', 'T2')"),
        QStringLiteral("INSERT INTO GOODS (ID, NAME, CODE) VALUES (403, 'Амоксициллин свой', 'T3')"),
        QStringLiteral("INSERT INTO GOODS (ID, NAME, CODE) VALUES (406, 'Вата', 'T6')"),
        QStringLiteral("INSERT INTO GOODS_CODES (ID, ID_GOODS_TOLMAR) VALUES (401, 101)"),
        QStringLiteral("INSERT INTO GOODS_CODES (ID, ID_GOODS_TOLMAR) VALUES (402, 102)"),
        QStringLiteral("INSERT INTO GOODS_CODES (ID, ID_GOODS_TOLMAR) VALUES (403, 103)"),
        QStringLiteral("INSERT INTO BS_GROUPS (ID, NAME) VALUES (601, 'Группа А')"),
        QStringLiteral("INSERT INTO BS_GROUPS (ID, NAME) VALUES (602, 'Группа Б')"),
        QStringLiteral("INSERT INTO LAB_LETTERS (ID, NAME, DATE_DOC, DESCR, ORGAN_TYPE, CAN_USE, ID_BS_GROUPS) "
                       "VALUES (701, 'П-1', '2024-01-10', 'первое письмо', 4, 1, 601)"),
        QStringLiteral("INSERT INTO LAB_LETTERS (ID, NAME, DATE_DOC, ORGAN_TYPE, CAN_USE) "
                       "VALUES (702, 'П-2', '2024-02-15', 1, 0)"),
        QStringLiteral("INSERT INTO LAB_LETTERS (ID, NAME, DATE_DOC, ORGAN_TYPE, CAN_USE, ID_BS_GROUPS) "
                       "VALUES (703, 'П-3', '2024-03-01', 0, 0, 602)"),
        QStringLiteral("INSERT INTO LAB_LETTERS (ID, NAME, DATE_DOC, ORGAN_TYPE, CAN_USE) "
                       "VALUES (704, 'Отмена-1', '2024-04-01', 2, 1)"),
        QStringLiteral("INSERT INTO BADSERIA (ID, NAME, SERIA, NAME_PRODUCER, NAME_UPAK, PARAM, ID_LAB_LETTERS, "
                       "ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR) VALUES (801, 'Парацетамол', 'AB-123', 'Байер', "
                       "'Упаковка О''Нил', 'Несоответствие по описанию', 701, 101, 221)"),
        QStringLiteral("INSERT INTO BADSERIA (ID, NAME, SERIA, NAME_PRODUCER, ID_LAB_LETTERS, ID_GOODS_TOLMAR) "
                       "VALUES (802, 'Анальгин', 'xab1234', 'Д''Артаньян Фарм', 701, 102)"),
        QStringLiteral("INSERT INTO BADSERIA (ID, NAME, SERIA, ID_LAB_LETTERS, ID_GOODS_TOLMAR, PARAM) "
                       "VALUES (803, 'Амоксициллин', 'K-77', 702, 103, 'Подлинность')"),
        QStringLiteral("INSERT INTO BADSERIA (ID, NAME, SERIA, ID_LAB_LETTERS, ID_LAB_LETTERS_REPEAL, "
                       "ID_GOODS_TOLMAR) VALUES (804, 'Ампициллин 500', 'K-88', 702, 704, 104)"),
        QStringLiteral("INSERT INTO BADSERIA (ID, NAME, SERIA, ID_LAB_LETTERS) "
                       "VALUES (805, 'Масло О''Лайн', 'ML1', 702)"),
    };
    for (const QString &s : rows)
        apptest::exec(db, s);
    apptest::exec(db, QStringLiteral("ALTER SEQUENCE GEN_SUPER RESTART WITH 5000"));
}

// Answers a message box and keeps its text.
inline kw::widgets::ModalAnswer message(QStringList *shown)
{
    return [=](QDialog *d) {
        auto *m = qobject_cast<TMessageForm *>(d);
        ASSERT_TRUE(m) << d->metaObject()->className();
        *shown << m->Labmess->text();
        d->done(mrOk);
    };
}

// Answers a confirmation with "Да" (1) or "Нет" (2) and keeps its text.
inline kw::widgets::ModalAnswer confirm(int result, QStringList *asked)
{
    return [=](QDialog *d) {
        auto *c = qobject_cast<TConfirmForm1 *>(d);
        ASSERT_TRUE(c) << d->metaObject()->className();
        // The box shows each CR as a line break.
        *asked << c->LabelText->text().replace(QLatin1Char('\n'), QLatin1Char('\r'));
        d->done(result);
    };
}

// Answers a window of class TForm with a step of the test.
template <class TForm>
kw::widgets::ModalAnswer answer(std::function<void(TForm *)> step)
{
    return [=](QDialog *d) {
        auto *f = qobject_cast<TForm *>(d);
        ASSERT_TRUE(f) << d->metaObject()->className();
        step(f);
    };
}

class BadSeriesTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        fillRegistry(*other);
        prepareDatabase(*other);
        connectDM();
        savedRole = AppSubscriberType;
        AppSubscriberType = stWHS;
        AppIniFile()->SetAutoFetch(false);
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
    template <class TForm>
    TForm *openList(QObject *owner = nullptr)
    {
        auto *f = new TForm(owner);
        f->show();
        QApplication::setActiveWindow(f);
        return f;
    }

    TSubscriberTypes savedRole = stWHS;
};

// The normalisation as a stored function instead of a selectable procedure
// (what some databases have): the trigger and the check procedure are
// switched over to it.
inline void useNormalizeFunction(kw::fb::Database &db)
{
    const QStringList ddl = {
        QStringLiteral("ALTER TRIGGER BADSERIA_NORM AS BEGIN END"),
        QStringLiteral("ALTER PROCEDURE FIND_IN_BADSERIA (ID_GOODS_TOLMAR TID, ID_PRODUCER_TOLMAR TID, "
                       "SERIA VARCHAR(255), GOODS_NAME VARCHAR(255)) RETURNS (ISBADSERIA INTEGER, ID_BADSERIA TID) "
                       "AS BEGIN ISBADSERIA = 0; SUSPEND; END"),
        QStringLiteral("DROP PROCEDURE GET_NORMALIZE_SERIES"),
        // Another rule than the procedure's, so the test sees which one ran:
        // only the digits are kept.
        QStringLiteral("CREATE FUNCTION GET_NORMALIZE_SERIES (NAME VARCHAR(255)) RETURNS VARCHAR(255) AS "
                       "DECLARE I INTEGER = 1; DECLARE R VARCHAR(255) = ''; DECLARE C CHAR(1); BEGIN "
                       "WHILE (I <= CHAR_LENGTH(COALESCE(NAME, ''))) DO BEGIN "
                       "C = SUBSTRING(NAME FROM I FOR 1); IF (C BETWEEN '0' AND '9') THEN R = R || C; I = I + 1; END "
                       "RETURN R; END"),
        QStringLiteral("ALTER TRIGGER BADSERIA_NORM AS BEGIN NEW.SERIANORM = GET_NORMALIZE_SERIES(NEW.SERIA); END"),
        QStringLiteral("UPDATE BADSERIA SET SERIA = SERIA"),
    };
    for (const QString &s : ddl)
        apptest::exec(db, s);
}

}  // namespace bstest
