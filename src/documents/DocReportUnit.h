#pragma once

// Printing of the document windows and their hand-overs to the trade program.
//
// A document window prints by naming a report group, the dataset the report
// walks and the report's variables; the run goes through the program's one
// report manager (TRepoManager, whose back end the reports part installs).
// Until one is installed printing fails with
// "Печатные формы недоступны: менеджер отчётов не подключён.".
//
// Variables travel as report literals (ReportQuotedStr): each value is quoted
// and every quote inside it doubled, so a subscriber's or a goods name can
// never change the report's expressions.
//
//   RunDocumentReport(QStringLiteral("Накладная"), rows,
//                     {{QStringLiteral("VarID"), QString::number(id)}});

#include <QList>
#include <QPair>
#include <QString>


class TDataSet;

using TDocReportVars = QList<QPair<QString, QString>>;

// Runs the report manager on the group with the variables (plain values: they
// are quoted here). Raises kw::Exception while no report manager is installed.
void RunDocumentReport(const QString &GroupName, TDataSet *DataSet, const TDocReportVars &Vars);

// Hands the invoices over to the trade program through the integration's
// hook (TDMHooks::DoSyncInvoiceWHS); without one, tells the user that the
// integration is not built in and returns false.
bool RunInvoiceHandOver(const QString &Caption);
