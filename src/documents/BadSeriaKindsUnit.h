#pragma once

// The kinds of rejected series a goods row can meet (what FIND_IN_BADSERIA
// answers in ISBADSERIA), their texts, the client filter of the kind menus
// and the summary of a whole document.
//
//   0  nothing found
//   1  the series rejected for this producer
//   2  the series rejected for some producer
//   3  a similar series rejected for this producer
//   4  a similar series rejected for some producer
//   5  every series of this producer rejected
//   6  the series rejected under a similar goods name

#include <QString>

#include <array>

constexpr int BadSeriaKindCount = 6;

// The text of a kind as the rows show it (FBSText); empty for other values.
QString BadSeriaKindText(int Kind);

// The caption of a kind's filter item (kinds 1..6).
QString BadSeriaKindFilterCaption(int Kind);

// The client filter of the kind menu: "ISBADSERIA > 0" with FilterAll or all
// six kinds checked, otherwise "ISBADSERIA = k" of each checked kind joined
// with " or "; empty when nothing is checked.
QString BadSeriaKindFilter(bool FilterAll, const std::array<bool, BadSeriaKindCount> &Kinds);

// The summary of a document whose visible rows were counted by kind (index
// 1..6; 0 is not used): the parts of the kinds found, in the order 1, 5, 2,
// 3, 4, 6; empty when no kind was found.
QString BadSeriaSummaryText(const std::array<int, BadSeriaKindCount + 1> &Counts);

// What the summary shows when nothing was found.
QString BadSeriaNothingFoundText();
