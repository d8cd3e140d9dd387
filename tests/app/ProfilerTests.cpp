// The profiler with a clock of the test's own, and its results window.
#include "app/kwProfilerShowUnit.h"
#include "app/kwProfilerUNit.h"
#include "support/QStringPrint.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// A day has 86,400,000 milliseconds. The tests' clock counts in days, so a length written in
// milliseconds is multiplied by this before it is added or compared.
constexpr double kMs = 1.0 / 86400000.0;  // one millisecond in days

// One call of a scripted run. The reading is put on the clock just before the call, and the group
// matters for a start only, since a stop is given nothing but the name.
struct Step
{
    char op;  // 'a' start, 'o' stop
    const char *name;
    const char *group;
    double at;  // clock reading, days
};

// Reads one column from top to bottom, so a single comparison checks the cell texts and the order
// of the rows together.
QStringList column(QTreeWidget *list, int c)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(c);
    return out;
}

}  // namespace

TEST(Profiler, StartsAndStopsAddUp)
{
    struct Case
    {
        const char *title;
        std::vector<Step> steps;
        // Written in upper case because the search below compares exactly, and the profiler is
        // expected to keep "load" and "LOAD" as one upper-case point.
        const char *point;
        int count;
        double time;
        const char *group;
    };
    // In the first case the second start at 1.5 replaces the one at 1.0, so the stop at 2.0 adds
    // 0.5 while both starts count. In the second 0.1 and 0.3 add up to 0.4. In the last the clock
    // goes back from 2.0 to 1.5, and y still gets 1.5 - 1.0 = 0.5.
    const Case cases[] = {
        {"started twice, stopped once", {{'a', "a", "", 1.0}, {'a', "A", "", 1.5}, {'o', "a", "", 2.0}}, "A", 2, 0.5, ""},
        {"group of the first start stays", {{'a', "load", "io", 0.1}, {'o', "load", "", 0.2}, {'a', "load", "net", 0.3},
                                            {'o', "LOAD", "", 0.6}}, "LOAD", 2, 0.4, "IO"},
        {"over midnight", {{'a', "night", "", 45000.999}, {'o', "night", "", 45001.001}}, "NIGHT", 1, 0.002, ""},
        {"stopped twice adds once", {{'a', "x", "", 3.0}, {'o', "x", "", 3.25}, {'o', "x", "", 9.0}}, "X", 1, 0.25, ""},
        {"unknown stop changes nothing", {{'a', "y", "", 1.0}, {'o', "z", "", 2.0}, {'o', "y", "", 1.5}}, "Y", 1, 0.5, ""},
    };
    for (const Case &c : cases) {
        TkwProfiler p;
        double now = 0;
        p.SetClock([&now] { return now; });
        for (const Step &s : c.steps) {
            now = s.at;
            if (s.op == 'a')
                p.Start(QString::fromUtf8(s.name), QString::fromUtf8(s.group));
            else
                p.Stop(QString::fromUtf8(s.name));
        }
        auto it = std::find_if(p.Pointers.begin(), p.Pointers.end(),
                               [&](const PointRec &r) { return r.pName == QString::fromUtf8(c.point); });
        ASSERT_NE(it, p.Pointers.end()) << c.title;
        EXPECT_EQ(it->pCount, c.count) << c.title;
        // 45001.001 - 45000.999 is not exact in binary floating point; near 45000 neighbouring
        // doubles lie about 7e-12 apart, well inside the tolerance.
        EXPECT_NEAR(it->pTime, c.time, 1e-9) << c.title;
        EXPECT_GE(it->pTime, 0) << c.title;
        EXPECT_EQ(it->pGroupName, QString::fromUtf8(c.group)) << c.title;
        // Zero stands for a point that is not running, so one stop must also close a point that
        // was started twice.
        EXPECT_EQ(it->pStartTime, 0) << c.title;
        EXPECT_EQ(p.Pointers.size(), 1) << c.title;
    }
}

