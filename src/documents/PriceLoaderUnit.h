#pragma once

// The price loader: fills one or more of the wholesaler's price lists
// (PRICES_HEADER rows that exist already) from a table whose columns the
// settings name. For every source row it finds or creates the country, the
// producer and the goods, stages one row per price list, and hands the staged
// rows to LOAD_PRICE_FROM_PRICES, which brings the lists up to date. The
// whole load is one transaction: any error leaves every table as it was.
//
// The rows are staged in TEMP_PRICES, or, with ExternalFilePath set, in the
// file EXTERNAL_PRICES of that folder, which the database server reads as an
// external table: the folder must be the one the server's
// ExternalFileAccess = Restrict setting names, as the server sees it. The file
// is made as the user's own tools would make it (the folder's default ACL gives
// the server's account its rights) and removed when the load ends.

#include "documents/LoaderFrontEnd.h"
#include "documents/LoaderSupport.h"

#include "platform/rtl/Variant.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include <sys/types.h>

class TDataSet;

namespace kw {
class Exception;
namespace fb {
class FbError;
}
}  // namespace kw

class TPriceLoader
{
public:
    TPriceLoader();
    ~TPriceLoader();
    TPriceLoader(const TPriceLoader &) = delete;
    TPriceLoader &operator=(const TPriceLoader &) = delete;

    // Source columns shared by every price list (empty: the column is absent).
    QString Field_Name_Goods;
    QString Field_Name_producer;
    QString Field_Name_country;
    QString Field_price_without_nds;
    QString Field_Price_first;
    QString Field_price_first_with_nds;
    QString Field_NDS;
    QString Field_SHELF_LIFE;
    QString Field_Code;
    QString Field_Code_Goods;
    QString Field_Code_Producer;
    QString Field_Code_country;
    QString Field_EM;  // kept for scripts; no part of a load
    QString Field_ED;  // kept for scripts; no part of a load
    QString Field_Ex_Rate;
    QString Field_ID_VAluta;
    QString Field_MIN_AMOUNT;
    bool RefreshCaches = true;
    bool Goods_join_with_PRoducer = false;
    bool ShowWait = true;
    QString WaitText;

    // The price list that CurrentPrice selects.
    qint64 ID_Price() const;
    void SetID_Price(qint64 Value);
    QString Field_Price() const;
    void SetField_Price(const QString &Value);
    QString Field_Price_RTL() const;
    void SetField_Price_RTL(const QString &Value);
    QString Field_Quantity() const;
    void SetField_Quantity(const QString &Value);

    // Number of price lists filled by one load (default 1). New lists get id 0
    // and no columns; CurrentPrice stays below the count.
    int PricesCount() const { return FPricesCount; }
    void SetPricesCount(int Value);
    // Index of the list the per-list properties address; a value not below
    // PricesCount grows it first.
    int CurrentPrice() const { return FCurrentPrice; }
    void SetCurrentPrice(int Value);

    QString ExternalFilePath() const { return FExternalFilePath; }
    void SetExternalFilePath(const QString &Value) { FExternalFilePath = Value; }

    // The column check (raises before anything is read).
    void CheckFields();
    // The load. Raises on every failure, after rolling back everything.
    void LoadFromDataset(TDataSet *Source);
    // The file front ends: read the source into a private table, then LoadFromDataset.
    KW_LOADER_FILE_FRONT_ENDS
    // The dialog front end: a file the user picks and pairs with the loader's rows, loaded
    // into the list of ID_Price (a warning when there is none). Shows every error itself.
    void LoadFromDialog();
    // The settings section that keeps the dialog's mapping variant name.
    static QString DialogSection() { return QStringLiteral("pricesloader"); }
    // The id of the price list whose columns hold the values (0: none). Every
    // name must be a column of PRICES_HEADER.
    qint64 FindPrice(const QStringList &FieldNames, const QList<kw::Variant> &FieldValues);

    // The counts of the last load: rows loaded, rows refused by reason, notes. At the end
    // of every load they go to the log LogName() and, with ReportAlert, to an alert.
    const TLoadReport &Report() const { return FReport; }
    bool ReportAlert = true;
    static QString LogName() { return QStringLiteral("priceloader.log"); }
    // "Таблица пуста": a table without rows loads nothing and changes no list.
    static QString EmptyTableText();
    static QString ReportHeader();

    // Hears every second line of the wait window (also without a window).
    std::function<void(const QString &)> OnWaitLine;

    // The resolver and its caches (they live as long as the loader).
    TRefResolver &Resolver() { return FResolver; }

    // Name of the staging file in ExternalFilePath.
    static QString ExternalFileName() { return QStringLiteral("EXTERNAL_PRICES"); }

private:
    struct Row;
    // The account the database server reads files as (known when the engine
    // runs in the program or the server runs on this machine).
    struct TServerAccount
    {
        bool Known = false;
        uid_t Uid = 0;
        QString Name;
    };
    static TServerAccount serverAccount();
    void checkStagingFolder() const;
    kw::Exception unreadableStagingFile(const kw::fb::FbError &Error) const;
    void load(TDataSet *Source);
    QString stagingFilePath() const;
    void checkListIds();
    void checkDuplicateCodes(TDataSet &Copy, TLoaderSession &Session);
    void reportLoad();

    TRefResolver FResolver;
    std::vector<qint64> ArrIDS_Price;
    QStringList ArrFields_Price;
    QStringList ArrFields_Price_RTL;
    QStringList ArrFields_Quantity;
    int FPricesCount = 0;
    int FCurrentPrice = 0;
    QString FExternalFilePath;
    TServerAccount FServerAccount;
    TLoadReport FReport;
};
