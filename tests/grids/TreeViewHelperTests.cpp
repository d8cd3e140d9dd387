/*
 * Fills check trees from queries against a temporary Firebird database and checks what the helper
 * makes of them: the shape of the tree, the lists of checked ids, the SQL conditions and the
 * settings it stores. A test sets the query, the groups and the flags, calls GenerateList and then
 * inspects the nodes. Checks and colours belong to the generated nodes, so they are set or
 * restored after GenerateList. The settings object and the queue of prepared dialog answers
 * outlive a single test, so the fixture resets both before and after.
 */
#include "core/SettingsFolderUnit.h"
#include "core/kwIniUnit.h"
#include "grids/EditGroupsOrderUnit.h"
#include "grids/GetGridColorsUnit.h"
#include "grids/SearchInListUnit.h"
#include "grids/TreeViewUtils.h"
#include "grids/kwColorDialogUnit.h"
#include "grids/kwDB.h"
#include "platform/os/IniFiles.h"
#include "platform/os/RegistryStore.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "platform/widgets/Dialogs.h"
#include "support/PortableProgram.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"

#include <QApplication>
#include <QDir>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>
#include <gtest/gtest.h>

using kw::Variant;

namespace {

// Used for creating and filling the test table. With nowait, a lock conflict ends in an error at
// once instead of leaving the test hanging.
const QStringList kWrite = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("concurrency")};

// A picker edit's reference element as the grids layer sees it.
class FakeElement : public QObject, public IkwRefElementID
{
public:
    // The owner is the picker edit. Tests hand the edit to the helper, which finds this element
    // through it.
    explicit FakeElement(QObject *owner, qint64 id = 0) : QObject(owner), id_(id) {}
    qint64 GetIDInt() const override { return id_; }
    // Counts the calls made through the interface. Tests prepare the id by writing id_ directly,
    // so their own setup is not counted, and the counter shows whether the helper wrote at all.
    void SetIDInt(qint64 Value) override
    {
        id_ = Value;
        ++sets;
    }
    qint64 id_ = 0;
    int sets = 0;
};

// Provides a table of five goods, a dialog with a tree and a helper on it. The dialog owns the
// tree and the tree owns the helper, so neither is deleted separately. The transaction and the
// database are held apart from them and must live longer.
class TreeHelperTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        kw::test::TempDirTest::SetUp();
        // Moves the settings into the temporary folder, next to a program name that is made up for
        // the test. The reset after it matters: the place of the settings is chosen again at the
        // next use, with the new name.
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("kavit-whs"))));
        ResetTreeViewHelperIni();
        base = std::make_unique<kw::test::TestDatabase>(tmp);
        db = base->connect();
        kw::test::execSql(*db, kWrite,
                          QStringLiteral("create table TV_GOODS (ID bigint, CODE varchar(20), NAME varchar(60), "
                                         "GRP varchar(40), GRP_ID bigint, SUB varchar(40), CNT integer, DT timestamp)"));
        // The rows hold the cases that grouping has to handle. Goods 2 and 3 share the group text
        // but have the ids 20 and 21, good 4 has no group, and the group of good 5 is a single
        // tab.
        const QList<QList<Variant>> rows = {
            {1, "A1", "Бинт", "Перевязка", 10, "кат1", 3, "2024-01-05 10:00:00"},
            {2, "A2", "Анальгин", "Таблетки", 20, "кат2", 4, "2024-02-01 00:00:00"},
            {3, "A3", "Аспирин", "Таблетки", 21, "кат2", 5, "2024-03-01 00:00:00"},
            {4, "A4", "Вата", Variant::null(), Variant::null(), "кат1", 1, Variant::null()},
            {5, "A5", "Зеленка", "\t", 30, "кат1", 1, Variant::null()},
        };
        for (const auto &r : rows)
            kw::test::execSql(*db, kWrite,
                              QStringLiteral("insert into TV_GOODS values (?, ?, ?, ?, ?, ?, ?, ?)"), r);
        tr = std::make_unique<TFIBTransaction>(db.get());
        SetFIBTransactionParams(tr.get(), true, false, false);
        form = new QDialog;
        tree = new TVirtualStringTree(form);
        tree->setObjectName(QStringLiteral("TreeGoods"));
        helper = new TTreeViewHelper(tree);
        helper->FibTransaction = tr.get();
        helper->InitFull();
        // Answers left over from an earlier test would be given to the first dialog this one
        // opens.
        kw::widgets::clearModalAnswers();
    }
    void TearDown() override
    {
        kw::widgets::clearModalAnswers();
        // The dialog goes first, and with it the tree and the helper, which still points to the
        // transaction. The transaction is then ended and released before the database it works on.
        delete form;
        if (tr && tr->active())
            tr->rollback();
        tr.reset();
        db.reset();
        // Forget the settings object and the program name while the temporary folder still exists;
        // the base class is torn down last.
        ResetTreeViewHelperIni();
        SetProgramFileNameForSettings(QString());
        kw::test::TempDirTest::TearDown();
    }

    // One line per node: indentation by level, "G" for a group, "A" for an
    // anonymous one, the name, [ID], the check kind (n/c/t/r) and state.
    static QString dump(TTreeViewHelper *h)
    {
        TVirtualStringTree *t = h->TreeView();
        QStringList lines;
        for (TVirtualNode *n = t->GetFirst(); n; n = t->GetNext(n)) {
            const TTreeNodeRec *r = h->NodeRec(n);
            // The check type is used as an index into these letters, so their order has to follow
            // the order of the enumeration. An unchecked leaf with id 1 on level 1 comes out as "
            // Бинт[1]c0", a checked one ends in "c2".
            const char kinds[] = "nctr";
            // The name is trimmed because the null node carries leading spaces in its text, which
            // would look like a deeper level here.
            lines << QString(t->GetNodeLevel(n) * 2, u' ') + (r->IsGroup ? QStringLiteral("G ") : QString()) +
                         (r->AnonymousGroup ? QStringLiteral("A ") : QString()) + r->Name.trimmed() + u'[' +
                         QString::number(r->ID) + u']' + QLatin1Char(kinds[int(n->CheckType)]) +
                         QString::number(int(n->CheckState));
        }
        return lines.join(u'\n');
    }
    // The second argument of FindNode chooses between leaves and groups. Both kinds have ids, and
    // a group id may equal a leaf id, so the kind has to be given.
    TVirtualNode *leaf(TTreeViewHelper *h, qint64 id) { return h->FindNode(id, false); }

    std::unique_ptr<kw::test::TestDatabase> base;
    std::unique_ptr<TFIBDatabase> db;
    std::unique_ptr<TFIBTransaction> tr;
    QDialog *form = nullptr;
    TVirtualStringTree *tree = nullptr;
    TTreeViewHelper *helper = nullptr;
};

}  // namespace