TEST(Profiler, TotalsSharesAndGroups)
{
    TkwProfiler p;
    double now = 0;
    p.SetClock([&now] { return now; });
    // One closed run: the shared clock moves only between the start and the stop, so the lengths
    // of the runs add up to the full time.
    auto run = [&](const char *name, const char *group, int ms) {
        p.Start(QString::fromUtf8(name), QString::fromUtf8(group));
        now += ms * kMs;
        p.Stop(QString::fromUtf8(name));
    };
    run("read", "db", 100);
    run("write", "db", 200);
    run("parse", "", 100);
    // A run of no length raises the count alone: parse ends with 100 of 400 ms but 2 of 4 starts,
    // so its share of the count is 50%.
    run("parse", "", 0);
    p.CalcResults();
    EXPECT_NEAR(p.FullTime, 400 * kMs, 1e-12);
    EXPECT_EQ(p.FullCount, 4);
    EXPECT_NEAR(p.Pointers[0].pTimePercents, 25.0, 1e-9);
    EXPECT_NEAR(p.Pointers[2].pCountPercents, 50.0, 1e-9);
    ASSERT_EQ(p.GrPointers.size(), 2);
    EXPECT_EQ(p.GrPointers[0].pName, QStringLiteral("DB"));
    EXPECT_EQ(p.GrPointers[0].pCount, 2);
    // read and write give 100 + 200 = 300 of 400 ms. The point without a group is gathered under
    // "Other groups".
    EXPECT_NEAR(p.GrPointers[0].pTimePercents, 75.0, 1e-9);
    EXPECT_EQ(p.GrPointers[1].pName, QStringLiteral("Other groups"));
    EXPECT_NEAR(p.GrPointers[1].pCountPercents, 50.0, 1e-9);
    // Calculating again gives the same groups, not doubled ones.
    p.CalcResults();
    EXPECT_EQ(p.GrPointers.size(), 2);
    EXPECT_EQ(p.GrPointers[0].pCount, 2);
    p.Init();
    EXPECT_TRUE(p.Pointers.isEmpty());
    EXPECT_TRUE(p.GrPointers.isEmpty());
}

TEST(Profiler, ResultsWindowTexts)
{
    TkwProfiler p;
    double now = 0;
    p.SetClock([&now] { return now; });
    // CalcResults is not called in this test, so ShowResults has to bring the totals up to date
    // itself, also when there is nothing to divide by.
    TShowPointsForm *empty = p.ShowResults();
    EXPECT_EQ(empty->windowTitle(), QStringLiteral("Show Profiler Results"));
    EXPECT_EQ(empty->LabItog->text(), QStringLiteral(" summ of time = 00:00:00.000  count = 0 "));
    EXPECT_EQ(empty->ListView->topLevelItemCount(), 0);

    p.Start(QStringLiteral("first"), QStringLiteral("g"));
    now += 1000 * kMs;
    p.Stop(QStringLiteral("first"));
    p.Start(QStringLiteral("second"));
    now += 2000 * kMs;
    p.Stop(QStringLiteral("second"));
    p.Start(QStringLiteral("second"));  // still running: its count grows, its time does not
    TShowPointsForm *f = p.ShowResults();
    EXPECT_EQ(column(f->ListView, 0), (QStringList{"0000", "0001"}));
    EXPECT_EQ(column(f->ListView, 1), (QStringList{"FIRST", "SECOND"}));
    EXPECT_EQ(column(f->ListView, 2), (QStringList{"G", ""}));
    EXPECT_EQ(column(f->ListView, 3), (QStringList{"00:00:01.000", "00:00:02.000"}));
    EXPECT_EQ(column(f->ListView, 4), (QStringList{"33,3", "66,7"}));
    EXPECT_EQ(column(f->ListView, 5), (QStringList{"1", "2"}));
    // 1 of 3 starts and 2 of 3, the running one included; column 7 divides the 2 s of SECOND by
    // its 2 starts.
    EXPECT_EQ(column(f->ListView, 6), (QStringList{"33,3", "66,7"}));
    EXPECT_EQ(column(f->ListView, 7), (QStringList{"00:00:01.000", "00:00:01.000"}));
    EXPECT_EQ(column(f->ListViewGroups, 0), (QStringList{"0", "1"}));
    EXPECT_EQ(column(f->ListViewGroups, 1), (QStringList{"G", "Other groups"}));
    EXPECT_EQ(f->LabItog->text(), QStringLiteral(" summ of time = 00:00:03.000  count = 3 "));
    QStringList headers;
    for (int i = 0; i < f->ListView->columnCount(); ++i)
        headers << f->ListView->headerItem()->text(i);
    EXPECT_EQ(headers, (QStringList{"#", "Name", "Group", "Time", "%", "Count", "% of count", "Time /Count"}));
    headers.clear();
    for (int i = 0; i < f->ListViewGroups->columnCount(); ++i)
        headers << f->ListViewGroups->headerItem()->text(i);
    EXPECT_EQ(headers, (QStringList{"#", "Name", "Time", "%", "count", "% of count", "Time /Count"}));

    // A point out of the totals shows no shares; a group out of them says so.
    p.Pointers[0].pInSummary = false;
    p.GrPointers[0].pInSummary = false;
    f->Fill();
    EXPECT_EQ(f->ListView->topLevelItem(0)->text(4), QString());
    EXPECT_EQ(f->ListView->topLevelItem(0)->text(6), QString());
    EXPECT_EQ(f->ListViewGroups->topLevelItem(0)->text(1), QStringLiteral("G(not summ)"));
    EXPECT_EQ(f->ListViewGroups->topLevelItem(0)->text(3), QString());

    // "Init" empties the profiler and both lists.
    f->InitClick();
    EXPECT_TRUE(p.Pointers.isEmpty());
    EXPECT_EQ(f->ListView->topLevelItemCount(), 0);
    EXPECT_EQ(f->ListViewGroups->topLevelItemCount(), 0);
}

