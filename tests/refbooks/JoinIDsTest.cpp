// The join window of the books: names looked up as the code is typed, the
// messages that keep the window open, a join that moves the references and
// takes the merged row out of the list, books without a join procedure and
// books whose codes are texts.

#include "CodedBooksFixture.h"

#include "refbooks/CodedBooksUnit.h"
#include "refbooks/JoinIDsUnit.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace codedtest;
using kw::widgets::pushModalAnswer;

namespace {

// A book without a join procedure, and one whose codes are texts.
class TPlainEditForm : public QDialog
{
    Q_OBJECT
public:
    // Has no fields: it exists so that the elements below have an edit window class to return, and
    // these tests never fill it in.
    explicit TPlainEditForm(QObject *Owner) : QDialog(OwnerWindow(Owner)) {}
};

class TPlainJoinElement : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    // Only the table name tells this book from others, so the join depends on what the database
    // has for PLAIN_BOOK.
    QString TableName() const override { return QStringLiteral("PLAIN_BOOK"); }
    TkwFormClass GetEditFormClass() const override { return kwFormClass<TPlainEditForm>(); }
};

class TPlainJoinList : public TSpravForm
{
    Q_OBJECT
public:
    // The list takes its element class here, which is how the table name above reaches the window.
    explicit TPlainJoinList(QObject *Owner) : TSpravForm(Owner, kwRefElementClass<TPlainJoinElement>()) {}
};

class TTextCodeElement : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    // The table is not part of the inherited data as far as this book goes: the test that uses it
    // creates it before opening the list.
    QString TableName() const override { return QStringLiteral("TEXT_CODE_BOOK"); }
    TkwFormClass GetEditFormClass() const override { return kwFormClass<TPlainEditForm>(); }
};

class TTextCodeList : public TSpravForm
{
    Q_OBJECT
public:
    explicit TTextCodeList(QObject *Owner) : TSpravForm(Owner, kwRefElementClass<TTextCodeElement>()) {}
};

// Types into the code that stays, checks the name shown, and closes the window.
kw::widgets::ModalAnswer join(const QString &typed, int result, QStringList *names = nullptr)
{
    // Captures by value, because the answer runs after join() has returned. The names pointer is
    // copied too, so the list behind it must outlive the window. One recorded entry looks like
    // "12:Склад>11:Аптека", with the row to be merged on the left and the typed code on the right.
    return answer<TJoinIDsForm>([=](TJoinIDsForm *f) {
        // The window stays open after a mistake, so the code typed by the previous answer has to
        // be cleared first.
        f->EditNewID->clear();
        // Real key presses are sent instead of setText(), so the capitals and the name lookup work
        // as they do for a user.
        QTest::keyClicks(f->EditNewID, typed);
        if (names)
            *names << f->EditID->text() + QLatin1Char(':') + f->EditName->text() + QLatin1Char('>') +
                          f->EditNewID->text() + QLatin1Char(':') + f->EditNewName->text();
        f->done(result);
    });
}

// The tests share one start: a list standing on the row that is to be merged away.
class JoinTest : public CodedBooksTest
{
protected:
    template <class TForm>
    TForm *listAt(const QString &id)
    {
        auto *f = openList<TForm>();
        // EXPECT is used because ASSERT cannot leave a function that returns a value; a missing
        // row is reported, and the test goes on.
        EXPECT_TRUE(f->FindRec(id));
        return f;
    }
};

}  // namespace

// One trigger of the action uses up nine queued answers: four mistakes, each followed by its
// message, and a final cancel. The order of the queue is the order in which the windows appear.
TEST_F(JoinTest, NamesFollowTheTypedCodeAndMistakesKeepTheWindowOpen)
{
    auto *agents = listAt<TSpravAgentWHSForm>(QStringLiteral("12"));
    QStringList names, shown;
    // Unknown codes, a text where codes are numbers, nothing typed, the row
    // itself; then the name of a real code, and cancel.
    pushModalAnswer(join(QStringLiteral("119"), mrOk, &names));
    pushModalAnswer(message(&shown));
    pushModalAnswer(join(QStringLiteral("x1"), mrOk, &names));
    pushModalAnswer(message(&shown));
    pushModalAnswer(join(QString(), mrOk, &names));
    pushModalAnswer(message(&shown));
    pushModalAnswer(join(QStringLiteral("12"), mrOk, &names));
    pushModalAnswer(message(&shown));
    pushModalAnswer(join(QStringLiteral("11"), mrCancel, &names));
    agents->ActionJoin->trigger();
    // Nothing may be left in the queue. Had a mistake closed the window, the later answers would
    // still be waiting here.
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
    // The typed x1 shows up as X1, and a code that is not found leaves the name empty. The row's
    // own code 12 does find its name and is refused only on confirming.
    EXPECT_EQ(names, (QStringList{QStringLiteral("12:Склад>119:"), QStringLiteral("12:Склад>X1:"),
                                  QStringLiteral("12:Склад>:"), QStringLiteral("12:Склад>12:Склад"),
                                  QStringLiteral("12:Склад>11:Аптека")}));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("!|Указанный код не существует"),
                                  QStringLiteral("!|Указанный код не существует"),
                                  QStringLiteral("!|Не указан код, с которым нужно будет объединять"),
                                  QStringLiteral("Ошибка|Ошибка : Нельзя объединить код с самим собой")}));
    // Neither the mistakes nor the cancel may have touched the two rows.
    EXPECT_EQ(count(QStringLiteral("select count(*) from ORG where ID in (11, 12)")), 2);
    EXPECT_TRUE(agents->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(12))));
}

