// The exchange-wide goods list ("Справочник товаров Kavit") with 100,000 goods in
// 2,000 groups: every page of the whole list rendered offscreen with the group
// colours (the window's own cell handler), against the same window and grid with
// the handler taken away. The database is a copy of the project's schema. The
// ratio (with colours / without) is printed; the target is 1.3 or better.
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "refbooks/tmTolmarBooksUnit.h"
#include "support/BenchSupport.h"
#include "support/FbTestDatabase.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

const int kGoods = kw::bench::sized(100000, 2000);
const QSize kViewSize(1000, 700);

// Holds the database copy and the path given for the settings. It is removed after main returns,
// when the form and the data module are already gone.
QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// 20 top groups, 9 subgroups each and 10 below each of those (2,000 groups);
// every goods code begins with a lowest-level group code. Top groups and every
// third subgroup carry colours.
QString goodsDatabase()
{
    const QString path = workDir().filePath(QStringLiteral("goods.fdb"));
    // QFile::copy does not overwrite an existing file, and it carries over the permissions of the
    // source, so write access is set explicitly for the inserts below.
    QFile::remove(path);
    QFile::copy(kw::test::templateDatabasePath(), path);
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    kw::fb::Database db;
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    kw::fb::Transaction t(&db, {QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")});
    t.start();
    kw::fb::Query q(&db, &t);
    // Codes grow by two digits a level: t = 3, s = 4, u = 5 gives 03, 0304 and 030405. That makes
    // 20 + 180 + 1,800 = 2,000 groups, the number BM_PagesWithGroupColours checks. Subgroups 3, 6
    // and 9 get both colours; the lowest level gets none.
    q.setSQL(QStringLiteral(
        "execute block as declare t integer = 1; declare s integer; declare u integer; begin "
        "while (t <= 20) do begin "
        "  insert into goods_group_tolmar (id, name, color, fontcolor, rang) values "
        "    (lpad(:t, 2, '0'), 'Группа ' || :t, 12648447, 0, 1); "
        "  s = 1; "
        "  while (s <= 9) do begin "
        "    insert into goods_group_tolmar (id, name, color, fontcolor, rang) values "
        "      (lpad(:t, 2, '0') || lpad(:s, 2, '0'), 'Подгруппа ' || :t || '.' || :s, "
        "       iif(mod(:s, 3) = 0, 12648384, 0), iif(mod(:s, 3) = 0, 128, 0), 2); "
        "    u = 0; "
        "    while (u <= 9) do begin "
        "      insert into goods_group_tolmar (id, name, color, fontcolor, rang) values "
        "        (lpad(:t, 2, '0') || lpad(:s, 2, '0') || lpad(:u, 2, '0'), "
        "         'Раздел ' || :t || '.' || :s || '.' || :u, 0, 0, 3); "
        "      u = u + 1; "
        "    end "
        "    s = s + 1; "
        "  end "
        "  t = t + 1; "
        "end "
        "end"));
    q.execQuery();
    // Integer division spreads the goods over the groups: i = 12345 gives 06, 06, 08 and 345, so
    // the code 060608345 lies in group 060608. Any 1,800 consecutive goods reach every
    // lowest-level group once. Codes repeat after 9,000 goods, while id stays unique. mod(i, 7) /
    // 6 is 1 for one good in seven and mod(i, 11) / 10 for one in eleven, otherwise 0.
    q.setSQL(QStringLiteral(
        "execute block as declare i integer = 0; begin "
        "while (i < %1) do begin "
        "  insert into goods_tolmar (id, name, namenorm, code, ed, nds, maxprocent, divnum, isliveneed, "
        "    isrecepted, nameeng, em, mnn) values (:i + 1, 'Товар ' || :i || ' таблетки ' || mod(:i, 500) || ' мг', "
        "    'ТОВАР ' || :i, lpad(mod(:i, 20) + 1, 2, '0') || lpad(mod(:i / 20, 9) + 1, 2, '0') || "
        "    lpad(mod(:i / 180, 10), 2, '0') || lpad(mod(:i, 1000), 3, '0'), 'уп', 10, 25, 1, mod(:i, 7 ) / 6, "
        "    mod(:i, 11) / 10, 'Goods ' || :i, 1, 'МНН ' || mod(:i, 300)); "
        "  i = i + 1; "
        "end "
        "end").arg(kGoods));
    q.execQuery();
    t.commit();
    // This connection is closed before main opens the same file through the data module.
    db.close();
    return path;
}

// Built on the first call and shared by both benchmarks, so they page through the same window and
// rows. FetchAll runs here to keep loading out of the timed loops. The window has no parent: main
// deletes it, and form() must not be used after that.
TSpravTovarTolmarClForm *form()
{
    static TSpravTovarTolmarClForm *f = [] {
        auto *w = new TSpravTovarTolmarClForm(nullptr);
        w->resize(kViewSize);
        w->show();
        w->Table->FetchAll();
        return w;
    }();
    return f;
}

// Draws straight into the image, so the painting is done when the call returns and does not wait
// for a paint event.
void render(QAbstractScrollArea &view, QImage &img)
{
    QPainter p(&img);
    view.render(&p);
}

// Every page of the whole list, each rendered.
void pageThrough(TkwDBGrid &grid, QImage &img)
{
    QScrollBar *sb = grid.verticalScrollBar();
    // At least 1, because a page step of 0 would keep the loop from ever ending.
    const int step = qMax(1, sb->pageStep());
    for (int value = 0; value <= sb->maximum(); value += step) {
        sb->setValue(value);
        render(grid, img);
    }
    // Back to the top, so that each pass starts from the same position.
    sb->setValue(0);
}

void BM_PagesWithGroupColours(benchmark::State &state)
{
    TkwDBGrid *grid = form()->Grid;
    QImage img(grid->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        pageThrough(*grid, img);
    // Checked outside the timed loop; a wrong group or goods count marks the run as failed, so
    // that no time for a different list is reported.
    if (form()->GroupArr.size() != 2000 || form()->Table->RecordCount() != kGoods)
        state.SkipWithError("the list is not what was built");
}

void BM_PagesWithoutHandler(benchmark::State &state)
{
    TkwDBGrid *grid = form()->Grid;
    // Only the handler differs between the two benchmarks. It is put back afterwards because the
    // grid is shared and a repeated run of the coloured benchmark needs it.
    auto handler = grid->OnGetCellParams;
    grid->OnGetCellParams = {};
    QImage img(grid->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        pageThrough(*grid, img);
    grid->OnGetCellParams = handler;
}

BENCHMARK(BM_PagesWithGroupColours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(2));
BENCHMARK(BM_PagesWithoutHandler)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(2));

}  // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin. A value from the environment is respected.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    SetProgramFileNameForSettings(workDir().filePath(QStringLiteral("kavit-whs")));
    const QString path = goodsDatabase();
    auto dm = std::make_unique<TDM>();
    dm->DB->setDatabaseName(path);
    dm->DB->setUserName(QStringLiteral("SYSDBA"));
    dm->DB->open();
    // The colour switches are set before the window is built and the goods are loaded.
    AppIniFile()->SetDoGroupColors(true);
    AppIniFile()->SetDoColorActiveGroup(true);
    AppIniFile()->SetDoColorIsRecepted(true);
    AppIniFile()->SetDoColorIsLiveNeed(true);
    form();
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ngoods list with group colours / the same grid without the colour handler, real time:\n");
    // The library appends parts such as /iterations:2/real_time to the names, hence the trailing
    // slashes.
    kw::bench::reportRunFlows(reporter, {{"paging through 100,000 goods in 2,000 groups (no handler)",
                                          "BM_PagesWithGroupColours/", "BM_PagesWithoutHandler/", 1.3}});
    // The window goes first, as its table reads through the data module's database; both must be
    // gone before the QApplication is destroyed.
    delete form();
    dm.reset();
    benchmark::Shutdown();
    return 0;
}
