#pragma once

// The reference-book element: the non-visual object through which every
// reference book and every document list reads, writes, picks and joins the
// rows of one table (the master), optionally with a detail table whose rows
// point to a master row.
//
// A book derives from TkwRefElement (with Q_OBJECT: its class name is how list
// windows and combo edits recognise it) and overrides at least TableName();
// an editable, pickable book also GetEditFormClass, GetSelectFormClass,
// OnGetValues and OnSetValues, and usually SQLText. The element builds every
// statement itself, writes through its own transactions and tells its owner
// (the QObject parent: a list window implementing IkwRefControlInterface, or a
// TComboEdit) about a new current row and about its writes.
//
//   class TCountryElement : public TkwRefElement {
//       Q_OBJECT
//   public:
//       using TkwRefElement::TkwRefElement;
//       QString TableName() const override { return QStringLiteral("COUNTRY"); }
//       TkwFormClass GetEditFormClass() const override { return kwFormClass<TCountryEditForm>(); }
//       void OnGetValues(QDialog *Form) override;   // values -> controls
//       void OnSetValues(QDialog *Form) override;   // controls -> values
//   };
//
// Ids travel as text; an id made only of zeros is no id. Values are named
// variants (names upper-cased, looked up without regard to case).
//
// Filter parameters. A filter parameter's value is a piece of SQL (a
// condition) that replaces the macro @@NAME@ in the element's statements. Only
// program code may write such a condition; text a user typed or a file
// brought is never put into one. A user's value travels as a bound parameter:
// write the condition with a placeholder and give the value as a second
// filter parameter named like the placeholder, for example
//   SetFilterParam("BYNAME", "a.NAME containing :P_NAME");
//   SetFilterParam("P_NAME", typedText);
// A filter parameter whose name is a placeholder of the statement (after the
// other conditions are put in) is bound as a value and never becomes SQL.

#include "grids/kwRefElementLink.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <type_traits>

class QDialog;
class QWidget;
class TkwRefElement;

namespace kw::fb {
class Query;
class Transaction;
}  // namespace kw::fb

using TNotifyEvent = std::function<void(QObject *Sender)>;

// What the last write did; the owner's list refreshes itself by it.
enum TLastOperationKind {
    lokUnknown,
    lokInsert,
    lokUpdate,
    lokDelete,
    lokDetailInsert,
    lokDetailUpdate,
    lokDetailDelete
};

// A named value (the name always upper-cased).
struct TVarField
{
    QString Name;
    kw::Variant Value;
};

// A filter parameter: its name (upper-cased) and its SQL condition.
struct TFilterParam
{
    QString Name;
    QString Value;
};

// A class reference of an element: its class name and how to create one.
struct TkwRefElementClass
{
    QString ClassName;
    std::function<TkwRefElement *(QObject *Owner)> Create;
    explicit operator bool() const { return bool(Create); }
};

// A class reference of a window: its class name and how to create one for an
// owner. Edit windows get the element's owner, select windows the element.
struct TkwFormClass
{
    QString ClassName;
    std::function<QDialog *(QObject *Owner)> Create;
    explicit operator bool() const { return bool(Create); }
};

// The class reference of an element class T (which must declare Q_OBJECT and
// have a constructor taking the owner).
template <class T>
TkwRefElementClass kwRefElementClass()
{
    static_assert(std::is_base_of_v<TkwRefElement, T>, "an element class derives from TkwRefElement");
    static_assert(std::is_same_v<decltype(&T::metaObject), const QMetaObject *(T::*)() const>,
                  "an element class declares Q_OBJECT");
    return {QString::fromLatin1(T::staticMetaObject.className()), [](QObject *Owner) -> TkwRefElement * {
                return new T(Owner);
            }};
}

// The class reference of a window class TForm (a QDialog with a constructor
// taking the owner as QObject *).
template <class TForm>
TkwFormClass kwFormClass()
{
    return {QString::fromLatin1(TForm::staticMetaObject.className()),
            [](QObject *Owner) -> QDialog * { return new TForm(Owner); }};
}

// The window a dialog created for Owner should be parented to: Owner's window
// when Owner is a widget, else none.
QWidget *OwnerWindow(QObject *Owner);

// What other parts plug in.
struct TRefBookHooks
{
    // How many automation objects clients hold (empty: none). While it is
    // above zero, edit and pick windows stay on top of other programs.
    static std::function<int()> AutomationObjectCount;
};