TEST_F(TreeHelperTest, GenerateListShapes)
{
    struct Case
    {
        const char *title;
        QString where;
        std::vector<TGroupRec> groups;
        // Indexes into groups, outermost level first. An empty list gives a flat tree, even when
        // groups are defined.
        QList<int> order;
        bool useNull, radio;
        TCheckState defaultState;
        QString expected;
    };
    // The parts are the caption, the field with the group text, the field with the group id and
    // the text shown when the value is empty. Without that last text the group is shown as "[-]".
    const TGroupRec grp{QStringLiteral("Группа"), QStringLiteral("GRP"), QStringLiteral("GRP_ID"), QStringLiteral("Без группы")};
    const TGroupRec grpNoText{QStringLiteral("Группа"), QStringLiteral("GRP"), QStringLiteral("GRP_ID"), QString()};
    // An empty caption makes the level anonymous. It has no id field either, so its nodes show the
    // id 0.
    const TGroupRec anon{QString(), QStringLiteral("SUB"), QString(), QString()};
    // In the expected texts the last digit is the check state, 0 for unchecked and 2 for checked.
    // Reading one: "G Таблетки[20]t0" is a group with a three-state box, and the id 20 comes from
    // its first leaf in name order, Анальгин, although Аспирин brings 21.
    const std::vector<Case> cases = {
        {"no levels: top leaves sorted by name", "", {grp}, {}, false, false, csUncheckedNormal,
         "Анальгин[2]c0\nАспирин[3]c0\nБинт[1]c0\nВата[4]c0\nЗеленка[5]c0"},
        {"one level: equal texts are one group with the first id, empty value under NullText", "where ID < 5", {grp}, {0},
         false, false, csUncheckedNormal,
         "G Без группы[0]t0\n  Вата[4]c0\nG Перевязка[10]t0\n  Бинт[1]c0\nG Таблетки[20]t0\n  Анальгин[2]c0\n  Аспирин[3]c0"},
        {"empty value without NullText", "where ID in (1, 4)", {grpNoText}, {0}, false, false, csUncheckedNormal,
         "G [-][0]t0\n  Вата[4]c0\nG Перевязка[10]t0\n  Бинт[1]c0"},
        {"a single tab is no change from the start", "where ID in (1, 5)", {grp}, {0}, false, false, csUncheckedNormal,
         "Зеленка[5]c0\nG Перевязка[10]t0\n  Бинт[1]c0"},
        {"UseNull puts the null node first, default state checked", "where ID in (1, 2)", {grp}, {0}, true, false,
         csCheckedNormal, "[Не указано][0]c2\nG Перевязка[10]t2\n  Бинт[1]c2\nG Таблетки[20]t2\n  Анальгин[2]c2"},
        {"anonymous levels get null children, no top null node", "where ID < 5", {anon, grp}, {0, 1}, true, false,
         csUncheckedNormal,
         "G A кат1[0]t0\n  [Не указано][0]c0\n  G Без группы[0]t0\n    Вата[4]c0\n  G Перевязка[10]t0\n    Бинт[1]c0\n"
         "G A кат2[0]t0\n  [Не указано][0]c0\n  G Таблетки[20]t0\n    Анальгин[2]c0\n    Аспирин[3]c0"},
        {"radio mode: top null node checked, groups without buttons", "where ID in (1, 2)", {grp}, {0}, true, true,
         csCheckedNormal, "[Не указано][0]r2\nG Перевязка[10]n0\n  Бинт[1]r0\nG Таблетки[20]n0\n  Анальгин[2]r0"},
        {"radio mode null node in an anonymous group takes the default state", "where ID = 1", {anon}, {0}, true, true,
         csCheckedNormal, "G A кат1[0]n0\n  [Не указано][0]r2\n  Бинт[1]r0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        helper->SQLText = QStringLiteral("select * from TV_GOODS ") + c.where;
        // The same helper serves all the cases, so each setting is assigned every time. The list
        // made for the previous case has to be replaced, not extended.
        helper->Groups = c.groups;
        helper->SetGroupsOrder(c.order);
        helper->UseNull = c.useNull;
        helper->RadioCheck = c.radio;
        helper->DefaultCheckState = c.defaultState;
        helper->GenerateList();
        EXPECT_EQ(dump(helper), c.expected);
        // The tree has to leave its update block, or the view would stay frozen.
        EXPECT_EQ(tree->UpdateCount(), 0);
    }
    // Every node starts expanded, in the view too.
    for (TVirtualNode *n = tree->GetFirst(); n; n = tree->GetNext(n))
        EXPECT_TRUE(n->Expanded);
    // Looks at the view itself, since the flag on the node and the state the view shows are two
    // separate things.
    EXPECT_TRUE(tree->isExpanded(tree->IndexFromNode(tree->GetFirst())));
}

TEST_F(TreeHelperTest, GenerateListFromADbfThroughAnAlias)
{
    const QString data = tmp.file(QStringLiteral("sklad"));
    QDir().mkpath(data);
    // The alias belongs to the session that the whole process shares, which is why it is removed
    // again at the end.
    Session().AddStandardAlias(QStringLiteral("TVSKLAD"), data, QStringLiteral("DBASE"));
    {
        // The table lives in a block of its own, so that it is gone before the query opens the
        // same file.
        TTable t;
        t.DatabaseName = QStringLiteral("TVSKLAD");
        t.TableName = QStringLiteral("goods.dbf");
        t.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
        t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
        t.FieldDefs.Add(QStringLiteral("GRP"), ftString, 20);
        t.CreateTable();
        t.Open();
        const QList<std::tuple<int, const char *, const char *>> rows = {
            {1, "Бинт", "Перевязка"}, {2, "Анальгин", "Таблетки"}, {3, "Аспирин", "Таблетки"}, {4, "Вата", ""}};
        for (const auto &[id, name, grp] : rows) {
            t.Append();
            t.Fields(0)->setAsInteger(id);
            t.Fields(1)->setAsString(QString::fromUtf8(name));
            t.Fields(2)->setAsString(QString::fromUtf8(grp));
            t.Post();
        }
    }
    // Without a Firebird transaction the helper goes through the named database instead. The query
    // then reads goods.dbf in the folder behind the alias.
    helper->FibTransaction = nullptr;
    helper->BDEDatabase = QStringLiteral("TVSKLAD");
    helper->SQLText = QStringLiteral("select * from goods");
    // No id field is given, so the groups get the id 0. Good 4 was written with an empty group
    // text and goes under the replacement text.
    helper->AddGroup(QStringLiteral("Группа"), QStringLiteral("GRP"), QString(), QStringLiteral("Без группы"));
    helper->SetGroupsOrder({0});
    helper->GenerateList();
    EXPECT_EQ(dump(helper), QStringLiteral("G Без группы[0]t0\n  Вата[4]c0\nG Перевязка[0]t0\n  Бинт[1]c0\n"
                                           "G Таблетки[0]t0\n  Анальгин[2]c0\n  Аспирин[3]c0"));
    helper->SetGroupsOrder({});
    helper->GenerateList();
    // Without levels the leaves are sorted by name: Анальгин, Аспирин, Бинт, Вата. That gives the
    // ids 2,3,1,4.
    EXPECT_EQ(helper->GetIDsAsString(nullptr, false, false), QStringLiteral("2,3,1,4"));
    Session().DeleteAlias(QStringLiteral("TVSKLAD"));
}

TEST_F(TreeHelperTest, GroupTotalsAndLeafFields)
{
    // The last column is computed under the name static_text; the helper picks it up by that name,
    // so good 3 gets "xA3".
    helper->SQLText = QStringLiteral("select ID, CODE, NAME, GRP, GRP_ID, CNT, DT, 'x' || CODE as static_text from TV_GOODS where ID < 4");
    helper->AddGroup(QStringLiteral("Группа"), QStringLiteral("GRP"), QStringLiteral("GRP_ID"));
    helper->SetGroupsOrder({0});
    helper->GenerateList();
    const TTreeNodeRec *g = helper->NodeRec(helper->FindNode(20, true));
    ASSERT_NE(g, nullptr);
    // A group adds up the counts of its leaves: 4 for good 2 and 5 for good 3.
    EXPECT_EQ(g->Count, 9);
    // For dates the group takes the latest one, so 1 March wins over 1 February.
    EXPECT_EQ(g->DT.toQDateTime(), QDateTime(QDate(2024, 3, 1), QTime(0, 0)));
    const TTreeNodeRec *l = helper->NodeRec(leaf(helper, 3));
    EXPECT_EQ(l->Code, QStringLiteral("A3"));
    EXPECT_EQ(l->StaticText, QStringLiteral("xA3"));
    EXPECT_EQ(l->Count, 5);
    EXPECT_EQ(l->ID1, 0);  // missing columns read as 0 or empty
    EXPECT_TRUE(l->TXT.isEmpty());
    EXPECT_TRUE(l->Enabled);
    EXPECT_EQ(l->FontColor, clNone);
}

TEST_F(TreeHelperTest, BadInputRaisesAndLeavesAnEmptyUsableTree)
{
    helper->SQLText = QStringLiteral("select * from TV_GOODS");
    helper->GenerateList();
    // The tree must hold nodes before the failing calls. Otherwise finding it empty afterwards
    // would not show that it was emptied.
    ASSERT_GT(tree->TotalCount(), 0);

    struct Case
    {
        // Spoils one setting. The loop puts the good settings back before calling it, so a case
        // does not inherit the mistake of the one before.
        std::function<void()> setUp;
        QString message;
    };
    const std::vector<Case> cases = {
        {[&] { helper->SetGroupsOrder({3}); }, QStringLiteral("GenerateList: Неверное значение элемента GroupOrder[0]=3")},
        {[&] {
             helper->AddGroup(QStringLiteral("Пусто"), QString());
             helper->SetGroupsOrder({0});
         },
         QStringLiteral("GenerateList: Не указано имя поля, связанного с группой 0")},
        {[&] {
             helper->AddGroup(QStringLiteral("Нет"), QStringLiteral("NOPE"));
             helper->SetGroupsOrder({0});
         },
         QStringLiteral("GenerateList: поле NOPE не найдено в сгенерированной таблице")},
        {[&] { helper->SQLText = QStringLiteral("select CODE, NAME from TV_GOODS"); }, QStringLiteral("Поле 'id' не найдено")},
        {[&] { helper->SQLText = QStringLiteral("select * from NO_SUCH_TABLE"); }, QStringLiteral("NO_SUCH_TABLE")},
    };
    for (const Case &c : cases) {
        helper->Groups.clear();
        helper->SetGroupsOrder({});
        helper->SQLText = QStringLiteral("select * from TV_GOODS");
        c.setUp();
        try {
            helper->GenerateList();
            ADD_FAILURE() << "no error for " << c.message.toStdString();
        } catch (const std::exception &e) {
            // Looks for the expected text inside the message, as an error from the database
            // surrounds the table name with text of its own.
            EXPECT_NE(QString::fromUtf8(e.what()).indexOf(c.message), -1) << e.what();
        }
        // After an error the nodes are gone, the update block is closed and the model agrees that
        // there are no rows. A block left open would keep the next good list from showing.
        EXPECT_EQ(tree->TotalCount(), 0);
        EXPECT_EQ(tree->UpdateCount(), 0);
        EXPECT_EQ(tree->model()->rowCount(), 0);
    }
    // Missing settings are told before anything changes.
    helper->SQLText.clear();
    try {
        helper->GenerateList();
        ADD_FAILURE();
    } catch (const std::exception &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("TTreeViewHelper: не проинициализирован доступ к базе данных"));
    }
    // The tree is usable again.
    helper->Groups.clear();
    helper->SetGroupsOrder({});
    helper->SQLText = QStringLiteral("select * from TV_GOODS");
    helper->GenerateList();
    EXPECT_EQ(tree->TotalCount(), 5);

    // The constructor takes a general QObject as the owner, so a wrong class is noticed at run
    // time and raises an error.
    QObject notATree;
    try {
        TTreeViewHelper wrong(&notATree);
        ADD_FAILURE();
    } catch (const std::exception &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Owner должен быть элементом класса TVirtualStringTree"));
    }
}

