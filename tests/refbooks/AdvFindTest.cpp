// The advanced find window over real list windows: both search modes, the
// list following the results, closed and switched list windows, the recent
// texts file, the keys and the colour of empty remainders.

#include "SpravFixture.h"

#include "app/tmIniUnit.h"
#include "core/kwMessageUnit.h"
#include "core/SettingsFolderUnit.h"
#include "refbooks/AdvFindUnit.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace spravtest;

namespace {

// Runs a search for the text in the given mode.
void search(TAdvFindForm *find, const QString &what, bool containing)
{
    (containing ? find->BtnDoContaining : find->BtnDoStarting)->setChecked(true);
    (containing ? find->BtnDoStarting : find->BtnDoContaining)->setChecked(false);
    find->EditText->setEditText(what);
    find->BitBtnFindClick();
}

QStringList fileLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

}  // namespace

TEST_F(SpravTest, FindSearchesTheCurrentListAndMovesItAlong)
{
    TGoodsListForm *list = openList();
    TAdvFindForm *find = GetAdvFindForm();
    EXPECT_EQ(find, GetAdvFindForm()) << "one per program";
    EXPECT_EQ(find->windowTitle(), QStringLiteral("Поиск в списке"));
    EXPECT_TRUE(find->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(find->isModal());
    EXPECT_EQ(TAdvFindForm::GetSpravForm(), list);

    struct Case
    {
        QString typed;
        bool containing;
        QString param;
        int rows;
        qint64 firstID;
    };
    const Case cases[] = {
        // From the start of the normalised name: the text upper-cased, not trimmed.
        {QStringLiteral("товар 01"), false, QStringLiteral("ТОВАР 01"), 10, 10},
        {QStringLiteral(" товар"), false, QStringLiteral(" ТОВАР"), 0, 0},
        // Anywhere in the name.
        {QStringLiteral("о'лайн"), true, QStringLiteral("О'ЛАЙН"), 1, 7},
        {QStringLiteral("но-шпа"), true, QStringLiteral("НО-ШПА"), 60, 3},
    };
    for (const Case &c : cases) {
        search(find, c.typed, c.containing);
        ASSERT_TRUE(find->Query->Active()) << c.typed.toStdString();
        EXPECT_EQ(find->Query->query().param(0).toString(), c.param);
        EXPECT_EQ(find->Query->query().sql().contains(c.containing ? QStringLiteral("name containing")
                                                                    : QStringLiteral("namenorm starting")),
                  true);
        find->Query->FetchAll();
        EXPECT_EQ(find->Query->RecordCount(), c.rows) << c.typed.toStdString();
        EXPECT_EQ(find->TableName(), QStringLiteral("GOODSX"));
        if (c.rows == 0)
            continue;
        EXPECT_EQ(current(list->Table, "ID").toLongLong(), c.firstID) << "the list is on the first result";
        if (c.rows > 1) {
            find->Query->Next();
            EXPECT_EQ(current(list->Table, "ID"), current(find->Query, "ID")) << "and follows the results";
        }
    }
    // A search that only repeats a text keeps one line of it.
    EXPECT_EQ(find->RecentTexts(),
              (QStringList{QStringLiteral("но-шпа"), QStringLiteral("о'лайн"), QStringLiteral("товар 01")}));

    // "Перейти" goes back to the list on the found row.
    find->BitBtnOkClick();
    EXPECT_EQ(current(list->Table, "ID"), current(find->Query, "ID"));
}

TEST_F(SpravTest, FindMovesNothingForAClosedOrAnotherList)
{
    QPointer<TGoodsListForm> list = openList();
    TAdvFindForm *find = GetAdvFindForm();
    search(find, QStringLiteral("Аспирин"), true);
    ASSERT_GT(find->Query->RecordCount(), 2);

    // Another list window is now the current one: the old results move nothing.
    TOtherListForm *other = openList<TOtherListForm>();
    QApplication::setActiveWindow(other);
    other->Grid->setFocus();
    EXPECT_EQ(TAdvFindForm::GetSpravForm(), other);
    ASSERT_TRUE(other->Table->Locate(QStringLiteral("ID"), 2));
    find->Query->Next();
    EXPECT_FALSE(find->Find());
    EXPECT_EQ(current(other->Table, "ID"), QStringLiteral("2"));
    // Until the search runs again for it.
    search(find, QStringLiteral("другой 4"), true);
    EXPECT_EQ(find->TableName(), QStringLiteral("OTHERX"));
    EXPECT_EQ(current(other->Table, "ID"), QStringLiteral("4"));

    // Closed list windows move nothing, and "Перейти" does nothing.
    other->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    list->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(list.isNull());
    EXPECT_EQ(TAdvFindForm::GetSpravForm(), nullptr);
    EXPECT_FALSE(find->Find());
    find->BitBtnOkClick();
    search(find, QStringLiteral("Аспирин"), true);
    EXPECT_FALSE(find->Query->Active()) << "without a list window nothing is searched";
    EXPECT_EQ(find->TableName(), QString());
}

TEST_F(SpravTest, FindKeepsTheLastTwentyTextsNewestFirst)
{
    openList();
    const QString file = TAdvFindForm::FindOptionsFileName();
    EXPECT_TRUE(file.startsWith(SettingsFolder()));
    {
        TAdvFindForm *find = GetAdvFindForm();
        EXPECT_TRUE(find->RecentTexts().isEmpty());
        for (int i = 1; i <= 21; ++i)
            search(find, QStringLiteral("товар %1").arg(100 + i), i % 2 == 0);
        delete find;
    }
    QStringList want;
    for (int i = 21; i >= 2; --i)
        want << QStringLiteral("товар %1").arg(100 + i);
    EXPECT_EQ(fileLines(file), want) << "the 21st text pushed the oldest out";
    // The next window starts with them and with the last mode.
    TAdvFindForm *find = GetAdvFindForm();
    EXPECT_EQ(find->RecentTexts(), want);
    EXPECT_TRUE(find->BtnDoStarting->isChecked()) << "the 21st search ran from the start";
    delete find;

    // An unreadable file gives no recent texts; a failed write is ignored.
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    find = GetAdvFindForm();
    EXPECT_TRUE(find->RecentTexts().isEmpty());
    search(find, QStringLiteral("аспирин"), true);
    delete find;
    EXPECT_TRUE(QFileInfo(file).isDir());
}

TEST_F(SpravTest, FindAsksForATextAndLetsDatabaseErrorsThrough)
{
    openList();
    TAdvFindForm *find = GetAdvFindForm();
    QStringList shown;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        shown << d->windowTitle() + QLatin1Char('|') + static_cast<TMessageForm *>(d)->Labmess->text();
        d->done(mrOk);
    });
    search(find, QStringLiteral("   "), true);
    EXPECT_EQ(shown, QStringList{QStringLiteral("!|Наберите текст для поиска")});
    EXPECT_FALSE(find->Query->Active());

    // A book without NAME fails with the database's error for the program's handler.
    openList<TNoNameListForm>();
    EXPECT_THROW(search(find, QStringLiteral("x"), true), kw::Exception);
    EXPECT_FALSE(find->Query->ControlsDisabled());
    EXPECT_EQ(find->TableName(), QString());
}

