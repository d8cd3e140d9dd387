#pragma once

// TCardsLoader: fills the goods cards (table CARDS) from any table. Every source row is one
// card: its goods, producer, country, certifying and analysing body are found in the
// wholesaler's books (GOODS, PRODUCER, COUNTRY, CERTIF) or created there, then the card is
// inserted, updated or left as it is.
//
// With a source column of external keys (Field_ID_EXTERN) the table is kept in step with the
// source: a card is found by its key, and with WithDelete the cards whose key no longer comes
// are deleted. Without such a column the whole table is replaced (WithDelete) or every row
// is added (WithDelete off: nothing is deleted).
//
// A load is all or nothing: the books, the cards and the deletions are written in one
// transaction of the loader's own, committed at the end; any error rolls all of it back, the
// counters read 0 and the caches are emptied.
//
// A mapping field names a source column (letter case ignored); when the source has no column
// of that name, the text itself is every row's value, so a mapping may hold a constant.

#include "documents/LoaderFrontEnd.h"

#include <QString>

#include <functional>
#include <memory>

class TDataSet;
class TRefResolver;

namespace kw::fb {
class Database;
}

class TCardsLoader
{
public:
    TCardsLoader();
    ~TCardsLoader();
    TCardsLoader(const TCardsLoader &) = delete;
    TCardsLoader &operator=(const TCardsLoader &) = delete;

    // The mapping: names of source columns (or constants).
    QString Field_Name_Goods, Field_Name_producer, Field_Name_country, Field_Price, Field_Price_first, Field_NDS,
        Field_Code_Goods, Field_Code_Producer, Field_Code_country, Field_EM, Field_ED, Field_Quantity,
        Field_ID_EXTERN, Field_Card, Field_Name_org, Field_Number_doc, Field_Factura_Doc, Field_Date_Doc,
        Field_BarCode, Field_Seria, Field_Certif, Field_Analize, Field_Date_Certif, Field_date_analize, Field_regn,
        Field_Tamog, Field_MaxProcent, Field_Passport, Field_DAte_PassPort, Field_FSort, Field_Gost, Field_Srok,
        Field_Srok_Certif, Field_Storage, Field_Doc_Reason, Field_Code_Certif, Field_Code_Analize, Field_Name_Certif,
        Field_Name_Analize;

    // Options.
    bool RefreshCaches = true;            // every load starts with empty look-up caches
    bool Goods_join_with_PRoducer = false; // goods are told apart by name and producer
    bool ShowWait = true;
    QString WaitText;
    bool WithDelete = true;

    // The database written (the main connection when null).
    kw::fb::Database *Database = nullptr;
    // Hears the wait window's second lines (also without a window).
    std::function<void(const QString &)> OnLine;

    // Counters of the last load (0 after a load that failed).
    int RecordsInserted() const { return FRecordsInserted; }
    int RecordsUpdated() const { return FREcordsUpdated; }
    int RecordsDeleted() const { return FRecordsDeleted; }
    int RecordsMissed() const { return FREcordsMissed; }

    // Loads the source from its first row; the source itself is not changed.
    void LoadFromDataset(TDataSet *SourceDataSet);
    // The file front ends: read the source into a private table, then LoadFromDataset.
    KW_LOADER_FILE_FRONT_ENDS
    // The dialog front end: a file the user picks and pairs with the loader's rows. Shows
    // every error itself.
    void LoadFromDialog();
    // The settings section that keeps the dialog's mapping variant name (the price
    // loader's).
    static QString DialogSection() { return QStringLiteral("pricesloader"); }

    // The look-up caches (code and name per kind; certifying and analysing bodies share
    // theirs).
    TRefResolver &Resolver() { return *resolver_; }

    // The check message of a mapping without goods.
    static QString NoGoodsFieldsMessage();

private:
    struct Load;
    std::unique_ptr<TRefResolver> resolver_;
    int FRecordsDeleted = 0, FREcordsUpdated = 0, FRecordsInserted = 0, FREcordsMissed = 0;
};
