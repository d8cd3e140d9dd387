/*
 * Checks the mail address functions in both directions: taking a list text apart into name,
 * address, user and domain, and encoding, splitting and merging it again. The first table drives
 * ParseEMailAddressList directly; the decoders and the indexed getters are then checked on one
 * shared two-address text. In the encoding test each written text is fed back to the getters, so
 * the quoting rules of writer and reader have to agree.
 */
#include "core/kwMailAddress.h"

#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

TEST(MailAddress, ParsesListsWithQuotedNames)
{
    // The address is split at the @ that separates the mailbox from the host. Without one, as in
    // nobody, the whole address becomes the user and the domain stays empty.
    struct Item {
        const char *name, *address, *user, *domain;
    };
    struct Case {
        const char *text;
        std::vector<Item> items;
    };
    const Case cases[] = {
        {"\"Иванов, склад\" <sklad@example.ru>, info@example.ru",
         {{"Иванов, склад", "sklad@example.ru", "sklad", "example.ru"}, {"", "info@example.ru", "info", "example.ru"}}},
        {"Пётр  Петров <p@x.ru>; \"Say \\\"hi\\\"\" <hi@x.ru>",
         {{"Пётр Петров", "p@x.ru", "p", "x.ru"}, {"Say \"hi\"", "hi@x.ru", "hi", "x.ru"}}},
        {"box@host.ru (Отдел, продаж)", {{"Отдел, продаж", "box@host.ru", "box", "host.ru"}}},
        {"Team: a@b.ru, c@d.ru;", {{"", "a@b.ru", "a", "b.ru"}, {"", "c@d.ru", "c", "d.ru"}}},
        {" , ;,", {}},
        {"", {}},
        {"<a,b@x.ru>", {{"", "a,b@x.ru", "a,b", "x.ru"}}},
        {"nobody", {{"", "nobody", "nobody", ""}}},
        {"\"unclosed, quote <a@b.ru>", {{"", "unclosed", "unclosed", ""}, {"quote", "a@b.ru", "a", "b.ru"}}},
        {"Name <unclosed@b.ru", {{"Name", "unclosed@b.ru", "unclosed", "b.ru"}}},
        {"x@y.ru (open comment, z@w.ru", {{"open comment, z@w.ru", "x@y.ru", "x", "y.ru"}}},
        // A quoted local part is kept as written: without its quotes it is another mailbox.
        {"\"a@b\"@c.ru", {{"", "\"a@b\"@c.ru", "\"a@b\"", "c.ru"}}},
        {"\"john doe\"@example.com", {{"", "\"john doe\"@example.com", "\"john doe\"", "example.com"}}},
        {"\"john doe\"@example.com, x@y.ru",
         {{"", "\"john doe\"@example.com", "\"john doe\"", "example.com"}, {"", "x@y.ru", "x", "y.ru"}}},
        {"\"say \\\"hi\\\"\"@x.ru (Отдел)", {{"Отдел", "\"say \\\"hi\\\"\"@x.ru", "\"say \\\"hi\\\"\"", "x.ru"}}},
        {"Иван <\"john doe\"@example.com>", {{"Иван", "\"john doe\"@example.com", "\"john doe\"", "example.com"}}},
        {"\"Иван\" <john@example.com>", {{"Иван", "john@example.com", "john", "example.com"}}},
        {"john . doe @ example.com", {{"", "john.doe@example.com", "john.doe", "example.com"}}},
    };
    for (const Case &c : cases) {
        const auto list = ParseEMailAddressList(QString::fromUtf8(c.text));
        // ASSERT leaves the test on a wrong count, so the loop below cannot index past the end of
        // the list.
        ASSERT_EQ(list.size(), qsizetype(c.items.size())) << c.text;
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(list[i].Name, QString::fromUtf8(c.items[i].name)) << c.text;
            EXPECT_EQ(list[i].Address, QString::fromUtf8(c.items[i].address)) << c.text;
            EXPECT_EQ(list[i].User, QString::fromUtf8(c.items[i].user)) << c.text;
            EXPECT_EQ(list[i].Domain, QString::fromUtf8(c.items[i].domain)) << c.text;
        }
    }
}

