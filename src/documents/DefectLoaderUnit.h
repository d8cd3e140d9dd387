#pragma once

// The defect loader: loads the logged-in user's external defect list
// (EXT_DEFECTURA: one row per goods item with its balance, shortage, sales
// rate, average price and minimum balance) from a table whose columns the
// settings name. A setting that names no column of the table is a constant
// for every row. The goods, producer and country of each row are found or
// created in the own books. The whole load, the clearing of the old list
// included, is one transaction: any error leaves the list as it was.

#include "documents/LoaderFrontEnd.h"
#include "documents/LoaderSupport.h"

#include <QString>

#include <functional>
#include <unordered_map>

class TDataSet;

class TDefectLoader
{
public:
    TDefectLoader();
    ~TDefectLoader();
    TDefectLoader(const TDefectLoader &) = delete;
    TDefectLoader &operator=(const TDefectLoader &) = delete;

    QString Field_Name_Goods;  // required
    QString Field_CODE_Goods;
    QString Field_Name_producer;
    QString Field_Code_Producer;
    QString Field_name_country;
    QString field_code_country;
    QString Field_Balance;
    QString Field_Demand;
    QString Field_Sales_Rate;
    QString Field_avg_price;
    QString Field_min_balance;
    bool RefreshCaches = true;
    bool Goods_join_with_PRoducer = false;
    bool ShowWait = true;
    QString WaitText;
    // Remove the user's rows that the load did not meet (without ClearBeforeLoad).
    bool WithDelete = true;
    // Empty the user's list before the load.
    bool ClearBeforeLoad = true;

    // What the last load did.
    int RecordsDeleted() const { return FRecordsDeleted; }
    int RecordsUpdated() const { return FRecordsUpdated; }
    int RecordsInserted() const { return FRecordsInserted; }

    void CheckFields();
    // The load. Raises on every failure, after rolling back everything.
    void LoadFromDataset(TDataSet *Source);
    // The file front ends: read the source into a private table, then LoadFromDataset.
    KW_LOADER_FILE_FRONT_ENDS
    // The dialog front end: a file the user picks and pairs with the loader's rows. Shows
    // every error itself.
    void LoadFromDialog();
    // The settings section that keeps the dialog's mapping variant name.
    static QString DialogSection() { return QStringLiteral("defectloader"); }

    // Hears every second line of the wait window (also without a window).
    std::function<void(const QString &)> OnWaitLine;
    TRefResolver &Resolver() { return FResolver; }

    // The owner of the list: the logged-in user's DB_USER id.
    static qint64 CurrentUserID();

private:
    void CurrentKeysInit(TLoaderSession &Session, qint64 UserID);
    void CurrentKeysCheck(qint64 ID);
    int CurrentKeysDeleteNotUsed(TLoaderSession &Session);

    TRefResolver FResolver;
    // Ids of the user's rows at the start of the load, each with its used flag.
    std::unordered_map<qint64, bool> FCurrentKeys;
    int FRecordsDeleted = 0;
    int FRecordsUpdated = 0;
    int FRecordsInserted = 0;
};
