#pragma once
// The program's functions of the layout expression language: ROUND/ОКРУГЛ,
// ABS, ISNOTNULL/НЕНУЛЬ, EQUALS/РАВНЫ, QUOTED/КАВЫЧКИ and kwFormatDateTime.

#include <QString>

// Registers the ten functions in their fixed order.
void RegisterNewFunctions();

// x rounded to n decimals, halves away from zero, computed in extended precision
// on the double x (so 1.005 is 1.00499... and gives 1.0). n from 0 to 9.
double kwRoundHalfAwayFromZero(double x, int n);
