#include "platform/printing/QuickRep.h"

#include "platform/printing/QRElements.h"
#include "platform/printing/QRLayoutEngine.h"
#include "platform/printing/QROutput.h"
#include "platform/printing/QRPreview.h"
#include "platform/printing/QRPrinter.h"
#include "platform/rtl/Exception.h"

#include <algorithm>

// ---------------------------------------------------------------- TQRPage

double TQRPage::fromMM(double mm, bool vertical) const
{
    return QRFromMM(mm, report_->ReportUnits(), vertical);
}

double TQRPage::toMM(double value, bool vertical) const
{
    return QRToMM(value, report_->ReportUnits(), vertical);
}

double TQRPage::TopMargin() const
{
    return fromMM(TopMarginMM, true);
}

double TQRPage::BottomMargin() const
{
    return fromMM(BottomMarginMM, true);
}

double TQRPage::LeftMargin() const
{
    return fromMM(LeftMarginMM, false);
}

double TQRPage::RightMargin() const
{
    return fromMM(RightMarginMM, false);
}

double TQRPage::ColumnSpace() const
{
    return fromMM(ColumnSpaceMM, false);
}

double TQRPage::Length() const
{
    if (PaperSize == TQRPaperSize::Custom)
        return fromMM(LengthMM, true);
    return fromMM(QRPaperSizeMM(PaperSize).height(), true);
}

double TQRPage::Width() const
{
    if (PaperSize == TQRPaperSize::Custom)
        return fromMM(WidthMM, false);
    return fromMM(QRPaperSizeMM(PaperSize).width(), false);
}

void TQRPage::SetTopMargin(double value)
{
    TopMarginMM = std::max(0.0, toMM(value, true));
}

void TQRPage::SetBottomMargin(double value)
{
    BottomMarginMM = std::max(0.0, toMM(value, true));
}

void TQRPage::SetLeftMargin(double value)
{
    LeftMarginMM = std::max(0.0, toMM(value, false));
}

void TQRPage::SetRightMargin(double value)
{
    RightMarginMM = std::max(0.0, toMM(value, false));
}

void TQRPage::SetColumnSpace(double value)
{
    ColumnSpaceMM = std::max(0.0, toMM(value, false));
}

void TQRPage::SetLength(double value)
{
    LengthMM = std::max(0.0, toMM(value, true));
}

void TQRPage::SetWidth(double value)
{
    WidthMM = std::max(0.0, toMM(value, false));
}

QSizeF TQRPage::SheetMM() const
{
    QSizeF portrait = PaperSize == TQRPaperSize::Custom ? QSizeF(WidthMM, LengthMM) : QRPaperSizeMM(PaperSize);
    // A sheet too small to hold anything is taken as A4 rather than making pages of nothing.
    if (portrait.width() < 10 || portrait.height() < 10)
        portrait = QRPaperSizeMM(TQRPaperSize::A4);
    if (Orientation == TQROrientation::poLandscape)
        return {portrait.height(), portrait.width()};
    return portrait;
}

double TQRPage::PrintableWidthMM() const
{
    return std::max(1.0, SheetMM().width() - LeftMarginMM - RightMarginMM);
}

double TQRPage::ColumnWidthMM() const
{
    const int n = std::max(1, Columns);
    return std::max(1.0, (PrintableWidthMM() - (n - 1) * ColumnSpaceMM) / n);
}

// ---------------------------------------------------------------- TQuickRep

TQuickRep::TQuickRep(QObject *Owner) : TQRBasePanel(Owner)
{
    ownPrinter_ = new TQRPrinter(this);
    printer_ = ownPrinter_;
}

TQuickRep::~TQuickRep() = default;

void TQuickRep::SetZoom(int zoom)
{
    zoom_ = std::clamp(zoom, 1, 1000);
}

int TQuickRep::Width() const
{
    return QRMMToPixels(Page.SheetMM().width(), zoom_);
}

int TQuickRep::Height() const
{
    return QRMMToPixels(Page.SheetMM().height(), zoom_);
}

