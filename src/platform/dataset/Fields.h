#pragma once

// Field types, field definitions and fields of the dataset model.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/Variant.h"

using kw::Variant;

class TDataSet;

// The ordinals follow the classic dataset field-type list, so that scripts and
// stored settings that pass field types as numbers keep their meaning.
enum TFieldType {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
    ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
    ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo
};

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

QString fieldTypeName(TFieldType t);

namespace kw::ds {

// How a value of a field type is kept in a record.
enum class Storage : unsigned char {
    None,     // not storable (structured types)
    Int,      // 64-bit integer: small/32/64-bit integers, words, auto-increment, Boolean
    Float,    // double: floats, FMT-BCD
    Money,    // 64-bit integer in ten-thousandths: currency, BCD
    Date,     // double, days since 1899-12-30: date, time, date-time, time stamp
    Text,     // UTF-16 text: strings, memos, GUIDs
    Bytes     // raw bytes: blobs, byte fields
};

Storage storageOf(TFieldType t);

// The value families the conversions and the export routines tell apart.
bool isStringType(TFieldType t);    // string, fixed char, wide string, memo kinds, GUID
bool isIntegerType(TFieldType t);   // small, 32-bit, word, auto-increment
bool isLargeIntType(TFieldType t);  // 64-bit
bool isNumericType(TFieldType t);   // integers, floats, currency, BCD
bool isDateTimeType(TFieldType t);  // date, time, date-time, time stamp
bool isBlobType(TFieldType t);      // blobs and memos

// Read access to one record's cells; implemented by stored records and the edit buffer.
class CellSource
{
public:
    virtual ~CellSource() = default;
    virtual bool isNull(int slot) const = 0;
    virtual qint64 intAt(int slot) const = 0;
    virtual double floatAt(int slot) const = 0;
    virtual QStringView textAt(int slot) const = 0;
    virtual QByteArray bytesAt(int slot) const = 0;
};

}  // namespace kw::ds

// One field definition: what CreateDataSet builds a field from.
struct TFieldDef
{
    QString Name;
    TFieldType DataType = ftString;
    int Size = 0;
    int Precision = 0;
    bool Required = false;
};

class TFieldDefs
{
public:
    TFieldDef &Add(const QString &name, TFieldType type, int size = 0, bool required = false);
    void Clear() { defs_.clear(); }
    int Count() const { return int(defs_.size()); }
    int IndexOf(const QString &name) const;  // case-insensitive, -1 when absent
    TFieldDef *Find(const QString &name);
    TFieldDef &operator[](int i) { return defs_.at(size_t(i)); }
    const TFieldDef &operator[](int i) const { return defs_.at(size_t(i)); }
    auto begin() { return defs_.begin(); }
    auto end() { return defs_.end(); }
    auto begin() const { return defs_.begin(); }
    auto end() const { return defs_.end(); }

private:
    std::vector<TFieldDef> defs_;
};

// A field of an open (or, for persistent fields, a closed) dataset.
class TField
{
public:
    TField(TDataSet *ds, const QString &name, TFieldType type, int size, TFieldKind kind = fkData);

    TDataSet *DataSet() const { return ds_; }
    const QString &FieldName() const { return name_; }
    void setFieldName(const QString &n) { name_ = n; }
    TFieldType DataType() const { return type_; }
    int Size() const { return size_; }
    void setSize(int s) { size_ = s; }
    int Precision() const { return precision_; }
    void setPrecision(int p) { precision_ = p; }
    bool isCurrency() const { return currency_; }   // BCD fields shown as money
    void setCurrency(bool c) { currency_ = c; }
    TFieldKind FieldKind() const { return kind_; }
    void setFieldKind(TFieldKind k) { kind_ = k; }
    int Index() const { return index_; }          // position in the dataset's field list
    int Tag = 0;
    bool Required = false;
    bool ReadOnly = false;
    bool Visible = true;
    QString DisplayLabel;                          // caption; the field name when empty
    QString Origin;                                // source column ("TABLE.COLUMN") when known
    // Display-text hook (grids): given the field and its stored text, returns the shown text.
    std::function<QString(const TField &, const QString &)> OnGetText;

    // Values of the current record (the edit buffer in edit and insert state).
    bool IsNull() const;
    QString AsString() const;
    qint32 AsInteger() const;
    qint64 AsLargeInt() const;
    double AsFloat() const;
    kw::Currency AsCurrency() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const;
    QByteArray AsBytes() const;
    Variant AsVariant() const;
    Variant Value() const { return AsVariant(); }
    QString DisplayText() const;
    QString DisplayName() const { return DisplayLabel.isEmpty() ? name_ : DisplayLabel; }

    // Writes need edit or insert state; they raise otherwise.
    void setAsString(const QString &v);
    void setAsInteger(qint32 v) { setAsLargeInt(v); }
    void setAsLargeInt(qint64 v);
    void setAsFloat(double v);
    void setAsCurrency(kw::Currency v);
    void setAsBoolean(bool v);
    void setAsDateTime(TDateTime v);
    void setAsBytes(const QByteArray &v);
    void setAsVariant(const Variant &v);
    void setValue(const Variant &v) { setAsVariant(v); }
    void Clear();

    // Value read from any record (used by the dataset for sorting, filters, export).
    Variant valueIn(const kw::ds::CellSource &rec) const;
    QString textIn(const kw::ds::CellSource &rec) const;

    int slot() const { return slot_; }

private:
    friend class TDataSet;
    const kw::ds::CellSource *source() const;
    void checkWritable() const;
    [[noreturn]] void conversionError(const QString &what) const;

    TDataSet *ds_;
    QString name_;
    TFieldType type_;
    int size_;
    int precision_ = 0;
    bool currency_ = false;
    TFieldKind kind_;
    int index_ = -1;
    int slot_ = -1;
};

// Cuts a list of field names at ";" (and ","), trimming each; empty items are dropped.
QStringList kwSplitFieldNames(const QString &names);