class TkwRefElement : public QObject, public IkwRefElementID
{
    Q_OBJECT
public:
    // Opens nothing: the read and write transactions start when first used.
    // Their database is the main data module's connection.
    explicit TkwRefElement(QObject *Owner = nullptr);
    ~TkwRefElement() override;

    // The element's class name (what GetElementClassName of its windows reports).
    QString ClassName() const { return QString::fromLatin1(metaObject()->className()); }

    // --- Operations a book overrides, in their classic order ---------------
    // Sets the current master row: trims the id (only zeros: no row), reads the
    // row, then (unless controls are disabled) moves the owner's list to it, or
    // refreshes a combo-edit owner, and fires OnSetID.
    virtual void SetID(const QString &Value);
    virtual void SetIDDetail(const QString &Value);
    virtual QString TableName() const = 0;
    virtual QString TableNameDetail() const;
    // The table, a blank and its alias in SQLText (the table name when SQLText
    // is empty); the table alone when SQLText does not name it.
    virtual QString TableNameWithAlias() const;
    virtual QString TableNameDetailWithAlias() const;
    // The list select of the book (joins, computed columns); empty for
    // "select * from" the table.
    virtual QString SQLText() const;
    virtual QString SQLTextDetail() const;
    // Window classes; none makes the book read-only (edit) or unpickable (select).
    virtual TkwFormClass GetEditFormClass() const;
    virtual TkwFormClass GetEditFormClassDetail() const;
    virtual TkwFormClass GetSelectFormClass() const;
    virtual TkwFormClass GetSelectFormClassDetail() const;
    // Values to the edit window's controls and back.
    virtual void OnGetValues(QDialog *Form);
    virtual void OnGetValuesDetail(QDialog *Form);
    virtual void OnSetValues(QDialog *Form);
    virtual void OnSetValuesDetail(QDialog *Form);
    // Runs after an insert or update statement, inside the write transaction
    // and before its commit (QueryWrite may run more statements there).
    virtual void OnAfterUpdate();
    virtual void OnAfterUpdateDetail();
    // The detail table's column that holds the master id ("ID_" + TableName).
    virtual QString GetMasterIDName() const;
    // The text a combo edit shows for the current row (the value "Name").
    virtual QString GetNameValue();

