/*
 * Seeds the reference book tables with a small linked set of rows and gives the tests ready-made
 * replies to modal windows. SetUp loads the rows into the database that the base fixture provides,
 * then fixes the role and the two settings the books depend on. A test queues replies with
 * pushModalAnswer before it triggers the action that opens a window, because that action does not
 * return until the window closes. openList shows a book, and column and cell read back what its
 * dataset displays. TearDown drops unused replies and closes the windows before the base fixture
 * shuts down.
 */
#pragma once

// The coded books over the test's own copy of the database (the project's
// schema): a few exchange-wide rows, own rows bound and unbound, a rejected
// producer, alternative names, and helpers that answer the books' windows.

#include "RefBookFixture.h"

#include "app/ExchangeTypes.h"
#include "app/tmIniUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fbdataset/FbDataSet.h"
#include "refbooks/ProdGlossaryUnit.h"
#include "refbooks/tmspravUnit.h"
#include "support/QStringPrint.h"

#include <QApplication>
#include <QPointer>
#include <QToolButton>

namespace codedtest {

inline void fillBooks(kw::fb::Database &db)
{
    // Parents come before the rows that refer to them, so a new row belongs after its targets. A
    // binding in a _CODES table has the same ID as its own row: COUNTRY_CODES 1 ties COUNTRY 1 to
    // COUNTRY_TOLMAR 201. Rows such as COUNTRY 2 or ORG 12 have no binding on purpose, and the
    // tests count on that.
    const QStringList rows = {
        QStringLiteral("INSERT INTO COUNTRY_TOLMAR (ID, NAME, NAMEENG, CODE) VALUES (201, 'Россия-К', 'Russia', 'RUS')"),
        QStringLiteral("INSERT INTO COUNTRY_TOLMAR (ID, NAME, NAMEENG, CODE) VALUES (202, 'Германия-К', 'Germany', 'DEU')"),
        QStringLiteral("INSERT INTO CITY_TOLMAR (ID, NAME, NAMEENG, ID_COUNTRY_TOLMAR) VALUES (211, 'Москва', 'Moscow', 201)"),
        QStringLiteral("INSERT INTO CITY_TOLMAR (ID, NAME, NAMEENG, ID_COUNTRY_TOLMAR) VALUES (212, 'Нигде', NULL, NULL)"),
        QStringLiteral("INSERT INTO ORG_TOLMAR (ID, NAME, ID_CITY_TOLMAR) VALUES (241, 'Аптека-К', 211)"),
        QStringLiteral("INSERT INTO PRODUCER_TOLMAR (ID, NAME, ID_COUNTRY_TOLMAR) VALUES (221, 'Байер-К', 202)"),
        QStringLiteral("INSERT INTO CERTIF_TOLMAR (ID, NAME) VALUES (231, 'Ростест-К')"),
        QStringLiteral("INSERT INTO COUNTRY (ID, NAME, NAMEENG, CODE) VALUES (1, 'Россия', 'Russia', 'RUS')"),
        QStringLiteral("INSERT INTO COUNTRY (ID, NAME, NAMEENG, CODE) VALUES (2, 'Германия', 'Germany', 'DEU')"),
        QStringLiteral("INSERT INTO COUNTRY (ID, NAME, NAMEENG, CODE) VALUES (3, 'РФ', NULL, NULL)"),
        QStringLiteral("INSERT INTO COUNTRY_CODES (ID, ID_COUNTRY_TOLMAR, ISBAD) VALUES (1, 201, 0)"),
        QStringLiteral("INSERT INTO ORG (ID, NAME, CODE, ID_COUNTRY) VALUES (11, 'Аптека', 'A1', 3)"),
        QStringLiteral("INSERT INTO ORG (ID, NAME, CODE, ID_COUNTRY) VALUES (12, 'Склад', 'A2', NULL)"),
        QStringLiteral("INSERT INTO ORG_CODES (ID, ID_ORG_TOLMAR, ISBAD, ISMISSED) VALUES (11, 241, 0, 0)"),
        QStringLiteral("INSERT INTO PRODUCER (ID, NAME, CODE, ID_COUNTRY) VALUES (21, 'Байер', 'P1', NULL)"),
        QStringLiteral("INSERT INTO PRODUCER (ID, NAME, CODE, ID_COUNTRY) VALUES (22, 'Фармстандарт', 'P2', 1)"),
        QStringLiteral("INSERT INTO PRODUCER_CODES (ID, ID_PRODUCER_TOLMAR, ISBAD, ISBAD_COMMENT) VALUES "
                       "(21, 221, 1, 'первая причина' || ascii_char(13) || ascii_char(10) || 'вторая')"),
        QStringLiteral("INSERT INTO CERTIF (ID, NAME, CODE) VALUES (31, 'Ростест', '01')"),
        QStringLiteral("INSERT INTO CERTIF (ID, NAME, CODE) VALUES (32, 'Ростест Москва', '02')"),
        QStringLiteral("INSERT INTO CERTIF_CODES (ID, ID_CERTIF_TOLMAR, ISBAD) VALUES (31, 231, 0)"),
        QStringLiteral("INSERT INTO COUNTRY_GLOSSARY (ID, NAME, ID_COUNTRY) VALUES (51, 'РОССИЙСКАЯ ФЕДЕРАЦИЯ', 1)"),
        QStringLiteral("INSERT INTO COUNTRY_GLOSSARY (ID, NAME, ID_COUNTRY) VALUES (52, 'RUSSIA', 1)"),
        QStringLiteral("INSERT INTO COUNTRY_GLOSSARY (ID, NAME, ID_COUNTRY) VALUES (53, 'RUSSIA', 3)"),
        QStringLiteral("INSERT INTO COUNTRY_GLOSSARY (ID, NAME, ID_COUNTRY) VALUES (54, 'ФРГ', 2)"),
        QStringLiteral("INSERT INTO PRODUCER_GLOSSARY (ID, NAME, ID_PRODUCER, ID_COUNTRY) VALUES (61, 'BAYER AG', 21, 2)"),
        QStringLiteral("INSERT INTO PRODUCER_GLOSSARY (ID, NAME, ID_PRODUCER, ID_COUNTRY) VALUES (62, 'BAYER', 21, NULL)"),
        QStringLiteral("INSERT INTO ORG_GLOSSARY (ID, NAME, ID_ORG) VALUES (71, 'АПТЕКА N1', 12)"),
    };
    for (const QString &s : rows)
        apptest::exec(db, s);
    // Generated ids start far above the fixed ones, which end at 241, so an added row cannot
    // collide with a seeded one and can be recognised by its id.
    apptest::exec(db, QStringLiteral("ALTER SEQUENCE GEN_SUPER RESTART WITH 5000"));
}

// Answers a message box and keeps "caption|text".
inline kw::widgets::ModalAnswer message(QStringList *shown)
{
    // The lambda copies the pointer, not the list, so the caller's list must outlive the modal
    // call.
    return [=](QDialog *d) {
        auto *m = qobject_cast<TMessageForm *>(d);
        // A failed ASSERT leaves only this lambda, before done() is reached; the class name in the
        // message tells which window came instead.
        ASSERT_TRUE(m) << d->metaObject()->className();
        *shown << m->windowTitle() + QLatin1Char('|') + m->Labmess->text();
        d->done(mrOk);
    };
}

// Answers a confirmation with "Да" (1) or "Нет" (2).
inline kw::widgets::ModalAnswer confirm(int result)
{
    // The result goes straight to done(), so no button of the window is pressed.
    return [=](QDialog *d) {
        ASSERT_TRUE(qobject_cast<TConfirmForm1 *>(d)) << d->metaObject()->className();
        d->done(result);
    };
}

// Answers a window of class TForm with a step of the test.
template <class TForm>
kw::widgets::ModalAnswer answer(std::function<void(TForm *)> step)
{
    // Unlike message and confirm, this does not close the window: the step itself must call done()
    // or trigger an action that ends it.
    return [=](QDialog *d) {
        auto *f = qobject_cast<TForm *>(d);
        ASSERT_TRUE(f) << d->metaObject()->className();
        step(f);
    };
}

class CodedBooksTest : public reftest::RefBookTest
{
protected:
    void SetUp() override
    {
        // The base must run first, because it prepares the database behind other that fillBooks
        // writes to.
        reftest::RefBookTest::SetUp();
        fillBooks(*other);
        // The role is a global that tests overwrite, so the value found here is kept for TearDown
        // to put back.
        savedRole = AppSubscriberType;
        AppSubscriberType = stWHS;
        AppIniFile()->SetDisableRefEdit(false);
        AppIniFile()->SetAutoFetch(false);
    }
    void TearDown() override
    {
        // A reply left over from a failed test would otherwise answer the first window of the next
        // one.
        kw::widgets::clearModalAnswers();
        if (TGlossaryForm *g = GlossaryForm())
            delete g;
        // Deleting one window may take others with it. QPointer turns null when that happens, and
        // deleting null does nothing.
        QList<QPointer<QWidget>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TSpravForm *>(w))
                windows << w;
        for (const QPointer<QWidget> &w : windows)
            delete w.data();
        AppSubscriberType = savedRole;
        reftest::RefBookTest::TearDown();
    }
    template <class TForm>
    TForm *openList(QObject *owner = nullptr)
    {
        // Without an owner the window lives until the test deletes it or TearDown finds it among
        // the top-level widgets.
        auto *f = new TForm(owner);
        f->show();
        QApplication::setActiveWindow(f);
        return f;
    }
    // The display texts of a column, row by row.
    static QStringList column(TFbDataSet *ds, const QString &field)
    {
        // All rows are fetched first, since rowCount bounds the loop and the result should cover
        // the whole table.
        ds->FetchAll();
        QStringList out;
        const int i = ds->FieldByName(field).Index();
        for (int r = 0; r < ds->rowCount(); ++r)
            out << ds->rowText(r, i);
        return out;
    }
    // The display text of a column in the row of an id.
    static QString cell(TFbDataSet *ds, qint64 id, const QString &field)
    {
        // Locate moves the dataset's current row, so a call also changes the selection. An absent
        // id gives a marker text, which keeps a missing row apart from an empty cell.
        if (!ds->Locate(QStringLiteral("ID"), kw::Variant(id)))
            return QStringLiteral("<no row %1>").arg(id);
        return ds->FieldByName(field).DisplayText();
    }
    TSubscriberTypes savedRole = stWHS;
};

}  // namespace codedtest