namespace {
// 150 numbered rows: ids 1..150, names N001..N150.
const QString kNumbers = QStringLiteral(
    "with recursive r(n) as (select 1 from rdb$database union all select n + 1 from r where n < 150) "
    "select cast(n as bigint) as id, 'N' || lpad(n, 3, '0') as name from r");
}  // namespace

TEST_F(TreeHelperTest, CheckedSqlInlineAndThroughTempIds)
{
    helper->SQLText = kNumbers;
    // Adds the null node, which has the id 0 and stands for "g.id is null" in the conditions.
    helper->UseNull = true;
    helper->GenerateList();
    // Checks a run of ids, both ends included, after removing the checks that were there. The
    // ranges below therefore do not add up.
    auto checkRange = [&](int from, int to) {
        helper->SetCheckedAll(mctUncheck);
        for (int i = from; i <= to; ++i)
            helper->SetChecked(i, csCheckedNormal);
    };
    // Runs the condition against the same 150 rows under the alias g, in the helper's transaction.
    // That is needed for the long lists, because their ids can be read only inside the transaction
    // that wrote them.
    auto countWhere = [&](const QString &cond) {
        return FIBQueryValueNoParams(QStringLiteral("select count(*) from (") + kNumbers + QStringLiteral(") g where ") + cond,
                                     tr.get())
            .toInt64();
    };

    // Nothing is checked, so there is no condition at all. An empty text means no restriction
    // here, not an empty result.
    EXPECT_TRUE(helper->GenCheckedSQL(QStringLiteral("g.id")).isEmpty());

    checkRange(1, 100);
    QStringList hundred;
    for (int i = 1; i <= 100; ++i)
        hundred << QString::number(i);
    TIDArray ids;
    EXPECT_EQ(helper->GenCheckedSQL(QStringLiteral("g.id"), &ids), QStringLiteral("g.id in (") + hundred.join(u',') + QStringLiteral(")\r\n"));
    // A short list is added to the array as well, under the name of the tree. Save is the step
    // that decides not to write it.
    ASSERT_EQ(ids.Count(), 1);
    EXPECT_EQ(ids.GetItem(0).Name, QStringLiteral("TreeGoods"));
    ids.Save(tr.get());  // 100 ids stay inline: nothing written
    // Save had nothing to write and may have left the transaction closed, but the query needs an
    // open one.
    tr->startIfInactive();
    EXPECT_EQ(FIBQueryValueNoParams(QStringLiteral("select count(*) from TEMP_IDS"), tr.get()).toInt64(), 0);

    // 101 ids go through TEMP_IDS, read back in the same transaction.
    checkRange(1, 101);
    // The array keeps what was added before, so it is emptied before each new condition. Otherwise
    // the earlier list would be saved again too.
    ids.Clear();
    const QString cond = helper->GenCheckedSQL(QStringLiteral("g.id"), &ids);
    // With 101 ids, one more than the limit for an inline list, the condition refers to the table
    // by tag. It finds nothing until Save has been called in the same transaction.
    EXPECT_EQ(cond, QStringLiteral("g.id in (select ID from TEMP_IDS where TAGValue = 'TreeGoods')\r\n"));
    ids.Save(tr.get());
    EXPECT_EQ(countWhere(cond), 101);

    // A second list under the same tag replaces the first.
    checkRange(40, 150);
    ids.Clear();
    const QString cond2 = helper->GenCheckedSQL(QStringLiteral("g.id"), &ids);
    ids.Save(tr.get());
    // From 40 to 150 there are 111 ids.
    EXPECT_EQ(countWhere(cond2), 111);
    checkRange(10, 130);
    ids.Clear();
    helper->GenCheckedSQL(QStringLiteral("g.id"), &ids);
    ids.Save(tr.get());
    // cond2 is used again although the list has changed: the condition names the tag and not the
    // ids, so it follows what was saved last. From 10 to 130 there are 121 ids.
    EXPECT_EQ(countWhere(cond2), 121);
    // The whole table holds 121 rows and not 101 + 111 + 121, so the earlier lists under this tag
    // were deleted.
    EXPECT_EQ(FIBQueryValueNoParams(QStringLiteral("select count(*) from TEMP_IDS"), tr.get()).toInt64(), 121);
    // The saved ids do not survive a commit. Code that saves a list has to run its query before it
    // ends the transaction.
    tr->commit();
    tr->startIfInactive();
    EXPECT_EQ(FIBQueryValueNoParams(QStringLiteral("select count(*) from TEMP_IDS"), tr.get()).toInt64(), 0);

    // The null node.
    helper->SetCheckedAll(mctUncheck);
    helper->SetChecked(0, csCheckedNormal);
    EXPECT_EQ(helper->GenCheckedSQL(QStringLiteral("g.id")), QStringLiteral("g.id is null\r\n"));
    // In this form the first %s takes the id list and the second the text given for the null node.
    // Only the null node is checked, so the first becomes empty and "(x%s%s)" gives "(x or g.id is
    // null)".
    EXPECT_EQ(helper->GenCheckedSQL(QStringLiteral("(x%s%s)"), QStringLiteral(" or g.id is null"), nullptr),
              QStringLiteral("(x or g.id is null)\r\n"));
    helper->SetChecked(3, csCheckedNormal);
    helper->SetChecked(7, csCheckedNormal);
    // With ids and the null node together the simple form adds brackets itself. Without them the
    // "or" would break apart when the caller joins the condition to others with "and".
    EXPECT_EQ(helper->GenCheckedSQL(QStringLiteral("g.id")), QStringLiteral("(g.id in (3,7) or g.id is null)\r\n"));
    EXPECT_EQ(helper->GenCheckedSQL(QStringLiteral("(g.id%s%s)"), QStringLiteral(" or g.id is null"), nullptr),
              QStringLiteral("(g.id in (3,7) or g.id is null)\r\n"));
    helper->SetChecked(0, csUncheckedNormal);
    // The null node is no longer checked, so its text " never" is left out, and the part between
    // the two marks stays in place.
    EXPECT_EQ(helper->GenCheckedSQL(QStringLiteral("g.id%s and 1=1%s"), QStringLiteral(" never"), nullptr),
              QStringLiteral("g.id in (3,7) and 1=1\r\n"));
    // Form 2 with a long list reads TEMP_IDS as well.
    checkRange(1, 120);
    // No array is passed, so the condition is made but nothing is collected for saving. The caller
    // then has to get the ids into TEMP_IDS some other way.
    EXPECT_EQ(helper->GenCheckedSQL(QStringLiteral("g.id%s%s"), QString(), nullptr),
              QStringLiteral("g.id in (select ID from TEMP_IDS where TAGValue = 'TreeGoods')\r\n"));
}

