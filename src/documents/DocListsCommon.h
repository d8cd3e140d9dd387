#pragma once

// What the request, refusal, defect-list and notification windows share:
// how a window tells its use from its owner, the report variables of a row,
// dates as the report layouts read them, the hand-over of requests to the
// trade program and the error box of a failed step.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <exception>

class QDate;
class QObject;
class QWidget;
class TDataSet;
class TNullableDateEdit;
class TRepoManager;

namespace kw::docs {

// A window created for Owner is a pick window unless Owner is none, the
// application or a window.
bool IsPickOwner(const QObject *Owner);

// The date of the edit as "dd.mm.yyyy"; empty when the edit holds no date.
QString ReportDate(const TNullableDateEdit *Edit);
// A date edit's date as stored in the settings (0 for none) and back.
double DateEditValue(const TNullableDateEdit *Edit);
void SetDateEditValue(TNullableDateEdit *Edit, double Value);

// For every column of the current record: "Var" + the column's name = its
// text, quoted. Nothing when the dataset is closed or empty.
void SetRowReportVars(TRepoManager *Manager, TDataSet *DataSet);

// Hands requests to the trade program (0: every request not handled yet);
// without the integration connected, tells the user so.
void HandOverRequests(qint64 ID);
QString HandOverNotConnectedText();

// Russian captions of the columns a list shows ("FIELD=Caption" items);
// fields the dataset lacks are skipped.
void SetDisplayLabels(TDataSet *DataSet, const QStringList &Labels);

// Shows the error of a failed step in the error box.
void ShowErrorBox(const std::exception &Error);

// Makes the window a child of the main window that frees itself on close,
// its placement restored and kept.
void MakeChildWindow(QWidget *Form);

}  // namespace kw::docs
