#include "platform/dataset/Fields.h"

#include "platform/dataset/DataSet.h"
#include "platform/rtl/Exception.h"

#include <cmath>
#include <limits>

using namespace kw::ds;

QString fieldTypeName(TFieldType t)
{
    static const char *const names[] = {
        "Unknown", "String", "Smallint", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
        "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
        "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString",
        "Largeint", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob", "Variant",
        "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd", "FixedWideChar", "WideMemo"};
    const int i = int(t);
    if (i < 0 || i >= int(sizeof(names) / sizeof(names[0])))
        return QStringLiteral("Unknown");
    return QString::fromLatin1(names[i]);
}

namespace kw::ds {

Storage storageOf(TFieldType t)
{
    switch (t) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftBoolean:
        return Storage::Int;
    case ftFloat: case ftFMTBcd:
        return Storage::Float;
    case ftCurrency: case ftBCD:
        return Storage::Money;
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
        return Storage::Date;
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftMemo:
    case ftFmtMemo: case ftWideMemo: case ftGuid: case ftOraClob:
        return Storage::Text;
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary:
    case ftParadoxOle: case ftDBaseOle: case ftOraBlob:
        return Storage::Bytes;
    default:
        return Storage::None;
    }
}

bool isStringType(TFieldType t)
{
    return storageOf(t) == Storage::Text;
}

bool isIntegerType(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc;
}

bool isLargeIntType(TFieldType t)
{
    return t == ftLargeint;
}

bool isNumericType(TFieldType t)
{
    return isIntegerType(t) || t == ftLargeint || t == ftFloat || t == ftCurrency || t == ftBCD
           || t == ftFMTBcd;
}

bool isDateTimeType(TFieldType t)
{
    return storageOf(t) == Storage::Date;
}

bool isBlobType(TFieldType t)
{
    switch (t) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
        return true;
    default:
        return false;
    }
}

}  // namespace kw::ds

namespace {

bool sizedText(TFieldType t)
{
    return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar;
}

bool parseBool(const QString &text, bool &out)
{
    const QString t = text.trimmed();
    static const char16_t *const yes[] = {u"TRUE", u"T", u"1", u"-1", u"YES", u"Y", u"ДА", u"Д"};
    static const char16_t *const no[] = {u"FALSE", u"F", u"0", u"NO", u"N", u"НЕТ", u"Н"};
    for (const char16_t *y : yes)
        if (t.compare(QStringView(y), Qt::CaseInsensitive) == 0) {
            out = true;
            return true;
        }
    for (const char16_t *n : no)
        if (t.compare(QStringView(n), Qt::CaseInsensitive) == 0) {
            out = false;
            return true;
        }
    return false;
}

}  // namespace

TFieldDef &TFieldDefs::Add(const QString &name, TFieldType type, int size, bool required)
{
    TFieldDef d;
    d.Name = name;
    d.DataType = type;
    d.Size = size;
    d.Required = required;
    defs_.push_back(d);
    return defs_.back();
}