TEST_F(TreeHelperTest, TagWithQuoteIsDoubledInTheConditionAndBoundInTheInsert)
{
    // The object name of the tree serves as the tag, and it goes both into the text of the
    // condition and into the rows that are written.
    tree->setObjectName(QStringLiteral("Tree'Q"));
    helper->SQLText = kNumbers;
    helper->GenerateList();
    helper->SetCheckedAll(mctCheck);
    TIDArray ids;
    // Takes the checked ids straight from the tree, without building a condition first.
    ids.Add(tree);
    ASSERT_EQ(ids.Count(), 1);
    EXPECT_EQ(ids.GetItem(0).Arr.size(), 150);
    const QString cond = helper->GenCheckedSQL(QStringLiteral("g.id"));
    EXPECT_EQ(cond, QStringLiteral("g.id in (select ID from TEMP_IDS where TAGValue = 'Tree''Q')\r\n"));
    ids.Save(tr.get());
    // The doubled quote in the condition stands for a single one in SQL. All 150 rows are found
    // only if the rows were stored with the name as it is, so doubling the quote there too would
    // give 0.
    EXPECT_EQ(FIBQueryValueNoParams(QStringLiteral("select count(*) from (") + kNumbers + QStringLiteral(") g where ") + cond,
                                    tr.get())
                  .toInt64(),
              150);
}