TEST_F(SpravTest, FindKeysAndTheListsF3)
{
    TGoodsListForm *list = openList();
    QApplication::setActiveWindow(list);
    list->Grid->setFocus();
    QTest::keyClick(list->Grid, Qt::Key_F3);
    TAdvFindForm *find = GetAdvFindForm();
    ASSERT_TRUE(find->isVisible());
    QApplication::setActiveWindow(find);
    find->EditText->setFocus();
    find->EditText->setEditText(QStringLiteral("товар 02"));
    find->BtnDoStarting->setChecked(true);
    find->BtnDoContaining->setChecked(false);
    // Enter in the text searches.
    QTest::keyClick(find->EditText->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(find->Query->Active());
    EXPECT_EQ(find->Query->RecordCount(), 10);
    EXPECT_TRUE(find->Grid->hasFocus());
    // F12 switches the mode and searches again ("товар 02" anywhere in the name: the same rows).
    QTest::keyClick(find->Grid, Qt::Key_F12);
    EXPECT_TRUE(find->BtnDoContaining->isChecked());
    EXPECT_FALSE(find->BtnDoStarting->isChecked());
    EXPECT_TRUE(find->Query->query().sql().contains(QStringLiteral("name containing")));
    // Enter in the results goes to the list on that row; F3 returns to it too.
    find->Query->Last();
    QApplication::setActiveWindow(find);
    find->Grid->setFocus();
    QTest::keyClick(find->Grid, Qt::Key_Return);
    EXPECT_EQ(current(list->Table, "ID"), QStringLiteral("29"));
    EXPECT_EQ(list->focusWidget(), list->Grid) << "the list's grid takes the focus";
    // A second F3 shows the same window.
    QApplication::setActiveWindow(list);
    list->ActionAdvSearch->trigger();
    EXPECT_EQ(GetAdvFindForm(), find);
    // Either mode button may be up; a click searches again.
    find->BtnDoContaining->click();
    EXPECT_FALSE(find->BtnDoContaining->isChecked());
    EXPECT_FALSE(find->BtnDoStarting->isChecked());
    EXPECT_TRUE(find->Query->query().sql().contains(QStringLiteral("namenorm starting")));
}

TEST_F(SpravTest, FindPaintsEmptyRemaindersAndAPickWindowCanUseIt)
{
    openList();
    TAdvFindForm *find = GetAdvFindForm();
    search(find, QStringLiteral("товар 01"), false);
    const TColor nullOstat = AppIniFile()->ColorNullOstat();
    for (int row = 0; row < find->Query->rowCount(); ++row) {
        const qint64 id = find->Query->rowValue(row, find->Query->FieldByName(QStringLiteral("ID")).Index()).toInt64();
        const bool empty = id % 3 == 0;
        EXPECT_EQ(find->Grid->CellParams(row, 0, false).Font.Color == nullOstat, empty) << id;
    }
    delete find;

    // From a modal pick window the find window works as one of its windows.
    TGoodsElement e;
    QString picked;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *p = qobject_cast<TSpravForm *>(d);
        QApplication::setActiveWindow(p);
        p->Grid->setFocus();
        QTest::keyClick(p->Grid, Qt::Key_F3);
        TAdvFindForm *f = GetAdvFindForm();
        EXPECT_EQ(f->parentWidget(), p);
        EXPECT_TRUE(f->isWindow());
        EXPECT_EQ(TAdvFindForm::GetSpravForm(), p);
        search(f, QStringLiteral("о'лайн"), true);
        EXPECT_EQ(current(p->Table, "ID"), QStringLiteral("7"));
        p->ActionSelectExecute();
    });
    ASSERT_TRUE(e.SelectDialog());
    EXPECT_EQ(e.ID(), QStringLiteral("7"));
}
