#pragma once
// Banded layouts kept as component text: the classic form text of a report
// ("object QuickRep1: TQuickRep", its properties one per line as
// Name = value, its bands and their elements nested as further "object ...
// end" blocks, then "end").
//
// Such a file may come from a folder other users write to, so the reader is
// strict about what it builds and lenient about what it skips:
// - only the engine's registered element kinds and the component classes
//   registered here (the variant editor, data sets) are made; any other class
//   stops the reading;
// - the root is a report, bands lie on the report, elements on bands,
//   non-visual components on the report; anything else stops the reading;
// - properties the layout model keeps are applied and checked (kind, range,
//   enumeration names); others, event handlers among them, are skipped, so no
//   code is started from the text; the properties of a registered component
//   class are those its class takes, and nothing is opened while reading;
// - the file, the nesting and the number of components are capped.
// A file that fails raises kw::Exception with a Russian message naming the
// line, and nothing of it survives.
//
// Values: integers (decimal or $hex), decimals, texts in single quotes
// (a quote doubled inside, #nnn a character by its Unicode code, pieces
// joined by "+"), identifiers (True, False, names of enumeration values,
// colours, components), sets [a, b], lists ( ... ), binary data { hex } and
// collections < item ... end >. The file is UTF-8, or Windows-1251 when it is
// not valid UTF-8.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class TDataSet;
class TQuickRep;

struct TFormTextProperty;

struct TFormTextValue
{
    enum class Kind { Integer, Float, String, Ident, Set, List, Binary, Collection };
    Kind kind = Kind::Integer;
    qint64 integer = 0;
    double number = 0;
    QString text;                        // a text or an identifier
    QStringList names;                   // the members of a set
    std::vector<TFormTextValue> items;   // the values of a list
    // The items of a collection, each its properties in order.
    std::vector<std::vector<TFormTextProperty>> collection;
    QByteArray binary;
    int line = 0;
};

// One property of a collection item.
struct TFormTextProperty
{
    QString name;
    TFormTextValue value;
};

// Conversions for property setters: each raises kw::Exception with the
// reason ("ожидается целое число") when the value is of another kind or out
// of range.
qint64 FormTextInteger(const TFormTextValue &Value, qint64 Min, qint64 Max);
double FormTextNumber(const TFormTextValue &Value, double Min, double Max);
bool FormTextBoolean(const TFormTextValue &Value);
QString FormTextString(const TFormTextValue &Value);
// The index of the identifier among Names (letter case ignored).
int FormTextEnum(const TFormTextValue &Value, const QStringList &Names);
// A colour by name (clRed, clWindowText) or number.
qint32 FormTextColor(const TFormTextValue &Value);
// A list of texts ("Lines.Strings = ('a' 'b')").
QStringList FormTextStrings(const TFormTextValue &Value);

// A data set of a layout read from text, owned by the layout and named like
// its data set (data sets are not QObjects themselves).
class TQRDataSetComponent : public QObject
{
    Q_OBJECT
public:
    TQRDataSetComponent(std::unique_ptr<TDataSet> DataSet, QObject *Owner);
    ~TQRDataSetComponent() override;
    TDataSet *DataSet() const { return dataSet_.get(); }

private:
    std::unique_ptr<TDataSet> dataSet_;
};

// A non-visual component class a layout text may hold (on the report only).
// SetProperty applies one property and answers whether the class keeps it
// (false: skipped); it raises for a bad value. Loaded runs once the whole
// layout is read.
using TFormTextSetter = std::function<bool(QObject *Component, const QString &Property, const TFormTextValue &Value)>;
struct TFormTextClass
{
    std::function<QObject *(QObject *Owner)> Create;
    TFormTextSetter SetProperty;
    std::function<void(QObject *Component)> Loaded;
};
void RegisterFormTextClass(const QString &ClassName, TFormTextClass Class);
// Properties of an element kind the engine does not know itself (a bar code):
// tried before the engine's own properties.
void RegisterFormTextProperties(const QString &ClassName, TFormTextSetter Setter);

// What a reading gives: the report (no owner) with everything it owns, and
// the component names its properties refer to that the text does not define
// (a data set the caller adds, such as "frds").
struct TQRFormTextResult
{
    std::unique_ptr<TQuickRep> Report;
    struct Pending
    {
        QString Name;
        QString Where;  // "QRDBText1.DataSet, строка 12"
        std::function<bool(QObject *Target)> Bind;
    };
    QList<Pending> Unresolved;
    QString Source;  // the file as messages name it
};

// Caps of a layout text.
constexpr qint64 kQRFormTextMaxBytes = 8LL * 1024 * 1024;
constexpr int kQRFormTextMaxDepth = 16;
constexpr int kQRFormTextMaxComponents = 20000;

// Reads a layout from text. Source names the file in messages.
TQRFormTextResult ReadQRFormText(const QByteArray &Text, const QString &Source);
TQRFormTextResult ReadQRFormTextFile(const QString &FileName);
// Binds the references still open to the components now owned by the report
// (by name, letter case ignored); raises for a name that is still missing or
// names a component of the wrong kind.
void BindQRFormTextReferences(TQRFormTextResult &Result);
