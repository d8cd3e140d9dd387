#pragma once

// The client filter expression of datasets: comparisons (= <> < > <= >=), AND, OR, NOT,
// parentheses, LIKE masks (% and _), IS [NOT] NULL, IN (...), + - * /, string literals in
// single quotes (a doubled quote inside), numbers, TRUE/FALSE/NULL, field names bare, in
// [brackets] or in "double quotes", and the functions UPPER, LOWER, TRIM, YEAR, MONTH, DAY.
// A string compared to a date field is read as a date ("31.12.2024" or "2024-12-31").
// With '=' a string holding '*' is a mask ('*' any text) unless partial compare is off.

#include "platform/dataset/Fields.h"

#include <QString>
#include <memory>
#include <vector>

namespace kw::ds {

class FilterExpression
{
public:
    // Parses the text; raises EDatabaseError on a syntax error.
    FilterExpression(const QString &text, int filterOptions);
    ~FilterExpression();
    FilterExpression(const FilterExpression &) = delete;
    FilterExpression &operator=(const FilterExpression &) = delete;

    // Resolves field names against the dataset's fields; raises for an unknown field.
    void bind(const TDataSet &ds);
    bool matches(const CellSource &rec) const;
    const QString &text() const { return text_; }

    struct Node;

private:
    QString text_;
    int options_;
    std::vector<Node> nodes_;
    int root_ = -1;
};

}  // namespace kw::ds
