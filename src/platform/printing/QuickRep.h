#pragma once
// The report and its bands.
//
// A report lays its bands out into prepared pages (its TQRPrinter): the page
// header (on the first page only with FirstPageHeader), the title, column headers
// at the top of each column, the detail band (once, or while OnNeedData says there
// is more; data sets drive it in the data part), the summary, and the page footer
// at the bottom of every page (on the last only with LastPageFooter); an overlay
// band prints at the top of every page under the others. Child bands follow their
// band; labels and rich text that stretch grow their band; a band that does not
// fit starts a new column or page, and one taller than a whole page goes on over
// the next pages, its texts cut between lines.

#include "platform/printing/QRControls.h"

#include <QDateTime>
#include <QPointer>
#include <QSizeF>

#include <exception>
#include <memory>

class TDataSet;
class TQRBand;
class TQRChildBand;
class TQRCustomBand;
class TQRLayoutEngine;
class TQRPrintable;
struct TQREvResult;

// The page of a report. Measurements read and set in the report's units.
class TQRPage
{
public:
    explicit TQRPage(TQuickRep *report) : report_(report) {}
    TQRPage(const TQRPage &) = delete;
    TQRPage &operator=(const TQRPage &) = delete;

    double TopMargin() const;
    double BottomMargin() const;
    double LeftMargin() const;
    double RightMargin() const;
    double ColumnSpace() const;
    // The paper's length (down a portrait sheet) and width: the standard sheet's,
    // or the report's own with the custom paper size.
    double Length() const;
    double Width() const;
    void SetTopMargin(double value);
    void SetBottomMargin(double value);
    void SetLeftMargin(double value);
    void SetRightMargin(double value);
    void SetColumnSpace(double value);
    void SetLength(double value);
    void SetWidth(double value);

    TQROrientation Orientation = TQROrientation::poPortrait;
    TQRPaperSize PaperSize = TQRPaperSize::A4;
    bool Ruler = true;
    int Columns = 1;

    // In millimetres.
    double TopMarginMM = 10;
    double BottomMarginMM = 10;
    double LeftMarginMM = 10;
    double RightMarginMM = 10;
    double ColumnSpaceMM = 0;
    double LengthMM = 297;  // the custom size
    double WidthMM = 210;

    // The sheet as printed (orientation applied), in millimetres.
    QSizeF SheetMM() const;
    // The width between the margins, and of one column.
    double PrintableWidthMM() const;
    double ColumnWidthMM() const;

private:
    double fromMM(double mm, bool vertical) const;
    double toMM(double value, bool vertical) const;
    TQuickRep *report_;
};

class TQuickRep : public TQRBasePanel
{
    Q_OBJECT
public:
    explicit TQuickRep(QObject *Owner = nullptr);
    ~TQuickRep() override;

    TQuickRep *ParentReport() const override { return const_cast<TQuickRep *>(this); }

    TQRPage Page{this};
    TQRPrinterSettings PrinterSettings;
    TQuickRepOptions Options;
    bool PrintIfEmpty = true;  // print the report when it has no data
    bool SnapToGrid = true;
    QString ReportTitle;
    TDataSet *DataSet = nullptr;

    // Units of the page and of the elements' sizes; changing them keeps every place.
    TQRUnit ReportUnits() const { return units_; }
    void SetUnits(TQRUnit units) { units_ = units; }
    // Display zoom in percent (pixel bounds follow it, places stay).
    int ReportZoom() const { return zoom_; }
    void SetZoom(int zoom);

    // The report's pixel bounds: at the origin, as large as the sheet.
    int Left() const override { return 0; }
    int Top() const override { return 0; }
    int Width() const override;
    int Height() const override;
    void SetLeft(int) override {}
    void SetTop(int) override {}
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    QRectF BoundsMM() const override;
    void SetBoundsMM(const QRectF &) override {}

    // The bands placed on the report, in placement order.
    QList<TQRCustomBand *> Bands() const;
    // The first band of the type (plain bands by BandType, others by kind), or nullptr.
    TQRCustomBand *BandOfType(TQRBandType type) const;
    // A new band of the type on the report, owned by the report's owner (the
    // report itself without one) and named after its class.
    TQRBand *CreateBand(TQRBandType type);
    // The bands in the order the editor shows them, top to bottom.
    QList<TQRCustomBand *> DesignOrder() const;

    // Asked before each detail band while the report has no data set: MoreData
    // (false at first) set true prints one more. Without it the detail prints once.
    std::function<void(TQuickRep *Sender, bool &MoreData)> OnNeedData;
    // Before a run; PrintReport set false prints nothing.
    std::function<void(TQuickRep *Sender, bool &PrintReport)> BeforePrint;
    // After the report was printed on paper.
    std::function<void(TQuickRep *Sender)> AfterPrint;

