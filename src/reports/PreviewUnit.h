#pragma once

// The preview window of prepared pages: page view, thumbnail strip, zoom and page
// controls, search, printer set-up, printing, saving (pages file or an export
// format) and loading of a pages file. InstallPreviewWindow() makes it the window
// every report preview opens.

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLabel;
class QProgressBar;
class QSplitter;
class QStatusBar;
class QTableWidget;
class QToolBar;
class QToolButton;
class QSpinBox;
class QPainter;
class TClockTimer;
class TQRPrinter;
class TQRPreview;
class TkwPreviewPageView;

// 0: the preview is a window of its own; 1: a child window inside an MDI main window.
extern int PreviewWindowStyle;

class TRepoEditPreview : public QWidget
{
    Q_OBJECT
public:
    // A preview of the printer's pages (pages may still be arriving). The window is
    // not shown; it frees itself when closed.
    static TRepoEditPreview *CreatePreview(QWidget *AOwner, TQRPrinter *AQRPrinter);
    ~TRepoEditPreview() override;

    TQRPrinter *QRPrinter() const;
    bool Finished() const { return FFinished; }

    // Shows a pages file; a relative name (a database store name) is not found here.
    void LoadFile(const QString &FileName);
    // Loads a pages file as the load button does (the file chosen already).
    // Messages go to message boxes; false when nothing was loaded.
    bool LoadReportFile(const QString &FileName);
    // Saves as the save button does once a name and the dialog's filter (from 1)
    // are chosen: a name without an extension gets the chosen type's (the first
    // filter: the pages file, each next one an export format), and an existing
    // file is replaced only when the user agrees. False when nothing was written.
    bool SaveReportFile(const QString &FileName, int FilterIndex);
    // The save dialog's filter entries in order ("desc (*.EXT)").
    QStringList SaveFilters() const;

    void UpdateInfo();
    void CheckFinished();
    void SelectPage(int aPageNumber);
    void ResizeThumb();
    // Moves to the first page after the shown one (wrapping) that holds the text,
    // marks the matches; false when no page holds it.
    bool FindText(const QString &AText, bool MatchCase);
    // Asks for a search text; false when cancelled.
    bool GetTextSearch(bool &MatchCase, QString &AText);
    // Prints as the print button does; false when it failed (a message was shown).
    bool PrintPages();
    // Takes the choices of a printer dialog's printer into the pages' (and the report's) settings.
    void ApplyPrinterSetup(const class QPrinter &Chosen);

    // Draws page `page` (from 1) as a thumbnail into the rectangle.
    void DrawPageThumb(int page, QPainter &canvas, const QRect &rect) const;
    void DrawThumbRow(QPainter &canvas, const QRect &cell, int row) const;

    // The repeat timer (tests move its clock).
    TClockTimer *RepeatTimer() const { return FTimer; }
    TQRPreview *PageView() const;
    QTableWidget *ThumbGrid() const { return FThumbGrid; }
    QSplitter *Splitter() const { return FSplitter; }
    QStatusBar *StatusBar() const { return FStatusBar; }
    QLabel *StatusPanel(int index) const;
    QComboBox *CheckZoom() const { return FCheckZoom; }
    QSpinBox *EditPageNum() const { return FEditPageNum; }
    QToolButton *Button(const QString &name) const;

protected:
    TRepoEditPreview(QWidget *AOwner, TQRPrinter *AQRPrinter);
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void buildToolBar();
    QToolButton *addButton(const QString &name, const QString &hint, const QString &text, void (TRepoEditPreview::*slot)());
    void onPageAvailable(int pageCount);
    void onProgress(int percent);
    void setBusyButtons(bool enabled);
    void releaseZoomModes();
    void zoomChanged();
    void focusView();
    void turnPage(int page);
    // The page shown from its top left corner (a document just loaded).
    void showPageTop();
    void keyUp();
    void keyDown();
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    void onTimer();
    void thumbClicked(int row);

    void ZoomFitClick();
    void ZoomToWidthClick();
    void Zoom100Click();
    void BtnFindClick();
    void ZoomOutClick();
    void ZoomInClick();
    void FirstPageClick();
    void PreviousPageClick();
    void NextPageClick();
    void LastPageClick();
    void PrintSetupClick();
    void PrintClick();
    void SaveReportClick();
    void LoadReportClick();
    void ExitClick();

    TkwPreviewPageView *FPreview = nullptr;
    QToolBar *FToolBar = nullptr;
    QButtonGroup *FZoomGroup = nullptr;
    QComboBox *FCheckZoom = nullptr;
    QSpinBox *FEditPageNum = nullptr;
    QTableWidget *FThumbGrid = nullptr;
    QSplitter *FSplitter = nullptr;
    QStatusBar *FStatusBar = nullptr;
    QLabel *FPanels[3] = {};
    QProgressBar *Gauge = nullptr;
    TClockTimer *FTimer = nullptr;
    QToolButton *CurrBtn = nullptr;
    QPointer<QObject> FReport;
    int LastProgress = 0;
    bool FFinished = false;
    int FTicking = 0;
    bool FFiredInPress = false;
    bool FIgnoreClick = false;
    int FSelecting = 0;
    int ThumbFontHeight = 0;
    int ThumbDrawWidth = 0;
    int ThumbDrawHeight = 0;
    int ThumbLeftMargin = 0;
    int ThumbTopMargin = 0;
    bool FClosing = false;
};

// The first preview window still open among those created while none was recorded.
TRepoEditPreview *CurrentPreview();
// The report (or composite report) whose printer the latest preview shows; nullptr when none.
QObject *CurrentPreviewReport();

// Registers the preview window as the window of every report preview.
void InstallPreviewWindow();

// Shows a prepared report file (".QRP", ".fp3", ".frp": the same pages file) in the
// preview window and returns once it is closed. An empty name asks for the file.
// Raises "Неизвестный тип отчета" for another kind.
void ShowPreviewForm(const QString &FileName);
