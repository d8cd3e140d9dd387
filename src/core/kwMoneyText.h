#pragma once

// Amounts of roubles and kopecks in Russian words, as printed on invoices,
// acts and payment documents.

#include <QString>

#include <cstdint>

// Words of a number 0..999, each word preceded by one blank; empty for 0.
// Gender: 1 masculine, 2 feminine, 3 neuter (decides "один/одна/одно", "два/две").
QString NumberToWords999(int Gender, std::int64_t N);

// The number that decides the word form (0..9): above 100 the hundreds are
// taken off, above 20 only the last digit counts, and 10..20 give 0. Its
// meaning: 1 selects form 1 ("рубль"), 2..4 form 2 ("рубля"), anything else
// form 3 ("рублей").
int WordFormSelector(std::int64_t N);

// 'Одна тысяча двести тридцать четыре рубля 56 копеек.'
// A zero amount is written as 'Ноль рублей.' (with OkNullKop 'Ноль рублей 00 копеек.'),
// a negative one with a leading 'Минус'.
QString MoneyText(double Value, bool OkPunct = true, bool OkDigits = true, bool OkNullKop = false,
                  bool OkCurrText = true, int Pol = 1, const QString &Separator = QString());
