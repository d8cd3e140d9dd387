// The import of goods cards from a Velmora data area, on Paradox fixture tables and the
// test's own database: the dialog's areas and storages with their checks kept by area name
// and storage id, the import of the rows in stock (sold-out rows' cards deleted), the alert,
// and failures that leave the cards as they were and the dialog open.

#include "documents/ImportCardsVelmoraUnit.h"
#include "documents/cardsLoaderUnit.h"

#include "VelmoraFixture.h"

#include "app/DMTestSupport.h"
#include "core/CheckBDEUnit.h"
#include "core/kwMessageUnit.h"
#include "grids/kwBDE.h"
#include "platform/tables/Session.h"
#include "platform/widgets/Dialogs.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Each test gets its own fixture area behind the alias VELMORA_MAIN, and talks to the dialog
// through its widgets. No message box waits for a user: the default modal answer closes it and
// keeps its text for the test to compare.
class ImportCardsVelmoraTest : public apptest::DMTest
{
protected:
    // The area and its alias have to exist before a test builds a form, because the form fills its
    // area list while it is constructed.
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        InstallBDEHelpers();
        area = tmp.file(QStringLiteral("velmora"));
        velmoratest::writeArea(area);
        Session().AddStandardAlias(QStringLiteral("VELMORA_MAIN"), area, QStringLiteral("PARADOX"));
        kw::widgets::clearModalAnswers();
        // This answers every dialog that has no answer pushed for it. Only the text of a
        // TMessageForm is recorded; other dialogs are just closed with mrOk.
        kw::widgets::setDefaultModalAnswer([this](QDialog *d) {
            if (auto *m = qobject_cast<TMessageForm *>(d))
                shown << m->Labmess->text();
            d->done(mrOk);
        });
        connectDM();
    }
    void TearDown() override
    {
        // The default answer captures this, so it must be dropped before the fixture object is
        // destroyed.
        kw::widgets::clearModalAnswers();
        // Aliases are held by the session and not by the fixture; one left behind would show up as
        // an extra area in the next test's combo box.
        for (const QString &a : Session().GetAliasNames())
            Session().DeleteAlias(a);
        apptest::DMTest::TearDown();
    }
    static QStringList storageNames(TImportCardsVelmoraForm &f)
    {
        QStringList n;
        for (int i = 0; i < f.CheckListBoxStorages->count(); ++i)
            n << f.CheckListBoxStorages->item(i)->text();
        return n;
    }
    // Finds the storage by its visible text, so callers don't depend on row order. A name that
    // isn't in the list changes nothing and raises no failure here.
    static void check(TImportCardsVelmoraForm &f, const QString &name, bool on)
    {
        for (int i = 0; i < f.CheckListBoxStorages->count(); ++i)
            if (f.CheckListBoxStorages->item(i)->text() == name)
                f.CheckListBoxStorages->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    QString area;
    // Message texts in the order shown. Tests compare the whole list, so they clear it before each
    // step whose messages they check.
    QStringList shown;
};

// Forms are built one after another in separate scopes, so a check seen in a later form must have
// been kept outside the form that set it.
TEST_F(ImportCardsVelmoraTest, StorageChecksBelongToTheAreaByNameAndStorageId)
{
    {
        TImportCardsVelmoraForm f;
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Импорт картотеки из Velmora"));
        EXPECT_EQ(f.Alias(), QStringLiteral("VELMORA_MAIN"));
        EXPECT_EQ(storageNames(f), (QStringList{"Склад А", "Склад Б"}));
        check(f, QStringLiteral("Склад Б"), true);
        // The result holds storage ids, not names or row numbers: the second row, "Склад Б", gives
        // "2".
        EXPECT_EQ(f.CheckedStorages(), QStringList{QStringLiteral("2")});
    }
    // Another area sorted before it, with a storage of the same id.
    const QString other = tmp.file(QStringLiteral("another"));
    velmoratest::writeArea(other);
    velmoratest::writeAgents(other, {{7, QStringLiteral("Аптечный склад"), 1}});
    Session().AddStandardAlias(QStringLiteral("AAA_BRANCH"), other, QStringLiteral("PARADOX"));
    {
        TImportCardsVelmoraForm f;
        EXPECT_EQ(f.ComboBoxAlias->count(), 2);
        EXPECT_EQ(f.ComboBoxAlias->itemText(0), QStringLiteral("AAA_BRANCH"));
        // VELMORA_MAIN was at index 0 in the first form and is now at index 1, so a selection
        // carried over by index would land on AAA_BRANCH.
        EXPECT_EQ(f.Alias(), QStringLiteral("VELMORA_MAIN"));
        EXPECT_EQ(f.CheckedStorages(), QStringList{QStringLiteral("2")});
        f.ComboBoxAlias->setCurrentIndex(0);
        // The ids behind these rows are 7, 3 and 2, so neither the position nor an ascending id
        // order can stand in for the id.
        EXPECT_EQ(storageNames(f), (QStringList{"Аптечный склад", "Склад А", "Склад Б"}));
        // Id 2 is in this area too, but it was checked under VELMORA_MAIN; were checks kept by id
        // alone, "Склад Б" would come up checked here.
        EXPECT_TRUE(f.CheckedStorages().isEmpty());
        check(f, QStringLiteral("Склад А"), true);
        f.ComboBoxAlias->setCurrentIndex(1);
        EXPECT_EQ(f.CheckedStorages(), QStringList{QStringLiteral("2")});
        // Clearing all by the menu writes nothing.
        f.ActionUncheckAll->trigger();
        EXPECT_TRUE(f.CheckedStorages().isEmpty());
    }
    // A new form reads the kept checks again: "2" is back although the menu had cleared it on
    // screen, while the single check made in AAA_BRANCH was kept as "3".
    TImportCardsVelmoraForm f;
    EXPECT_EQ(f.CheckedStorages(), QStringList{QStringLiteral("2")});
    f.ComboBoxAlias->setCurrentIndex(0);
    EXPECT_EQ(f.CheckedStorages(), QStringList{QStringLiteral("3")});
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
}