TEST_F(TreeHelperTest, IdArrayAndSaveArrayErrors)
{
    TIDArray a;
    // An entry with neither numbers nor texts is not kept, so the count stays 0. One of the two
    // lists is enough to keep it, as the next two calls show.
    a.Add(1, QStringLiteral("x"), {}, {});
    EXPECT_EQ(a.Count(), 0);
    a.Add(1, QStringLiteral("x"), {5}, {});
    a.Add(2, QStringLiteral("y"), {}, {QStringLiteral("c")});
    TIDArray b;
    // Adding the same array twice gives 2 + 2 = 4 entries. Nothing is merged, so index 3 is the
    // second copy of "y".
    b.Add(a);
    b.Add(a);
    EXPECT_EQ(b.Count(), 4);
    EXPECT_EQ(b.GetItem(3).StrArr, QStringList{QStringLiteral("c")});
    // Runs the call and returns the text of its error, or an empty text when there was none. A
    // call that wrongly succeeds therefore fails the comparison.
    auto message = [](const std::function<void()> &fn) {
        try {
            fn();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    EXPECT_EQ(message([&] { b.GetItem(4); }), QStringLiteral("Неверный индекс в функции GetItem"));
    EXPECT_EQ(message([&] { b.GetItem(-1); }), QStringLiteral("Неверный индекс в функции GetItem"));
    EXPECT_EQ(message([&] { b.Add(static_cast<TVirtualStringTree *>(nullptr)); }),
              QStringLiteral("В функции TIDArray.add ну указан объект Treeview"));
    // A tree on which no helper was created.
    TVirtualStringTree bare;
    EXPECT_EQ(message([&] { b.Add(&bare); }), QStringLiteral("GetHelper: искомый объект типа TTreeViewHelper не найден"));
    EXPECT_EQ(message([&] { SaveArray({1}, QStringLiteral("t"), nullptr); }),
              QStringLiteral("Не указан параметр Transaction в процедуре SaveArray"));
    QObject other;
    EXPECT_EQ(message([&] { SaveArray({1}, QStringLiteral("t"), &other); }),
              QStringLiteral("Неизвестный тип транзакции QObject в процедуре SaveArray"));
    EXPECT_EQ(GetHelper(tree, true), helper);
    // With false a tree without a helper gives null instead of an error.
    EXPECT_EQ(GetHelper(&bare, false), nullptr);
    // The search returns an interface, so the cast is needed to see that it leads to the same
    // helper.
    EXPECT_EQ(dynamic_cast<TTreeViewHelper *>(FindTreeViewSync(tree)), helper);

    // Zero and negative ids are not written; the caller's transaction keeps the rows.
    SaveArray({0, 4, -2, 9}, QStringLiteral("t"), tr.get());
    // SaveArray does not commit. The rows would disappear with the commit, so the caller could not
    // read them any more.
    EXPECT_TRUE(tr->active());
    EXPECT_EQ(FIBQueryValueNoParams(QStringLiteral("select list(ID) from TEMP_IDS where TAGVALUE = 't'"), tr.get()).toString(),
              QStringLiteral("4,9"));
}

TEST_F(TreeHelperTest, CollectionFamily)
{
    // Makes a query for one row; rdb$database is the Firebird table with exactly one. The casts
    // give the joined queries the same column types. The texts go between quotes as they are, so
    // they must not contain a quote.
    auto row = [](int id, const char *code, const char *name, const char *grp) {
        return QStringLiteral("select cast(%1 as bigint) as id, cast('%2' as varchar(10)) as code, "
                              "cast('%3' as varchar(20)) as name, cast('%4' as varchar(10)) as grp from rdb$database")
            .arg(id)
            .arg(QString::fromUtf8(code), QString::fromUtf8(name), QString::fromUtf8(grp));
    };
    // Id 7 appears in both groups, the codes "b" and "B" and the names "Бинт" and "бинт" differ
    // only in case, and id 9 has an empty code. The lists below have to deal with each of these.
    helper->SQLText = QStringList{row(7, "b", "Бинт", "G1"), row(3, "a", "Вата", "G1"), row(8, "B", "бинт", "G2"),
                                  row(7, "z", "Йод", "G2"), row(9, "", "Без кода", "G2")}
                          .join(QStringLiteral(" union all "));
    helper->AddGroup(QStringLiteral("Группа"), QStringLiteral("grp"));
    helper->SetGroupsOrder({0});
    helper->UseNull = true;
    helper->GenerateList();

    // The nodes run: the null node 0, then Бинт 7 and Вата 3 in G1, then Без кода 9, бинт 8 and
    // Йод 7 in G2. The second 7 is dropped, the rest keeps the order of the tree.
    EXPECT_EQ(helper->GetIDsArr(nullptr, false, false), (TInt64Array{0, 7, 3, 9, 8}));
    EXPECT_EQ(helper->GetIDsAsString(nullptr, false, false), QStringLiteral("0,7,3,9,8"));
    // Codes without regard to case; nodes without a code give nothing (the null node gives an empty code).
    EXPECT_EQ(helper->GetCodesArr(nullptr, false, false), (QStringList{"", "b", "a", "z"}));
    // Names are compared without regard to case too, so the name of good 8 is dropped after that
    // of good 7. Good 9, which has no code, is missing from this list as well.
    EXPECT_EQ(helper->GetNamesArr(nullptr, false, false),
              (QStringList{QStringLiteral("  [Не указано]"), "Бинт", "Вата", "Йод"}));
    EXPECT_TRUE(helper->GetCheckedIDsArr().isEmpty());

    TVirtualNode *g2 = helper->FindNode(0, true);
    ASSERT_NE(g2, nullptr);
    helper->SetCheckedAll(mctCheck);
    helper->SetEnabled(8, false);
    // With true, disabled nodes are left out, so 8 is missing although it is checked.
    EXPECT_EQ(helper->GetCheckedIDsArr(nullptr, true), (TInt64Array{0, 7, 3, 9}));
    // Counts nodes and not distinct ids. The null node and five leaves make 6, with id 7 counted
    // twice; without the disabled 8 it is 5.
    EXPECT_EQ(helper->CheckedCount(nullptr, true), 5);
    EXPECT_EQ(helper->CheckedCount(nullptr, false), 6);
    EXPECT_FALSE(helper->NodeRec(leaf(helper, 8))->Enabled);
    helper->SetChecked(7, csUncheckedNormal);  // both nodes of id 7
    // Called without arguments, the disabled 8 is part of the list again.
    EXPECT_EQ(helper->GetCheckedIDsAsString(), QStringLiteral("0,3,9,8"));
    EXPECT_FALSE(helper->CheckedAll());
    EXPECT_TRUE(helper->IsChecked(3, csCheckedNormal));
    EXPECT_EQ(helper->GetCheckedCodeFirst(), QString());  // the null node comes first
    helper->SetChecked(0, csUncheckedNormal);
    EXPECT_EQ(helper->GetCheckedIDFirst(), 3);
    EXPECT_EQ(helper->GetCheckedCodeFirst(), QStringLiteral("a"));
    // The goods 3, 9 and 8 are checked, but 9 has no code and gives no name.
    EXPECT_EQ(helper->GetCheckedNamesAsString(), QStringLiteral("Вата,бинт"));

    // Inverting touches disabled nodes as well: 8 was checked and is gone afterwards. What was
    // unchecked, the null node and both nodes of 7, is now checked.
    helper->SetCheckedAll(mctInvert);
    EXPECT_EQ(helper->GetCheckedIDsAsString(), QStringLiteral("0,7"));
    EXPECT_TRUE(helper->SetSingleCheck(9));
    EXPECT_EQ(helper->GetCheckedIDsAsString(), QStringLiteral("9"));
    EXPECT_EQ(helper->CheckedCount(), 1);
    // An id that is not in the tree gives false, yet the old checks are removed all the same. A
    // caller that wants to keep them has to look for the id first.
    EXPECT_FALSE(helper->SetSingleCheck(12345));
    EXPECT_FALSE(helper->HasChecked());
    helper->SetEnabledAll(true);
    EXPECT_TRUE(helper->NodeRec(leaf(helper, 8))->Enabled);
    // The tree keeps a disabled state of its own beside the flag in the record, and both have to
    // change together.
    EXPECT_FALSE(tree->IsDisabled(leaf(helper, 8)));
}

TEST_F(TreeHelperTest, SynchronizeWithAReferenceElement)
{
    helper->SQLText = QStringLiteral("select * from TV_GOODS");
    helper->GenerateList();
    QLineEdit picker;
    // Owned by the edit and deleted with it.
    auto *element = new FakeElement(&picker);

    struct Case
    {
        QList<qint64> checked;
        qint64 elementId;
        QString expected;
    };
    // An id in the element becomes the single checked one. An empty element clears a single check,
    // but it leaves several checks alone, because a choice of several cannot be shown in the
    // element anyway.
    const std::vector<Case> from = {
        {{2}, 0, ""},          // id 0 with one checked: all unchecked
        {{2, 3}, 0, "2,3"},    // id 0 otherwise: nothing
        {{4}, 4, "4"},         // that id alone: nothing
        {{2, 3}, 4, "4"},      // else that id alone
        {{}, 5, "5"},
    };
    for (const Case &c : from) {
        helper->SetCheckedAll(mctUncheck);
        for (qint64 id : c.checked)
            helper->SetChecked(id, csCheckedNormal);
        element->id_ = c.elementId;
        helper->SynchronizeFrom(&picker);
        EXPECT_EQ(helper->GetCheckedIDsAsString(), c.expected) << c.elementId;
    }
    // The element itself, through the interface the elements call.
    element->id_ = 1;
    FindTreeViewSync(tree)->SynchronizeFrom(element);
    EXPECT_EQ(helper->GetCheckedIDsAsString(), QStringLiteral("1"));
    // Another object changes nothing.
    QObject plain;
    helper->SynchronizeFrom(&plain);
    EXPECT_EQ(helper->GetCheckedIDsAsString(), QStringLiteral("1"));

    struct ToCase
    {
        // The element takes the checked id when there is exactly one. With none or several it gets
        // 0. It is written only when the value differs.
        QList<qint64> checked;
        qint64 before, after;
        int sets;
    };
    // In numbers: with 3 checked and 3 already in the element nothing is written. With 1 and 2
    // checked and 5 in the element, 0 is written once.
    const std::vector<ToCase> to = {{{3}, 0, 3, 1}, {{3}, 3, 3, 0}, {{}, 5, 0, 1}, {{1, 2}, 5, 0, 1}, {{}, 0, 0, 0}};
    for (const ToCase &c : to) {
        helper->SetCheckedAll(mctUncheck);
        for (qint64 id : c.checked)
            helper->SetChecked(id, csCheckedNormal);
        element->id_ = c.before;
        // Set back to 0 so that the count belongs to this case alone.
        element->sets = 0;
        helper->SynchronizeTo(&picker);
        EXPECT_EQ(element->id_, c.after);
        EXPECT_EQ(element->sets, c.sets);
    }
    QLineEdit bare;
    try {
        helper->SynchronizeTo(&bare);
        ADD_FAILURE();
    } catch (const std::exception &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("GetElement: искомый объект типа tkwRefElement не найден"));
    }
}

TEST_F(TreeHelperTest, HandlersTextsPaintSortAndColours)
{
    tree->AddColumn(QStringLiteral("Наименование"), 150);
    const int colCode = tree->AddColumn(QStringLiteral("Код"), 60);
    const int colCount = tree->AddColumn(QStringLiteral("Записей"), 60);
    const int colDate = tree->AddColumn(QStringLiteral("Дата"), 90);
    const int colColor = tree->AddColumn(QStringLiteral("Цвет"), 90);
    // The helper finds its columns by their captions and remembers the indexes. A column that is
    // missing, as the one for the id is here, gets -1.
    helper->UpdateHeaderIndexes();
    EXPECT_EQ(helper->CodeHeaderIndex(), colCode);
    EXPECT_EQ(helper->ColorHeaderIndex(), colColor);
    EXPECT_EQ(helper->IDHeaderIndex(), -1);
    helper->SQLText = QStringLiteral("select * from TV_GOODS where ID < 4");
    helper->AddGroup(QStringLiteral("Группа"), QStringLiteral("GRP"), QStringLiteral("GRP_ID"));
    helper->SetGroupsOrder({0});
    helper->GenerateList();

    TVirtualNode *group = helper->FindNode(20, true);
    TVirtualNode *asp = leaf(helper, 3);
    EXPECT_EQ(tree->GetText(asp, colCode), QStringLiteral("A3"));
    // The sum of the leaves, 4 + 5.
    EXPECT_EQ(tree->GetText(group, colCount), QStringLiteral("9"));
    EXPECT_EQ(tree->GetText(asp, colDate), QStringLiteral("01.03.2024"));
    // The colour is clNone, which is shown as text and not as a colour name.
    EXPECT_EQ(tree->GetText(asp, colColor), QStringLiteral("не указан"));
    // Static text: children count for a group; the id when there is no id column.
    EXPECT_EQ(tree->GetText(group, 0, ttStatic), QStringLiteral("(2)  : 20"));
    EXPECT_EQ(tree->GetText(asp, 0, ttStatic), QStringLiteral("3"));
    // The view gets the static text through this role of the model, so it has to match what
    // GetText gives.
    EXPECT_EQ(tree->model()->data(tree->IndexFromNode(asp), StaticTextRole).toString(), QStringLiteral("3"));
    // Without a code column the code shows there too.
    tree->SetColumnText(colCode, QStringLiteral("Артикул"));
    // A changed caption is not noticed by itself, so the indexes have to be looked up again. Now
    // there is no code column either.
    helper->UpdateHeaderIndexes();
    EXPECT_EQ(tree->GetText(asp, 0, ttStatic), QStringLiteral("A3 : 3"));

    TVSTPaintTextParams p;
    p.Node = group;
    p.Font = tree->font();
    // The handler is called directly with a font to change, so nothing has to be painted. Groups
    // are shown in bold.
    tree->OnPaintText(tree, p);
    EXPECT_TRUE(p.Font.bold());
    p.Node = asp;
    // The font in the record is still bold from the group, so it is set again before the leaf is
    // tried.
    p.Font = tree->font();
    tree->OnPaintText(tree, p);
    EXPECT_FALSE(p.Font.bold());
    Qt::CursorShape cursor = Qt::ArrowCursor;
    tree->OnGetCursor(tree, asp, colColor, cursor);
    EXPECT_EQ(cursor, Qt::PointingHandCursor);

    // Sorting: header clicks choose the column, then turn the direction.
    helper->InitSorting();
    // No order has been saved yet, so no column is sorted.
    EXPECT_EQ(tree->SortColumn(), -1);
    tree->OnHeaderClick(tree, colDate, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(tree->SortColumn(), colDate);
    // The later date first in ascending order.
    EXPECT_EQ(helper->NodeRec(tree->GetFirstChild(helper->FindNode(20, true)))->ID, 3);
    tree->OnHeaderClick(tree, colDate, Qt::LeftButton, Qt::NoModifier);
    // The second click on the same column reverses the order, and the goods of the group change
    // places.
    EXPECT_EQ(tree->SortDirection(), sdDescending);
    EXPECT_EQ(helper->NodeRec(tree->GetFirstChild(helper->FindNode(20, true)))->ID, 2);
    // Only the left button sorts; the right one is for the menu and leaves the column as it was.
    tree->OnHeaderClick(tree, 0, Qt::RightButton, Qt::NoModifier);
    EXPECT_EQ(tree->SortColumn(), colDate);

    // A click on the colour cell opens the colour dialog at the cell's lower right corner.
    form->resize(600, 400);
    // The position of a cell on the screen is known only once the window is shown and laid out, so
    // the events are handled first.
    form->show();
    QApplication::processEvents();
    QPoint dialogPos;
    QPoint cellCorner;
    // The answer has to be queued before the click. The click opens a modal dialog and waits for
    // it, and this function then plays the user.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TGetGridColorsForm *>(d);
        ASSERT_NE(f, nullptr);
        // The position and the corner are noted while the dialog is open and compared after the
        // click has returned.
        dialogPos = f->pos();
        cellCorner = tree->viewport()->mapToGlobal(tree->GetDisplayRect(asp, colColor).bottomRight());
        EXPECT_EQ(f->ColorFont->Selected(), clNone);
        f->ColorFont->SetSelected(clRed);
        f->ColorBack->SetSelected(clYellow);
        f->accept();
    });
    tree->OnColumnClick(tree, asp, colColor);
    EXPECT_EQ(helper->NodeRec(asp)->FontColor, clRed);
    EXPECT_EQ(helper->NodeRec(asp)->BGColor, clYellow);
    // bottomRight of a QRect is still inside the cell, so the dialog starts one pixel below it. To
    // the side it may be moved left of the corner, hence the weaker check on x.
    EXPECT_EQ(dialogPos.y(), cellCorner.y() + 1);
    EXPECT_LE(dialogPos.x(), cellCorner.x());
    EXPECT_EQ(tree->GetText(asp, colColor), kw::detail::colorCaption(clRed));
    QColor cell;
    tree->OnBeforeCellPaint(tree, asp, colColor, cell);
    // The background colour reaches the view through the paint handler, while the font colour
    // appears as the text of the cell.
    EXPECT_EQ(QColorToTColor(cell), clYellow);
    // Another column opens nothing.
    tree->OnColumnClick(tree, asp, colCount);
    // The one prepared answer was used by the first click, and the second click opened no dialog.
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
}

