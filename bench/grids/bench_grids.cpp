// A million-row dataset in the program's grid with a cell-colour handler, against the same
// rows in a plain table view over the dataset's table model: the first paint (view created,
// model attached, the visible page rendered) and scrolling 1,000 pages, each page rendered.
// Both views render into an image of the same size so every visible cell is painted. The
// ratios are printed. First paints are timed in alternated rounds (a fixed number of grids,
// then as many plain views, in turn); the row gives the round whose ratio is the median.
//
// For instruction counts (repeatable on a loaded machine), first paints alone after one of
// each kind:
//   valgrind --tool=callgrind --toggle-collect='*countedFirstPaints*'
//            build/bin/bench_grids --first-paints grid 10   (or plain)
// A change meant to leave the picture alone is checked with "--paint-digests": one digest
// per rendered image of the grid (first paint and 60 pages, one-line rows, and three-line
// rows with names wrapped in a narrow column and a fixed column), to compare between two
// builds; KW_BENCH_PAINT_DIR names a folder that
// gets every twentieth page as a PNG file.
#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSetModel.h"
#include "support/BenchSupport.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <time.h>

namespace {

const int kRows = kw::bench::sized(1000000, 5000);
const int kPages = kw::bench::sized(1000, 10);
const QSize kViewSize(1000, 700);

TClientDataSet &dataset()
{
    static std::unique_ptr<TClientDataSet> ds = [] {
        auto d = std::make_unique<TClientDataSet>();
        d->FieldDefs.Add(QStringLiteral("ID"), ftInteger);
        d->FieldDefs.Add(QStringLiteral("NAME"), ftString, 60);
        d->FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
        d->FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
        d->FieldDefs.Add(QStringLiteral("MAKER"), ftString, 40);
        d->CreateDataSet();
        d->DisableControls();
        for (int i = 1; i <= kRows; ++i) {
            d->Append();
            d->Fields(0)->setAsInteger(i);
            d->Fields(1)->setAsString(QStringLiteral("Товар номер %1 в прайс-листе поставщика").arg(i));
            d->Fields(2)->setAsFloat(i * 0.37);
            d->Fields(3)->setAsInteger(i % 97);
            d->Fields(4)->setAsString(QStringLiteral("Производитель %1").arg(i % 300));
            d->Post();
        }
        d->EnableControls();
        d->First();
        return d;
    }();
    return *ds;
}

void render(QAbstractScrollArea &view, QImage &img)
{
    QPainter p(&img);
    view.render(&p);
}

// The grid as a list window sets it up: stripes, a current-row colour and a handler that
// colours rows by their values through a named rule.
std::unique_ptr<TkwDBGrid> makeGrid(TDataSource &src)
{
    auto g = std::make_unique<TkwDBGrid>();
    g->resize(kViewSize);
    g->setStrippedRows(2);
    g->setFullRowSelectionColor(0x00E0FFFF);
    g->SetShowColumnProperty(QStringLiteral("missing"), QStringLiteral("NAME;QTY"), clRed, 0x00D0D0FF, true);
    TDataSet *ds = src.DataSet;
    TField *qty = ds->FindField(QStringLiteral("QTY"));
    TkwDBGrid *raw = g.get();
    g->OnGetCellParams = [raw, qty](QObject *, TField *f, TkwFont &font, TColor &bg, bool) {
        if (qty->AsInteger() == 0)
            raw->GetShowColumnProperty(QStringLiteral("missing"), f, font, bg);
    };
    g->setDataSource(&src);
    g->Loaded();
    return g;
}

std::unique_ptr<QTableView> makePlain(TDataSetModel &model)
{
    auto v = std::make_unique<QTableView>();
    v->resize(kViewSize);
    v->setModel(&model);
    return v;
}

// Processor seconds of this thread so far.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// `n` first paints of the grid or of the plain view; real seconds per paint (processor
// seconds per paint into `cpu` when given).
double firstPaints(bool grid, int n, std::vector<double> *cpu = nullptr)
{
    TDataSource src(&dataset());
    QImage img(kViewSize, QImage::Format_ARGB32_Premultiplied);
    const double cpu0 = threadSeconds();
    const double real = kw::bench::secondsOf([&] {
        for (int i = 0; i < n; ++i) {
            if (grid) {
                auto g = makeGrid(src);
                render(*g, img);
            } else {
                TDataSetModel model(&dataset());
                auto v = makePlain(model);
                render(*v, img);
            }
        }
    });
    if (cpu)
        cpu->push_back((threadSeconds() - cpu0) / n);
    return real / n;
}

const int kFirstPaintRounds = kw::bench::sized(15, 1);
const int kFirstPaintsPerRound = kw::bench::sized(10, 1);
kw::bench::AlternatedRounds gFirstPaint, gFirstPaintCpu;

void BM_FirstPaintRounds(benchmark::State &state)
{
    // One of each first: what a process does once (caches of fonts, icons, styles) stays
    // out of the rounds.
    firstPaints(true, 1);
    firstPaints(false, 1);
    for (auto _ : state)
        gFirstPaint = kw::bench::AlternatedRounds::run(
            kFirstPaintRounds, [] { return firstPaints(true, kFirstPaintsPerRound, &gFirstPaintCpu.ours); },
            [] { return firstPaints(false, kFirstPaintsPerRound, &gFirstPaintCpu.reference); });
}

// Digests of the grid's images: the first paint and 60 pages down from it, with rows as the
// list windows have them, and three lines high with a fixed column and the names wrapped in
// a narrow column.
void printPaintDigests()
{
    TDataSource src(&dataset());
    QImage img(kViewSize, QImage::Format_ARGB32_Premultiplied);
    const QString dir = qEnvironmentVariable("KW_BENCH_PAINT_DIR");
    for (const int heights : {100, 300}) {
        auto g = makeGrid(src);
        if (heights != 100) {
            // Names in a column too narrow for them: they wrap.
            g->setCellHeights(heights);
            g->setFixedCols(1);
            g->Columns()[1]->Width = 150;
            g->LayoutChanged();
        }
        QScrollBar *sb = g->verticalScrollBar();
        for (int page = 0; page <= 60; ++page) {
            sb->setValue(page * sb->pageStep());
            img.fill(Qt::black);
            render(*g, img);
            const QByteArray bytes(reinterpret_cast<const char *>(img.constBits()), img.sizeInBytes());
            std::printf("rows %d%% page %d: %s\n", heights, page,
                        QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().constData());
            if (!dir.isEmpty() && page % 20 == 0)
                img.save(QStringLiteral("%1/grid-rows%2-page%3.png").arg(dir).arg(heights).arg(page));
        }
    }
}

// The paints counted by callgrind's --toggle-collect (see the top of this file).
[[gnu::noinline]] void countedFirstPaints(bool grid, int n)
{
    firstPaints(grid, n);
}

template <class View>
void scrollPages(View &v, QImage &img)
{
    QScrollBar *sb = v.verticalScrollBar();
    for (int page = 1; page <= kPages; ++page) {
        sb->setValue(page * sb->pageStep());
        render(v, img);
    }
    sb->setValue(0);
}

void BM_GridScroll1000Pages(benchmark::State &state)
{
    TDataSource src(&dataset());
    QImage img(kViewSize, QImage::Format_ARGB32_Premultiplied);
    auto g = makeGrid(src);
    render(*g, img);
    for (auto _ : state)
        scrollPages(*g, img);
}

void BM_PlainScroll1000Pages(benchmark::State &state)
{
    QImage img(kViewSize, QImage::Format_ARGB32_Premultiplied);
    TDataSetModel model(&dataset());
    auto v = makePlain(model);
    render(*v, img);
    for (auto _ : state)
        scrollPages(*v, img);
}

BENCHMARK(BM_FirstPaintRounds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(1));
BENCHMARK(BM_GridScroll1000Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kw::bench::minTime(2.0));
BENCHMARK(BM_PlainScroll1000Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kw::bench::minTime(2.0));

}  // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--first-paints") == 0) {
        const bool grid = std::strcmp(argv[2], "grid") == 0;
        if (!grid && std::strcmp(argv[2], "plain") != 0)
            return 2;
        dataset();
        firstPaints(true, 1);
        firstPaints(false, 1);
        countedFirstPaints(grid, std::max(1, std::atoi(argv[3])));
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--paint-digests") == 0) {
        printPaintDigests();
        return 0;
    }
    kw::bench::initialize(&argc, argv);
    dataset();
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ngrid with OnGetCellParams / plain QTableView, real time:\n");
    if (!gFirstPaint.ours.empty()) {
        std::printf("first paints, %d alternated rounds of %d each (time per paint):\n", kFirstPaintRounds,
                    kFirstPaintsPerRound);
        gFirstPaint.print();
        const auto [gridCpu, plainCpu] = gFirstPaintCpu.median();
        std::printf("  processor time of the thread, median round: ours %.1f ms, reference %.1f ms, ratio %.2f\n",
                    gridCpu * 1e3, plainCpu * 1e3, gridCpu / plainCpu);
    }
    const auto [grid, plain] = gFirstPaint.median();
    kw::bench::reportFlow({"grid: first paint of 1,000,000 rows (plain QTableView)", grid, plain, 1.2});
    kw::bench::reportRunFlows(reporter, {{"grid: scroll 1,000 pages (plain QTableView)", "BM_GridScroll1000Pages/",
                                          "BM_PlainScroll1000Pages/", 1.5}});
    benchmark::Shutdown();
    return 0;
}
