#include "platform/printing/QRLayoutEngine.h"

#include "platform/printing/QRElements.h"
#include "platform/printing/QuickRep.h"

#include <algorithm>
#include <cmath>

namespace {

int toHundredths(double mm)
{
    return int(std::lround(mm * 100.0));
}

bool isColumnRole(TQRBandType role)
{
    switch (role) {
    case TQRBandType::rbDetail:
    case TQRBandType::rbGroupHeader:
    case TQRBandType::rbGroupFooter:
    case TQRBandType::rbSubDetail:
    case TQRBandType::rbColumnHeader:
        return true;
    default:
        return false;
    }
}

// The role of a band, a child band taking the role of the band it follows.
TQRBandType effectiveRole(const TQRCustomBand *band)
{
    for (int guard = 0; band && guard < 64; ++guard) {
        const auto *child = qobject_cast<const TQRChildBand *>(band);
        if (!child)
            return band->Role();
        band = child->ParentBand.data();
    }
    return TQRBandType::rbChild;
}

int itemTop(const TQRPageItem &i)
{
    return std::min(i.Y, i.Y + i.H);
}

int itemBottom(const TQRPageItem &i)
{
    return std::max(i.Y, i.Y + i.H);
}

// Items that are never cut in two: they move whole to the part where they start.
bool isWholeItem(const TQRPageItem &i)
{
    return i.Kind == TQRItemKind::Text || i.Kind == TQRItemKind::Image || i.Kind == TQRItemKind::Ellipse ||
           i.Kind == TQRItemKind::RoundRect;
}

}  // namespace

bool TQRCustomBand::IsColumnBand() const
{
    return isColumnRole(effectiveRole(this));
}

TQRLayoutEngine::TQRLayoutEngine(TQuickRep *report, TQRPrinter *printer, TQRFlowPosition &flow,
                                 const TQuickRepOptions &options)
    : report_(report), printer_(printer), flow_(flow), options_(options)
{
    report->engine_ = this;
}

TQRLayoutEngine::~TQRLayoutEngine()
{
    if (report_ && report_->engine_ == this)
        report_->engine_ = nullptr;
}

void TQRLayoutEngine::Close()
{
    if (!report_)
        return;
    report_->engine_ = this;
    leaveColumns();
    closePage(true);
}

void TQRLayoutEngine::readGeometry()
{
    const TQRPage &page = report_->Page;
    sheetMM_ = page.SheetMM();
    sheetHeight_ = toHundredths(sheetMM_.height());
    top_ = toHundredths(page.TopMarginMM);
    bottom_ = sheetHeight_ - toHundredths(page.BottomMarginMM);
    left_ = toHundredths(page.LeftMarginMM);
    printableWidth_ = toHundredths(page.PrintableWidthMM());
    columns_ = std::max(1, page.Columns);
    columnWidth_ = toHundredths(page.ColumnWidthMM());
    columnSpace_ = toHundredths(page.ColumnSpaceMM);
    footerReserve_ = 0;
    for (TQRCustomBand *b : bandsOfRole(TQRBandType::rbPageFooter))
        footerReserve_ += toHundredths(b->BoundsMM().height());
}

QList<TQRCustomBand *> TQRLayoutEngine::bandsOfRole(TQRBandType role) const
{
    QList<TQRCustomBand *> out;
    if (!report_)
        return out;
    for (TQRCustomBand *b : report_->Bands())
        if (b->Enabled && b->Role() == role && !qobject_cast<TQRChildBand *>(b))
            out << b;
    return out;
}

bool TQRLayoutEngine::isHeaderRole(const TQRCustomBand *band) const
{
    const TQRBandType role = effectiveRole(band);
    return role == TQRBandType::rbPageHeader || role == TQRBandType::rbPageFooter ||
           role == TQRBandType::rbColumnHeader || role == TQRBandType::rbOverlay;
}

int TQRLayoutEngine::bottomLimit() const
{
    return printingFooters_ ? sheetHeight_ : bottom_ - footerReserve_;
}

int TQRLayoutEngine::freshRoom(bool columnBand) const
{
    int room = bottomLimit() - top_;
    for (TQRCustomBand *b : bandsOfRole(TQRBandType::rbPageHeader))
        room -= toHundredths(b->BoundsMM().height());
    if (columnBand)
        for (TQRCustomBand *b : bandsOfRole(TQRBandType::rbColumnHeader))
            room -= toHundredths(b->BoundsMM().height());
    return room;
}

bool TQRLayoutEngine::atTop(bool columnBand) const
{
    return columnBand && inColumns_ ? !contentInColumn_ : !contentOnPage_;
}

