#pragma once

// Numbers as a numerator and a denominator: 1.25 -> 125/100, "1 1/2" -> 3/2.

#include "core/kwMath.h"

#include <QString>

#include <cstdint>

// Keeps -Scale decimals (a positive Scale counts as negative) of the fraction,
// rounded with pRoundTo; the denominator is the power of ten of the digits kept
// and the fraction is not reduced. A denominator beyond 32 bits (more than 9
// decimals) raises kw::EConvertError.
void ParseFloatToRational(double Value, int Scale, int pRoundTo, std::int64_t &ResultNumerator,
                          std::int32_t &ResultDenominator);
void ParseFloatToRational(double Value, std::int64_t &ResultNumerator, std::int32_t &ResultDenominator);

// Reads "3/4", "3:4", "1 1/2", "1+1/2", "1,1/2", "-1 1/2" or a plain number ("1,5" ->
// 15/10). Unreadable text gives 0/0 or 0 parts; so does a number beyond the 64-bit
// numerator.
void ParseStringToRational(const QString &Value, std::int64_t &ResultNumerator, std::int32_t &ResultDenominator);