    // --- Current rows ------------------------------------------------------
    QString ID() const { return FID; }
    QString IDDetail() const { return FIDDetail; }
    qint64 GetIDInt() const override;
    void SetIDInt(qint64 Value) override;
    qint64 GetIDIntDetail() const;
    void SetIDIntDetail(qint64 Value);
    // Re-read the current rows into the value lists.
    void GetFieldValues();
    void GetFieldValuesDetail();
    void CheckSetID();
    void CheckSetIDDetail();
    // While controls are disabled, SetID and the writes tell the owner nothing.
    void DisableControls() { ++FDisableCount; }
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount != 0; }
    // While disabled, OnSetID and OnSetIDDetail are not fired.
    void DisableSetIDEvents() { ++FDisabledSetIDEvents; }
    void EnableSetIDEvents();

    TNotifyEvent OnSetID;
    TNotifyEvent OnSetIDDetail;

    TLastOperationKind LastOperationKind() const { return FLastOpKind; }
    void SetLastOperationKind(TLastOperationKind Value) { FLastOpKind = Value; }
    bool ExtendedSQL() const { return FExtendedSQL; }
    void SetExtendedSQL(bool Value) { FExtendedSQL = Value; }
    QString CaptionDialogForm() const { return FCaptionDialogForm; }
    void SetCaptionDialogForm(const QString &Value) { FCaptionDialogForm = Value; }
    QString DefaultSelectFilterAction() const { return FDefaultSelectFilterAction; }
    void SetDefaultSelectFilterAction(const QString &Value) { FDefaultSelectFilterAction = Value; }
    // The search text handed to a pick window (lines separated by CR LF).
    QString FilterString() const { return FFilterString; }
    void SetFilterString(const QString &Value) { FFilterString = Value; }
    // Replaces line Line (from 1) of FilterString, adding empty lines as needed.
    void SetFilterStringLine(int Line, const QString &Text);

    // --- Master values -----------------------------------------------------
    void ClearValues() { FValues.clear(); }
    kw::Variant GetValue(const QString &Name) const;  // Null when absent
    kw::Variant GetValue(int Index) const;             // Null outside the list
    void SetValue(const QString &Name, const kw::Variant &Value);
    void SetValue(int Index, const kw::Variant &Value);  // "Неправильно указан индекс поля"
    QString GetValueName(int Index) const;
    int GetValueCount() const { return int(FValues.size()); }
    bool ValueExists(const QString &Name) const;
    bool FieldExists(const QString &Name) const { return ValueExists(Name); }
    bool IsNull(const QString &Name) const;
    QString AsString(const QString &Name) const;
    // Numbers and dates (day numbers) as a double; 0 for anything else.
    double AsDouble(const QString &Name) const;
    double AsFloat(const QString &Name) const { return AsDouble(Name); }
    // AsDouble rounded to the nearest, halves to even; outside the type a range error.
    int AsInteger(const QString &Name) const;
    qint64 AsInt64(const QString &Name) const;
    qint64 AsLargeInt(const QString &Name) const { return AsInt64(Name); }
    kw::Currency AsCurrency(const QString &Name) const;
    kw::TDateTime AsDateTime(const QString &Name) const;
    bool AsBool(const QString &Name) const;
    const QList<TVarField> &Values() const { return FValues; }

    // --- Detail values -----------------------------------------------------
    void ClearValuesDetail() { FValuesDetail.clear(); }
    kw::Variant GetValueDetail(const QString &Name) const;
    kw::Variant GetValueDetail(int Index) const;
    void SetValueDetail(const QString &Name, const kw::Variant &Value);
    void SetValueDetail(int Index, const kw::Variant &Value);
    QString GetValueNameDetail(int Index) const;
    int GetValueCountDetail() const { return int(FValuesDetail.size()); }
    bool ValueDetailExists(const QString &Name) const;
    bool FieldDetailExists(const QString &Name) const { return ValueDetailExists(Name); }
    bool DetailIsNull(const QString &Name) const;
    QString DetailAsString(const QString &Name) const;
    double DetailAsDouble(const QString &Name) const;
    double DetailAsFloat(const QString &Name) const { return DetailAsDouble(Name); }
    int DetailAsInteger(const QString &Name) const;
    qint64 DetailAsInt64(const QString &Name) const;
    qint64 DetailAsLargeInt(const QString &Name) const { return DetailAsInt64(Name); }
    kw::Currency DetailAsCurrency(const QString &Name) const;
    kw::TDateTime DetailAsDateTime(const QString &Name) const;
    // The rounded value's low 32 bits, not zero (no range check).
    bool DetailAsBool(const QString &Name) const;
    const QList<TVarField> &ValuesDetail() const { return FValuesDetail; }

    // --- Filter parameters (see the rule at the top of this file) ----------
    void ClearFilterParams() { FFilterParams.clear(); }
    void SetFilterParam(const QString &Name, const QString &Value);
    QString GetFilterParam(const QString &Name) const;
    QString GetFilterParam(int Index) const;
    QString GetFilterParamName(int Index) const;
    int GetFilterParamCount() const { return int(FFilterParams.size()); }
    bool FilterParamExists(const QString &Name) const;
    QString FilterParamAsString(const QString &Name) const { return GetFilterParam(Name); }
    void ClearFilterParamsDetail() { FFilterParamsDetail.clear(); }
    void SetFilterParamDetail(const QString &Name, const QString &Value);
    QString GetFilterParamDetail(const QString &Name) const;
    QString GetFilterParamDetail(int Index) const;
    QString GetFilterParamNameDetail(int Index) const;
    int GetFilterParamCountDetail() const { return int(FFilterParamsDetail.size()); }
    QString FilterParamDetailAsString(const QString &Name) const { return GetFilterParamDetail(Name); }
    const QList<TFilterParam> &FilterParams() const { return FFilterParams; }
    const QList<TFilterParam> &FilterParamsDetail() const { return FFilterParamsDetail; }

    // --- Ids of a multi-select pick ----------------------------------------
    qint64 MultiSelectIDCount() const { return FMultiSelectIDArr.size(); }
    void SetMultiSelectIDCount(qint64 Value);
    QString GetMultiSelectID(qint64 Index) const;
    void SetMultiSelectID(const QString &Value, qint64 Index);

    // --- Database ----------------------------------------------------------
    // Inserts the master values (columns of the table only); the new id lands
    // in the value "ID" and becomes the current row.
    void Insert();
    // Saves the master values over the current row; a changed "ID" first joins
    // the current row into the row of the new id; a missing row is inserted.
    void Update();
    // Deletes the row (default: the current one); a blank id does nothing.
    void Delete(const QString &ID = QString());
    void InsertDetail();
    void UpdateDetail();
    void DeleteDetail(const QString &ID = QString());
    // Deletes every detail row of the current master row.
    void DeleteAllDetail();
    bool IsValidID();
    bool IsValidID(const QString &ID);
    bool IsValidIDDetail();
    bool IsValidIDDetail(const QString &ID);
    // Rows under the master filter parameters.
    qint64 Count();
    // Detail rows of a master row (default: the current one).
    qint64 CountDetail(const QString &MasterID = QString());
    // Finds the first row whose columns (names separated by ";") equal the
    // values (one value, or a variant array with one element per name) and
    // makes it current. Every name must be a column of the table.
    bool Locate(const QString &Names, const kw::Variant &Values);
    bool FindKey(const QString &ID);
    // Merges the row MergedID into the row StayID (the database procedure
    // CHANGE_ID_<table> moves every reference and deletes the merged row).
    void JoinIDs(const QString &StayID, const QString &MergedID);
    // Merges the current row into the row StayID, which becomes current.
    void JoinWithID(const QString &StayID);
    // The exchange-wide id of the current row (its "_codes" row); 0 when none.
    qint64 Tolmar_IDInt();
    // Makes the elements owned by the controls follow this element's row, and
    // the tree-view helpers owned by controls without an element.
    void SynchronizeTo(QObject *Control);
    void SynchronizeTo(const QList<QObject *> &Controls);

    // --- Windows -----------------------------------------------------------
    // Each shows its window until the write succeeds or the user cancels; a
    // failed write shows its error and the window again with the user's input.
    bool InsertDialog();
    bool UpdateDialog();
    // The pick window (owned by this element); True when closed with OK.
    bool SelectDialog();
    bool InsertDialogdetail();
    bool UpdateDialogDetail();
    bool SelectDialogDetail();

    // The columns of a table that can be written, upper-cased, as the
    // connection reports them (cached per connection).
    QStringList TableColumns(const QString &Table) const;

