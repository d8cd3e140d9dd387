#pragma once

// Read-only table objects over what the exchange distributes:
// - TTMProducerPriceRegistry (coclass TMProducerPriceRegistry): the rows of
//   the producers' price registries, of one registry (ID) or of all (ID 0);
// - TTMBadSeries (TMBadSeries): the rejected series;
// - TTMBadSeriesLetters (TMBadSeriesLetters): the laboratory letters;
// - TTMGOODS_Tolmar (TMGOODS_Tolmar): the exchange-wide goods;
// - TTMGroup_Bad_Series (TMGroup_Bad_Series): the own goods mapped to an
//   exchange-wide row, with its bad-series group;
// - TTMGoodsAttributes (TMGoodsAttributes): the same goods with the
//   exchange-wide attributes (the two id columns read as ID and ID_1).
// With Adapted set, the registry and bad-series rows also carry the
// wholesaler's own goods and producer codes (t_code, p_code); a row is
// repeated once per pair of own codes, and the registry drops rows without
// own codes.

#include "automation/TMTableObjectUnit.h"

class TTMProducerPriceRegistry : public TTMTableObject
{
public:
    TTMProducerPriceRegistry();
    QString className() const override { return QStringLiteral("TTMProducerPriceRegistry"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();

    static const QString &PlainSQL();
    static const QString &AdaptedSQL();

    double ID() const { return double(FID); }
    // Stores the id; an open object runs its query again for it, also for the same id.
    void SetID(qint64 Value);
    bool Adapted() const { return FAdapted; }
    // Chooses the query; the object is left closed.
    void SetAdapted(bool Value);
    // Opens for the current id; an object open for all registries stays as it is.
    void SetActive(bool Value);

private:
    void openForID();

    qint64 FID = 0;
    bool FAdapted = false;
};

class TTMBadSeries : public TTMTableObject
{
public:
    TTMBadSeries();
    QString className() const override { return QStringLiteral("TTMBadSeries"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();

    static const QString &PlainSQL();
    static const QString &AdaptedSQL();

    bool Adapted() const { return FAdapted; }
    void SetAdapted(bool Value);

private:
    bool FAdapted = false;
};

class TTMBadSeriesLetters : public TTMTableObject
{
public:
    TTMBadSeriesLetters();
    QString className() const override { return QStringLiteral("TTMBadSeriesLetters"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();
    static const QString &SQL();
};

class TTMGOODS_Tolmar : public TTMTableObject
{
public:
    TTMGOODS_Tolmar();
    QString className() const override { return QStringLiteral("TTMGOODS_Tolmar"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();
    static const QString &SQL();
    // Always true: the exchange-wide goods are never written by clients.
    bool ReadOnly() const { return true; }
};

class TTMGroup_Bad_Series : public TTMTableObject
{
public:
    TTMGroup_Bad_Series();
    QString className() const override { return QStringLiteral("TTMGroup_Bad_Series"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();
    static const QString &SQL();
};

class TTMGoodsAttributes : public TTMTableObject
{
public:
    TTMGoodsAttributes();
    QString className() const override { return QStringLiteral("TTMGoodsAttributes"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();
    static const QString &SQL();
};

// Registers the class factories of the six objects.
void RegisterExchangeBookFactories();