void TQRLayoutEngine::slice()
{
    printer_->Slice();
    if (!report_ || printer_->Cancelled())
        throw TQRRunCancelled();
}

void TQRLayoutEngine::Run(bool continueOnPage, bool leaveOpen)
{
    runTime_ = QDateTime::currentDateTime();
    printer_->SetUnits(report_->ReportUnits());
    readGeometry();

    const QList<TQRPrintable *> elements = report_->Owner()
        ? report_->Owner()->findChildren<TQRPrintable *>()
        : report_->findChildren<TQRPrintable *>();
    for (TQRPrintable *e : elements)
        if (e->ParentReport() == report_)
            e->Prepare();
    struct Unprepare
    {
        QList<QPointer<TQRPrintable>> list;
        ~Unprepare()
        {
            for (auto &e : list)
                if (e)
                    e->Unprepare();
        }
    } unprepare;
    for (TQRPrintable *e : elements)
        if (e->ParentReport() == report_)
            unprepare.list << e;

    // Whether there is anything to print: the first answer about data.
    bool haveFirstAnswer = false;
    bool firstAnswer = true;
    if (report_->DataSet) {
        firstAnswer = startDataSet();
    } else if (report_->OnNeedData) {
        firstAnswer = false;
        report_->OnNeedData(report_, firstAnswer);
        haveFirstAnswer = true;
        if (!report_)
            throw TQRRunCancelled();
    }
    if (!firstAnswer && !report_->PrintIfEmpty)
        return;

    if (continueOnPage && flow_.pageOpen) {
        pageNumber_ = 1;
        contentOnPage_ = true;
    } else {
        openPage();
    }
    printBandsOfRole(TQRBandType::rbTitle);
    if (headerAfterTitle_) {
        // Still on the first page: its header follows the title.
        headerAfterTitle_ = false;
        printBandsOfRole(TQRBandType::rbPageHeader);
    }
    if (report_->DataSet)
        runDataSet();
    else
        runDetails(firstAnswer, haveFirstAnswer);
    printBandsOfRole(TQRBandType::rbSummary);
    leaveColumns();
    if (!leaveOpen)
        closePage(true);
}

void TQRLayoutEngine::runDetails(bool firstAnswer, bool haveFirstAnswer)
{
    const QList<TQRCustomBand *> details = bandsOfRole(TQRBandType::rbDetail);
    if (!haveFirstAnswer) {
        printRecord(report_, details);
        finishGroups(report_);
        return;
    }
    bool more = firstAnswer;
    while (more) {
        printRecord(report_, details);
        more = false;
        report_->OnNeedData(report_, more);
        if (!report_)
            throw TQRRunCancelled();
        slice();
    }
    finishGroups(report_);
}

void TQRLayoutEngine::printBandsOfRole(TQRBandType role)
{
    for (TQRCustomBand *b : bandsOfRole(role))
        printBand(b);
}

void TQRLayoutEngine::openPage()
{
    printer_->NewPage(sheetMM_, report_->Page.Orientation, report_->Page.PaperSize);
    ++pageNumber_;
    flow_.pageOpen = true;
    flow_.y = top_;
    contentOnPage_ = false;
    contentInColumn_ = false;
    inColumns_ = false;
    column_ = 0;
    slice();

    // Overlay bands print at the top of the page under everything else, taking no room.
    for (TQRCustomBand *b : bandsOfRole(TQRBandType::rbOverlay)) {
        const int h = measureBand(b);
        printer_->AppendToPage(renderBand(b, left_, top_, printableWidth_, h));
    }
    headerAfterTitle_ = false;
    if (pageNumber_ > 1 || options_.FirstPageHeader) {
        if (pageNumber_ == 1 && options_.TitleBeforeHeader && !bandsOfRole(TQRBandType::rbTitle).isEmpty())
            headerAfterTitle_ = true;
        else
            printBandsOfRole(TQRBandType::rbPageHeader);
    }
}

void TQRLayoutEngine::printPageFooters()
{
    const QList<TQRCustomBand *> footers = bandsOfRole(TQRBandType::rbPageFooter);
    if (footers.isEmpty())
        return;
    int total = 0;
    QList<int> heights;
    for (TQRCustomBand *b : footers) {
        heights << measureBand(b);
        total += heights.last();
    }
    int y = std::max(flow_.y, bottom_ - total);
    printingFooters_ = true;
    for (int i = 0; i < footers.size(); ++i) {
        TQRCustomBand *b = footers[i];
        printer_->AppendToPage(renderBand(b, left_, y, printableWidth_, heights[i]));
        y += heights[i];
        if (b->AfterPrint)
            b->AfterPrint(b, true);
        if (TQRChildBand *child = b->ChildBand(); child && child->Enabled) {
            flow_.y = y;
            printBand(child);
            y = flow_.y;
        }
    }
    printingFooters_ = false;
}

