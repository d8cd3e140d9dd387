#include "mail/MultiParserUnit.h"

#include "app/tmDBUnit.h"
#include "mail/PackageStatsUnit.h"
#include "mail/TolmarMailPackage.h"

QString TMultiParser::CheckPackageStats(TTolmarMailPackage *APackage, const QString &Sender,
                                        const QString &Subject, qint64 IDMessage)
{
    if (!APackage)
        return QString();
    QString text;
    const auto separate = [&text](const char *separator) {
        if (!text.isEmpty())
            text += QLatin1String(separator);
    };
    const bool tradeRole = AppSubscriberType == stRTL || AppSubscriberType == stWHS;

    struct TBlock
    {
        const char *table;
        const char *title;
        bool TMultiParser::*flag;
        bool onlyWithRows;
    };
    static const TBlock blocks[] = {
        {"REGISTRY_ROWS", "Изменения в реестре цен!", &TMultiParser::ShouldCallSyncTrade, true},
        {"BADSERIA", "Изменения в справочнике забракованных серий!", &TMultiParser::ShouldCallSyncTrade, true},
        {"PRICES", "Обновления ПРАЙСЛИСТОВ!", nullptr, false},
        {"PREQ_ROWS", "Поступили ЗАЯВКИ от покупателей!", &TMultiParser::ShouldCallSyncPreq, false},
        {"INVOICE", "Поступили НАКЛАДНЫЕ от поставщиков!", &TMultiParser::ShouldCallSyncInvoiceRTL, false},
        {"REJECT", "Поступили ОТКАЗЫ от поставщиков!", &TMultiParser::ShouldCallSyncRefusalRTL, false},
        {"DEFECT", "Поступила дефектура от покупателей!", &TMultiParser::ShouldCallSyncDefectWHS, false},
    };

    for (const auto &table : APackage->PackageStats().Tables) {
        const QString name = table->TableName.toUpper();
        const QString display = TableDisplayName(name);
        if (table->NotRegistered > 0) {
            separate("\r\n");
            text += QStringLiteral("%1 - не зарегистрировано %2 %3")
                        .arg(display)
                        .arg(table->NotRegistered)
                        .arg(RecordsWord(table->NotRegistered));
        }
        if (!tradeRole)
            continue;
        if (table->IsBad > 0) {
            separate("\r\n");
            text += QStringLiteral("%1 - записей, не прошедших ОТК: %2.").arg(display).arg(table->IsBad);
        }
        for (const TBlock &block : blocks) {
            if (name != QLatin1String(block.table))
                continue;
            if (table->CDSCount > 0) {
                separate("\r\n\r\n");
                text += QString::fromUtf8(block.title) + QStringLiteral("\r\n%1 - %2 %3.")
                                                             .arg(display)
                                                             .arg(table->CDSCount)
                                                             .arg(NewRecordsWord(table->CDSCount));
            }
            if (block.flag && (table->CDSCount > 0 || !block.onlyWithRows))
                this->*block.flag = true;
        }
    }

    if (!text.isEmpty() && DM)
        DM->CreateNotify(text, Sender, atInformation, Subject, IDMessage);
    return text;
}
