// What the data text and the expression print: a field of a data set, or an
// expression's value, through the element's mask.

#include "platform/dataset/DataSet.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QRExpression.h"
#include "platform/printing/QuickRep.h"

// A closed data set or a blank field name prints nothing, while an unknown name prints a message
// in place of the value. The field is looked up before the check for records, so a wrong name
// shows even when the set is empty.
QString TQRDBText::PrintText()
{
    if (!DataSet || !DataSet->Active() || DataField.trimmed().isEmpty())
        return QString();
    const TField *field = DataSet->FindField(DataField.trimmed());
    if (!field)
        return QStringLiteral("Неизвестное имя: ") + DataField.trimmed();
    if (DataSet->IsEmpty())
        return QString();
    return QRFormatValue(QRFieldValue(field), Mask);
}

TQRExpr::TQRExpr(QObject *Owner) : TQRCustomLabel(Owner)
{
}

TQRExpr::~TQRExpr() = default;

void TQRExpr::Prepare()
{
    TQuickRep *report = ParentReport();
    master_ = QRDataMaster(this);
    evaluator_ = std::make_unique<TQREvaluator>();
    evaluator_->SetEnvironment(QRReportEnvironment(report));
    evaluator_->SetDataSets(QRReportDataSets(report, QRDataMaster(this)));
    // The environment and data sets must be in place before the text is prepared; the aggregates
    // are cleared after it, so each run starts from nothing.
    evaluator_->Prepare(Expression);
    evaluator_->ResetAggregates();
    if (report && evaluator_->IsAggregate())
        report->AddNotifyClient(this);
}

void TQRExpr::Unprepare()
{
    if (TQuickRep *report = ParentReport())
        report->RemoveNotifyClient(this);
    evaluator_.reset();
    master_ = nullptr;
}

TQREvResult TQRExpr::Value()
{
    // The prepared evaluator holds the totals gathered so far, and serves only while its text
    // still equals Expression.
    if (evaluator_ && evaluator_->Expression() == Expression)
        return evaluator_->Value();
    // Outside a run (or with a changed text): evaluated once as it stands.
    TQuickRep *report = ParentReport();
    return TQREvaluator::Evaluate(Expression, QRReportEnvironment(report),
                                  QRReportDataSets(report, QRDataMaster(this)));
}

QString TQRExpr::PrintText()
{
    if (Expression.trimmed().isEmpty())
        return QString();
    return QRFormatValue(Value(), Mask);
}

void TQRExpr::Print(double OfsX, double OfsY)
{
    // The base may still have to lay out the text, which reads the value, so the reset has to wait
    // until it is done.
    TQRCustomLabel::Print(OfsX, OfsY);
    if (ResetAfterPrint && evaluator_)
        evaluator_->ResetAggregates();
}

void TQRExpr::QRNotification(QObject *Sender, TQRNotifyOperation Operation)
{
    // Only advances of the element's own master add to the totals; notices from other senders are
    // ignored.
    if (Operation == TQRNotifyOperation::qrMasterDataAdvanced && evaluator_ && Sender == master_)
        evaluator_->UpdateAggregates();
}