// The steps build on each other: each import runs against the cards left by the one before, so the
// counts in the messages are differences and not totals.
TEST_F(ImportCardsVelmoraTest, ImportsTheStockAndDeletesWhatIsGone)
{
    TImportCardsVelmoraForm f;
    check(f, QStringLiteral("Склад Б"), true);
    ASSERT_TRUE(f.Import());
    EXPECT_EQ(shown, QStringList{QStringLiteral("Обновлено 0, добавлено 1, удалено 0 записей")});
    EXPECT_EQ(count("select count(*) from cards where id_extern = '100'"), 1);

    // None checked: every storage; the row without goods code and name is missed.
    shown.clear();
    f.ActionUncheckAll->trigger();
    ASSERT_TRUE(f.Import());
    // Card 100 is already there from the first import and unchanged, so it counts neither as added
    // nor as updated: 1 + 2 gives the 3 cards below.
    EXPECT_EQ(shown, QStringList{QStringLiteral("Обновлено 0, добавлено 2, удалено 0 записей")});
    EXPECT_EQ(count("select count(*) from cards"), 3);
    // One string checks the card together with the dictionary rows it refers to. The joins are
    // inner, so a missing goods, producer, country or certificate row would leave no result at
    // all. The certif table is joined twice, once for the certificate and once for the analysis.
    const kw::Variant card = apptest::value(*other,
        "select g.code || '|' || g.name || '|' || p.code || '|' || p.name || '|' || c.code || '|' || c.name || '|' || "
        "s.name || '|' || a.name || '|' || k.storage || '|' || k.doc_reason || '|' || k.name_org || '|' || "
        "k.number_doc || '|' || k.card || '|' || k.date_doc || '|' || k.em || '|' || k.ed "
        "from cards k join goods g on g.id = k.id_goods join producer p on p.id = k.id_producer "
        "join country c on c.id = p.id_country join certif s on s.id = k.id_certif join certif a on a.id = k.id_analize "
        "where k.id_extern = '102'");
    EXPECT_EQ(card.toString(), QStringLiteral("G3|Бинт \"стерильный\" 7х14|2|Байер|276|Германия|РОСТЕСТ-Москва|"
                                                 "Испытательная лаборатория|Склад А|Возврат|ООО \"Поставщик\"|Н-11|"
                                                 "К-102|2024-03-06|1|шт"));
    EXPECT_EQ(apptest::value(*other, "select em from cards where id_extern = '104'").toInt64(), 1);
    EXPECT_DOUBLE_EQ(apptest::value(*other, "select quantity from cards where id_extern = '102'").toDouble(), 2.5);

    // The same stock again changes nothing; a row sold out loses its card.
    shown.clear();
    ASSERT_TRUE(f.Import());
    EXPECT_EQ(shown, QStringList{QStringLiteral("Обновлено 0, добавлено 0, удалено 0 записей")});
    // The fourth argument is the quantity. Row 100 drops to 0 and loses its card, row 102 goes
    // from 2.5 to 1.5 and is updated, and row 104 counts as unchanged, which gives 1 updated, 0
    // added, 1 deleted.
    velmoratest::writeTable(area, QStringLiteral("pr_tovar"), velmoratest::tovarRowColumns(),
                            {velmoratest::tovarRow(100, 10, QStringLiteral("G1"), 0, 12.5),
                             velmoratest::tovarRow(102, 11, QStringLiteral("G3"), 1.5, 99.99, 1, 2),
                             velmoratest::tovarRow(104, 11, QStringLiteral("G1"), 3, 13, 0)});
    shown.clear();
    ASSERT_TRUE(f.Import());
    EXPECT_EQ(shown, QStringList{QStringLiteral("Обновлено 1, добавлено 0, удалено 1 записей")});
    EXPECT_EQ(count("select count(*) from cards where id_extern = '100'"), 0);
    EXPECT_DOUBLE_EQ(apptest::value(*other, "select quantity from cards where id_extern = '102'").toDouble(), 1.5);
}

