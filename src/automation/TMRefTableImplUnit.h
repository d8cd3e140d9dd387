#pragma once

// TTMRefTable (coclass TMRefTable, interface ITMRefTable): read and write
// access to one of the wholesaler's reference books, chosen by TableType, each
// row with the exchange-wide id it is mapped to (id_tolmar, from the book's
// _codes table; NULL for currencies). Creating one needs a logged-in user.

#include "automation/TMTableObjectUnit.h"

class TTMRefTable : public TTMTableObject
{
public:
    TTMRefTable();
    QString className() const override { return QStringLiteral("TTMRefTable"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();

    int TableType() const { return FTableType; }
    // Closes the dataset (which needs a login), then builds the book's query
    // and makes the book the update table. Any value is kept; one outside the
    // enumeration names no table and fails when opened.
    void SetTableType(int Value);
    QString GetTableName() const;

    // The table of a TTMRefTableType value; empty for any other value.
    static QString TableName(int TableType);

private:
    int FTableType = 0;
};