int TFieldDefs::IndexOf(const QString &name) const
{
    for (size_t i = 0; i < defs_.size(); ++i)
        if (defs_[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

TFieldDef *TFieldDefs::Find(const QString &name)
{
    const int i = IndexOf(name);
    return i < 0 ? nullptr : &defs_[size_t(i)];
}

TField::TField(TDataSet *ds, const QString &name, TFieldType type, int size, TFieldKind kind)
    : ds_(ds), name_(name), type_(type), size_(size), kind_(kind)
{
}

const CellSource *TField::source() const
{
    if (!ds_ || slot_ < 0)
        return nullptr;
    return ds_->activeSource();
}

bool TField::IsNull() const
{
    const CellSource *s = source();
    return !s || s->isNull(slot_);
}

Variant TField::valueIn(const CellSource &rec) const
{
    if (slot_ < 0 || rec.isNull(slot_))
        return Variant::null();
    switch (storageOf(type_)) {
    case Storage::Int: {
        const qint64 v = rec.intAt(slot_);
        if (type_ == ftBoolean)
            return Variant(v != 0);
        if (type_ == ftLargeint)
            return Variant(v);
        return Variant(qint32(v));
    }
    case Storage::Float:
        return Variant(rec.floatAt(slot_));
    case Storage::Money:
        return Variant(kw::Currency::fromRaw(rec.intAt(slot_)));
    case Storage::Date:
        return Variant(TDateTime(rec.floatAt(slot_)));
    case Storage::Text:
        return Variant(rec.textAt(slot_).toString());
    case Storage::Bytes:
        return Variant(QString::fromLatin1(rec.bytesAt(slot_)));
    case Storage::None:
        break;
    }
    return Variant::null();
}

QString TField::textIn(const CellSource &rec) const
{
    if (slot_ < 0 || rec.isNull(slot_))
        return QString();
    switch (storageOf(type_)) {
    case Storage::Int:
        if (type_ == ftBoolean)
            return rec.intAt(slot_) ? QStringLiteral("True") : QStringLiteral("False");
        return QString::number(rec.intAt(slot_));
    case Storage::Text:
        return rec.textAt(slot_).toString();
    case Storage::Bytes:
        return QString::fromLatin1(rec.bytesAt(slot_));
    case Storage::Date: {
        const TDateTime d(rec.floatAt(slot_));
        if (type_ == ftDate)
            return Variant(d.datePart()).toString();
        if (type_ == ftTime) {
            // A time alone: the date part is zero, so only the time is written.
            return Variant(d.timePart()).toString();
        }
        return Variant(d).toString();
    }
    default:
        return valueIn(rec).toString();
    }
}

Variant TField::AsVariant() const
{
    const CellSource *s = source();
    return s ? valueIn(*s) : Variant::null();
}

QString TField::AsString() const
{
    const CellSource *s = source();
    return s ? textIn(*s) : QString();
}

qint64 TField::AsLargeInt() const
{
    const CellSource *s = source();
    if (!s || s->isNull(slot_))
        return 0;
    switch (storageOf(type_)) {
    case Storage::Int:
        return s->intAt(slot_);
    case Storage::Text: {
        const QString t = s->textAt(slot_).toString().trimmed();
        if (t.isEmpty())
            return 0;
        bool ok = false;
        const qint64 v = t.toLongLong(&ok);
        if (ok)
            return v;
        try {
            return Variant(t).toInt64();
        } catch (const kw::Exception &) {
            conversionError(t);
        }
    }
    default:
        return valueIn(*s).toInt64();
    }
}

qint32 TField::AsInteger() const
{
    const qint64 v = AsLargeInt();
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        throw EDatabaseError(QStringLiteral("Значение %1 поля '%2' вне диапазона целых чисел")
                                 .arg(v)
                                 .arg(name_));
    return qint32(v);
}

double TField::AsFloat() const
{
    const CellSource *s = source();
    if (!s || s->isNull(slot_))
        return 0;
    switch (storageOf(type_)) {
    case Storage::Int:
        return double(s->intAt(slot_));
    case Storage::Float:
    case Storage::Date:
        return s->floatAt(slot_);
    case Storage::Money:
        return kw::Currency::fromRaw(s->intAt(slot_)).toDouble();
    case Storage::Text: {
        const QString t = s->textAt(slot_).toString().trimmed();
        if (t.isEmpty())
            return 0;
        try {
            return Variant(t).toDouble();
        } catch (const kw::Exception &) {
            conversionError(t);
        }
    }
    default:
        return valueIn(*s).toDouble();
    }
}

kw::Currency TField::AsCurrency() const
{
    const CellSource *s = source();
    if (!s || s->isNull(slot_))
        return kw::Currency();
    if (storageOf(type_) == Storage::Money)
        return kw::Currency::fromRaw(s->intAt(slot_));
    return kw::Currency::fromDouble(AsFloat());
}

bool TField::AsBoolean() const
{
    const CellSource *s = source();
    if (!s || s->isNull(slot_))
        return false;
    switch (storageOf(type_)) {
    case Storage::Int:
        return s->intAt(slot_) != 0;
    case Storage::Text: {
        bool b = false;
        if (!parseBool(s->textAt(slot_).toString(), b))
            conversionError(s->textAt(slot_).toString());
        return b;
    }
    default:
        return AsFloat() != 0;
    }
}

TDateTime TField::AsDateTime() const
{
    const CellSource *s = source();
    if (!s || s->isNull(slot_))
        return TDateTime(0);
    switch (storageOf(type_)) {
    case Storage::Date:
    case Storage::Float:
        return TDateTime(s->floatAt(slot_));
    case Storage::Int:
        return TDateTime(double(s->intAt(slot_)));
    case Storage::Text: {
        const QString t = s->textAt(slot_).toString().trimmed();
        if (t.isEmpty())
            return TDateTime(0);
        try {
            return Variant(t).toDateTime();
        } catch (const kw::Exception &) {
            conversionError(t);
        }
    }
    default:
        return valueIn(*s).toDateTime();
    }
}

QByteArray TField::AsBytes() const
{
    const CellSource *s = source();
    if (!s || s->isNull(slot_))
        return QByteArray();
    if (storageOf(type_) == Storage::Bytes)
        return s->bytesAt(slot_);
    return AsString().toUtf8();
}

QString TField::DisplayText() const
{
    const QString t = AsString();
    return OnGetText ? OnGetText(*this, t) : t;
}

void TField::conversionError(const QString &what) const
{
    throw kw::EConvertError(QStringLiteral("Значение '%1' не подходит для поля '%2'").arg(what, name_));
}

void TField::checkWritable() const
{
    if (!ds_ || slot_ < 0)
        throw EDatabaseError(QStringLiteral("Поле '%1' не связано с открытым набором данных").arg(name_));
    if (!ds_->editBuffer())
        throw EDatabaseError(
            QStringLiteral("Набор данных не находится в режиме редактирования или вставки"));
}

void TField::Clear()
{
    checkWritable();
    ds_->editBuffer()->setNull(slot_);
    ds_->fieldChanged(this);
}

void TField::setAsLargeInt(qint64 v)
{
    checkWritable();
    EditBuffer *b = ds_->editBuffer();
    switch (storageOf(type_)) {
    case Storage::Int: {
        qint64 lo = std::numeric_limits<qint64>::min(), hi = std::numeric_limits<qint64>::max();
        if (type_ == ftSmallint) { lo = -32768; hi = 32767; }
        else if (type_ == ftWord) { lo = 0; hi = 65535; }
        else if (type_ == ftInteger || type_ == ftAutoInc) {
            lo = std::numeric_limits<qint32>::min();
            hi = std::numeric_limits<qint32>::max();
        }
        if (type_ == ftBoolean)
            v = v != 0;
        else if (v < lo || v > hi)
            throw EDatabaseError(QStringLiteral("Значение %1 вне допустимого диапазона поля '%2'")
                                     .arg(v)
                                     .arg(name_));
        b->setInt(slot_, v);
        break;
    }
    case Storage::Float:
    case Storage::Date:
        b->setFloat(slot_, double(v));
        break;
    case Storage::Money:
        b->setInt(slot_, kw::Currency::fromDouble(double(v)).raw());
        break;
    default:
        setAsString(QString::number(v));
        return;
    }
    ds_->fieldChanged(this);
}

void TField::setAsFloat(double v)
{
    checkWritable();
    switch (storageOf(type_)) {
    case Storage::Int: {
        if (!std::isfinite(v))
            conversionError(QString::number(v));
        setAsLargeInt(qint64(std::nearbyint(v)));
        return;
    }
    case Storage::Float:
    case Storage::Date:
        ds_->editBuffer()->setFloat(slot_, v);
        break;
    case Storage::Money:
        ds_->editBuffer()->setInt(slot_, kw::Currency::fromDouble(v).raw());
        break;
    default:
        setAsVariant(Variant(v));
        return;
    }
    ds_->fieldChanged(this);
}

void TField::setAsCurrency(kw::Currency v)
{
    checkWritable();
    if (storageOf(type_) == Storage::Money) {
        ds_->editBuffer()->setInt(slot_, v.raw());
        ds_->fieldChanged(this);
        return;
    }
    setAsVariant(Variant(v));
}

void TField::setAsBoolean(bool v)
{
    checkWritable();
    if (storageOf(type_) == Storage::Text) {
        setAsString(v ? QStringLiteral("True") : QStringLiteral("False"));
        return;
    }
    setAsLargeInt(v ? (type_ == ftBoolean ? 1 : -1) : 0);
}

void TField::setAsDateTime(TDateTime v)
{
    checkWritable();
    switch (storageOf(type_)) {
    case Storage::Date:
    case Storage::Float:
        ds_->editBuffer()->setFloat(slot_, v.value());
        ds_->fieldChanged(this);
        return;
    default:
        setAsVariant(Variant(v));
    }
}

void TField::setAsBytes(const QByteArray &v)
{
    checkWritable();
    if (storageOf(type_) == Storage::Bytes) {
        ds_->editBuffer()->setBytes(slot_, v);
        ds_->fieldChanged(this);
        return;
    }
    setAsString(QString::fromUtf8(v));
}

void TField::setAsString(const QString &v)
{
    checkWritable();
    EditBuffer *b = ds_->editBuffer();
    switch (storageOf(type_)) {
    case Storage::Text:
        if (sizedText(type_) && size_ > 0 && v.size() > size_)
            throw EDatabaseError(
                QStringLiteral("Значение длиной %1 не помещается в поле '%2' размером %3")
                    .arg(v.size())
                    .arg(name_)
                    .arg(size_));
        b->setText(slot_, v);
        break;
    case Storage::Bytes:
        b->setBytes(slot_, v.toLatin1());
        break;
    case Storage::Int: {
        const QString t = v.trimmed();
        if (t.isEmpty()) {
            b->setNull(slot_);
            break;
        }
        if (type_ == ftBoolean) {
            bool x = false;
            if (!parseBool(t, x))
                conversionError(v);
            b->setInt(slot_, x ? 1 : 0);
            break;
        }
        bool ok = false;
        qint64 n = t.toLongLong(&ok);
        if (!ok) {
            try {
                n = Variant(t).toInt64();
            } catch (const kw::Exception &) {
                conversionError(v);
            }
        }
        setAsLargeInt(n);
        return;
    }
    case Storage::Float:
    case Storage::Money:
    case Storage::Date: {
        const QString t = v.trimmed();
        if (t.isEmpty()) {
            b->setNull(slot_);
            break;
        }
        try {
            if (storageOf(type_) == Storage::Date) {
                b->setFloat(slot_, Variant(t).toDateTime().value());
            } else if (storageOf(type_) == Storage::Money) {
                b->setInt(slot_, Variant(t).toCurrency().raw());
            } else {
                b->setFloat(slot_, Variant(t).toDouble());
            }
        } catch (const kw::Exception &) {
            conversionError(v);
        }
        break;
    }
    case Storage::None:
        throw EDatabaseError(QStringLiteral("Поле '%1' не хранит значений").arg(name_));
    }
    ds_->fieldChanged(this);
}

void TField::setAsVariant(const Variant &v)
{
    checkWritable();
    if (v.isEmptyOrNull()) {
        Clear();
        return;
    }
    if (v.isString()) {
        setAsString(v.toString());
        return;
    }
    switch (storageOf(type_)) {
    case Storage::Int:
        if (type_ == ftBoolean)
            setAsBoolean(v.toBool());
        else
            setAsLargeInt(v.toInt64());
        return;
    case Storage::Float:
        setAsFloat(v.toDouble());
        return;
    case Storage::Money:
        setAsCurrency(v.toCurrency());
        return;
    case Storage::Date:
        setAsDateTime(v.toDateTime());
        return;
    case Storage::Text:
    case Storage::Bytes:
        setAsString(v.toString());
        return;
    case Storage::None:
        break;
    }
    throw EDatabaseError(QStringLiteral("Поле '%1' не хранит значений").arg(name_));
}

QStringList kwSplitFieldNames(const QString &names)
{
    QStringList out;
    QString cur;
    for (QChar c : names) {
        if (c == u';' || c == u',') {
            if (!cur.trimmed().isEmpty())
                out << cur.trimmed();
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.trimmed().isEmpty())
        out << cur.trimmed();
    return out;
}
