/*
 * Small helpers shared by the document windows: they convert dates between edits, settings and
 * reports, pass row values and captions along, and guard the request hand-over. They keep no state
 * of their own.
 */
#include "documents/DocListsCommon.h"

#include "app/RepoManagerUnit.h"
#include "app/tmDBUnit.h"
#include "core/kwControls.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "platform/dataset/DataSet.h"
#include "platform/rtl/DateTime.h"
#include "platform/widgets/NullableDateEdit.h"

#include <QCoreApplication>
#include <QDate>
#include <QWidget>

namespace kw::docs {

bool IsPickOwner(const QObject *Owner)
{
    return Owner && Owner != QCoreApplication::instance() && !Owner->isWidgetType();
}

QString ReportDate(const TNullableDateEdit *Edit)
{
    if (!Edit || Edit->IsNull())
        return QString();
    return Edit->Date().toString(QStringLiteral("dd.MM.yyyy"));
}

double DateEditValue(const TNullableDateEdit *Edit)
{
    if (!Edit || Edit->IsNull())
        return 0;
    return TDateTime::fromQDate(Edit->Date()).value();
}

// Values below 1 mean no date, which matches the 0 DateEditValue returns for an empty edit. So
// 0.5, a bare time of day, clears the edit, while 45292 sets 01.01.2024.
void SetDateEditValue(TNullableDateEdit *Edit, double Value)
{
    if (Value < 1)
        Edit->Clear();
    else
        Edit->SetDate(TDateTime(Value).toQDate());
}

void SetRowReportVars(TRepoManager *Manager, TDataSet *DataSet)
{
    if (!DataSet || !DataSet->Active() || DataSet->IsEmpty())
        return;
    for (int i = 0; i < DataSet->FieldCount(); ++i) {
        const TField *f = DataSet->Fields(i);
        // A column named ID becomes the variable VarID. The text is quoted as a report literal, so
        // quotes inside a value cannot end it early.
        Manager->SetVar(QStringLiteral("Var") + f->FieldName(), ReportQuotedStr(f->AsString()));
    }
}

void SetDisplayLabels(TDataSet *DataSet, const QStringList &Labels)
{
    for (const QString &item : Labels) {
        // Splits at the first equals sign, so a caption may contain further ones. An item without
        // any gives -1, and the whole item then serves as both field name and caption.
        const int eq = item.indexOf(QLatin1Char('='));
        if (TField *f = DataSet->FindField(item.left(eq)))
            f->DisplayLabel = item.mid(eq + 1);
    }
}

QString HandOverNotConnectedText()
{
    return QStringLiteral("Передача в торговую программу не подключена.");
}

void HandOverRequests(qint64 ID)
{
    // The hook is empty until the integration installs it, and calling an empty std::function
    // would throw.
    if (!TDMHooks::DoSyncPreq) {
        kwMessageWarning(HandOverNotConnectedText());
        return;
    }
    TDMHooks::DoSyncPreq(ID);
}

void ShowErrorBox(const std::exception &Error)
{
    kwMessageError(QString::fromUtf8(Error.what()));
}

void MakeChildWindow(QWidget *Form)
{
    Form->setAttribute(Qt::WA_DeleteOnClose, true);
    RestorePositionThenAdjustMDI(Form);
}

}  // namespace kw::docs
