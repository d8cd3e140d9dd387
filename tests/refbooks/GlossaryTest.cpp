// The glossary window over the project's schema: what it lists for each kind,
// following the countries list, deleting a name, switching kinds and the one
// window at a time.

#include "CodedBooksFixture.h"

#include "grids/kwDBGrid.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "refbooks/CodedBooksUnit.h"
#include "refbooks/CountryCityUnit.h"
#include "refbooks/tmGlossaryUtils.h"

#include <QToolButton>
#include <gtest/gtest.h>

using namespace codedtest;

namespace {

QStringList rows(TGlossaryForm *g)
{
    QStringList out;
    if (!g->Query->Active())
        return out;
    g->Query->FetchAll();
    const int n = g->Query->FieldCount();
    for (int r = 0; r < g->Query->rowCount(); ++r) {
        QStringList cells;
        for (int i = 0; i < n; ++i)
            cells << g->Query->rowText(r, i);
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

}  // namespace

TEST(GlossaryUtils, NamesOfEveryKind)
{
    struct Case
    {
        int type;
        const char *base, *table, *id, *caption;
    };
    const Case cases[] = {
        {gtGoods, "GOODS", "GOODS_glossary", "id_GOODS", "товары"},
        {gtProducer, "PRODUCER", "PRODUCER_glossary", "id_PRODUCER", "производители"},
        {gtCertif, "CERTIF", "CERTIF_glossary", "id_CERTIF", "сертиф.органы"},
        {gtOrg, "ORG", "ORG_glossary", "id_ORG", "контрагенты"},
        {gtCountry, "COUNTRY", "COUNTRY_glossary", "id_COUNTRY", "страны"},
        {17, "COUNTRY", "COUNTRY_glossary", "id_COUNTRY", "страны"},
    };
    for (const Case &c : cases) {
        const auto t = GlossaryTypes(c.type);
        EXPECT_EQ(GetGlossaryBaseTableName(t), QLatin1String(c.base));
        EXPECT_EQ(GetGlossaryTableName(t), QLatin1String(c.table));
        EXPECT_EQ(GetGlossaryIDFieldName(t), QLatin1String(c.id));
        EXPECT_EQ(GetGlossaryTypeCaption(t), QString::fromUtf8(c.caption));
    }
}

TEST_F(CodedBooksTest, GlossaryListsTheNamesOfOneEntryWithItsCaption)
{
    TGlossaryForm *g = EnsureGlossaryForm();
    EXPECT_EQ(EnsureGlossaryForm(), g) << "one window at a time";
    EXPECT_TRUE(g->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(g->GlossaryType(), gtProducer);

    // A producer's names come with the country of each name.
    g->SetID(QStringLiteral("21"));
    EXPECT_EQ(rows(g), (QStringList{QStringLiteral("BAYER|21||"), QStringLiteral("BAYER AG|21|Германия|2")}));
    EXPECT_EQ(g->windowTitle(), QStringLiteral("Глоссарий: 21: Байер"));

    // Other kinds have no second name and code.
    g->SetGlossaryType(gtCountry);
    EXPECT_FALSE(g->Query->Active()) << "a new kind closes the list";
    g->SetID(QStringLiteral("1"));
    EXPECT_EQ(rows(g), (QStringList{QStringLiteral("RUSSIA|1||"), QStringLiteral("РОССИЙСКАЯ ФЕДЕРАЦИЯ|1||")}));
    EXPECT_EQ(g->windowTitle(), QStringLiteral("Глоссарий: 1: Россия"));

    // Switching away and back closes the list; the same kind keeps it.
    g->SetGlossaryType(gtCountry);
    EXPECT_TRUE(g->Query->Active());
    g->SetGlossaryType(gtOrg);
    g->SetGlossaryType(gtCountry);
    EXPECT_FALSE(g->Query->Active());

    // No entry lists nothing.
    g->SetID(QString());
    EXPECT_TRUE(rows(g).isEmpty());
    EXPECT_EQ(g->windowTitle(), QStringLiteral("Глоссарий: : "));
    g->SetGlossaryType(gtOrg);
    g->SetID(QStringLiteral("12"));
    EXPECT_EQ(rows(g), QStringList{QStringLiteral("АПТЕКА N1|12||")});
}

TEST_F(CodedBooksTest, DeletingANameKeepsTheSameNameOfAnotherEntry)
{
    TGlossaryForm *g = EnsureGlossaryForm();
    g->SetGlossaryType(gtCountry);
    g->SetID(QStringLiteral("1"));
    ASSERT_TRUE(g->Query->Locate(QStringLiteral("NAME"), kw::Variant(QStringLiteral("RUSSIA"))));
    g->N1Click();
    EXPECT_EQ(rows(g), QStringList{QStringLiteral("РОССИЙСКАЯ ФЕДЕРАЦИЯ|1||")});
    EXPECT_EQ(count(QStringLiteral("select count(*) from COUNTRY_GLOSSARY where NAME = 'RUSSIA' and ID_COUNTRY = 3")), 1);

    // A name another workstation holds cannot go: the delete is rolled back,
    // the error reaches the caller and the list stays as it was.
    kw::fb::Transaction lock(other.get(), apptest::writeWords());
    lock.start();
    kw::fb::Query q(other.get(), &lock);
    q.setSQL(QStringLiteral("update COUNTRY_GLOSSARY set NAME = NAME where ID = 51"));
    q.execQuery();
    EXPECT_THROW(g->N1Click(), kw::fb::FbError);
    EXPECT_FALSE(dm->trWrite->active());
    EXPECT_EQ(rows(g), QStringList{QStringLiteral("РОССИЙСКАЯ ФЕДЕРАЦИЯ|1||")});
    lock.rollback();
    EXPECT_EQ(count(QStringLiteral("select count(*) from COUNTRY_GLOSSARY where ID = 51")), 1);
}

TEST_F(CodedBooksTest, CountriesListDrivesTheGlossaryWhileItIsOpen)
{
    auto *countries = openList<TSpravCountryForm>();
    EXPECT_EQ(countries->windowTitle(), QStringLiteral("Справочник стран"));
    EXPECT_TRUE(countries->BtnGlossary->isEnabled());
    // Closed glossary: moving does not open it.
    ASSERT_TRUE(countries->FindRec(QStringLiteral("2")));
    EXPECT_EQ(GlossaryForm(), nullptr);

    countries->BtnGlossary->click();
    TGlossaryForm *g = GlossaryForm();
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->isVisible());
    EXPECT_EQ(g->GlossaryType(), gtCountry);
    EXPECT_EQ(rows(g), QStringList{QStringLiteral("ФРГ|2||")});
    for (const auto &[id, expected] : {std::pair{"1", 2}, std::pair{"3", 1}, std::pair{"2", 1}}) {
        ASSERT_TRUE(countries->FindRec(QLatin1String(id)));
        EXPECT_EQ(g->ID(), QLatin1String(id));
        EXPECT_EQ(rows(g).size(), expected) << id;
    }

    // Closed, the next click makes a new window.
    QPointer<TGlossaryForm> old = g;
    g->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(GlossaryForm(), nullptr);
    ASSERT_TRUE(countries->FindRec(QStringLiteral("1")));
    EXPECT_EQ(GlossaryForm(), nullptr) << "moving does not bring a closed glossary back";
    countries->BtnGlossary->click();
    ASSERT_TRUE(GlossaryForm());
    EXPECT_EQ(GlossaryForm()->ID(), QStringLiteral("1"));

    // The wholesaler's counterparties show their own kind in the same window.
    auto *agents = openList<TSpravAgentWHSForm>();
    ASSERT_TRUE(agents->FindRec(QStringLiteral("12")));
    agents->BtnGlossary->click();
    EXPECT_EQ(GlossaryForm()->GlossaryType(), gtOrg);
    EXPECT_EQ(rows(GlossaryForm()), QStringList{QStringLiteral("АПТЕКА N1|12||")});
}
