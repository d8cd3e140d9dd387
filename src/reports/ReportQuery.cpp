#include "reports/ReportQuery.h"

#include "app/tmDBUnit.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"

#include <QRegularExpression>

#include <ibase.h>

void CheckReportSelect(const QString &sql)
{
    QString head = sql;
    head.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    head.remove(QRegularExpression(QStringLiteral("--[^\\n]*")));
    head = head.trimmed().section(QRegularExpression(QStringLiteral("\\s")), 0, 0).toLower();
    if (head != QLatin1String("select") && head != QLatin1String("with"))
        throw kw::Exception(QStringLiteral("запрос не является выборкой (select)"));
}

QString ReportQueryFailure(const std::exception &error)
{
    if (const auto *fb = dynamic_cast<const kw::fb::FbError *>(&error); fb && fb->hasCode(isc_read_only_trans)) {
        // The server's lines ("-At procedure ..." after the first) on one line.
        QStringList lines;
        const QString server = fb->serverText().isEmpty() ? fb->message() : fb->serverText();
        for (QString line : server.split(u'\n', Qt::SkipEmptyParts)) {
            line = line.trimmed();
            if (line.startsWith(u'-'))
                line.remove(0, 1);
            if (!line.isEmpty())
                lines << line;
        }
        return QStringLiteral("отчет только читает данные, а запрос пытается их изменить (сообщение сервера: %1)")
            .arg(lines.join(QStringLiteral("; ")));
    }
    if (const auto *e = dynamic_cast<const kw::Exception *>(&error))
        return e->message();
    return QString::fromUtf8(error.what());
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
