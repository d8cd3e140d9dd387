#include "reports/ReportQuery.h"

#include "app/tmDBUnit.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"

#include <QRegularExpression>

void CheckReportSelect(const QString &sql)
{
    QString head = sql;
    head.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    head.remove(QRegularExpression(QStringLiteral("--[^\\n]*")));
    head = head.trimmed().section(QRegularExpression(QStringLiteral("\\s")), 0, 0).toLower();
    if (head != QLatin1String("select") && head != QLatin1String("with"))
        throw kw::Exception(QStringLiteral("запрос не является выборкой (select)"));
}

kw::fb::Database *ReportQueryDatabase(kw::fb::Database *given)
{
    if (given)
        return given;
    return DM ? DM->DB : nullptr;
}

TReportQueryDataSet::TReportQueryDataSet(kw::fb::Database *db)
    : TFbDataSet(db),
      transaction_(std::make_unique<kw::fb::Transaction>(
          db, QStringList{QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                          QStringLiteral("read_committed")}))
{
    ReadOnly = true;
    setTransaction(transaction_.get());
}

TReportQueryDataSet::~TReportQueryDataSet()
{
    Close();
}

void TReportQueryDataSet::doOpen()
{
    CheckReportSelect(SelectSQL());
    if (transaction_->active() && transaction_->defaultDatabase() != database())
        transaction_->rollback();
    transaction_->setDefaultDatabase(database());
    TFbDataSet::doOpen();
}
