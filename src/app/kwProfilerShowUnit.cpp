/*
 * Shows the profiler's figures as rows of two lists, points and groups, with a totals line below.
 * Fill copies the records into the rows, so the window keeps the figures of that moment and does
 * not follow later starts and stops. It reads shares and groups as they stand, so CalcResults has
 * to run on the profiler first. Sorting works on the rows alone: text columns compare the shown
 * text, numeric ones the copied record.
 */
#include "app/kwProfilerShowUnit.h"

#include "app/kwProfilerUNit.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

enum SortKey { skCaption, skName, skGroup, skTime, skCount, skTimePerCount };

// Each row keeps a copy of its record for sorting.
class PointItem : public QTreeWidgetItem
{
public:
    // The copy outlives the profiler's own record, which Init may remove while the window is open.
    PointItem(const QStringList &texts, const PointRec &rec) : QTreeWidgetItem(texts), record(rec) {}
    PointRec record;
};

// Takes a span in days: 0.5 stands for twelve hours. The format has no place for whole days.
QString timeText(double days) { return kw::formatDateTime(u"hh:nn:ss.zzz", kw::TDateTime(days)); }

QString shareText(double percent) { return kw::formatFloat(u"#.#", percent); }

// A record without starts gives 0 instead of a division by zero.
double timePerCount(const PointRec &r) { return r.pCount != 0 ? r.pTime / r.pCount : 0; }

SortKey keyOf(bool groups, int column)
{
    // Indexed by column, so the entries follow the header labels given to makeList. A value and
    // its share use one key, because dividing by a common total does not change the order.
    static const SortKey points[] = {skCaption, skName, skGroup, skTime, skTime, skCount, skCount, skTimePerCount};
    static const SortKey grouped[] = {skCaption, skName, skTime, skTime, skCount, skCount, skTimePerCount};
    // The bounds 6 and 7 are the last indexes of the two tables; a new column needs its entry and
    // a higher bound.
    if (groups)
        return grouped[qBound(0, column, 6)];
    return points[qBound(0, column, 7)];
}

QTreeWidget *makeList(const QStringList &headers, QWidget *parent, const char *name)
{
    auto *list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setHeaderLabels(headers);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Clicks lead to SortList; Qt's own sorting stays off, as it would compare numbers and times
    // as text.
    list->header()->setSectionsClickable(true);
    list->header()->setSortIndicatorShown(false);
    return list;
}

}  // namespace

TShowPointsForm::TShowPointsForm(TkwProfiler *Owner, QWidget *parent) : QDialog(parent), FProfiler(Owner)
{
    setObjectName(QStringLiteral("ShowPointsForm"));
    setWindowTitle(QStringLiteral("Show Profiler Results"));
    auto *top = new QVBoxLayout(this);
    ListView = makeList({QStringLiteral("#"), QStringLiteral("Name"), QStringLiteral("Group"), QStringLiteral("Time"),
                         QStringLiteral("%"), QStringLiteral("Count"), QStringLiteral("% of count"),
                         QStringLiteral("Time /Count")},
                        this, "ListView");
    ListViewGroups = makeList({QStringLiteral("#"), QStringLiteral("Name"), QStringLiteral("Time"), QStringLiteral("%"),
                               QStringLiteral("count"), QStringLiteral("% of count"), QStringLiteral("Time /Count")},
                              this, "ListViewGroups");
    top->addWidget(ListView, 3);
    top->addWidget(ListViewGroups, 2);
    LabItog = new QLabel(this);
    LabItog->setObjectName(QStringLiteral("LabItog"));
    LabItog->setTextFormat(Qt::PlainText);
    top->addWidget(LabItog);
    auto *buttons = new QHBoxLayout;
    auto *init = new QPushButton(QStringLiteral("Init"), this);
    init->setObjectName(QStringLiteral("BtnInit"));
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("BtnClose"));
    buttons->addWidget(init);
    buttons->addStretch(1);
    buttons->addWidget(close);
    top->addLayout(buttons);
    connect(init, &QPushButton::clicked, this, &TShowPointsForm::InitClick);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // sectionClicked passes the logical column, which stays right when columns are shown in
    // another order.
    connect(ListView->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortList(ListView, c); });
    connect(ListViewGroups->header(), &QHeaderView::sectionClicked, this,
            [this](int c) { SortList(ListViewGroups, c); });
    resize(720, 480);
}

