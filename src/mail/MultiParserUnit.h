#pragma once

// The multi-parser works the inbox through: it applies the received packages and
// tells the user what came. This part holds the notification made from a package's
// statistics and the hand-overs to the trade program it marks as due.

#include <QString>

class TTolmarMailPackage;

class TMultiParser
{
public:
    TMultiParser() = default;
    TMultiParser(const TMultiParser &) = delete;
    TMultiParser &operator=(const TMultiParser &) = delete;

    // Turns the package's statistics into one Russian notification (unmatched codes,
    // rows marked bad, new requests, invoices, refusals, defects, prices, registry and
    // bad-series changes), stores it as an information notice with the message's
    // sender, subject and id, and sets the hand-over flags the tables call for. Returns
    // the text (empty when nothing was worth telling; then nothing is stored).
    QString CheckPackageStats(TTolmarMailPackage *APackage, const QString &Sender, const QString &Subject,
                              qint64 IDMessage);

    // Hand-overs due after the run.
    bool ShouldCallSyncTrade = false;
    bool ShouldCallSyncPreq = false;
    bool ShouldCallSyncInvoiceRTL = false;
    bool ShouldCallSyncRefusalRTL = false;
    bool ShouldCallSyncDefectWHS = false;
};
