#pragma once

// The requests as the trade program takes them over:
// - TTMPreqList (coclass TMPreqList): the request headers with the names of
//   both counterparties; UsedDateTime marks a request taken (the column
//   regdt_used_trade, written and committed through the request element; the
//   open list keeps showing the old value until it is reopened).
// - TTMPreq (coclass TMPreq): the rows of one request (ID), plain or completed
//   from the price row they were ordered from, current or old (Adapted).
// Both are read-only.

#include "automation/TMTableObjectUnit.h"
#include "platform/rtl/DateTime.h"

class TTMPreqList : public TTMTableObject
{
public:
    TTMPreqList();
    QString className() const override { return QStringLiteral("TTMPreqList"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();

    static const QString &SQL();

    // Makes regdt_used_trade the current field and answers it.
    TDateTime UsedDateTime();
    // Marks the current request taken at Value (0: not taken).
    void SetUsedDateTime(TDateTime Value);
    double Select();
};

class TTMPreq : public TTMTableObject
{
public:
    TTMPreq();
    QString className() const override { return QStringLiteral("TTMPreq"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();

    static const QString &PlainSQL();
    static const QString &AdaptedSQL();

    double ID() const { return double(FID); }
    // Stores the id; an open object shows the new request's rows at once.
    void SetID(qint64 Value);
    bool Adapted() const { return FAdapted; }
    // Chooses the query; the object is closed.
    void SetAdapted(bool Value);
    // Opens for the current id; an object already open for it stays as it is.
    void SetActive(bool Value);

private:
    void openForID();

    qint64 FID = 0;
    qint64 FBoundID = 0;
    bool FAdapted = false;
};
