/*
 * Drives a TVirtualStringTree from three sides and checks that they agree: the node calls, the
 * item model that the view reads, and the event handlers. Most tests share a fixture that gives
 * the nodes a small record and answers the text event from it, so a change made through a node can
 * be read back through the model. User actions are imitated by setData with the check role, by
 * mouse events sent to the viewport or by typed search keys. Handlers capture locals of the test
 * by reference, and the tree outlives those locals. Tests that change the application's keyboard
 * interval put it back themselves.
 */
#include "platform/widgets/VirtualStringTree.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// The data of one node, reached with NodeData<Rec>. Name doubles as the key by which tests sort,
// search and describe the tree, and Value lets handlers pick out a single node.
struct Rec
{
    QString Name;
    int Value = 0;
};

// A tree whose nodes carry a Rec; column 0 shows Name, column 1 Value, the
// static text is "#" + Value.
class TreeFixture : public ::testing::Test
{
protected:
    // The record type is set before any node exists, because add() writes into the record as soon
    // as AddChild returns. The text handler treats a column below 0 like column 0, so a request
    // without a real column still gets the name. The fixed size gives the rows room for the tests
    // that click on them.
    void SetUp() override
    {
        tree.SetNodeDataType<Rec>();
        tree.OnGetText.Set([](TVirtualStringTree *t, TVirtualNode *n, int c, TVSTTextType type, QString &text) {
            const Rec *r = t->NodeData<Rec>(n);
            if (type == ttStatic)
                text = u'#' + QString::number(r->Value);
            else
                text = c <= 0 ? r->Name : QString::number(r->Value);
        }, this);
        tree.resize(400, 300);
    }
    // Name and Value are written after AddChild has returned, so anything that AddChild itself
    // sets off cannot see them yet. A null parent makes a top-level node.
    TVirtualNode *add(TVirtualNode *parent, const QString &name, int value, TCheckType type = TCheckType::ctCheckBox)
    {
        TVirtualNode *n = tree.AddChild(parent);
        tree.NodeData<Rec>(n)->Name = name;
        tree.NodeData<Rec>(n)->Value = value;
        tree.SetCheckType(n, type);
        return n;
    }
    // Walks from the first node along its siblings, so children do not appear in the list; sorting
    // below the top level has to be checked separately.
    QStringList topNames()
    {
        QStringList r;
        for (TVirtualNode *n = tree.GetFirst(); n; n = tree.GetNextSibling(n))
            r << tree.NodeData<Rec>(n)->Name;
        return r;
    }
    // What the view does when the user clicks a check box.
    void click(TVirtualNode *n) { tree.model()->setData(tree.IndexFromNode(n), int(Qt::Checked), Qt::CheckStateRole); }

    // gtest builds a new fixture for each test, so every test starts with an empty tree. As a
    // member it is destroyed after the test body's locals are gone, including those its handlers
    // refer to.
    TVirtualStringTree tree;
};

}  // namespace

