#pragma once

// Small routines the phases of the Velmora run share to copy values into
// Velmora's tables: a field is written only when it differs (putting the row
// into edit at the first difference), text is cut to the field's size as the
// pharmacy program's own engine cuts it, and keys are compared in one form.

#include "platform/rtl/Variant.h"

#include <QString>

#include <functional>

class TDataSet;
class TField;
class TTable;
class TVelmoraRunContext;

namespace velmora {

// Opens a Velmora table in a run-context table, dropping the order the table
// had for the previous one (the table's key order then).
void OpenTable(TTable &Table, const QString &Name);

// Whether the field already holds what writing Value would leave there (empty
// text and Null are alike; text compared as cut to the field's size).
bool FieldHolds(const TField &F, const kw::Variant &Value);
// Writes the field when it differs, putting the dataset into edit first; text
// longer than the field is cut to its size. True when it wrote.
bool SetIfDiffers(TDataSet &D, TField &F, const kw::Variant &Value);
// Text cut to the size of a text field (unchanged for other fields).
QString FitText(const TField &F, const QString &Text);

// The deletion walk of a phase: the step "Проверка удаленных" over every row
// of D from the first, deleting the rows Drop picks (it looks at the current
// row) and counting them in Deleted; each row is a progress step. False when
// the user stopped the run (the walk ends at that row).
bool DeleteRows(TVelmoraRunContext &Ctx, TDataSet &D, const std::function<bool()> &Drop, qint64 &Deleted);

// Drops an edit or insert a failure or a stop left open.
void CancelOpenEdit(TDataSet &D);

// A record id as an integer (0 for Null).
qint64 IdOf(const TField &F);
qint64 IdOf(const kw::Variant &V);
QString TextOf(const kw::Variant &V);

// A producer code as a key is compared: its integer text for a number field
// (or a code that is a whole number), the trimmed text otherwise; empty for
// Null.
QString CodeKeyOf(const TField &F);
QString CodeKeyOf(const QString &Code, bool NumberField);
// The value a producer code is written and searched with: Null when empty, an
// integer for a number field, else the text.
kw::Variant CodeValue(const QString &Code, bool NumberField);
bool IsNumberField(const TField &F);

}  // namespace velmora
