#pragma once

// The search-box filter of a list: narrows an open Firebird dataset to the
// rows whose column contains a text, ignoring case. Shared by the list
// windows of every subsystem.
//
// A select joined by UNION is narrowed on the client side, among the rows
// fetched so far; any other select on the server, through its main WHERE
// clause (the macro where_cl and the parameter where_subname). In both the
// text is a value, never SQL, and a "%" in it stands for any run of text.

class QString;
class TFbDataSet;

// Narrows DataSet (only when it is open) by Text in the column Field (on the
// client side Field, else IndexedField). An empty text after a search shows
// again every row whose column is not Null; before any search it changes
// nothing. Errors are shown in the error box.
void FilterDataSetBySubText(TFbDataSet *DataSet, const QString &Text, const QString &Field,
                            const QString &IndexedField);

// Whether Value matches Pattern, ignoring case: "%" in Pattern stands for any
// run of text (also none), every other character for itself.
bool SubTextMatches(const QString &Value, const QString &Pattern);