// The list stands on the row that disappears, and the typed code is the one that stays: 3 is
// merged into 1.
TEST_F(JoinTest, JoiningMovesTheReferencesAndTakesTheMergedRowOutOfTheList)
{
    auto *countries = listAt<TSpravCountryWHSForm>(QStringLiteral("3"));
    // Taken before the join, so the list can be checked for losing exactly one row.
    const int before = countries->Table->rowCount();
    QStringList names;
    pushModalAnswer(join(QStringLiteral("1"), mrOk, &names));
    countries->ActionJoin->trigger();
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
    EXPECT_EQ(names, QStringList{QStringLiteral("3:РФ>1:Россия")});
    // The counterparty's country and the alternative name now point to the row that stays.
    EXPECT_EQ(dbValue(QStringLiteral("select ID_COUNTRY from ORG where ID = 11")).toInt64(), 1);
    EXPECT_EQ(dbValue(QStringLiteral("select ID_COUNTRY from COUNTRY_GLOSSARY where ID = 53")).toInt64(), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from COUNTRY where ID = 3")), 0);
    EXPECT_EQ(countries->Table->rowCount(), before - 1);
    EXPECT_FALSE(countries->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(3))));
    // Both the element and the current row must have moved to the surviving code, as the row they
    // stood on is gone.
    EXPECT_EQ(countries->Element->ID(), QStringLiteral("1"));
    EXPECT_EQ(countries->Table->FieldByName(QStringLiteral("ID")).AsLargeInt(), 1);

    // A producer merged into another: its binding goes over and the list shows it.
    auto *producers = listAt<TSpravProducerWHSForm>(QStringLiteral("21"));
    pushModalAnswer(join(QStringLiteral("22"), mrOk));
    producers->ActionJoin->trigger();
    // Producer 22 now shows the exchange-wide name that comes with the binding of 21.
    EXPECT_EQ(cell(producers->Table, 22, QStringLiteral("tolmar_name")), QStringLiteral("Байер-К"));
    EXPECT_FALSE(producers->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(21))));
}

// The refusal comes as an error message and leaves the window open, so a third answer is needed to
// cancel it.
TEST_F(JoinTest, ABookWithoutJoinProcedureSaysSoAndKeepsBothRows)
{
    auto *plain = listAt<TPlainJoinList>(QStringLiteral("2"));
    QStringList shown;
    pushModalAnswer(join(QStringLiteral("1"), mrOk));
    pushModalAnswer(message(&shown));
    pushModalAnswer(join(QStringLiteral("1"), mrCancel));
    plain->ActionJoin->trigger();
    EXPECT_EQ(shown, QStringList{QStringLiteral(
                         "Ошибка|Ошибка : Функция объединения кодов не реализована для данного типа справочников")});
    EXPECT_EQ(count(QStringLiteral("select count(*) from PLAIN_BOOK")), 2);
    EXPECT_EQ(plain->Table->rowCount(), 2);
}

// The table is created here, and so before the list is opened. Its VARCHAR(5) key is what the
// length limit in the window must follow.
TEST_F(JoinTest, TextCodesAreTypedInCapitalsUpToTheColumnsLength)
{
    apptest::exec(*other, QStringLiteral("CREATE TABLE TEXT_CODE_BOOK (ID VARCHAR(5) NOT NULL, NAME VARCHAR(40), "
                                         "CONSTRAINT PK_TEXT_CODE_BOOK PRIMARY KEY (ID))"));
    apptest::exec(*other, QStringLiteral("INSERT INTO TEXT_CODE_BOOK (ID, NAME) VALUES ('AB1', 'первый')"));
    apptest::exec(*other, QStringLiteral("INSERT INTO TEXT_CODE_BOOK (ID, NAME) VALUES ('ZZ', 'второй')"));
    auto *list = listAt<TTextCodeList>(QStringLiteral("ZZ"));
    QStringList names;
    pushModalAnswer(answer<TJoinIDsForm>([&](TJoinIDsForm *f) {
        EXPECT_EQ(f->EditNewID->maxLength(), 5);
        QTest::keyClicks(f->EditNewID, QStringLiteral("ab1"));
        names << f->EditNewID->text() + QLatin1Char(':') + f->EditNewName->text();
        // The keys are added to AB1 and stop at five characters: x and y fit, z is dropped. AB1XY
        // is no existing code, so the name found a moment ago has to disappear.
        QTest::keyClicks(f->EditNewID, QStringLiteral("xyz"));
        names << f->EditNewID->text() + QLatin1Char(':') + f->EditNewName->text();
        // Cancelled, because only typing is tested and both rows should stay.
        f->done(mrCancel);
    }));
    list->ActionJoin->trigger();
    EXPECT_EQ(names, (QStringList{QStringLiteral("AB1:первый"), QStringLiteral("AB1XY:")}));
}

#include "JoinIDsTest.moc"
