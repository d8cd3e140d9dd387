/*
 * Shows prepared pages one at a time in a scrolling view, wraps that view in a dialog with
 * buttons, and keeps the process-wide object that opens previews. The page number, the zoom and
 * the viewport size together decide the page's pixel size, from which the scroll bar ranges and
 * the painted rectangle follow. A change to any of them therefore goes through UpdateZoom or
 * updateScrollBars before the repaint. QRPreviewWhileMaking lets pages be made inside the modal
 * window's event loop, so the view fills through the printer's PageAvailable signal.
 */
#include "platform/printing/QRPreview.h"

#include "platform/printing/QRPagePainter.h"
#include "platform/printing/QRPrinter.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// fitZoom, updateScrollBars and PageRect all count this margin, so the fitted zoom, the scroll
// ranges and the drawn place agree only while they use the same value.
constexpr int kPageMargin = 10;  // pixels around the page in the view

}  // namespace

// ---------------------------------------------------------------- TQRPreview

TQRPreview::TQRPreview(QWidget *parent) : QAbstractScrollArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(true);
    // paintEvent paints just the page and its shadow; the grey around them, and the whole view
    // while there is no page, comes from this automatic fill.
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Window, QColor(128, 128, 128));
    viewport()->setPalette(p);
    setFocusPolicy(Qt::StrongFocus);
}

TQRPreview::~TQRPreview() = default;

void TQRPreview::SetQRPrinter(TQRPrinter *printer)
{
    if (printer_ == printer)
        return;
    // Without this the former printer's new pages would go on changing the page number of this
    // view.
    if (printer_)
        disconnect(printer_, nullptr, this, nullptr);
    printer_ = printer;
    pageNumber_ = 0;
    if (printer_) {
        connect(printer_, &TQRPrinter::PageAvailable, this, &TQRPreview::onPageAvailable);
        connect(printer_, &TQRPrinter::ProgressUpdate, this, &TQRPreview::ProgressUpdate);
        if (printer_->PageCount() > 0)
            pageNumber_ = 1;
    }
    // Comes after the page number is set, because the fitted zoom is worked out from the paper
    // size of the current page.
    UpdateZoom();
    viewport()->update();
    Q_EMIT PageChanged(pageNumber_);
}

int TQRPreview::PageCount() const
{
    return printer_ ? printer_->PageCount() : 0;
}

// The first page made moves the view from 0 to 1; later pages leave the reader where they are. If
// the count drops below the current page, the last remaining page is taken, or 0 when none is
// left. PageAvailable goes out last, so its listeners already read the corrected number.
void TQRPreview::onPageAvailable(int pageCount)
{
    if (pageNumber_ == 0 && pageCount > 0) {
        pageNumber_ = 1;
        UpdateZoom();
        Q_EMIT PageChanged(pageNumber_);
    } else if (pageNumber_ > pageCount) {
        pageNumber_ = pageCount;
        Q_EMIT PageChanged(pageNumber_);
    }
    viewport()->update();
    Q_EMIT PageAvailable(pageCount);
}

void TQRPreview::SetPageNumber(int page)
{
    const int count = PageCount();
    // Zero pages need their own case, since std::clamp requires its lower bound not to exceed the
    // upper one. The clamping also lets NextPage and PreviousPage step blindly: on page 5 of 5 a
    // request for 6 becomes 5 and nothing is emitted.
    page = count == 0 ? 0 : std::clamp(page, 1, count);
    if (page == pageNumber_)
        return;
    pageNumber_ = page;
    UpdateZoom();
    viewport()->update();
    Q_EMIT PageChanged(pageNumber_);
}

void TQRPreview::FirstPage()
{
    SetPageNumber(1);
}

void TQRPreview::PreviousPage()
{
    SetPageNumber(pageNumber_ - 1);
}

void TQRPreview::NextPage()
{
    SetPageNumber(pageNumber_ + 1);
}

void TQRPreview::LastPage()
{
    SetPageNumber(PageCount());
}

// Paper sizes are in hundredths of a millimetre. A width of 21000 is 210 mm, which at 96 dpi and
// zoom 100 gives 210 / 25.4 * 96 = 793.7, so 794 pixels. Each side is at least 1 pixel, which
// keeps the divisions in fitZoom valid.
QSize TQRPreview::pageSizePixels(int zoom) const
{
    double w = 210, h = 297;  // millimetres of the page shown (A4 until there is one)
    if (printer_ && pageNumber_ >= 1 && pageNumber_ <= printer_->PageCount()) {
        w = printer_->Page(pageNumber_ - 1).PaperWidth / 100.0;
        h = printer_->Page(pageNumber_ - 1).PaperHeight / 100.0;
    }
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    return QSize(std::max(1, int(std::lround(w / 25.4 * dpi * zoom / 100.0))),
                 std::max(1, int(std::lround(h / 25.4 * dpi * zoom / 100.0))));
}