TEST(Profiler, ListsSortByTheClickedColumn)
{
    TkwProfiler p;
    double now = 0;
    p.SetClock([&now] { return now; });
    // name, group, time in ms, starts
    const struct
    {
        const char *name, *group;
        int ms, starts;
    } points[] = {{"beta", "z", 300, 1}, {"alpha", "y", 100, 4}, {"gamma", "x", 200, 2}};
    for (const auto &pt : points)
        for (int i = 0; i < pt.starts; ++i) {
            p.Start(QString::fromUtf8(pt.name), QString::fromUtf8(pt.group));
            // Time passes in the first start only: alpha gets 100 ms over 4 starts, 25 ms each,
            // which puts it first by count and last by time.
            now += (i == 0 ? pt.ms : 0) * kMs;
            p.Stop(QString::fromUtf8(pt.name));
        }
    TShowPointsForm *f = p.ShowResults();
    // Text columns are expected in ascending order and figures from the largest down. Column 0
    // comes last in the table, where it has to bring back the order of first starts after the
    // other sorts.
    const struct
    {
        int column;
        QStringList names;
    } byPoints[] = {
        {1, {"ALPHA", "BETA", "GAMMA"}}, {2, {"GAMMA", "ALPHA", "BETA"}}, {3, {"BETA", "GAMMA", "ALPHA"}},
        {4, {"BETA", "GAMMA", "ALPHA"}}, {5, {"ALPHA", "GAMMA", "BETA"}}, {6, {"ALPHA", "GAMMA", "BETA"}},
        {7, {"BETA", "GAMMA", "ALPHA"}}, {0, {"BETA", "ALPHA", "GAMMA"}},
    };
    for (const auto &c : byPoints) {
        // A click on the header sorts.
        Q_EMIT f->ListView->header()->sectionClicked(c.column);
        EXPECT_EQ(column(f->ListView, 1), c.names) << "points column " << c.column;
    }
    const struct
    {
        int column;
        QStringList names;
    } byGroups[] = {
        {1, {"X", "Y", "Z"}}, {2, {"Z", "X", "Y"}}, {3, {"Z", "X", "Y"}}, {4, {"Y", "X", "Z"}},
        {5, {"Y", "X", "Z"}}, {6, {"Z", "X", "Y"}}, {0, {"Z", "Y", "X"}},
    };
    for (const auto &c : byGroups) {
        f->SortList(f->ListViewGroups, c.column);
        EXPECT_EQ(column(f->ListViewGroups, 1), c.names) << "groups column " << c.column;
    }
}

TEST(Profiler, TheProgramHasOneProfiler)
{
    TkwProfiler *p = GetProfiler();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GetProfiler(), p);
    // Being a child of the application object ties its life to it: Qt deletes children with their
    // parent.
    EXPECT_EQ(p->parent(), QCoreApplication::instance());
}
