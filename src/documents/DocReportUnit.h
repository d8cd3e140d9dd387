#pragma once

// Printing of the document windows and their hand-overs to the trade program.
//
// A document window prints by naming a report group, the dataset the report
// walks and the report's variables. The report manager is not part of this
// layer: the part of the program that provides it installs a runner with
// SetDocumentReportRunner at start-up. Until then printing fails with
// "Печатные формы недоступны: менеджер отчётов не подключён.".
//
// Variables travel as report literals: each value is quoted and every quote
// inside it doubled, so a subscriber's or a goods name can never change the
// report's expressions.
//
//   RunDocumentReport(QStringLiteral("Накладная"), rows,
//                     {{QStringLiteral("VarID"), QString::number(id)}});

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class TDataSet;

using TDocReportVars = QList<QPair<QString, QString>>;

// Group name, the dataset of the report (may be null) and the variables with
// their values already quoted as literals.
using TDocReportRunner =
    std::function<void(const QString &GroupName, TDataSet *DataSet, const TDocReportVars &QuotedVars)>;
void SetDocumentReportRunner(TDocReportRunner Runner);
bool HasDocumentReportRunner();

// The text of a report literal: 'value' with inner quotes doubled.
QString ReportLiteral(const QString &Value);

// Runs the report manager on the group with the variables (plain values: they
// are quoted here). Raises kw::Exception without a runner.
void RunDocumentReport(const QString &GroupName, TDataSet *DataSet, const TDocReportVars &Vars);

// The text printing fails with while no report manager is installed.
QString ReportManagerMissingText();

// Hands the invoices over to the trade program through the integration's
// hook (TDMHooks::DoSyncInvoiceWHS); without one, tells the user that the
// integration is not built in and returns false.
bool RunInvoiceHandOver(const QString &Caption);