TEST_F(TreeHelperTest, InitAndMenus)
{
    TVirtualStringTree other;
    other.setObjectName(QStringLiteral("Other"));
    bool ownText = false;
    // A handler that the program set itself. The helper must not replace it, so the event still
    // has no owner after InitFull.
    other.OnGetText.Set([&](TVirtualStringTree *, TVirtualNode *, int, TVSTTextType, QString &) { ownText = true; });
    auto *menu = new QMenu(&other);
    auto *mine = menu->addAction(QStringLiteral("Поиск"));
    auto *edit = menu->addAction(QStringLiteral("Редактировать группировки"));
    other.SetPopupMenu(menu);
    auto *h = new TTreeViewHelper(&other);
    // Has to be set before InitFull, which builds the menu. The item for editing the groups is
    // then switched off, even though the program had added it itself.
    h->AllowEditGroupsOrder = false;
    h->InitFull();
    // Only unassigned events are taken.
    EXPECT_EQ(other.OnGetText.Owner, nullptr);
    EXPECT_EQ(other.OnFreeNode.Owner, h);
    EXPECT_EQ(other.OnPaintText.Owner, h);
    EXPECT_TRUE(other.MiscOptions & toCheckSupport);
    EXPECT_TRUE(other.StringOptions & toShowStaticText);
    EXPECT_EQ(other.AutoSizeIndex(), 0);
    QStringList captions;
    for (QAction *a : menu->actions())
        captions << a->text();
    // Two of the seven items were already in the menu. They are used as they are and not added a
    // second time, so 2 + 5 = 7 remain.
    EXPECT_EQ(captions, (QStringList{"Поиск", "Редактировать группировки", "Включить все", "Отключить все",
                                     "Инвертировать выбор", "Развернуть все", "Свернуть все"}));
    EXPECT_FALSE(edit->isEnabled());
    Q_UNUSED(mine);

    // The menu of the fixture's tree: all seven, search on Ctrl+F.
    QMenu *m = tree->PopupMenu();
    ASSERT_NE(m, nullptr);
    QAction *search = nullptr, *checkAll = nullptr, *invert = nullptr;
    for (QAction *a : m->actions()) {
        if (a->text() == QStringLiteral("Поиск"))
            search = a;
        if (a->text() == QStringLiteral("Включить все"))
            checkAll = a;
        if (a->text() == QStringLiteral("Инвертировать выбор"))
            invert = a;
    }
    EXPECT_EQ(m->actions().size(), 7);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->shortcut(), QKeySequence(QStringLiteral("Ctrl+F")));

    helper->SQLText = QStringLiteral("select * from TV_GOODS");
    helper->GenerateList();
    int told = 0;
    tree->OnChecked.Set([&](TVirtualStringTree *, TVirtualNode *n) {
        // A menu command changes many nodes, so the program is told once, with null in place of a
        // node.
        EXPECT_EQ(n, nullptr);
        ++told;
    });
    checkAll->trigger();  // not popped up over a tree: nothing
    EXPECT_EQ(helper->CheckedCount(), 0);
    // Menu items work on the tree over which the menu was popped up. Calling trigger alone does
    // not set it, so the test has to.
    SetPopupComponent(m, tree);
    checkAll->trigger();
    EXPECT_EQ(helper->CheckedCount(), 5);
    helper->SetChecked(1, csUncheckedNormal);
    invert->trigger();
    EXPECT_EQ(helper->GetCheckedIDsAsString(), QStringLiteral("1"));
    // Checking all and inverting gave one message each. SetChecked gave none, nor did the command
    // that had no tree.
    EXPECT_EQ(told, 2);

    // The helper takes back its own handlers only; deleting it detaches it.
    delete h;
    // The events that the helper had taken are free again, while the program's own text handler is
    // still there.
    EXPECT_FALSE(other.OnFreeNode.Assigned());
    EXPECT_TRUE(other.OnGetText.Assigned());
    for (QAction *a : menu->actions())
        a->trigger();  // the helper is gone: its items do nothing
    EXPECT_FALSE(ownText);
}

// ---- State kept between runs -----------------------------------------------------------