// A full import first provides three cards, so that a failure which deleted or added some would
// show in the count.
TEST_F(ImportCardsVelmoraTest, FailuresLeaveTheCardsAndTheDialogOpen)
{
    {
        TImportCardsVelmoraForm f;
        ASSERT_TRUE(f.Import());
    }
    const qint64 cards = count("select count(*) from cards");
    ASSERT_EQ(cards, 3);
    QFile::remove(QDir(area).filePath(QStringLiteral("tovar.DB")));
    shown.clear();
    // This answer serves the import dialog only. The error box opened by the click on OK falls to
    // the default answer, which is how its text gets into shown.
    kw::widgets::pushModalAnswer([](QDialog *d) {
        auto *f = qobject_cast<TImportCardsVelmoraForm *>(d);
        ASSERT_TRUE(f);
        f->BtnOk->click();
        EXPECT_TRUE(f->isVisible());  // still open after the error
        // The failed OK has not ended the dialog, so Cancel has to, and the function then returns
        // false.
        f->BtnCancel->click();
    });
    EXPECT_FALSE(ImportCardsFromVelmora());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("tovar"))) << shown[0].toStdString();
    EXPECT_EQ(count("select count(*) from cards"), cards);

    // An area that cannot be read: the storages stay as they were.
    velmoratest::writeArea(area);
    shown.clear();
    TImportCardsVelmoraForm f;
    Session().AddStandardAlias(QStringLiteral("BROKEN"), tmp.file(QStringLiteral("nowhere")), QStringLiteral("PARADOX"));
    // The form filled its combo box before this alias was added, so the entry is put in by hand;
    // selecting it below makes the form try to read the area.
    f.ComboBoxAlias->addItem(QStringLiteral("BROKEN"));
    f.ComboBoxAlias->setCurrentIndex(f.ComboBoxAlias->count() - 1);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Ошибка при инициализации доступа "))) << shown[0].toStdString();
    EXPECT_EQ(storageNames(f), (QStringList{"Склад А", "Склад Б"}));
    shown.clear();
    // The unreadable area is still selected, so the import has to fail even though the list shows
    // storages of the previous area.
    EXPECT_FALSE(f.Import());
    EXPECT_EQ(count("select count(*) from cards"), cards);

    // OK that runs to its end closes the dialog with success.
    f.ComboBoxAlias->setCurrentIndex(0);
    // Only OK is pressed here; a successful import has to close the dialog by itself.
    kw::widgets::pushModalAnswer([](QDialog *d) { qobject_cast<TImportCardsVelmoraForm *>(d)->BtnOk->click(); });
    EXPECT_TRUE(ImportCardsFromVelmora());

    // A database that is gone: a message, nothing else.
    dm->DB->close();
    shown.clear();
    // The form was built while the database was open, so it is Import itself that has to notice
    // the lost connection.
    EXPECT_FALSE(f.Import());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], QStringLiteral("Нет соединения с базой данных"));
}

TEST_F(ImportCardsVelmoraTest, WithoutTheTableEngineTheFormSaysSoAndStaysEmpty)
{
    // The version is read while the form is constructed, so the provider must be replaced first.
    // VELMORA_MAIN is still registered by SetUp, so the empty lists come from the missing engine
    // and not from a lack of areas.
    SetBDEVersionProvider([] { return 0; });
    TImportCardsVelmoraForm f;
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Ошибка при открытии формы: "))) << shown[0].toStdString();
    EXPECT_EQ(f.ComboBoxAlias->count(), 0);
    EXPECT_EQ(f.CheckListBoxStorages->count(), 0);
}

}  // namespace