protected:
    kw::fb::Query *QueryRead = nullptr;
    kw::fb::Query *QueryWrite = nullptr;

private:
    QString MasterRowSQL() const;
    QList<TVarField> ReadRow(const QString &SQL, const QString &ID);
    void NotifyOwnerSetID(bool Detail);
    void RefreshOwner(bool Detail);
    bool StartWrite();
    void CommitWrite(bool Opener);
    void RollbackWrite() noexcept;
    void InsertRow(bool Detail);
    void UpdateRow(bool Detail);
    void CheckName() const;
    void DeleteRow(bool Detail, const QString &ID);
    int ShowWindow(QDialog *Form);

    QString FID;
    QList<TVarField> FValues;
    QList<TFilterParam> FFilterParams;
    QString FIDDetail;
    QList<TVarField> FValuesDetail;
    QList<TFilterParam> FFilterParamsDetail;
    int FDisableCount = 0;
    QStringList FMultiSelectIDArr;
    TLastOperationKind FLastOpKind = lokUnknown;
    bool FExtendedSQL = false;
    int FDisabledSetIDEvents = 0;
    QString FDefaultSelectFilterAction;
    QString FFilterString;
    QString FCaptionDialogForm;
    kw::fb::Transaction *FTransactionRead = nullptr;
    kw::fb::Transaction *FTransactionWrite = nullptr;
};

// The filter parameters that stand in a statement as conditions: those whose
// name is not a placeholder of Statement with every condition put in. The
// others are values of such placeholders and are only bound.
QList<TFilterParam> RefFilterConditions(const QString &Statement, const QList<TFilterParam> &Params);
// Puts the conditions into their macros and binds the values of placeholders.
void ApplyRefFilterParams(kw::fb::Query *Query, const QList<TFilterParam> &Params);

// An id as the element keeps it: trimmed, and empty when it is only zeros.
QString NormalizeRefID(const QString &ID);
// Whether two ids name the same row (as numbers when both are numbers).
bool SameRefID(const QString &A, const QString &B);