TEST_F(TreeHelperTest, GlobalLayoutIsSharedButChecksAndColoursAreNot)
{
    helper->SQLText = QStringLiteral("select * from TV_GOODS where ID < 4");
    helper->AddGroup(QStringLiteral("Группа"), QStringLiteral("GRP"), QStringLiteral("GRP_ID"));
    helper->AddGroup(QStringLiteral("Категория"), QStringLiteral("SUB"));
    // The second group is the outer level, so the stored order "1,0" differs from the order of
    // definition.
    helper->SetGroupsOrder({1, 0});
    tree->AddColumn(QStringLiteral("Наименование"), 111);
    tree->AddColumn(QStringLiteral("Код"), 55);
    helper->GenerateList();
    helper->SaveGroupsOrder();
    helper->SaveGrid();
    tree->SetSortColumn(0);
    tree->SetSortDirection(sdDescending);
    helper->SaveSorting();
    helper->SetChecked(2, csCheckedNormal);
    helper->SaveCheckedList();
    // Written into the record directly, as the colour dialog would do, and then saved.
    helper->NodeRec(leaf(helper, 2))->FontColor = clRed;
    helper->SaveColorField();

    // A QFrame in place of the QDialog. The class of the window is part of the section name, so
    // this tree has the same name but a different section.
    QFrame otherForm;
    auto *otherTree = new TVirtualStringTree(&otherForm);
    otherTree->setObjectName(QStringLiteral("TreeGoods"));
    otherTree->AddColumn(QStringLiteral("Наименование"), 10);
    // The widths start at 10, so the values 111 and 55 below can only come from the saved layout.
    otherTree->AddColumn(QStringLiteral("Код"), 10);
    auto *other = new TTreeViewHelper(otherTree);
    other->FibTransaction = tr.get();
    other->SQLText = helper->SQLText;
    other->Groups = helper->Groups;
    other->GenerateList();  // reads the shared groups order first
    EXPECT_EQ(other->GroupsOrder, (QList<int>{1, 0}));
    other->RestoreGrid();
    EXPECT_EQ(otherTree->ColumnWidth(0), 111);
    EXPECT_EQ(otherTree->ColumnWidth(1), 55);
    other->InitSorting();
    // The sort order belongs to the window, like the checks and colours, so this tree has none.
    EXPECT_EQ(otherTree->SortColumn(), -1);
    other->RestoreCheckedList();
    EXPECT_EQ(other->CheckedCount(), 0);
    other->RestoreColorField();
    EXPECT_EQ(other->NodeRec(other->FindNode(2, false))->FontColor, clNone);

    // The same tree on the same window gets all of it back.
    helper->GenerateList();
    // The list was made again, so checks and colours are at their defaults, and each restore call
    // has to bring its own part back.
    helper->InitSorting();
    EXPECT_EQ(tree->SortColumn(), 0);
    EXPECT_EQ(tree->SortDirection(), sdDescending);
    helper->RestoreCheckedList();
    EXPECT_EQ(helper->GetCheckedIDsAsString(), QStringLiteral("2"));
    helper->RestoreColorField();
    EXPECT_EQ(helper->NodeRec(leaf(helper, 2))->FontColor, clRed);

    // Each window keeps its own layout when it does not share.
    other->SaveParamsGlobal = false;
    // With SaveParamsGlobal off, the order goes to the section of this window. The shared one
    // keeps "1,0", which the first helper still reads.
    other->SetGroupsOrder({0});
    other->SaveGroupsOrder();
    other->RestoreGroupsOrder();
    EXPECT_EQ(other->GroupsOrder, (QList<int>{0}));
    helper->RestoreGroupsOrder();
    EXPECT_EQ(helper->GroupsOrder, (QList<int>{1, 0}));

    const QString file = tmp.file(QStringLiteral("kavit-whs_TreeViewHelper.ini"));
    // Opens the file anew, to see that the settings have reached the disk and under which names.
    // The shared section is "TTreeViewHelper"; the others are made of window class, tree name and
    // kind.
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString(QStringLiteral("TTreeViewHelper"), QStringLiteral("GroupsOrder"), {}), QStringLiteral("1,0"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("TTreeViewHelper"), QStringLiteral("Columns0.width"), {}), QStringLiteral("111"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("QDialog.TreeGoods"), QStringLiteral("treeorgsortdirection"), {}), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("QDialog.TreeGoods.CheckedItems"), QStringLiteral("2"), {}), QStringLiteral("2"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("QDialog.TreeGoods.FontColors"), QStringLiteral("2"), {}),
              QString::number(clRed));
    EXPECT_EQ(ini.ReadString(QStringLiteral("QFrame.TreeGoods"), QStringLiteral("GroupsOrder"), {}), QStringLiteral("0"));
}

TEST_F(TreeHelperTest, NodeKeysKeepTheFileReadable)
{
    kw::test::execSql(*db, kWrite, QStringLiteral("insert into TV_GOODS values (6, 'S', 'Спецзаказ', '[Спец] товар', 0, '[A] b', 0, null)"));
    kw::test::execSql(*db, kWrite, QStringLiteral("insert into TV_GOODS values (6, 'S', 'Спецзаказ', 'Другая', 0, 'кат1', 0, null)"));
    helper->SQLText = QStringLiteral("select * from TV_GOODS where ID in (1, 6)");
    helper->AddGroup(QString(), QStringLiteral("SUB"));
    helper->AddGroup(QStringLiteral("Группа"), QStringLiteral("GRP"), QStringLiteral("GRP_ID"));
    // The anonymous level is the outer one, so good 6 appears twice: under "[A] b" and under
    // "кат1".
    helper->SetGroupsOrder({0, 1});
    helper->GenerateList();
    // One id under two anonymous groups has two keys.
    TVirtualNode *first = helper->FindNode(6, false);
    ASSERT_NE(first, nullptr);
    TVirtualNode *special = nullptr;
    // FindNode gives the first node with the id. The second one has to be found by walking through
    // the tree.
    for (TVirtualNode *n = tree->GetFirst(); n; n = tree->GetNext(n))
        if (helper->NodeRec(n)->ID == 6 && n != first)
            special = n;
    ASSERT_NE(special, nullptr);
    // A leaf key is the text of the anonymous group, a colon and the id. The square brackets
    // become "<" and ">", because an ini line that starts with "[" would be read as a new section.
    EXPECT_EQ(helper->NodeKey(first), QStringLiteral("<A> b:6"));
    EXPECT_EQ(helper->NodeKey(special), QStringLiteral("кат1:6"));
    // A group key ends with "::" and the group text. The id alone would not do, since groups may
    // share the id 0.
    EXPECT_EQ(helper->NodeKey(special->Parent), QStringLiteral("кат1:0::Другая"));
    EXPECT_EQ(helper->NodeKey(first->Parent), QStringLiteral("<A> b:0::<Спец> товар"));

    // The check is set on this node itself. SetChecked(6) would check both nodes of the good, and
    // the test could not tell them apart.
    tree->SetCheckState(first, csCheckedNormal);
    helper->NodeRec(first->Parent)->BGColor = clAqua;
    helper->NodeRec(special)->FontColor = clBlack;
    helper->SaveCheckedList();
    helper->SaveColorField();
    QFile f(tmp.file(QStringLiteral("kavit-whs_TreeViewHelper.ini")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    for (const QByteArray &line : f.readAll().split('\n'))
        EXPECT_FALSE(line.startsWith("[Спец") || line.startsWith("[A]")) << line.constData();

    helper->GenerateList();
    helper->RestoreCheckedList();
    helper->RestoreColorField();
    // The id is listed once, so the loop below also has to make sure that the second node stayed
    // unchecked.
    EXPECT_EQ(helper->GetCheckedIDsAsString(), QStringLiteral("6"));
    first = helper->FindNode(6, false);
    EXPECT_EQ(first->CheckState, csCheckedNormal);
    EXPECT_EQ(helper->NodeRec(first->Parent)->BGColor, clAqua);
    // The black font was given to the other node of the same good and must not show up here.
    EXPECT_EQ(helper->NodeRec(first)->FontColor, clNone);
    for (TVirtualNode *n = tree->GetFirst(); n; n = tree->GetNext(n))
        if (helper->NodeRec(n)->ID == 6 && n != first) {
            EXPECT_EQ(n->CheckState, csUncheckedNormal);
            EXPECT_EQ(helper->NodeRec(n)->FontColor, clBlack);
        }
}

TEST_F(TreeHelperTest, CheckStatesRestoreWithDefaultsAndMixedParents)
{
    helper->SQLText = QStringLiteral("select * from TV_GOODS where ID < 5");
    helper->AddGroup(QStringLiteral("Группа"), QStringLiteral("GRP"), QStringLiteral("GRP_ID"));
    helper->SetGroupsOrder({0});
    // Nodes without a stored state come back checked, which makes a missing key differ from a
    // stored 0.
    helper->DefaultCheckState = csCheckedNormal;
    helper->GenerateList();
    TkwIniFile *ini = TreeViewHelperIni();

    // All unchecked, only changed states written: an empty section, and the default comes back.
    helper->SetCheckedAll(mctUncheck);
    helper->SaveCheckedList();
    EXPECT_TRUE(ini->ReadSection(helper->CheckSection()).isEmpty());
    helper->GenerateList();
    // Puts the tree into a state that differs from the default, so that the restore has something
    // to change.
    helper->SetCheckedAll(mctUncheck);
    helper->SetChecked(1, csCheckedNormal);
    helper->RestoreCheckedList();
    // The order is that of the tree: 4 in the group for empty values, then 1, then 2 and 3.
    EXPECT_EQ(helper->GetCheckedIDsAsString(), QStringLiteral("4,1,2,3"));

    // With the full list the unchecked ones are written as 0 and restored as such.
    helper->SaveFullCheckedList = true;
    helper->SetCheckedAll(mctUncheck);
    helper->SetChecked(2, csCheckedNormal);
    helper->SaveCheckedList();
    // One key for each of the 4 leaves. Groups are not stored; their state is worked out from the
    // leaves.
    EXPECT_EQ(ini->ReadSection(helper->CheckSection()).size(), 4);
    helper->GenerateList();
    helper->RestoreCheckedList();
    EXPECT_EQ(helper->GetCheckedIDsAsString(), QStringLiteral("2"));
    // The group of 2 and 3 is mixed, the others unchecked.
    EXPECT_EQ(helper->FindNode(20, true)->CheckState, csMixedNormal);
    EXPECT_EQ(helper->FindNode(10, true)->CheckState, csUncheckedNormal);
    // A stored value that is not a number reads as 0; a missing key gives the default.
    ini->WriteString(helper->CheckSection(), QStringLiteral("2"), QStringLiteral("abc"));
    // Now 2 has a text that reads as 0 and 3 has no key at all. So 2 is unchecked, 3 takes the
    // checked default, and 1 and 4 keep their stored 0.
    ini->DeleteKey(helper->CheckSection(), QStringLiteral("3"));
    helper->RestoreCheckedList();
    EXPECT_EQ(helper->GetCheckedIDsAsString(), QStringLiteral("3"));
    EXPECT_EQ(helper->FindNode(20, true)->CheckState, csMixedNormal);
    ini->WriteString(helper->CheckSection(), QStringLiteral("2"), QStringLiteral("2"));
    helper->RestoreCheckedList();
    // Both leaves are checked again, so their group moves from mixed to checked.
    EXPECT_EQ(helper->FindNode(20, true)->CheckState, csCheckedNormal);

    // Groups order: "?" keeps the current one, bad pieces read as 0, empty means no levels.
    helper->SetGroupsOrder({0});
    ini->WriteString(QStringLiteral("TTreeViewHelper"), QStringLiteral("GroupsOrder"), QStringLiteral("?"));
    helper->RestoreGroupsOrder();
    EXPECT_EQ(helper->GroupsOrder, (QList<int>{0}));
    ini->WriteString(QStringLiteral("TTreeViewHelper"), QStringLiteral("GroupsOrder"), QStringLiteral("x,0"));
    helper->RestoreGroupsOrder();
    // "x" is read as 0, so the level 0 appears twice.
    EXPECT_EQ(helper->GroupsOrder, (QList<int>{0, 0}));
    ini->WriteString(QStringLiteral("TTreeViewHelper"), QStringLiteral("GroupsOrder"), QString());
    helper->RestoreGroupsOrder();
    EXPECT_TRUE(helper->GroupsOrder.isEmpty());
    helper->ClearGroupsOrderIni();
    // Removing the key is not the same as storing an empty text: the empty text means no levels.
    EXPECT_FALSE(ini->ValueExists(QStringLiteral("TTreeViewHelper"), QStringLiteral("GroupsOrder")));
}

TEST_F(TreeHelperTest, RegistryModeWritesUnderTheConfigFolder)
{
    // The presence of this file beside the program selects the registry; it needs no contents.
    QFile flag(tmp.file(QStringLiteral("locationinregistry.flag")));
    ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
    flag.close();
    // The fixture has already set up the helper, so the place of the settings must be chosen again
    // now that the flag file exists.
    ResetTreeViewHelperIni();
    helper->SetGroupsOrder({0});
    helper->SaveGroupsOrder();
    const QString key = SettingsRegistryKey() + QStringLiteral("/TreeViewHelper");
    const QString stored = RegistryKeyFileName(key);
    EXPECT_TRUE(stored.startsWith(RegistryStoreFolder()));
    // The second half lets the check pass where XDG_CONFIG_HOME is not set. The check before it
    // covers the folder in that case.
    EXPECT_TRUE(stored.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")) || qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"));
    EXPECT_TRUE(QFile::exists(stored));
    // Nothing may be written to the ini file beside the program as well, or there would be two
    // sets of settings.
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("kavit-whs_TreeViewHelper.ini"))));
    TRegistryIniFile reg(key);
    EXPECT_EQ(reg.ReadString(QStringLiteral("TTreeViewHelper"), QStringLiteral("GroupsOrder"), {}), QStringLiteral("0"));
}

