#pragma once

// Decimal rounding with named rounding kinds, the price-rounding rules and the
// "first non-zero value" helpers.

#include "platform/rtl/Currency.h"
#include "platform/rtl/Exception.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>

// Rounding kinds of kwRoundTo.
enum : int {
    rpDown = -1,     // to nearest, a tie toward zero
    rpNearest = 0,   // to nearest, a tie to the even neighbour
    rpUp = 1,        // to nearest, a tie away from zero
    rpTruncate = 2,  // toward zero
    rpDefault = 100  // the library-wide default kind (rpNearest)
};

// A number too large to round at the asked precision, or a result beyond the
// currency range.
class EkwMathError : public kw::Exception
{
public:
    using kw::Exception::Exception;
};

// Rounds Value to -Decimals fraction digits (-2: two decimals, 2: hundreds).
// A scaled value within its binary representation error of a tie or a whole
// number counts as lying exactly there. NaN and infinities come back unchanged.
double kwRoundTo(double Value, int Decimals = 0, int RoundTo = rpDefault);
long double kwRoundToExt(long double Value, int Decimals = 0, int RoundTo = rpDefault);

// Price rounding of a currency value. RoundingType is the mode 0..13 whose captions
// GetRoundingMoneyVariants lists. TrimValue is accepted for the callers' sake and
// has no effect.
kw::Currency GetRoundingMoney(kw::Currency Cena, int RoundingType, bool GetRoundingMoneyUp = false,
                              bool TrimValue = false, int DivNum = 0);
// The same on a plain number of roubles (converted to currency first, to the
// nearest ten-thousandth).
double GetRoundingMoneyFloat(double Cena, int RoundingType, bool GetRoundingMoneyUp = false,
                             bool TrimValue = false, int DivNum = 0);

// Appends the 14 captions of the price-rounding modes; the list is not cleared.
void GetRoundingMoneyVariants(QStringList &Items);

int Coalesce_Integer(std::initializer_list<int> Values);
std::int64_t Coalesce_Int64(std::initializer_list<std::int64_t> Values);
double Coalesce_Float(std::initializer_list<double> Values);
int Coalesce2_Integer(int Value1, int Value2);
std::int64_t Coalesce2_Int64(std::int64_t Value1, std::int64_t Value2);

int IndexOfInt64(const std::int64_t *Items, int Count, std::int64_t Value);
template <class Container>
int IndexOfInt64(const Container &Items, std::int64_t Value)
{
    return IndexOfInt64(std::data(Items), int(std::size(Items)), Value);
}
