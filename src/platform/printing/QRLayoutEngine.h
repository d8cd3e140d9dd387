#pragma once
// The band layout of one report run into prepared pages (used by the report and
// the composite report; not for other folders).

#include "platform/printing/QRPrinter.h"
#include "platform/printing/QRTypes.h"

#include <QDateTime>
#include <QList>
#include <QPointer>

#include <memory>

class TDataSet;
class TQRControl;
class TQRCustomBand;
class TQRSubDetail;
class TQuickRep;

// The page a flow of reports is on; a composite report hands it from one report to
// the next so that one-sheet reports continue down the same page.
struct TQRFlowPosition
{
    bool pageOpen = false;
    int y = 0;  // 0.01 mm from the sheet's top
};

// Thrown by a slice when the run was cancelled or the report went away.
struct TQRRunCancelled
{
};

class TQRLayoutEngine
{
public:
    TQRLayoutEngine(TQuickRep *report, TQRPrinter *printer, TQRFlowPosition &flow, const TQuickRepOptions &options);
    ~TQRLayoutEngine();
    TQRLayoutEngine(const TQRLayoutEngine &) = delete;
    TQRLayoutEngine &operator=(const TQRLayoutEngine &) = delete;

    // Lays the report out. With `continueOnPage` an open page of the flow is
    // continued; with `leaveOpen` the last page stays open for the next report
    // (its footer printed by whoever closes it).
    void Run(bool continueOnPage, bool leaveOpen);
    // Closes a page a run left open (its footer as on a last page).
    void Close();

    int PageNumber() const { return pageNumber_; }
    int RecordCount() const { return recordCount_; }
    int RecordNumber() const { return recordNumber_; }
    QDateTime RunTime() const { return runTime_; }

private:
    void readGeometry();
    void openPage();
    void closePage(bool lastPage);
    void newPage();
    void breakColumnOrPage(bool columnBand);
    void startColumns();
    void newColumn();
    void leaveColumns();
    bool printBand(TQRCustomBand *band);
    void printBandsOfRole(TQRBandType role);
    void printPageFooters();
    int measureBand(TQRCustomBand *band);
    QList<TQRPageItem> renderBand(TQRCustomBand *band, int x, int y, int width, int height);
    void commitBand(QList<TQRPageItem> items, int y0, int height, bool columnBand);
    int chooseCut(const QList<TQRPageItem> &items, int y0, int limit) const;
    int bottomLimit() const;
    bool atTop(bool columnBand) const;
    // The room a fresh page (or column) leaves for a band, below the headers.
    int freshRoom(bool columnBand) const;
    void slice();
    QList<TQRCustomBand *> bandsOfRole(TQRBandType role) const;
    bool isHeaderRole(const TQRCustomBand *band) const;
    void runDetails(bool firstAnswer, bool haveFirstAnswer);

    // The data side (QRLayoutData.cpp): data sets drive details and sub-details,
    // groups print at changes, elements hear of each new record.
    struct DataRun;
    // Opens the report's data set for the run (its record restored afterwards);
    // false when it has no records.
    bool startDataSet();
    void runDataSet();
    void printRecord(TQRControl *master, const QList<TQRCustomBand *> &bands);
    void checkGroups(TQRControl *master);
    void finishGroups(TQRControl *master);
    void runSubDetails(TQRControl *master);
    void runSubDetail(TQRSubDetail *subDetail);
    void notifyAdvanced(TQRControl *master);
    std::shared_ptr<DataRun> data_;

    QPointer<TQuickRep> report_;
    TQRPrinter *printer_;
    TQRFlowPosition &flow_;
    TQuickRepOptions options_;

    // Geometry of the page, 0.01 mm.
    QSizeF sheetMM_;
    int sheetHeight_ = 0;
    int top_ = 0;
    int bottom_ = 0;
    int left_ = 0;
    int printableWidth_ = 0;
    int columnWidth_ = 0;
    int columnSpace_ = 0;
    int columns_ = 1;
    int footerReserve_ = 0;

    int pageNumber_ = 0;
    int recordCount_ = 0;
    int recordNumber_ = 0;
    QDateTime runTime_;

    bool inColumns_ = false;
    int column_ = 0;
    int columnTop_ = 0;
    int maxColumnY_ = 0;
    bool contentOnPage_ = false;
    bool headerAfterTitle_ = false;  // page 1's header waits for the title
    bool contentInColumn_ = false;
    bool printingFooters_ = false;
};
