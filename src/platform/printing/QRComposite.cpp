/*
 * Prints a list of reports as one document on a single printer object owned by the composite.
 * Prepare makes the pages: printing and PDF export run it first and then pass the finished pages
 * on, while the previews hand the same printer to the viewer. One flow position goes from engine
 * to engine, which is how an open page carries over to the next report.
 */
#include "platform/printing/QRComposite.h"

#include "platform/printing/QRLayoutEngine.h"
#include "platform/printing/QROutput.h"
#include "platform/printing/QRPreview.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Exception.h"

#include <memory>

TQRCompositeReport::TQRCompositeReport(QObject *Owner) : QObject(Owner), printer_(new TQRPrinter(this))
{
}

TQRCompositeReport::~TQRCompositeReport() = default;

void TQRCompositeReport::Prepare()
{
    if (printer_->Status() == TQRPrinterStatus::mpBusy)
        throw kw::Exception(QStringLiteral("Отчет уже формируется"));
    if (OnAddReports)
        OnAddReports(this);
    // Handlers called below may change Reports or delete a report, so the run works on its own
    // list of weak pointers, where a deleted report reads as null and is skipped.
    QList<QPointer<TQuickRep>> reports;
    for (const auto &r : std::as_const(Reports))
        if (r)
            reports << r;
    for (const auto &r : std::as_const(reports))
        if (r->Running())
            throw kw::Exception(QStringLiteral("Отчет уже формируется"));

    printer_->Title = ReportTitle;
    printer_->PrinterSettings = PrinterSettings;
    printer_->BeginDoc();
    QPointer<TQRPrinter> guard(printer_);
    TQRFlowPosition flow;
    std::unique_ptr<TQRLayoutEngine> engine;
    QPointer<TQuickRep> running;
    // The engine goes first, because it was built on the report that is then detached from the
    // printer.
    auto release = [&] {
        engine.reset();
        if (running)
            running->SetQRPrinter(nullptr);
        running = nullptr;
    };
    try {
        for (int i = 0; i < reports.size(); ++i) {
            TQuickRep *report = reports[i];
            if (!report)
                continue;
            bool printReport = true;
            if (report->BeforePrint)
                report->BeforePrint(report, printReport);
            if (!printReport || !report)
                continue;
            // The flow's first page header and last page footer follow the composite's options.
            TQuickRepOptions options = report->Options;
            if (i == 0)
                options.FirstPageHeader = Options.FirstPageHeader;
            options.LastPageFooter = Options.LastPageFooter;
            release();
            report->SetQRPrinter(printer_);
            running = report;
            engine = std::make_unique<TQRLayoutEngine>(report, printer_, flow, options);
            // In one sheet the page stays open for the next report; the last one that
            // printed closes it below.
            engine->Run(OneSheet, OneSheet);
        }
        if (engine && flow.pageOpen)
            engine->Close();
        release();
    } catch (const TQRRunCancelled &) {
        // A cancelled run is not passed on to the caller: the document is ended below just as
        // after a full run.
        release();
    } catch (...) {
        release();
        // The printer may have been deleted by a handler during the run, hence the weak pointer.
        if (guard)
            guard->EndDoc();
        throw;
    }
    if (guard)
        guard->EndDoc();
}

void TQRCompositeReport::Print()
{
    Prepare();
    PrintQRPages(*printer_, PrinterSettings);
}

void TQRCompositeReport::ExportToPDF(const QString &fileName)
{
    Prepare();
    SaveQRPagesToPdf(*printer_, fileName);
}

void TQRCompositeReport::Preview()
{
    QPointer<TQRCompositeReport> guard(this);
    // The callback holds a weak pointer and does nothing once the composite is gone.
    QRPreviewWhileMaking(this, printer_, [guard] {
        if (guard)
            guard->Prepare();
    });
}

void TQRCompositeReport::PreviewModeless()
{
    QRPreviewInterface().Show(printer_);
    Prepare();
}