TEST(MailAddress, DecodeFunctions)
{
    const QString text = QStringLiteral("\"Склад №1\" <sklad@example.ru>, info@mail.example.ru");
    // The preset element shows that the decoder replaces the contents of the list: it must be gone
    // afterwards.
    QStringList addresses{QStringLiteral("old")}, names, users, domains;
    EMailAddressesDecode(text, &addresses, &names, &users, &domains);
    EXPECT_EQ(addresses, QStringList({QStringLiteral("sklad@example.ru"), QStringLiteral("info@mail.example.ru")}));
    EXPECT_EQ(names, QStringList({QStringLiteral("Склад №1"), QString()}));
    EXPECT_EQ(users, QStringList({QStringLiteral("sklad"), QStringLiteral("info")}));
    EXPECT_EQ(domains, QStringList({QStringLiteral("example.ru"), QStringLiteral("mail.example.ru")}));
    // The other outputs are optional. Passing the already filled list again still gives 2
    // addresses, not 4.
    EMailAddressesDecode(text, &addresses);
    EXPECT_EQ(addresses.size(), 2);
    try {
        // Addresses is the one output that may not be null, even when another list is given. The
        // message is compared whole, so its spelling is part of the contract.
        EMailAddressesDecode(text, nullptr, &names);
        FAIL();
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Не указан параметр Addresses в функции DecodeEMailAddresses"));
    }

    // Indexes start at 0. An index past the end gives an empty string, while a negative one
    // throws, as the last check of this test shows.
    EXPECT_EQ(EMailAddressGetAddress(text, 1), QStringLiteral("info@mail.example.ru"));
    EXPECT_EQ(EMailAddressGetAddress(text, 2), QString());
    EXPECT_EQ(EMailAddressGetName(text), QStringLiteral("Склад №1"));
    EXPECT_EQ(EMailAddressGetUser(text), QStringLiteral("sklad"));
    EXPECT_EQ(EMailAddressGetDomain(text), QStringLiteral("example.ru"));
    // The x values prove that an index out of range clears all four outputs instead of leaving
    // them untouched.
    QString n = QStringLiteral("x"), a = QStringLiteral("x"), u = QStringLiteral("x"), d = QStringLiteral("x");
    EMailAddressDecode1(text, n, a, u, d, 5);
    EXPECT_TRUE(n.isEmpty() && a.isEmpty() && u.isEmpty() && d.isEmpty());
    EMailAddressDecode(text, n, a, 0);
    EXPECT_EQ(n, QStringLiteral("Склад №1"));
    EXPECT_EQ(a, QStringLiteral("sklad@example.ru"));
    EXPECT_THROW(EMailAddressGetName(text, -1), kw::Exception);
}

TEST(MailAddress, EncodeSplitMerge)
{
    struct Case {
        const char *name, *address, *text;
    };
    // A name made of plain words is written bare. A comma, a quote or a dot makes the encoder put
    // it in quotes, with inner quotes escaped by a backslash, and an address without a name gets
    // no angle brackets.
    const Case cases[] = {
        {"", "a@b.ru", "a@b.ru"},
        {"Иван Петров", "ivan@b.ru", "Иван Петров <ivan@b.ru>"},
        {"Петров, Иван", "ivan@b.ru", "\"Петров, Иван\" <ivan@b.ru>"},
        {"ООО \"Ромашка\"", "r@b.ru", "\"ООО \\\"Ромашка\\\"\" <r@b.ru>"},
        {"I. Petrov", "p@b.ru", "\"I. Petrov\" <p@b.ru>"},
    };
    for (const Case &c : cases) {
        const QString text = EMailAddressEncode(QString::fromUtf8(c.name), QString::fromUtf8(c.address));
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        // What we write reads back the same.
        EXPECT_EQ(EMailAddressGetName(text), QString::fromUtf8(c.name));
        EXPECT_EQ(EMailAddressGetAddress(text), QString::fromUtf8(c.address));
    }
    EXPECT_EQ(EMailAddressEncode1(QStringLiteral("Склад"), QStringLiteral("b.ru"), QStringLiteral("sklad")),
              QStringLiteral("Склад <sklad@b.ru>"));

    QStringList list{QStringLiteral("keep")};
    // Split appends to the list, so keep stays first. Each element is the full text of one address
    // with its quoting, and the comma inside the quoted name does not cut it.
    EMailAddressesSplit(QStringLiteral("\"Петров, Иван\" <ivan@b.ru>, a@b.ru"), list);
    EXPECT_EQ(list, QStringList({QStringLiteral("keep"), QStringLiteral("\"Петров, Иван\" <ivan@b.ru>"),
                                 QStringLiteral("a@b.ru")}));
    // Merge skips the empty element and trims the padded one, so neither a double separator nor
    // stray blanks get into the result.
    list.removeFirst();
    list.append(QString());
    list.append(QStringLiteral("  c@d.ru "));
    EXPECT_EQ(EMailAddressesMerge(list), QStringLiteral("\"Петров, Иван\" <ivan@b.ru>, a@b.ru, c@d.ru"));
    EXPECT_EQ(EMailAddressesMerge({}), QString());
    // A quoted local part survives a split and a merge.
    EXPECT_EQ(EMailAddressesMerge({QStringLiteral("\"john doe\"@example.com")}),
              QStringLiteral("\"john doe\"@example.com"));
    EXPECT_EQ(EMailAddressEncode(QStringLiteral("Иван"), QStringLiteral("\"john doe\"@example.com")),
              QStringLiteral("Иван <\"john doe\"@example.com>"));
}