QRectF TQuickRep::BoundsMM() const
{
    return QRectF(QPointF(0, 0), Page.SheetMM());
}

QList<TQRCustomBand *> TQuickRep::Bands() const
{
    QList<TQRCustomBand *> out;
    for (TQRControl *c : Controls())
        if (auto *b = qobject_cast<TQRCustomBand *>(c))
            out << b;
    return out;
}

TQRCustomBand *TQuickRep::BandOfType(TQRBandType type) const
{
    for (TQRCustomBand *b : Bands())
        if (b->Role() == type)
            return b;
    return nullptr;
}

TQRBand *TQuickRep::CreateBand(TQRBandType type)
{
    QObject *owner = Owner() ? Owner() : this;
    auto *band = new TQRBand(owner);
    band->SetName(UniqueQRName(owner, QStringLiteral("QRBand")));
    band->BandType = type;
    band->SetParent(this);
    return band;
}

QList<TQRCustomBand *> TQuickRep::DesignOrder() const
{
    auto rank = [](TQRBandType role) {
        switch (role) {
        case TQRBandType::rbOverlay:
            return 0;
        case TQRBandType::rbPageHeader:
            return 1;
        case TQRBandType::rbTitle:
            return 2;
        case TQRBandType::rbColumnHeader:
            return 3;
        case TQRBandType::rbSummary:
            return 5;
        case TQRBandType::rbPageFooter:
            return 6;
        case TQRBandType::rbWild:
            return 7;
        default:
            return 4;
        }
    };
    QList<TQRCustomBand *> roots;
    for (TQRCustomBand *b : Bands()) {
        const auto *child = qobject_cast<TQRChildBand *>(b);
        if (!child || !child->ParentBand || child->ParentBand->Parent() != this)
            roots << b;
    }
    std::stable_sort(roots.begin(), roots.end(),
                     [&rank](TQRCustomBand *a, TQRCustomBand *b) { return rank(a->Role()) < rank(b->Role()); });
    QList<TQRCustomBand *> out;
    for (TQRCustomBand *b : std::as_const(roots)) {
        for (TQRCustomBand *c = b; c && !out.contains(c); c = c->ChildBand())
            out << c;
    }
    return out;
}

void TQuickRep::AddNotifyClient(TQRPrintable *element)
{
    if (element && !notifyClients_.contains(element))
        notifyClients_ << element;
}

void TQuickRep::RemoveNotifyClient(TQRPrintable *element)
{
    notifyClients_.removeAll(element);
}

void TQuickRep::Notify(TQRNotifyOperation operation)
{
    const auto clients = notifyClients_;
    for (const auto &c : clients)
        if (c)
            c->QRNotification(this, operation);
}

TQRPrinter *TQuickRep::QRPrinter() const
{
    return printer_ ? printer_.data() : ownPrinter_;
}

void TQuickRep::SetQRPrinter(TQRPrinter *printer)
{
    printer_ = printer ? printer : ownPrinter_;
}

int TQuickRep::PageNumber() const
{
    return engine_ ? engine_->PageNumber() : 0;
}

int TQuickRep::RecordCount() const
{
    return engine_ ? engine_->RecordCount() : 0;
}

int TQuickRep::RecordNumber() const
{
    return engine_ ? engine_->RecordNumber() : 0;
}

QDateTime TQuickRep::RunTime() const
{
    return engine_ ? engine_->RunTime() : QDateTime::currentDateTime();
}

void TQuickRep::Prepare()
{
    if (engine_)
        throw kw::Exception(QStringLiteral("Отчет уже формируется"));
    TQRPrinter *printer = QRPrinter();
    printer->Title = ReportTitle;
    printer->PrinterSettings = PrinterSettings;
    printer->BeginDoc();
    bool printReport = true;
    if (BeforePrint)
        BeforePrint(this, printReport);
    if (!printReport) {
        printer->EndDoc();
        return;
    }
    QPointer<TQuickRep> guard(this);
    QPointer<TQRPrinter> printerGuard(printer);
    try {
        TQRFlowPosition flow;
        TQRLayoutEngine engine(this, printer, flow, Options);
        engine.Run(false, false);
    } catch (const TQRRunCancelled &) {
        // The pages made so far stay.
    } catch (...) {
        if (printerGuard)
            printerGuard->EndDoc();
        throw;
    }
    if (printerGuard)
        printerGuard->EndDoc();
}

