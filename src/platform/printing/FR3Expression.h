#pragma once
// Expressions of report-designer documents (the Pascal flavour): <ds."field">
// and ds."field" fields, <name> and bare variable names, '...' strings (the quote
// doubled inside), numbers, and, or, not, xor, div, mod, = <> < > <= >=, + - * /,
// Page#, TotalPages#, Line#, Date, Time, aggregates SUM/AVG/MIN/MAX/COUNT(expr,
// band) and a fixed set of pure functions. Nothing reaches a file, a program or a
// database; errors come back as error values, never as exceptions.

#include "platform/printing/QRExpression.h"

#include <functional>
#include <memory>

// What names of an expression reach.
struct TFR3Context
{
    // A field of a data set by the data set's user name; false when unknown.
    std::function<bool(const QString &dataSet, const QString &field, TQREvResult &out)> Field;
    // A variable by name (its value evaluated already); false when unknown.
    std::function<bool(const QString &name, TQREvResult &out)> Variable;
    int Page = 1;
    int TotalPages = 0;
    int Line = 0;
};

class TFR3Expression
{
public:
    TFR3Expression();
    ~TFR3Expression();
    TFR3Expression(const TFR3Expression &) = delete;
    TFR3Expression &operator=(const TFR3Expression &) = delete;

    // Parses; false on a syntax error (whose text Value then returns).
    bool Parse(const QString &text);
    TQREvResult Value(const TFR3Context &context);
    bool UsesTotalPages() const;
    bool HasAggregates() const;
    // The bands the aggregates name (lower case; empty: the expression's own).
    QStringList AggregateBands() const;
    // At a record of the band named (lower case): aggregates over it add it.
    void Accumulate(const QString &band, const TFR3Context &context);
    void ResetAggregates();

    // Parses and evaluates once.
    static TQREvResult Evaluate(const QString &text, const TFR3Context &context);

    struct Node;

private:
    std::unique_ptr<Node> root_;
    TQREvResult error_;
    bool ok_ = false;
};

// A memo text cut into plain pieces and [expressions].
struct TFR3TextPart
{
    bool IsExpression = false;
    QString Text;
};
QList<TFR3TextPart> SplitFR3Text(const QString &text);