    // Elements that want notifications (a new master record, a printed band).
    void AddNotifyClient(TQRPrintable *element);
    void RemoveNotifyClient(TQRPrintable *element);
    void Notify(TQRNotifyOperation operation);

    // The pages of the last run: the report's own printer, or the composite
    // report's while that one runs.
    TQRPrinter *QRPrinter() const;
    void SetQRPrinter(TQRPrinter *printer);

    // Lays the report out into its printer's pages (in slices, the program's
    // events running between them).
    void Prepare();
    // Prepares the report and prints the pages on the printer of PrinterSettings.
    void Print();
    // Shows the registered preview and waits until it is closed; the pages are
    // made while it shows.
    void Preview();
    // Shows the preview without waiting; the report must outlive it.
    void PreviewModeless();
    // Prepares the report and writes the pages to a PDF file.
    void ExportToPDF(const QString &fileName);

    // During a run: the page being made, detail prints so far and the number of
    // the record printing, the start time of the run.
    bool Running() const { return engine_ != nullptr; }
    int PageNumber() const;
    int RecordCount() const;
    int RecordNumber() const;
    QDateTime RunTime() const;

private:
    friend class TQRLayoutEngine;
    friend class TQRCompositeReport;

    TQRUnit units_ = TQRUnit::MM;
    int zoom_ = 100;
    TQRPrinter *ownPrinter_ = nullptr;
    QPointer<TQRPrinter> printer_;
    TQRLayoutEngine *engine_ = nullptr;
    QList<QPointer<TQRPrintable>> notifyClients_;
};

// The base of the bands.
class TQRCustomBand : public TQRBasePanel
{
    Q_OBJECT
public:
    explicit TQRCustomBand(QObject *Owner = nullptr);

    TQRBandType BandType = TQRBandType::rbTitle;
    bool ForceNewPage = false;
    bool ForceNewColumn = false;
    bool AlignToBottom = false;

    // The role the band plays in a run: plain bands by BandType, groups, sub-details
    // and child bands by their kind.
    virtual TQRBandType Role() const { return BandType; }
    // Bands laid out column by column (details, groups, column headers and their
    // children); the others span the page between the margins.
    bool IsColumnBand() const;

    // The extra height (report units) the band grew by at the print going on.
    double Expanded() const { return expanded_; }

    // The child band printed after this one, or nullptr.
    TQRChildBand *ChildBand() const;
    bool HasChild() const { return ChildBand() != nullptr; }
    // Adds a child band (owned by the report's owner) or removes it.
    void SetHasChild(bool value);

    // BeforePrint may keep the band from printing this time.
    std::function<void(TQRCustomBand *Sender, bool &PrintBand)> BeforePrint;
    std::function<void(TQRCustomBand *Sender, bool BandPrinted)> AfterPrint;

    // Bands sit across the page: the left margin, their place in the editor's
    // order, the printable width (a column's for column bands); only the height is
    // the band's own.
    int Left() const override;
    int Top() const override;
    int Width() const override;
    void SetLeft(int) override {}
    void SetTop(int) override {}
    void SetWidth(int) override {}
    QRectF BoundsMM() const override;
    void SetBoundsMM(const QRectF &bounds) override;

private:
    friend class TQRLayoutEngine;
    double expanded_ = 0;
};

class TQRBand : public TQRCustomBand
{
    Q_OBJECT
public:
    explicit TQRBand(QObject *Owner = nullptr);
};

class TQRChildBand : public TQRCustomBand
{
    Q_OBJECT
public:
    explicit TQRChildBand(QObject *Owner = nullptr);
    TQRBandType Role() const override { return TQRBandType::rbChild; }
    QPointer<TQRCustomBand> ParentBand;
};

class TQRGroup : public TQRCustomBand
{
    Q_OBJECT
public:
    explicit TQRGroup(QObject *Owner = nullptr);
    TQRBandType Role() const override { return TQRBandType::rbGroupHeader; }
    QString Expression;                  // the group changes when its value changes
    QPointer<TQRCustomBand> FooterBand;  // printed before each change and after the last record
    QPointer<TQRControl> Master;         // the report or sub-detail the group follows
    // When set, gives the group's value instead of Expression (documents whose
    // conditions are written in another expression language).
    std::function<TQREvResult()> ValueOf;
};

class TQRSubDetail : public TQRCustomBand
{
    Q_OBJECT
public:
    explicit TQRSubDetail(QObject *Owner = nullptr);
    TQRBandType Role() const override { return TQRBandType::rbSubDetail; }
    TDataSet *DataSet = nullptr;
    QPointer<TQRControl> Master;
    QPointer<TQRCustomBand> HeaderBand;
    QPointer<TQRCustomBand> FooterBand;
    bool PrintIfEmpty = true;
};