int TQRPreview::fitZoom(bool wholePage) const
{
    const QSize at100 = pageSizePixels(100);
    const QSize room = viewport()->size() - QSize(2 * kPageMargin, 2 * kPageMargin);
    double z = 100.0 * room.width() / at100.width();
    if (wholePage)
        z = std::min(z, 100.0 * room.height() / at100.height());
    // Rounded down so that the page does not outgrow the room: 820 pixels of view leave 800, and
    // 100 * 800 / 794 = 100.76 becomes 100. A view narrower than its margins gives a negative
    // value, which ends at MinZoom.
    return std::clamp(int(std::floor(z)), MinZoom, MaxZoom);
}

void TQRPreview::SetZoom(int zoom)
{
    state_ = TQRZoomState::qrZoomOther;
    zoom = std::clamp(zoom, MinZoom, MaxZoom);
    if (zoom != zoom_) {
        zoom_ = zoom;
        updateScrollBars();
        viewport()->update();
    }
    // Emitted even when the number stays the same, because the mode may have changed from fitting
    // to fixed.
    Q_EMIT ZoomChanged(zoom_);
}

void TQRPreview::ZoomToFit()
{
    state_ = TQRZoomState::qrZoomToFit;
    UpdateZoom();
}

void TQRPreview::ZoomToWidth()
{
    state_ = TQRZoomState::qrZoomToWidth;
    UpdateZoom();
}

void TQRPreview::UpdateZoom()
{
    if (state_ != TQRZoomState::qrZoomOther) {
        const int z = fitZoom(state_ == TQRZoomState::qrZoomToFit);
        if (z != zoom_) {
            zoom_ = z;
            viewport()->update();
        }
        Q_EMIT ZoomChanged(zoom_);
    }
    // Needed in the fixed mode too, as the page or the view may have changed size. New ranges can
    // show or hide a scroll bar; that resizes the viewport and leads back here through
    // resizeEvent.
    updateScrollBars();
}