TShowPointsForm::~TShowPointsForm() = default;

// Without a profiler both lists end up empty and the totals line keeps its text.
void TShowPointsForm::Fill()
{
    ListView->clear();
    ListViewGroups->clear();
    if (!FProfiler)
        return;
    const PointArr &points = FProfiler->Pointers;
    for (int i = 0; i < points.size(); ++i) {
        const PointRec &r = points[i];
        // The index is padded to four digits so that comparing text gives the order of numbers:
        // "0002" comes before "0010".
        ListView->addTopLevelItem(new PointItem(
            {kw::formatFloat(u"0000", i), r.pName, r.pGroupName, timeText(r.pTime),
             r.pInSummary ? shareText(r.pTimePercents) : QString(), QString::number(r.pCount),
             r.pInSummary ? shareText(r.pCountPercents) : QString(),
             r.pCount >= 1 ? timeText(r.pTime / r.pCount) : QString()},
            r));
    }
    const PointArr &groups = FProfiler->GrPointers;
    for (int i = 0; i < groups.size(); ++i) {
        const PointRec &g = groups[i];
        ListViewGroups->addTopLevelItem(new PointItem(
            {QString::number(i), g.pInSummary ? g.pName : g.pName + QStringLiteral("(not summ)"), timeText(g.pTime),
             g.pInSummary ? shareText(g.pTimePercents) : QString(), QString::number(g.pCount),
             g.pInSummary ? shareText(g.pCountPercents) : QString(),
             g.pCount >= 1 ? timeText(g.pTime / g.pCount) : QString()},
            g));
    }
    // Done after filling, since the widths come from the contents.
    for (QTreeWidget *list : {ListView, ListViewGroups})
        for (int c = 0; c < list->columnCount(); ++c)
            list->resizeColumnToContents(c);
    LabItog->setText(QStringLiteral(" summ of time = ") + timeText(FProfiler->FullTime) + QStringLiteral("  count = ")
                     + QString::number(FProfiler->FullCount) + QLatin1Char(' '));
}

// Times and counts go from the largest down, texts from A to Z. A second click on a column does
// not reverse the order.
void TShowPointsForm::SortList(QTreeWidget *List, int Column)
{
    if (!List)
        return;
    const SortKey key = keyOf(List == ListViewGroups, Column);
    QList<QTreeWidgetItem *> items;
    // Taking a row out passes its ownership to this function until addTopLevelItems hands it back.
    while (List->topLevelItemCount() > 0)
        items << List->takeTopLevelItem(0);
    auto less = [key](const QTreeWidgetItem *a, const QTreeWidgetItem *b) {
        const PointRec &ra = static_cast<const PointItem *>(a)->record;
        const PointRec &rb = static_cast<const PointItem *>(b)->record;
        switch (key) {
        case skCaption: return a->text(0).compare(b->text(0), Qt::CaseInsensitive) < 0;
        case skName: return a->text(1).compare(b->text(1), Qt::CaseInsensitive) < 0;
        case skGroup: return a->text(2).compare(b->text(2), Qt::CaseInsensitive) < 0;
        case skTime: return ra.pTime > rb.pTime;
        case skCount: return ra.pCount > rb.pCount;
        case skTimePerCount: return timePerCount(ra) > timePerCount(rb);
        }
        return false;
    };
    // Stable, so sorting by name and then by group leaves the names in order within each group.
    std::stable_sort(items.begin(), items.end(), less);
    List->addTopLevelItems(items);
}

void TShowPointsForm::InitClick()
{
    if (FProfiler)
        FProfiler->Init();
    // The rows are copies, so they have to be removed separately from the records.
    ListView->clear();
    ListViewGroups->clear();
}
