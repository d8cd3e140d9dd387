#pragma once
// The expression language of banded layouts: values, the function library, the
// report's environment of functions and variables, and the evaluator.
//
// Language (as layouts and variant files store it):
//   numbers 12, 1.5 (a "." always); strings '...' or "..." (the quote doubled
//   inside); TRUE, FALSE; fields NAME, [NAME] (a name with blanks) and
//   DATASET.NAME (a data set by its name); variables of the environment and
//   functions NAME(arg, ...); operators, loosest first: OR; AND; NOT; = <> < >
//   <= >=; + - (+ also joins strings); * /; unary -; parentheses.
// A bare NAME is a variable of the environment, else a field of the given data
// sets (in their order), else a function called without arguments.
//
// Values have the kinds integer, floating-point, string, boolean and error. An
// error carries its text and spreads through operators; nothing raises out of an
// evaluation. The evaluator reaches only the function library, the environment's
// variables and the data sets it is given: no file, program or database access.
//
// Functions are classes derived from TQREvElement, registered once per process
// with RegisterQRFunction under a name (letter case ignored); each use of a
// function in an expression gets its own instance, so aggregates (SUM, COUNT,
// MAX, MIN, AVERAGE) keep their own running values.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TDataSet;
class TField;
namespace kw {
class Variant;
}
class TQRControl;
class TQRPrintable;
class TQuickRep;

enum class TQREvResultType : int { resInt = 0, resDouble = 1, resString = 2, resBool = 3, resError = 4 };

struct TQREvResult
{
    TQREvResultType Kind = TQREvResultType::resError;
    qint64 IntResult = 0;
    double DblResult = 0;
    QString StrResult;  // the string, or the error's text
    bool BooResult = false;
    // A field's Null (kept through a bare field reference, so masks print nothing).
    bool IsNull = false;
    // A date or time (DblResult is the day number): masks take date patterns.
    bool IsDate = false;

    static TQREvResult Int(qint64 v);
    static TQREvResult Float(double v);
    static TQREvResult Str(const QString &v);
    static TQREvResult Bool(bool v);
    static TQREvResult Error(const QString &text);
    static TQREvResult Date(double days);

    bool IsError() const { return Kind == TQREvResultType::resError; }
    bool IsNumber() const { return Kind == TQREvResultType::resInt || Kind == TQREvResultType::resDouble; }
    double AsFloat() const;  // numbers; a boolean is 1 or 0; others 0
    // The plain text: integers in decimal, floats in the program's number format
    // (shortest form), booleans "TRUE"/"FALSE", dates as date (and time), errors
    // their text.
    QString Text() const;
};

// The text of "Wrong arguments for %s" for a function.
QString QRWrongArguments(const QString &functionName);

// A function of the language. Calculate gets the evaluated arguments (error
// values included) and returns the result; it must not raise. Aggregates also
// accumulate: Aggregate is called with the arguments at each record of their
// band's data, Reset starts them over.
class TQREvElement
{
public:
    virtual ~TQREvElement() = default;
    virtual TQREvResult Calculate(const QList<TQREvResult> &args) = 0;
    virtual bool IsAggregate() const { return false; }
    virtual void Aggregate(const QList<TQREvResult> &) {}
    virtual void Reset() {}
    // Above 0: the first argument is a condition and only the argument it chooses
    // (the second when true, the third when false) is evaluated; the others come
    // as empty strings (IF, so that a guarded division never divides by zero).
    virtual int ConditionalArguments() const { return 0; }
    // The name the function is registered under (for messages).
    QString FunctionName;

protected:
    TQREvResult WrongArguments() const { return TQREvResult::Error(QRWrongArguments(FunctionName)); }
};

using TQREvElementFactory = std::function<std::unique_ptr<TQREvElement>()>;

// One registered function.
struct TQRFunctionInfo
{
    QString Name;
    QString Description;  // "syntax|help"
    QString Vendor;
    QString Arguments;    // the builder's group digit, then one N or S per argument
    TQREvElementFactory Factory;
    int Group() const;    // the group digit (0 without one)
    QString Syntax() const;  // the description before "|"
    QString Help() const;    // after "|"
};

// Registers (or replaces) a function of the process-wide library.
void RegisterQRFunction(TQREvElementFactory factory, const QString &name, const QString &description,
                        const QString &vendor, const QString &arguments);
