#pragma once
// The page view of prepared pages, and the process-wide preview interface that
// every preview of a report opens (a plain window around the page view until the
// reports part registers its own window).

#include <QAbstractScrollArea>
#include <QPointer>

#include <functional>
#include <memory>

class TQRPrinter;

enum class TQRZoomState : int { qrZoomToFit = 0, qrZoomToWidth = 1, qrZoomOther = 2 };

// Shows one page of a printer's pages at a zoom (100: actual size on the screen),
// centred, with scroll bars when it is larger than the view. Pages appear while a
// run makes them.
class TQRPreview : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TQRPreview(QWidget *parent = nullptr);
    ~TQRPreview() override;

    TQRPrinter *QRPrinter() const { return printer_; }
    void SetQRPrinter(TQRPrinter *printer);

    // Page numbers from 1; 0 while there are no pages.
    int PageNumber() const { return pageNumber_; }
    void SetPageNumber(int page);
    int PageCount() const;
    void FirstPage();
    void PreviousPage();
    void NextPage();
    void LastPage();

    int Zoom() const { return zoom_; }
    // A fixed zoom (the mode becomes qrZoomOther), kept within 5 to 500.
    void SetZoom(int zoom);
    TQRZoomState ZoomState() const { return state_; }
    void ZoomToFit();
    void ZoomToWidth();
    // Works the zoom out again for the fitting modes (after a resize or a new page).
    void UpdateZoom();

    // Where the page shows in the viewport.
    QRect PageRect() const;

    static constexpr int MinZoom = 5;
    static constexpr int MaxZoom = 500;

Q_SIGNALS:
    void PageChanged(int page);
    void ZoomChanged(int zoom);
    void PageAvailable(int pageCount);
    void ProgressUpdate(int percent);
    void Clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QSize pageSizePixels(int zoom) const;
    int fitZoom(bool wholePage) const;
    void updateScrollBars();
    void onPageAvailable(int pageCount);

    QPointer<TQRPrinter> printer_;
    int pageNumber_ = 0;
    int zoom_ = 100;
    TQRZoomState state_ = TQRZoomState::qrZoomOther;
};

// What opens for the preview of a report.
class TQRPreviewInterface
{
public:
    virtual ~TQRPreviewInterface();
    // Shows the pages without waiting and returns the window.
    virtual QWidget *Show(TQRPrinter *printer) = 0;
    // Shows the pages and returns when the window is closed.
    virtual void ShowModal(TQRPrinter *printer) = 0;
};

// Shows the pages with the interface's ShowModal and, once its window waits,
// runs `prepare` to make them; an error of `prepare` is raised after the window
// closed.
void QRPreviewWhileMaking(QObject *context, TQRPrinter *printer, const std::function<void()> &prepare);

// Replaces the process-wide interface; nullptr brings back the plain window.
void RegisterQRPreviewInterface(std::unique_ptr<TQRPreviewInterface> previewInterface);
TQRPreviewInterface &QRPreviewInterface();
