/*
 * Tests the registry that runs callbacks by command name and the fixed table that describes the
 * commands. A callback is registered, run and unregistered under a name whose case does not
 * matter, and running an unknown name returns false. The registry outlives a single test, so each
 * test that registers a name also removes it.
 */
#include "app/FrameCommandsUnit.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(FrameCommands, RegisteredCommandRunsByNameWithoutRegardToCase)
{
    int runs = 0;
    RegisterFrameCommand(QStringLiteral("ActionTestOpen"), [&] { ++runs; });
    EXPECT_TRUE(IsFrameCommandRegistered(QStringLiteral("actiontestopen")));
    EXPECT_TRUE(RunFrameCommand(QStringLiteral("ACTIONTESTOPEN")));
    EXPECT_EQ(runs, 1);
    UnregisterFrameCommand(QStringLiteral("ActionTestOpen"));
    EXPECT_FALSE(RunFrameCommand(QStringLiteral("ActionTestOpen")));
    EXPECT_EQ(runs, 1);
}

TEST(FrameCommands, ACommandMayReplaceItselfWhileItRuns)
{
    int second = 0;
    RegisterFrameCommand(QStringLiteral("ActionTestSelf"), [&] {
        // Replaces the entry while its own callback is still running. The exception that follows
        // must reach the caller and must not undo the new registration.
        RegisterFrameCommand(QStringLiteral("ActionTestSelf"), [&] { ++second; });
        throw std::runtime_error("first run fails");
    });
    EXPECT_THROW(RunFrameCommand(QStringLiteral("ActionTestSelf")), std::runtime_error);
    EXPECT_TRUE(RunFrameCommand(QStringLiteral("ActionTestSelf")));
    EXPECT_EQ(second, 1);
    UnregisterFrameCommand(QStringLiteral("ActionTestSelf"));
}

TEST(FrameCommands, NotAvailableTextNamesTheCommandAndItsPart)
{
    // A single ampersand marks a menu shortcut and is dropped, while a doubled one stands for a
    // real ampersand and becomes one.
    struct Case
    {
        QString caption, part, want;
    } cases[] = {
        {"Справочник товаров", "Справочники",
         "Функция «Справочник товаров» пока недоступна: часть программы «Справочники» ещё не встроена."},
        {"&Выход", "X", "Функция «Выход» пока недоступна: часть программы «X» ещё не встроена."},
        {"Прайс && остатки", "Y", "Функция «Прайс & остатки» пока недоступна: часть программы «Y» ещё не встроена."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NotAvailableText(c.caption, c.part), c.want);
    // Every action has one row; names are found without regard to case.
    const TFrameCommandInfo *row = FindFrameCommand(QStringLiteral("actionsptovar"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Name, QStringLiteral("ActionSpTovar"));
    EXPECT_EQ(row->Part, FrameParts::RefBooks());
    EXPECT_EQ(FindFrameCommand(QStringLiteral("ActionNoSuchThing")), nullptr);
    QStringList names;
    for (const TFrameCommandInfo &i : FrameCommandTable()) {
        // Comparing in upper case also catches two names that differ only in case.
        EXPECT_FALSE(names.contains(i.Name.toUpper())) << i.Name.toStdString();
        names << i.Name.toUpper();
    }
}