void TQRPreview::updateScrollBars()
{
    const QSize page = pageSizePixels(zoom_) + QSize(2 * kPageMargin, 2 * kPageMargin);
    const QSize view = viewport()->size();
    // The range is what the page and its margins exceed the view by: 794 + 20 in a view of 600
    // gives 0 to 214. At 214 PageRect puts the left edge at -204 and the right one at 590, leaving
    // the margin of 10.
    horizontalScrollBar()->setRange(0, std::max(0, page.width() - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setRange(0, std::max(0, page.height() - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(20);
}

QRect TQRPreview::PageRect() const
{
    const QSize page = pageSizePixels(zoom_);
    const QSize view = viewport()->size();
    // Centred across only when the page fits with both margins, for example at (1000 - 794) / 2 =
    // 103; otherwise the scroll bar places it. Down the view it always starts from the top margin.
    const int x = page.width() + 2 * kPageMargin <= view.width() ? (view.width() - page.width()) / 2
                                                                : kPageMargin - horizontalScrollBar()->value();
    const int y = kPageMargin - verticalScrollBar()->value();
    return QRect(QPoint(x, y), page);
}

void TQRPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    if (!printer_ || pageNumber_ < 1 || pageNumber_ > printer_->PageCount())
        return;
    const QRect r = PageRect();
    painter.fillRect(r.translated(3, 3), QColor(64, 64, 64));
    painter.fillRect(r, Qt::white);
    PaintQRPage(painter, *printer_, pageNumber_ - 1, QRectF(r));
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws the right and bottom lines one pixel outside the rectangle given, so
    // it is made smaller by one to keep the frame on the page.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
}

void TQRPreview::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateZoom();
}

void TQRPreview::mousePressEvent(QMouseEvent *event)
{
    setFocus();
    Q_EMIT Clicked();
    QAbstractScrollArea::mousePressEvent(event);
}

// The page's place is read from the scroll bars at each painting, so a repaint is all that
// scrolling takes.
void TQRPreview::scrollContentsBy(int, int)
{
    viewport()->update();
}

// ---------------------------------------------------------------- the plain preview window

namespace {

// A window around the page view: paging, zoom modes and the page count.
class TQRStandardPreviewForm : public QDialog
{
public:
    explicit TQRStandardPreviewForm(TQRPrinter *printer) : printer_(printer)
    {
        setWindowTitle(QStringLiteral("Предварительный просмотр") +
                       (printer && !printer->Title.isEmpty() ? QStringLiteral(": ") + printer->Title : QString()));
        setWindowFlag(Qt::WindowMaximizeButtonHint, true);
        resize(800, 900);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(2, 2, 2, 2);
        auto *bar = new QHBoxLayout;
        layout->addLayout(bar);
        // Buttons appear in the order of these calls. The slots read view_ when clicked, not when
        // connected.
        auto button = [this, bar](const QString &text, auto slot) {
            auto *b = new QToolButton(this);
            b->setText(text);
            b->setToolTip(text);
            connect(b, &QToolButton::clicked, this, slot);
            bar->addWidget(b);
            return b;
        };
        view_ = new TQRPreview(this);
        button(QStringLiteral("Вся страница"), [this] { view_->ZoomToFit(); });
        button(QStringLiteral("По ширине"), [this] { view_->ZoomToWidth(); });
        button(QStringLiteral("100%"), [this] { view_->SetZoom(100); });
        button(QStringLiteral("Первая страница"), [this] { view_->FirstPage(); });
        button(QStringLiteral("Предыдущая страница"), [this] { view_->PreviousPage(); });
        button(QStringLiteral("Следующая страница"), [this] { view_->NextPage(); });
        button(QStringLiteral("Последняя страница"), [this] { view_->LastPage(); });
        pageLabel_ = new QLabel(this);
        bar->addWidget(pageLabel_);
        bar->addStretch(1);
        button(QStringLiteral("Закрыть"), [this] { close(); });
        layout->addWidget(view_, 1);
        connect(view_, &TQRPreview::PageChanged, this, [this] { updateInfo(); });
        connect(view_, &TQRPreview::PageAvailable, this, [this] { updateInfo(); });
        // The mode is set before the printer, so that SetQRPrinter already fits its first page to
        // the width.
        view_->ZoomToWidth();
        view_->SetQRPrinter(printer);
        // A null printer makes SetQRPrinter return without PageChanged, so the label is filled
        // here in any case.
        updateInfo();
    }

    TQRPreview *View() const { return view_; }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_PageDown:
            view_->NextPage();
            return;
        case Qt::Key_PageUp:
            view_->PreviousPage();
            return;
        case Qt::Key_Home:
            view_->FirstPage();
            return;
        case Qt::Key_End:
            view_->LastPage();
            return;
        default:
            QDialog::keyPressEvent(event);
        }
    }

    // The close button, the title bar and Escape all end here through QDialog's reject, so the
    // printer is told once of each way of closing, before the window is hidden.
    void done(int result) override
    {
        if (printer_)
            printer_->ClosePreview();
        QDialog::done(result);
    }

private:
    void updateInfo()
    {
        pageLabel_->setText(QStringLiteral("Стр. %1 из %2").arg(view_->PageNumber()).arg(view_->PageCount()));
    }

    // Becomes null if the printer is destroyed while a window opened by Show is still there; done
    // tests it for that reason.
    QPointer<TQRPrinter> printer_;
    TQRPreview *view_ = nullptr;
    QLabel *pageLabel_ = nullptr;
};

class TQRStandardPreviewInterface : public TQRPreviewInterface
{
public:
    QWidget *Show(TQRPrinter *printer) override
    {
        auto *form = new TQRStandardPreviewForm(printer);
        // The window owns itself and is deleted on closing, so the pointer Show returns must not
        // be kept beyond that without a guard.
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->show();
        return form;
    }

    void ShowModal(TQRPrinter *printer) override
    {
        // A window nobody can see or answer would wait for ever.
        if (!kw::widgets::windowsCanBeAnswered())
            throw kw::Exception(QStringLiteral("Предварительный просмотр недоступен: экран программы никто не видит"));
        TQRStandardPreviewForm form(printer);
        kw::widgets::execModal(&form);
    }
};

std::unique_ptr<TQRPreviewInterface> &registeredPreview()
{
    static std::unique_ptr<TQRPreviewInterface> current;
    return current;
}

}  // namespace

TQRPreviewInterface::~TQRPreviewInterface() = default;

// The former interface is destroyed at once, so references got earlier from QRPreviewInterface end
// here. After nullptr the next call of that function builds the plain window's interface.
void RegisterQRPreviewInterface(std::unique_ptr<TQRPreviewInterface> previewInterface)
{
    registeredPreview() = std::move(previewInterface);
}

TQRPreviewInterface &QRPreviewInterface()
{
    if (!registeredPreview())
        registeredPreview() = std::make_unique<TQRStandardPreviewInterface>();
    return *registeredPreview();
}

void QRPreviewWhileMaking(QObject *context, TQRPrinter *printer, const std::function<void()> &prepare)
{
    // Both values are shared because the timer's function can outlive this call: if ShowModal
    // returns or throws before the timer fires, the cleared flag keeps `prepare` from running
    // afterwards.
    auto pending = std::make_shared<bool>(true);
    auto error = std::make_shared<std::exception_ptr>();
    // A zero timer fires only when an event loop runs, which is normally the one of the modal
    // window. Should `context` be destroyed first, the function is not called at all.
    QTimer::singleShot(0, context, [pending, error, prepare] {
        if (!*pending)
            return;
        *pending = false;
        // Exceptions must not pass through Qt's event loop, so the error is kept and raised again
        // below, once ShowModal has returned.
        try {
            prepare();
        } catch (...) {
            *error = std::current_exception();
        }
    });
    try {
        QRPreviewInterface().ShowModal(printer);
    } catch (...) {
        *pending = false;
        throw;
    }
    *pending = false;
    if (*error)
        std::rethrow_exception(*error);
}