TEST_F(TreeHelperTest, GroupsOrderDialog)
{
    helper->SQLText = QStringLiteral("select * from TV_GOODS where ID < 4");
    helper->AddGroup(QStringLiteral("Группа"), QStringLiteral("GRP"), QStringLiteral("GRP_ID"));
    helper->AddGroup(QStringLiteral("Категория"), QStringLiteral("SUB"));
    helper->AddGroup(QStringLiteral("Код"), QStringLiteral("CODE"));
    helper->SetGroupsOrder({1});
    helper->GenerateList();
    // Kept to show that "Отмена" leaves the tree as it was.
    const QString before = dump(helper);

    // Writes the list as one text, with "+" for a checked line and "-" for an unchecked one.
    auto lines = [](TEditGroupsOrderForm *f) {
        QStringList r;
        for (int i = 0; i < f->EditGroups->count(); ++i)
            r << (f->EditGroups->item(i)->checkState() == Qt::Checked ? QStringLiteral("+") : QStringLiteral("-")) +
                     f->EditGroups->item(i)->text();
        return r.join(u' ');
    };

    // "Отмена" changes nothing.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TEditGroupsOrderForm *>(d);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->windowTitle(), QStringLiteral("Сортировка групп"));
        // The levels in use come first and are checked. The other groups follow in the order of
        // their definition.
        EXPECT_EQ(lines(f), QStringLiteral("+Категория -Группа -Код"));
        // A change is made before the dialog is cancelled, so that there is something that must
        // not be taken over.
        f->EditGroups->item(1)->setCheckState(Qt::Checked);
        EXPECT_TRUE(kw::widgets::clickButton(d, QStringLiteral("Отмена")));
    });
    EXPECT_FALSE(helper->EditGroupsOrder());
    EXPECT_EQ(helper->GroupsOrder, (QList<int>{1}));
    EXPECT_EQ(dump(helper), before);
    // The order was set by the test and not saved, so a key here could come only from the
    // cancelled dialog.
    EXPECT_FALSE(TreeViewHelperIni()->ValueExists(QStringLiteral("TTreeViewHelper"), QStringLiteral("GroupsOrder")));

    // Moving and checking lines, then "Принять": saved and rebuilt.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TEditGroupsOrderForm *>(d);
        EXPECT_EQ(f->ToolButton2->toolTip(), QStringLiteral("Переместить сортировку на уровень выше"));
        EXPECT_EQ(f->ToolButton1->toolTip(), QStringLiteral("Переместить сортировку на уровень ниже"));
        f->EditGroups->setCurrentRow(1);   // Группа
        f->ToolButton2->click();           // up: first
        f->ToolButton2->click();           // already first: stays
        f->EditGroups->item(0)->setCheckState(Qt::Checked);
        f->EditGroups->setCurrentRow(2);   // Код
        f->ToolButton1->click();           // already last: stays
        // The start was Категория, Группа, Код. One step up puts Группа first; the second step up
        // and the step down for the last line have no effect.
        EXPECT_EQ(lines(f), QStringLiteral("+Группа +Категория -Код"));
        EXPECT_TRUE(kw::widgets::clickButton(d, QStringLiteral("Принять")));
    });
    EXPECT_TRUE(helper->EditGroupsOrder());
    // The checked lines are read from top to bottom and turned back into group indexes: Группа is
    // 0 and Категория is 1. The unchecked Код is left out.
    EXPECT_EQ(helper->GroupsOrder, (QList<int>{0, 1}));
    EXPECT_EQ(TreeViewHelperIni()->ReadString(QStringLiteral("TTreeViewHelper"), QStringLiteral("GroupsOrder"), {}),
              QStringLiteral("0,1"));
    // Категория has a caption, so it is an ordinary group, but it has no id field and shows the id
    // 0.
    EXPECT_EQ(dump(helper), QStringLiteral("G Перевязка[10]t0\n  G кат1[0]t0\n    Бинт[1]c0\n"
                                           "G Таблетки[20]t0\n  G кат2[0]t0\n    Анальгин[2]c0\n    Аспирин[3]c0"));

    // Nothing checked: no levels.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TEditGroupsOrderForm *>(d);
        for (int i = 0; i < f->EditGroups->count(); ++i)
            f->EditGroups->item(i)->setCheckState(Qt::Unchecked);
        kw::widgets::clickButton(d, QStringLiteral("Принять"));
    });
    EXPECT_TRUE(helper->EditGroupsOrder());
    EXPECT_TRUE(helper->GroupsOrder.isEmpty());
    EXPECT_EQ(dump(helper), QStringLiteral("Анальгин[2]c0\nАспирин[3]c0\nБинт[1]c0"));
    // The default "?" tells an empty stored text from a missing key. An empty text has to be
    // stored, because it makes the next start use no levels.
    EXPECT_EQ(TreeViewHelperIni()->ReadString(QStringLiteral("TTreeViewHelper"), QStringLiteral("GroupsOrder"), QStringLiteral("?")),
              QString());
}