void TQuickRep::Print()
{
    Prepare();
    PrintQRPages(*QRPrinter(), PrinterSettings);
    if (AfterPrint)
        AfterPrint(this);
}

void TQuickRep::ExportToPDF(const QString &fileName)
{
    Prepare();
    SaveQRPagesToPdf(*QRPrinter(), fileName);
}

void TQuickRep::Preview()
{
    QPointer<TQuickRep> guard(this);
    QRPreviewWhileMaking(this, QRPrinter(), [guard] {
        if (guard)
            guard->Prepare();
    });
}

void TQuickRep::PreviewModeless()
{
    QRPreviewInterface().Show(QRPrinter());
    Prepare();
}

// ---------------------------------------------------------------- bands

TQRCustomBand::TQRCustomBand(QObject *Owner) : TQRBasePanel(Owner)
{
    bounds_ = QRectF(0, 0, 0, QRPixelsToMM(40, 100));
}

TQRChildBand *TQRCustomBand::ChildBand() const
{
    const TQuickRep *r = ParentReport();
    if (!r)
        return nullptr;
    for (TQRControl *c : r->Controls())
        if (auto *child = qobject_cast<TQRChildBand *>(c); child && child->ParentBand == this)
            return child;
    return nullptr;
}

void TQRCustomBand::SetHasChild(bool value)
{
    TQRChildBand *existing = ChildBand();
    if (value && !existing) {
        TQuickRep *r = ParentReport();
        QObject *owner = Owner() ? Owner() : r;
        auto *child = new TQRChildBand(owner);
        child->SetName(UniqueQRName(owner, QStringLiteral("ChildBand")));
        child->ParentBand = this;
        child->SetParent(r);
    } else if (!value && existing) {
        delete existing;
    }
}

int TQRCustomBand::Left() const
{
    const TQuickRep *r = ParentReport();
    return r ? QRMMToPixels(r->Page.LeftMarginMM, r->ReportZoom()) : 0;
}

int TQRCustomBand::Top() const
{
    const TQuickRep *r = ParentReport();
    if (!r)
        return 0;
    double y = r->Page.TopMarginMM;
    for (TQRCustomBand *b : r->DesignOrder()) {
        if (b == this)
            break;
        y += b->BoundsMM().height();
    }
    return QRMMToPixels(y, r->ReportZoom());
}

int TQRCustomBand::Width() const
{
    return QRMMToPixels(BoundsMM().width(), Zoom());
}

QRectF TQRCustomBand::BoundsMM() const
{
    const TQuickRep *r = ParentReport();
    const double width = r ? (IsColumnBand() ? r->Page.ColumnWidthMM() : r->Page.PrintableWidthMM()) : bounds_.width();
    return QRectF(0, 0, width, bounds_.height());
}

void TQRCustomBand::SetBoundsMM(const QRectF &bounds)
{
    bounds_.setHeight(std::max(0.0, bounds.height()));
}

TQRBand::TQRBand(QObject *Owner) : TQRCustomBand(Owner)
{
}

TQRChildBand::TQRChildBand(QObject *Owner) : TQRCustomBand(Owner)
{
    BandType = TQRBandType::rbChild;
}

TQRGroup::TQRGroup(QObject *Owner) : TQRCustomBand(Owner)
{
    BandType = TQRBandType::rbGroupHeader;
}

TQRSubDetail::TQRSubDetail(QObject *Owner) : TQRCustomBand(Owner)
{
    BandType = TQRBandType::rbSubDetail;
}
