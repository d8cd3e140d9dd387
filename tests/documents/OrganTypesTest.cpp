// The names of the bodies that issue letters, as every bad-series window
// shows them.

#include "documents/BadSeriesUnit.h"
#include "support/QStringPrint.h"

#include <gtest/gtest.h>

TEST(OrganTypes, NamesAndLookupByExactName)
{
    struct Case
    {
        int type;
        QString name;
    };
    // Codes 1 to 4 have names. A code outside them gives an empty string instead of an error,
    // tried just below and just above the range and with a negative one.
    const Case names[] = {
        {1, QStringLiteral("Департамент КК РФ")},
        {2, QStringLiteral("Представительство производителя")},
        {3, QStringLiteral("Региональная лаборатория")},
        {4, QStringLiteral("ФС надзора")},
        {0, QString()},
        {5, QString()},
        {-1, QString()},
    };
    for (const Case &c : names)
        EXPECT_EQ(OrganTypeName(c.type), c.name) << c.type;

    struct Lookup
    {
        QString name;
        int type;
    };
    // The lookup compares the whole text, letter case and leading space included, and answers -1
    // when nothing matches.
    const Lookup lookups[] = {
        {QStringLiteral("ФС надзора"), 4},
        {QStringLiteral("ФС Надзора"), -1},  // the editor's spelling is not the table's
        {QString(), -1},
        {QStringLiteral("Региональная лаборатория"), 3},
        {QStringLiteral("региональная лаборатория"), -1},
        {QStringLiteral(" Департамент КК РФ"), -1},
    };
    for (const Lookup &l : lookups)
        EXPECT_EQ(OrganTypeByName(l.name), l.type) << l.name.toStdString();
}

TEST(OrganTypes, CaseExpressionQuotesEveryName)
{
    // A code outside 1 to 4 falls to the else branch and comes out as null, where OrganTypeName
    // gives an empty string.
    EXPECT_EQ(OrganTypeCaseSQL(QStringLiteral("b.organ_type")),
              QStringLiteral("case b.organ_type when 1 then 'Департамент КК РФ' when 2 then "
                             "'Представительство производителя' when 3 then 'Региональная лаборатория' "
                             "when 4 then 'ФС надзора' else null end"));
    // The editor's list counts from 0, so its entry 0 is type 1. Entry 3 differs from the table's
    // name by a capital letter, and looking it up by its text gives -1, not 4.
    const QStringList editor = OrganTypeEditorNames();
    ASSERT_EQ(editor.size(), 4);
    EXPECT_EQ(editor[3], QStringLiteral("ФС Надзора"));
    EXPECT_EQ(editor[0], OrganTypeName(1));
}
