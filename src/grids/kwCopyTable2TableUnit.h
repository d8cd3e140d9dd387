#pragma once

// Pairing the columns of a source dataset with the fields of a destination, and the
// variants that keep such a pairing (and the reading parameters of a table file) under a
// name.
//
// Variant places. A variant is an INI file "<name>.ini" in one of three places; its name
// in lists carries the place's suffix:
//   local    (no suffix)   "<settings folder>/Tab2Tab/"
//   common   " -(общ)"     "<Tab2TabCommonDir>/Tab2Tab/" (only when Tab2TabCommonDir is set;
//                          the main window sets it to the shared settings folder)
//   database " -(база)"    "Tab2Tab\<name>.ini" in the database file store (only when a
//                          store is found)
// A typed name never leads out of its folder: "/", "\" and ".." are removed and the rest
// passes through CorrectFilename; a name that becomes empty names no file.
//
// Variant file sections: "FIELDS" holds the pairing ("<destination caption>=<source
// field>"); "common", "xls_txt", "txt" and "xls" hold the reading parameters of the table
// file loader (ReadTableUnit.h). Each writer keeps the other's sections.
//
// For the loaders (prices, defects, goods cards):
//   GetTab2TabMapping shows the window for a list of destination rows and returns the
//   pairing as "name=source field" lines; CopyTab2Tab shows it for a destination dataset
//   or grid and copies the records.

#include <QString>
#include <QStringList>

class TDataSet;
class TkwDBGrid;
class TCustomIniFile;
class TMemIniFile;

enum TTab2TabPlace { t2tLocal, t2tCommon, t2tDatabase };

// The common folder of variants (empty: no common place).
extern QString Tab2TabCommonDir;

// " -(общ)", " -(база)" or empty.
QString Tab2TabSuffix(TTab2TabPlace Place);
// "<settings folder>/Tab2Tab/", created when missing.
QString GetLocalTab2TabDir();
// "<Tab2TabCommonDir>/Tab2Tab/", created when missing; empty when Tab2TabCommonDir is.
QString GetCommonTab2TabDir();
// The name without its place's suffix (trimmed), and the place.
QString SplitTab2TabVariantName(const QString &Name, TTab2TabPlace *Place = nullptr);
// The variant's file: a path on disk, or for the database place the store name
// "Tab2Tab\<name>.ini". Empty when the name becomes empty once made safe, or when its
// place does not exist (no common folder, no store).
QString Tab2TabVariantFileName(const QString &Name, TTab2TabPlace *Place = nullptr);

// Fills Items with the variant names of every place: the store's, the common folder's,
// then the local folder's. Old variant files (no extension, no section header) met in
// the folders are converted to "<name>.ini" with "[FIELDS]" on top first.
void ListTab2TabVariants(QStringList &Items);
// The section "FIELDS" of the named variant ("caption=source" lines). False when the
// name is empty or the variant does not exist or cannot be read.
bool LoadTab2TabVariant(QStringList &List, const QString &Name);

// The whole variant file. False (Ini left empty) when it does not exist or cannot be read.
bool LoadTab2TabVariantIni(const QString &Name, TMemIniFile &Ini);
// Writes Ini as the named variant's file (the store or disk; the folder is created).
// Raises when the name gives no file or the file cannot be written.
void SaveTab2TabVariantIni(const QString &Name, TMemIniFile &Ini);
// Deletes the variant's file or store entry; false when there was none.
bool DeleteTab2TabVariant(const QString &Name);

// Shows the pairing window for a source dataset and a destination (a TDataSet or a
// TkwDBGrid over one) and, on "Принять", copies every record the source's filter lets
// through, each paired field converted to the destination field's type. Mappings holds
// optional "FIELDNAME=caption" lines (an empty caption hides that field). ClearBefore
// empties the destination first (a local table by a "delete from" statement, a client
// dataset by EmptyDataSet; other datasets keep their rows). StoredVariant selects a
// variant at the start and returns the variant box's text. After the call each
// destination field's Tag says how it was filled: 0 not paired, 1 from a source field,
// 2 a constant text. Returns false when the window was cancelled (nothing changed).
// Raises "Неподходящий источник данных" / "Неподходящий приемник данных" before any
// window for a missing source or an unsuitable destination.
bool CopyTab2Tab(TDataSet *pSource, TkwDBGrid *pDestination, const QStringList *Mappings, bool ClearBefore,
                 QString &StoredVariant);
bool CopyTab2Tab(TDataSet *pSource, TDataSet *pDestination, const QStringList *Mappings, bool ClearBefore,
                 QString &StoredVariant);

// Shows the pairing window for the destination rows DestFields ("name=caption"; an empty
// caption shows the name). On "Принять" Mapping gets one "name=source field" line per
// paired row in row order, FilterField/FilterValue the filter chosen in the window (the
// source keeps it), VariantName the variant box's text, and the result is true. Mapping,
// FilterField and FilterValue are emptied first, so a cancelled window leaves them empty.
bool GetTab2TabMapping(TDataSet *Source, const QStringList *DestFields, QStringList *Mapping, QString &FilterField,
                       QString &FilterValue, QString &VariantName);