void TQRLayoutEngine::closePage(bool lastPage)
{
    if (!flow_.pageOpen)
        return;
    leaveColumns();
    if (!lastPage || options_.LastPageFooter)
        printPageFooters();
    flow_.pageOpen = false;
}

void TQRLayoutEngine::newPage()
{
    closePage(false);
    openPage();
}

void TQRLayoutEngine::startColumns()
{
    inColumns_ = true;
    column_ = 0;
    columnTop_ = flow_.y;
    maxColumnY_ = flow_.y;
    contentInColumn_ = false;
    printBandsOfRole(TQRBandType::rbColumnHeader);
}

void TQRLayoutEngine::newColumn()
{
    maxColumnY_ = std::max(maxColumnY_, flow_.y);
    ++column_;
    flow_.y = columnTop_;
    contentInColumn_ = false;
    printBandsOfRole(TQRBandType::rbColumnHeader);
}

void TQRLayoutEngine::leaveColumns()
{
    if (!inColumns_)
        return;
    flow_.y = std::max(flow_.y, maxColumnY_);
    inColumns_ = false;
}

void TQRLayoutEngine::breakColumnOrPage(bool columnBand)
{
    if (columnBand && inColumns_ && column_ + 1 < columns_) {
        newColumn();
        return;
    }
    newPage();
    if (columnBand)
        startColumns();
}

int TQRLayoutEngine::measureBand(TQRCustomBand *band)
{
    const double designMM = band->BoundsMM().height();
    double bottomMM = designMM;
    for (TQRControl *c : band->Controls()) {
        auto *e = qobject_cast<TQRPrintable *>(c);
        if (!e || !e->Enabled)
            continue;
        const double needMM = QRToMM(e->PrintHeight(), report_->ReportUnits(), true);
        const QRectF b = e->BoundsMM();
        if (needMM > b.height() + 1e-6) {
            const double gapBelow = std::max(0.0, designMM - b.bottom());
            bottomMM = std::max(bottomMM, b.top() + needMM + gapBelow);
        }
    }
    band->expanded_ = QRFromMM(bottomMM - designMM, report_->ReportUnits(), true);
    return toHundredths(bottomMM);
}

QList<TQRPageItem> TQRLayoutEngine::renderBand(TQRCustomBand *band, int x, int y, int width, int height)
{
    printer_->BeginBuffer();
    TQRCanvas *canvas = printer_->Canvas();
    if (band->Color != clWhite && band->Color != clNone && band->Color != clDefault)
        canvas->FillRect(x, y, x + width, y + height, band->Color);
    const TQRUnit units = report_->ReportUnits();
    const double ofsX = QRFromMM(x / 100.0, units, false);
    const double ofsY = QRFromMM(y / 100.0, units, true);
    for (TQRControl *c : band->Controls()) {
        auto *e = qobject_cast<TQRPrintable *>(c);
        if (e && e->Enabled)
            e->Print(ofsX, ofsY);
    }
    const TQRFrame &f = band->Frame;
    if (f.AnyFrame() && f.Style != TQRPenStyle::psClear && f.Width > 0) {
        const TQRPen saved = canvas->Pen;
        canvas->Pen.Color = f.Color;
        canvas->Pen.Style = f.Style;
        canvas->Pen.Mode = TQRPenMode::pmCopy;
        canvas->Pen.Width = int(std::lround(f.Width * 2540.0 / 96.0));
        if (f.DrawTop)
            canvas->Line(x, y, x + width, y);
        if (f.DrawBottom)
            canvas->Line(x, y + height, x + width, y + height);
        if (f.DrawLeft)
            canvas->Line(x, y, x, y + height);
        if (f.DrawRight)
            canvas->Line(x + width, y, x + width, y + height);
        canvas->Pen = saved;
    }
    return printer_->TakeBuffer();
}

int TQRLayoutEngine::chooseCut(const QList<TQRPageItem> &items, int y0, int limit) const
{
    int cut = limit;
    for (bool moved = true; moved;) {
        moved = false;
        for (const TQRPageItem &i : items) {
            if (!isWholeItem(i))
                continue;
            const int t = itemTop(i);
            if (t < cut && itemBottom(i) > cut && t > y0) {
                cut = t;
                moved = true;
            }
        }
    }
    return cut;
}

