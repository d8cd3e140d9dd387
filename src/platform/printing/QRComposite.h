#pragma once
// Several reports (or one report several times) printed as one flow of pages.
// Each report starts on a new page; in one-sheet mode the next report goes on
// down the current page, so that half-page documents share sheets.

#include "platform/printing/QRTypes.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class TQuickRep;
class TQRPrinter;

class TQRCompositeReport : public QObject
{
    Q_OBJECT
public:
    explicit TQRCompositeReport(QObject *Owner = nullptr);
    ~TQRCompositeReport() override;

    // The reports in printing order; a report may stand several times.
    QList<QPointer<TQuickRep>> Reports;
    // Asked at every run before the reports print, to fill Reports.
    std::function<void(TQRCompositeReport *Sender)> OnAddReports;
    bool OneSheet = false;
    // Header and footer options for the whole flow (in place of each report's).
    TQuickRepOptions Options;
    TQRPrinterSettings PrinterSettings;
    QString ReportTitle;

    TQRPrinter *QRPrinter() const { return printer_; }

    void Prepare();
    void Print();
    void Preview();
    void PreviewModeless();
    void ExportToPDF(const QString &fileName);

private:
    TQRPrinter *printer_;
};