template <typename T>
void RegisterQRFunction(const QString &name, const QString &description, const QString &vendor,
                        const QString &arguments)
{
    RegisterQRFunction([] { return std::unique_ptr<TQREvElement>(new T); }, name, description, vendor, arguments);
}
// The function of the name (letter case ignored), or nullptr; valid until the
// next registration.
const TQRFunctionInfo *FindQRFunction(const QString &name);
// Every registered function, in registration order.
QList<TQRFunctionInfo> RegisteredQRFunctions();
// The builder's caption of a group digit ("Математические").
QString QRFunctionGroupName(int group);

// The named-function list of a report: the library plus variables, each defined
// by an expression text (defined again: replaced). Extra data sets of the
// report's window can be given for expressions to read.
class TQREvEnvironment : public QObject
{
    Q_OBJECT
public:
    explicit TQREvEnvironment(QObject *parent = nullptr);
    void SetVariable(const QString &name, const QString &expression);
    bool RemoveVariable(const QString &name);
    void ClearVariables();
    bool HasVariable(const QString &name) const;
    QString Variable(const QString &name) const;  // the expression text
    QStringList VariableNames() const;            // in definition order
    QList<TDataSet *> DataSets;

private:
    QList<QPair<QString, QString>> variables_;
};

// The environment of a report (made on first use, owned by the report).
TQREvEnvironment *QRReportEnvironment(TQuickRep *report);

// Limits of what an expression may be; beyond them it is an error value.
struct TQRExpressionLimits
{
    int MaxLength = 65536;  // characters
    int MaxDepth = 200;     // nesting of operators, calls and variables
};

class TQREvaluator
{
public:
    TQREvaluator();
    ~TQREvaluator();
    TQREvaluator(const TQREvaluator &) = delete;
    TQREvaluator &operator=(const TQREvaluator &) = delete;

    // What names reach: the environment's variables (nullptr: none) and the data
    // sets, the first ones searched first for bare names.
    void SetEnvironment(TQREvEnvironment *environment) { environment_ = environment; }
    void SetDataSets(const QList<TDataSet *> &dataSets) { dataSets_ = dataSets; }

    // Parses the expression (kept until the next Prepare); false on a syntax error
    // or an expression over the limits, whose text Value() then returns.
    bool Prepare(const QString &expression);
    QString Expression() const { return expression_; }
    // The value at the current records.
    TQREvResult Value();
    // Whether the expression holds an aggregate.
    bool IsAggregate() const;
    // At each record of the band's data: the aggregates accumulate.
    void UpdateAggregates();
    void ResetAggregates();

    // Parses and evaluates once.
    static TQREvResult Evaluate(const QString &expression, TQREvEnvironment *environment = nullptr,
                                const QList<TDataSet *> &dataSets = {});

    struct Node;

private:
    friend struct Node;
    TQREvEnvironment *environment_ = nullptr;
    QList<TDataSet *> dataSets_;
    QString expression_;
    std::unique_ptr<Node> root_;
    TQREvResult parseError_;
    // Variables are parsed once per evaluator, by name.
    QList<QPair<QString, std::shared_ptr<Node>>> variableNodes_;
    int depth_ = 0;
};

// The process-wide limits (tests may lower them).
TQRExpressionLimits &QRExpressionLimits();

// Masks of data texts and expressions: number patterns for numbers, date
// patterns for dates, through the program's format settings; Null prints
// nothing, an empty mask the value's plain text.
QString QRFormatValue(const TQREvResult &value, const QString &mask);

// The value of a field at its data set's current record (Null kept as IsNull).
TQREvResult QRFieldValue(const TField *field);

// A value a program or a script hands to a report, as a value of its kind:
// integers, numbers (currency included), booleans, dates and times (IsDate),
// strings; Null and Unassigned an empty string marked IsNull. Arrays and objects
// give their text when they have one, else an error value.
TQREvResult QRVariantValue(const kw::Variant &value);

// The control whose records an element follows: the sub-detail for elements on
// it, its header and footer and the groups it masters; the report otherwise.
TQRControl *QRDataMaster(const TQRPrintable *element);
// The data sets expressions of a report reach: the master's own first (a
// sub-detail's, then its masters'), the report's, the other sub-details', then
// the environment's extra ones.
QList<TDataSet *> QRReportDataSets(TQuickRep *report, TQRControl *master = nullptr);