void TQRLayoutEngine::commitBand(QList<TQRPageItem> items, int y0, int height, bool columnBand)
{
    // A band taller than the room left on a fresh page goes on over the next pages.
    for (int guard = 0; guard < 100000; ++guard) {
        const int limit = bottomLimit();
        if (y0 + height <= limit || printingFooters_) {
            printer_->AppendToPage(items);
            flow_.y = y0 + height;
            return;
        }
        int cut = chooseCut(items, y0, limit);
        if (cut <= y0)
            cut = limit;  // nothing can be cut: the first part keeps what straddles
        if (cut <= y0) {
            printer_->AppendToPage(items);
            flow_.y = y0 + height;
            return;
        }
        QList<TQRPageItem> first;
        QList<TQRPageItem> rest;
        for (TQRPageItem &i : items) {
            const int t = itemTop(i);
            const int b = itemBottom(i);
            if (b <= cut) {
                first << i;
            } else if (t >= cut) {
                rest << i;
            } else if ((i.Kind == TQRItemKind::Line && i.W == 0) || i.Kind == TQRItemKind::Rectangle) {
                // Upright lines and rectangles are cut in two.
                TQRPageItem upper = i;
                upper.Y = t;
                upper.H = cut - t;
                TQRPageItem lower = i;
                lower.Y = cut;
                lower.H = b - cut;
                first << upper;
                rest << lower;
            } else {
                first << i;
            }
        }
        printer_->AppendToPage(first);
        height -= cut - y0;
        flow_.y = cut;
        contentOnPage_ = true;
        contentInColumn_ = true;
        breakColumnOrPage(columnBand);
        const int shift = flow_.y - cut;
        for (TQRPageItem &i : rest)
            i.Y += shift;
        items = std::move(rest);
        y0 = flow_.y;
    }
}

bool TQRLayoutEngine::printBand(TQRCustomBand *band)
{
    if (!band || !band->Enabled)
        return false;
    bool print = true;
    if (band->BeforePrint)
        band->BeforePrint(band, print);
    if (!report_)
        throw TQRRunCancelled();
    if (!print) {
        if (band->AfterPrint)
            band->AfterPrint(band, false);
        return false;
    }

    const bool columnBand = band->IsColumnBand();
    const bool header = isHeaderRole(band);
    int height = measureBand(band);
    if (columnBand && !inColumns_) {
        // The column headers and the band start a new page together when they do not fit.
        if (!header && contentOnPage_ && !printingFooters_) {
            int headers = 0;
            for (TQRCustomBand *b : bandsOfRole(TQRBandType::rbColumnHeader))
                headers += toHundredths(b->BoundsMM().height());
            if (flow_.y + headers + height > bottomLimit() && height <= freshRoom(true))
                newPage();
        }
        startColumns();
    } else if (!columnBand && inColumns_ && !header) {
        leaveColumns();
    }

    // The band was measured once: what its elements print is fixed, wherever it goes.
    if (!header && !printingFooters_) {
        if (band->ForceNewPage && contentOnPage_) {
            newPage();
            if (columnBand)
                startColumns();
        } else if (band->ForceNewColumn && (columnBand && inColumns_ ? contentInColumn_ : contentOnPage_)) {
            breakColumnOrPage(columnBand);
        } else if (flow_.y + height > bottomLimit() && !atTop(columnBand) && height <= freshRoom(columnBand)) {
            // A band that fits a fresh page starts one; a taller one goes on from here.
            breakColumnOrPage(columnBand);
        }
    }
    if (band->AlignToBottom && !printingFooters_)
        flow_.y = std::max(flow_.y, bottomLimit() - height);

    const int x = columnBand && inColumns_ ? left_ + column_ * (columnWidth_ + columnSpace_) : left_;
    const int width = columnBand && inColumns_ ? columnWidth_ : printableWidth_;
    const int y0 = flow_.y;
    commitBand(renderBand(band, x, y0, width, height), y0, height, columnBand);
    if (band->AlignToBottom && !printingFooters_)
        flow_.y = std::max(flow_.y, bottomLimit());
    if (!header) {
        contentOnPage_ = true;
        contentInColumn_ = true;
    }
    if (inColumns_)
        maxColumnY_ = std::max(maxColumnY_, flow_.y);
    if (band->AfterPrint)
        band->AfterPrint(band, true);
    if (report_)
        report_->Notify(TQRNotifyOperation::qrBandPrinted);
    slice();
    if (TQRChildBand *child = band->ChildBand())
        printBand(child);
    return true;
}