TEST_F(TreeFixture, BulkBuildIsOneResetAndKeepsExpansion)
{
    // The two spies tell the ways of announcing new nodes apart: one reset for a whole update, or
    // one insertion per row outside it.
    QSignalSpy resets(tree.model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(tree.model(), &QAbstractItemModel::rowsInserted);
    tree.BeginUpdate();
    tree.BeginUpdate();  // nested updates tell the view once
    TVirtualNode *groups[3];
    for (int g = 0; g < 3; ++g) {
        groups[g] = add(nullptr, QStringLiteral("g%1").arg(g), g, TCheckType::ctTriStateCheckBox);
        // Expansion is set while the group has no children and the view knows nothing of it yet;
        // the checks after the update show that it reached the view, with only the middle group
        // collapsed.
        groups[g]->Expanded = g != 1;
        for (int i = 0; i < 500; ++i)
            add(groups[g], QStringLiteral("n%1").arg(i), i);
    }
    tree.EndUpdate();
    // The inner EndUpdate closes only its own level; the view hears nothing until the outer one.
    EXPECT_EQ(resets.count(), 0);
    tree.EndUpdate();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(inserts.count(), 0);
    // 3 groups and 3 * 500 children make 1503 nodes, while the model's top level below counts just
    // the 3 groups.
    EXPECT_EQ(tree.TotalCount(), 1503);
    EXPECT_EQ(tree.model()->rowCount(), 3);
    EXPECT_EQ(tree.model()->rowCount(tree.IndexFromNode(groups[2])), 500);
    EXPECT_TRUE(tree.isExpanded(tree.IndexFromNode(groups[0])));
    EXPECT_FALSE(tree.isExpanded(tree.IndexFromNode(groups[1])));

    // Outside an update a change is told at once, row by row.
    add(groups[1], QStringLiteral("late"), 9);
    // One more insertion and no second reset: the late node is announced alone, even though its
    // group is collapsed.
    EXPECT_EQ(inserts.count(), 1);
    EXPECT_EQ(resets.count(), 1);

    // The view's own expanding is seen by the node.
    tree.collapse(tree.IndexFromNode(groups[0]));
    EXPECT_FALSE(groups[0]->Expanded);
}

TEST_F(TreeFixture, ModelAnswersTextsChecksAndFlags)
{
    tree.AddColumn(QStringLiteral("Имя"), 120);
    tree.AddColumn(QStringLiteral("Значение"), 80);
    tree.MiscOptions |= toCheckSupport;
    TVirtualNode *a = add(nullptr, QStringLiteral("альфа"), 7);
    // No check box on this node, so its check role stays empty even though check support is on; it
    // also serves as the disabled row.
    TVirtualNode *b = add(nullptr, QStringLiteral("бета"), 8, TCheckType::ctNone);
    tree.SetCheckState(a, csMixedNormal);
    tree.SetDisabled(b, true);

    QAbstractItemModel *m = tree.model();
    EXPECT_EQ(m->columnCount(), 2);
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Значение"));
    EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("альфа"));
    EXPECT_EQ(m->index(0, 1).data().toString(), QStringLiteral("7"));
    // The mixed state of a node comes out of the model as Qt's partially checked.
    EXPECT_EQ(m->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
    EXPECT_FALSE(m->index(1, 0).data(Qt::CheckStateRole).isValid());
    EXPECT_TRUE(m->flags(m->index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(m->flags(m->index(1, 0)) & Qt::ItemIsEnabled);

    // Static text only when the tree shows it.
    EXPECT_FALSE(m->index(0, 0).data(VSTStaticTextRole).isValid());
    tree.StringOptions |= toShowStaticText;
    EXPECT_EQ(m->index(0, 0).data(VSTStaticTextRole).toString(), QStringLiteral("#7"));

    // Without check support no node is checkable.
    tree.MiscOptions = 0;
    EXPECT_FALSE(m->index(0, 0).data(Qt::CheckStateRole).isValid());
    EXPECT_EQ(tree.ColumnWidth(0), 120);
}

TEST_F(TreeFixture, UserClicksFollowCheckKinds)
{
    tree.MiscOptions |= toCheckSupport;
    int checkedEvents = 0;
    // Counts how often the event fires, to tell a click from the changes that follow from it.
    tree.OnChecked.Set([&](TVirtualStringTree *, TVirtualNode *) { ++checkedEvents; });
    TVirtualNode *group = add(nullptr, QStringLiteral("g"), 0, TCheckType::ctTriStateCheckBox);
    TVirtualNode *c1 = add(group, QStringLiteral("c1"), 1);
    TVirtualNode *c2 = add(group, QStringLiteral("c2"), 2);
    TVirtualNode *off = add(group, QStringLiteral("off"), 3);
    tree.SetDisabled(off, true);

    click(group);  // a tri-state box gives its state to the enabled boxes below
    EXPECT_EQ(group->CheckState, csCheckedNormal);
    EXPECT_EQ(c1->CheckState, csCheckedNormal);
    EXPECT_EQ(c2->CheckState, csCheckedNormal);
    // The disabled child is skipped when the group hands its state down.
    EXPECT_EQ(off->CheckState, csUncheckedNormal);

    click(c1);  // then the parent follows its children
    // click() passes Qt::Checked, yet the checked box ends unchecked: the tree moves the box on
    // from its present state instead of taking the value it is given.
    EXPECT_EQ(c1->CheckState, csUncheckedNormal);
    // c1 is now unchecked and c2 still checked, so the group can be neither and becomes mixed.
    EXPECT_EQ(group->CheckState, csMixedNormal);
    click(off);  // a disabled node is not changed by the user
    EXPECT_EQ(off->CheckState, csUncheckedNormal);
    // One event each for the clicks on the group and on c1. The states passed on to children and
    // parent add none, and neither does the refused click on the disabled node.
    EXPECT_EQ(checkedEvents, 2);

    // Radio buttons are exclusive among siblings only.
    TVirtualNode *r1 = add(nullptr, QStringLiteral("r1"), 1, TCheckType::ctRadioButton);
    TVirtualNode *r2 = add(nullptr, QStringLiteral("r2"), 2, TCheckType::ctRadioButton);
    // This radio button sits under the group and is checked by code; it has to stay checked while
    // r1 and r2 at the top level push each other out.
    TVirtualNode *other = add(group, QStringLiteral("r3"), 3, TCheckType::ctRadioButton);
    tree.SetCheckState(other, csCheckedNormal);
    click(r1);
    click(r2);
    EXPECT_EQ(r1->CheckState, csUncheckedNormal);
    EXPECT_EQ(r2->CheckState, csCheckedNormal);
    EXPECT_EQ(other->CheckState, csCheckedNormal);
    click(r2);  // clicking a checked radio button changes nothing
    EXPECT_EQ(r2->CheckState, csCheckedNormal);
}

TEST_F(TreeFixture, SortsByComparerAndKeepsOrderAfterRebuild)
{
    // The handler answers through its last parameter, with the sign that QString::compare gives.
    // It orders ascending; the descending order further down comes from the tree, not from here.
    tree.OnCompareNodes.Set([](TVirtualStringTree *t, TVirtualNode *a, TVirtualNode *b, int, int &r) {
        r = QString::compare(t->NodeData<Rec>(a)->Name, t->NodeData<Rec>(b)->Name);
    });
    TVirtualNode *g = add(nullptr, QStringLiteral("m"), 0);
    add(g, QStringLiteral("y"), 0);
    add(g, QStringLiteral("x"), 0);
    add(nullptr, QStringLiteral("z"), 0);
    add(nullptr, QStringLiteral("a"), 0);
    // Without a sort column the nodes stay in the order they were added, although a comparer is
    // already set.
    EXPECT_EQ(topNames(), (QStringList{"m", "z", "a"}));

    tree.SetSortColumn(0);
    EXPECT_EQ(topNames(), (QStringList{"a", "m", "z"}));
    // Sorting goes below the top level too: y was added before x under this node.
    EXPECT_EQ(tree.NodeData<Rec>(tree.GetFirstChild(g))->Name, QStringLiteral("x"));
    tree.SetSortDirection(sdDescending);
    EXPECT_EQ(topNames(), (QStringList{"z", "m", "a"}));
    // The view's rows follow the nodes.
    EXPECT_EQ(tree.model()->index(0, 0).data().toString(), QStringLiteral("z"));

    // Nodes added in an update are sorted at its end.
    tree.BeginUpdate();
    add(nullptr, QStringLiteral("q"), 0);
    tree.EndUpdate();
    // In descending order q belongs between z and m; left where it was added, it would stand last.
    EXPECT_EQ(topNames(), (QStringList{"z", "q", "m", "a"}));
}

TEST_F(TreeFixture, FreesNodesThroughTheEventAndTakesBackOwnHandlers)
{
    QStringList freed;
    // The second argument marks who owns the handler; the address of the list serves as the mark
    // that ClearIfOwner compares below.
    tree.OnFreeNode.Set([&](TVirtualStringTree *t, TVirtualNode *n) { freed << t->NodeData<Rec>(n)->Name; }, &freed);
    TVirtualNode *g = add(nullptr, QStringLiteral("g"), 0);
    add(g, QStringLiteral("c1"), 0);
    add(g, QStringLiteral("c2"), 0);
    TVirtualNode *keep = add(nullptr, QStringLiteral("keep"), 0);
    tree.DeleteNode(g);
    // Children are freed before their parent, and the handler can still read each node's record at
    // that moment.
    EXPECT_EQ(freed, (QStringList{"c1", "c2", "g"}));
    // The index moves up from 1 to 0 once the sibling before it is gone.
    EXPECT_EQ(keep->Index, 0);
    EXPECT_EQ(tree.model()->rowCount(), 1);

    int other = 0;
    // A stranger's address leaves the handler in place; only the owner given to Set takes it back.
    tree.OnFreeNode.ClearIfOwner(&other);
    EXPECT_TRUE(tree.OnFreeNode.Assigned());
    tree.OnFreeNode.ClearIfOwner(&freed);
    EXPECT_FALSE(tree.OnFreeNode.Assigned());
}

TEST_F(TreeFixture, ClicksAndPopupReachTheEvents)
{
    tree.AddColumn(QStringLiteral("Имя"), 150);
    tree.AddColumn(QStringLiteral("Значение"), 100);
    add(nullptr, QStringLiteral("первый"), 1);
    TVirtualNode *second = add(nullptr, QStringLiteral("второй"), 2);
    tree.show();
    // Lets the tree lay itself out, since the click position below is taken from the rectangle of
    // a row on display.
    QApplication::processEvents();

    TVirtualNode *clicked = nullptr;
    int column = -1;
    tree.OnColumnClick.Set([&](TVirtualStringTree *, TVirtualNode *n, int c) {
        clicked = n;
        column = c;
    });
    // The rectangle is in viewport coordinates, which is why the events go to the viewport and not
    // to the tree. Taking column 1 of the second row shows that node and column are both worked
    // out from the point.
    const QPoint at = tree.GetDisplayRect(second, 1).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, tree.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, tree.viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &press);
    QApplication::sendEvent(tree.viewport(), &release);
    EXPECT_EQ(clicked, second);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(tree.GetNodeAt(at), second);

    int headerColumn = -1;
    tree.OnHeaderClick.Set([&](TVirtualStringTree *, int c, Qt::MouseButton, Qt::KeyboardModifiers) { headerColumn = c; });
    // Emits the header's signal directly, so this checks the way from the header to the event and
    // not the header's own mouse handling.
    Q_EMIT tree.header()->sectionClicked(1);
    EXPECT_EQ(headerColumn, 1);

    auto *menu = new QMenu(&tree);
    tree.SetPopupMenu(menu);
    // A menu has no component until it has been shown for a tree; merely assigning it is not
    // enough.
    EXPECT_EQ(PopupComponent(menu), nullptr);
    // The call returns while the menu is still open, so the component can be read here and the
    // menu has to be hidden by hand.
    tree.ShowPopupMenu(tree.mapToGlobal(QPoint(5, 5)));
    EXPECT_EQ(PopupComponent(menu), &tree);
    menu->hide();
}

TEST(VirtualStringTree, DestructionTellsListenersAndRunsNoHandler)
{
    auto *tree = new TVirtualStringTree;
    tree->SetNodeDataType<Rec>();
    tree->AddChild(nullptr);
    bool told = false;
    int freed = 0;
    tree->OnFreeNode.Set([&](TVirtualStringTree *, TVirtualNode *) { ++freed; });
    // The signal must come while the nodes still exist, so that a listener can drop its pointers
    // to them; hence the count taken inside the slot.
    QObject::connect(tree, &TVirtualStringTree::treeDestroying, [&](TVirtualStringTree *t) {
        told = true;
        EXPECT_EQ(t->TotalCount(), 1);  // still whole
    });
    delete tree;
    EXPECT_TRUE(told);
    // The tree had a node and a free handler, yet deleting the tree does not run it, unlike
    // DeleteNode: by then the handler's captures may be gone.
    EXPECT_EQ(freed, 0);
}

TEST_F(TreeFixture, PicturesAndColumnAlignmentReachTheView)
{
    tree.AddColumn(QStringLiteral("Имя"));
    tree.AddColumn(QStringLiteral("Число"));
    tree.SetColumnAlignment(1, Qt::AlignRight | Qt::AlignTop);
    TVirtualNode *a = add(nullptr, QStringLiteral("a"), 1, TCheckType::ctNone);
    TVirtualNode *b = add(nullptr, QStringLiteral("b"), 2, TCheckType::ctNone);
    QPixmap pm(8, 8);
    pm.fill(Qt::red);
    const QIcon icon(pm);
    // The handler leaves the icon alone for every cell but one, and an icon left empty must reach
    // the view as no decoration at all.
    tree.OnGetImage.Set([&](TVirtualStringTree *t, TVirtualNode *n, int c, QIcon &i) {
        if (c == 0 && t->NodeData<Rec>(n)->Value == 1)
            i = icon;
    });
    struct Case
    {
        TVirtualNode *node;
        int column;
        bool picture;
        Qt::Alignment alignment;
    };
    const Case cases[] = {
        {a, 0, true, Qt::AlignLeft}, {a, 1, false, Qt::AlignRight}, {b, 0, false, Qt::AlignLeft},
        {b, 1, false, Qt::AlignRight}};
    for (const Case &c : cases) {
        const QModelIndex i = tree.IndexFromNode(c.node, c.column);
        EXPECT_EQ(i.data(Qt::DecorationRole).isValid(), c.picture) << c.column;
        const auto align = Qt::Alignment(i.data(Qt::TextAlignmentRole).toInt());
        // Only the horizontal part is compared, as the role's value may carry a vertical part as
        // well.
        EXPECT_EQ(align & Qt::AlignHorizontal_Mask, c.alignment) << c.column;
    }
    // The AlignTop given above is not kept: the column stores just the horizontal alignment.
    EXPECT_EQ(tree.ColumnAlignment(1), Qt::AlignRight);
    // There is no column 7; asking for it gives left alignment instead of failing.
    EXPECT_EQ(tree.ColumnAlignment(7), Qt::AlignLeft);
}

TEST_F(TreeFixture, MoveToKeepsSubtreesAndRefusesImpossibleTargets)
{
    TVirtualNode *a = add(nullptr, "a", 1);
    TVirtualNode *b = add(nullptr, "b", 2);
    TVirtualNode *b1 = add(b, "b1", 3);
    TVirtualNode *c = add(nullptr, "c", 4);
    // The tree as "name(children)" in order.
    auto shape = [this] {
        // A std::function because the walk calls itself for nodes with children. For the tree just
        // built it gives "a,b(b1),c".
        std::function<QString(TVirtualNode *)> walk = [&](TVirtualNode *p) {
            QStringList parts;
            for (TVirtualNode *n = tree.GetFirstChild(p); n; n = tree.GetNextSibling(n))
                parts << tree.NodeData<Rec>(n)->Name + (n->HasChildren() ? "(" + walk(n) + ")" : QString());
            return parts.join(',');
        };
        return walk(tree.RootNode());
    };
    // Each step starts from the tree the previous one left, so their order matters. A refused move
    // repeats the text of the row before. The root has no siblings, so inserting before it is
    // refused, but adding a child to it is allowed and brings b back to the top level.
    struct Step
    {
        TVirtualNode *node, *target;
        TVTNodeAttachMode mode;
        const char *after;
    } steps[] = {
        {c, a, amInsertBefore, "c,a,b(b1)"},
        {a, b1, amInsertAfter, "c,b(b1,a)"},
        {b, c, amAddChildLast, "c(b(b1,a))"},
        {b, b1, amAddChildLast, "c(b(b1,a))"},     // into its own subtree: refused
        {c, nullptr, amInsertAfter, "c(b(b1,a))"}, // no target
        {c, tree.RootNode(), amInsertBefore, "c(b(b1,a))"},
        {b, tree.RootNode(), amAddChildLast, "c,b(b1,a)"},
    };
    for (const Step &s : steps) {
        tree.MoveTo(s.node, s.target, s.mode);
        EXPECT_EQ(shape(), QString(s.after));
        // the view shows the same order
        EXPECT_EQ(tree.model()->rowCount(), tree.RootNode()->ChildCount());
    }
    EXPECT_EQ(tree.GetPreviousSibling(b), c);
    EXPECT_EQ(tree.GetPreviousSibling(c), nullptr);
    EXPECT_EQ(tree.NodeFromIndex(tree.model()->index(1, 0)), b);
    EXPECT_EQ(b1->Parent, b);
}

TEST_F(TreeFixture, IncrementalSearchStartsAtTheFocusedNodeAndWraps)
{
    TVirtualNode *alpha = add(nullptr, "alpha", 1, TCheckType::ctNone);
    TVirtualNode *beta = add(alpha, "beta", 2, TCheckType::ctNone);   // under a collapsed node
    TVirtualNode *alps = add(nullptr, "alps", 3, TCheckType::ctNone);
    // Without a handler the view's own search is used and nothing here is asked.
    EXPECT_EQ(tree.IncrementalSearch("al"), nullptr);
    QStringList asked;
    tree.OnIncrementalSearch.Set([&](TVirtualStringTree *t, TVirtualNode *n, const QString &text, int &result) {
        asked << t->NodeData<Rec>(n)->Name;
        // Zero means that the node matches; any other value sends the search on to the next node.
        result = t->NodeData<Rec>(n)->Name.startsWith(text) ? 0 : 1;
    });
    QList<TVirtualNode *> focused;
    tree.OnFocusChanged.Set([&](TVirtualStringTree *, TVirtualNode *n, int) { focused << n; });

    EXPECT_EQ(tree.IncrementalSearch("be"), beta);
    EXPECT_EQ(tree.FocusedNode(), beta);
    EXPECT_TRUE(alpha->Expanded);   // shown
    // A search that moves the focus raises the focus event once, for the node found.
    EXPECT_EQ(focused, QList<TVirtualNode *>{beta});
    // From the focused node on, round to the start.
    asked.clear();
    EXPECT_EQ(tree.IncrementalSearch("al"), alps);
    // The search asks the focused beta first and stops at alps; alpha would match as well, but it
    // lies before the start and is not reached.
    EXPECT_EQ(asked, (QStringList{"beta", "alps"}));
    asked.clear();
    EXPECT_EQ(tree.IncrementalSearch("alp"), alps);   // the focused node itself first
    EXPECT_EQ(asked, QStringList{"alps"});
    EXPECT_EQ(tree.IncrementalSearch("zz"), nullptr);
    EXPECT_EQ(tree.FocusedNode(), alps);   // a failed search keeps the focus

    // Typed keys grow the text while they follow each other (within the interval).
    const int interval = QApplication::keyboardInputInterval();
    // Ten minutes, so that a slow machine cannot split the four keys into separate searches.
    QApplication::setKeyboardInputInterval(600000);
    // From beta, "a" finds alps, and "al" and "alp" stay there. "alph" no longer fits alps, so the
    // search wraps round to alpha. Were the keys not joined, "h" alone would match nothing and the
    // focus would stay on alps.
    tree.SetFocusedNode(beta);
    tree.keyboardSearch("a");
    tree.keyboardSearch("l");
    tree.keyboardSearch("p");
    tree.keyboardSearch("h");
    QApplication::setKeyboardInputInterval(interval);
    EXPECT_EQ(tree.FocusedNode(), alpha);
}

// With a timeout of its own the typed text outlives the application's interval,
// and the search ends by itself once that time passes without a key.
TEST_F(TreeFixture, IncrementalSearchWithATimeoutEndsByItself)
{
    add(nullptr, "alpha", 1, TCheckType::ctNone);
    TVirtualNode *alps = add(nullptr, "alps", 2, TCheckType::ctNone);
    tree.OnIncrementalSearch.Set([&](TVirtualStringTree *t, TVirtualNode *n, const QString &text, int &result) {
        result = t->NodeData<Rec>(n)->Name.startsWith(text) ? 0 : 1;
    });
    QList<bool> states;
    tree.OnIncrementalSearchState.Set([&](TVirtualStringTree *, bool on) { states << on; });
    const int interval = QApplication::keyboardInputInterval();
    // With one millisecond, the application's interval would end the search during the sleep
    // below; only the tree's own timeout can keep the text together.
    QApplication::setKeyboardInputInterval(1);
    tree.IncrementalSearchTimeout = 200;
    tree.keyboardSearch("a");
    QThread::msleep(20);   // longer than the application's interval
    tree.keyboardSearch("l");
    tree.keyboardSearch("p");
    tree.keyboardSearch("s");
    QApplication::setKeyboardInputInterval(interval);
    EXPECT_EQ(tree.FocusedNode(), alps);
    EXPECT_EQ(tree.IncrementalSearchText(), QStringLiteral("alps"));
    // The start is reported once for the whole search, not with every key.
    EXPECT_EQ(states, QList<bool>{true});
    QElapsedTimer waited;
    waited.start();
    // The timeout can only take effect while events are processed, so the loop keeps them running;
    // the five seconds merely bound the wait on failure.
    while (tree.IncrementalSearchText().size() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(tree.IncrementalSearchText().isEmpty());
    EXPECT_EQ(states, (QList<bool>{true, false}));
    // A new key starts a new search.
    tree.keyboardSearch("a");
    EXPECT_EQ(states, (QList<bool>{true, false, true}));
    // Ending the search by hand reports the same "off" state as the timeout does.
    tree.EndIncrementalSearch();
    EXPECT_EQ(states, (QList<bool>{true, false, true, false}));
}

TEST_F(TreeFixture, HintsDoubleClicksAndTheEmptyText)
{
    tree.EmptyListMessage = QStringLiteral("Список пуст");
    tree.show();
    QApplication::processEvents();
    QImage empty(tree.viewport()->size(), QImage::Format_ARGB32);
    tree.viewport()->render(&empty);
    bool drawn = false;
    // The corner pixel stands for the background: a single pixel of another colour is enough to
    // show that something was painted.
    for (int y = 0; y < empty.height() && !drawn; ++y)
        for (int x = 0; x < empty.width() && !drawn; ++x)
            drawn = empty.pixelColor(x, y) != empty.pixelColor(0, 0);
    EXPECT_TRUE(drawn) << "the empty tree shows its text";

    TVirtualNode *a = add(nullptr, "a", 1, TCheckType::ctNone);
    TVirtualNode *b = add(nullptr, "b", 2, TCheckType::ctNone);
    EXPECT_FALSE(tree.model()->data(tree.IndexFromNode(a), Qt::ToolTipRole).isValid());
    tree.OnGetHint.Set([](TVirtualStringTree *t, TVirtualNode *n, int, QString &hint) {
        if (t->NodeData<Rec>(n)->Value == 2)
            hint = QStringLiteral("line 1\nline 2");
    });
    // The handler is asked but leaves the hint empty for a, and an empty hint counts as none.
    EXPECT_FALSE(tree.model()->data(tree.IndexFromNode(a), Qt::ToolTipRole).isValid());
    EXPECT_EQ(tree.model()->data(tree.IndexFromNode(b), Qt::ToolTipRole).toString(), QStringLiteral("line 1\nline 2"));

    TVirtualNode *clicked = nullptr;
    tree.OnNodeDblClick.Set([&](TVirtualStringTree *, TVirtualNode *n, int) { clicked = n; });
    const QPoint at = tree.GetDisplayRect(b, 0).center();
    // The double click is sent on its own, without the press and release that come before it when
    // a user does it.
    QMouseEvent press(QEvent::MouseButtonDblClick, at, tree.viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &press);
    EXPECT_EQ(clicked, b);
}
