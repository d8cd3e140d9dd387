// A million-row dataset in the program's grid with a cell-colour handler, against the same
// rows in a plain table view over the dataset's table model: the first paint (view created,
// model attached, the visible page rendered) and scrolling 1,000 pages, each page rendered.
// Both views render into an image of the same size so every visible cell is painted. The
// ratios are printed.
#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSetModel.h"
#include "support/BenchSupport.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kRows = 1000000;
constexpr int kPages = 1000;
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

void BM_GridFirstPaint(benchmark::State &state)
{
    TDataSource src(&dataset());
    QImage img(kViewSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        auto g = makeGrid(src);
        render(*g, img);
    }
}

void BM_PlainFirstPaint(benchmark::State &state)
{
    QImage img(kViewSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        TDataSetModel model(&dataset());
        auto v = makePlain(model);
        render(*v, img);
    }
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

BENCHMARK(BM_GridFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PlainFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GridScroll1000Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainScroll1000Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    dataset();
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ngrid with OnGetCellParams / plain QTableView, real time:\n");
    kw::bench::reportRunFlows(
        reporter,
        {{"grid: first paint of 1,000,000 rows (plain QTableView)", "BM_GridFirstPaint/", "BM_PlainFirstPaint/", 1.2},
         {"grid: scroll 1,000 pages (plain QTableView)", "BM_GridScroll1000Pages/", "BM_PlainScroll1000Pages/",
          1.5}});
    benchmark::Shutdown();
    return 0;
}
