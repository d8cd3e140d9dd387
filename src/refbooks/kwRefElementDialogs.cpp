// The edit and pick windows of a reference-book element.

#include "refbooks/kwRefElementUnit.h"

#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwCursorUnit.h"
#include "core/kwMessageUnit.h"
#include "platform/fb/Query.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "refbooks/kwRefInterfaceUnit.h"
#include "refbooks/kwRefText.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>

#include <optional>

namespace {

using kw::refbooks::text;

// Frees a window created for one call, unless something else freed it first.
class TFormHolder
{
public:
    explicit TFormHolder(QDialog *form) : form_(form) {}
    // QPointer turns null when the dialog is destroyed elsewhere, for instance by its parent, so
    // in that case this deletes nothing instead of deleting twice.
    ~TFormHolder() { delete form_.data(); }
    TFormHolder(const TFormHolder &) = delete;
    TFormHolder &operator=(const TFormHolder &) = delete;
    QDialog *get() const { return form_.data(); }

private:
    QPointer<QDialog> form_;
};

QString messageOf(const std::exception &e) { return QString::fromUtf8(e.what()); }

}  // namespace

// Returns the modal result, where mrOk means accepted. The stay-on-top flag is set only if the
// automation hook is installed and reports at least one object.
int TkwRefElement::ShowWindow(QDialog *Form)
{
    if (TRefBookHooks::AutomationObjectCount && TRefBookHooks::AutomationObjectCount() > 0)
        Form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QCoreApplication::processEvents();
    return kw::widgets::execModal(Form);
}

// Keeps one window across failed attempts: a failed save shows its message, and the loop shows the
// same form again with the user's input still in it. The loop ends with true after an insert, or
// with false on a cancel or when the form has gone.
bool TkwRefElement::InsertDialog()
{
    const TkwFormClass formClass = GetEditFormClass();
    if (!formClass)
        return false;
    TFormHolder form(formClass.Create(parent()));
    OnGetValues(form.get());
    for (;;) {
        if (!form.get() || ShowWindow(form.get()) != mrOk)
            return false;
        try {
            UpdateVisibleForms();
            TWaitCursor wait;
            QueryWrite->close();
            // Must run on each attempt and before OnSetValues: a failed InsertRow may have left a
            // returned id in the values, and Null lets the next insert take a new one. The form
            // can still put in an id of its own afterwards.
            SetValue(QStringLiteral("id"), kw::Variant::null());
            OnSetValues(form.get());
            Insert();
            return true;
        } catch (const std::exception &e) {
            kwMessageError(messageOf(e));
        }
    }
}

bool TkwRefElement::UpdateDialog()
{
    if (FID.isEmpty())
        throw kw::Exception(text(u"Не указан ID"));
    const TkwFormClass formClass = GetEditFormClass();
    if (!formClass)
        return false;
    TFormHolder form(formClass.Create(parent()));
    // Rereads the row, so that the form starts from the stored values and not from edits left in
    // the list.
    GetFieldValues();
    OnGetValues(form.get());
    for (;;) {
        if (!form.get() || ShowWindow(form.get()) != mrOk)
            return false;
        try {
            UpdateVisibleForms();
            // Optional, so that the wait cursor can be dropped while the question is on screen and
            // put back for the save.
            std::optional<TWaitCursor> wait;
            wait.emplace();
            QueryWrite->close();
            OnSetValues(form.get());
            const QString newID = AsString(QStringLiteral("ID"));
            // With FID 5, typing 05 is the same id and asks nothing. Typing 7 asks only if row 7
            // exists; if it does not, Update goes on to JoinIDs, which raises, and the form is
            // shown again.
            if (!newID.isEmpty() && !SameRefID(newID, FID) && IsValidID(newID)) {
                // The user typed the code of another existing row.
                const QList<TVarField> other = ReadRow(MasterRowSQL(), NormalizeRefID(newID));
                QString name;
                for (const TVarField &f : other)
                    if (f.Name == QLatin1String("NAME"))
                        name = f.Value.isEmptyOrNull() ? QString() : f.Value.toString();
                wait.reset();
                // Declining closes the dialog with nothing written. On agreement Update does the
                // merge, since it makes the same id comparison itself.
                if (GetConfirm(text(u"Новый код существует: ") + name + QLatin1Char('\r') +
                               text(u"Объединить с данным кодом?")) != 1)
                    return false;
                wait.emplace();
            }
            Update();
            return true;
        } catch (const std::exception &e) {
            kwMessageError(messageOf(e));
        }
    }
}

bool TkwRefElement::SelectDialog()
{
    const TkwFormClass formClass = GetSelectFormClass();
    if (!formClass)
        return false;
    TFormHolder form(formClass.Create(this));
    if (!form.get())
        return false;
    if (!FCaptionDialogForm.isEmpty())
        form.get()->setWindowTitle(FCaptionDialogForm);
    auto *control = dynamic_cast<IkwRefControlInterface *>(form.get());
    // A window that serves another element class is refused, since its ids would name rows of
    // another book.
    if (!control || control->GetElementClassName() != ClassName())
        return false;
    if (!FID.isEmpty())
        control->FindRec(FID);
    else if (!FFilterString.isEmpty())
        control->SetFilterString(FFilterString);
    // The form is checked again after the modal loop because control points into it and must not
    // be used once it is gone.
    if (ShowWindow(form.get()) != mrOk || !form.get())
        return false;
    SetID(control->GetID());
    const qint64 n = control->GetMultiSelectIDCount();
    SetMultiSelectIDCount(n);
    for (qint64 i = 0; i < n; ++i)
        SetMultiSelectID(control->GetMultiSelectID(i), i);
    // Comes after SetID, which clears the detail values.
    if (auto *detail = dynamic_cast<IkwRefControlInterfaceDetail *>(form.get()))
        SetIDDetail(detail->GetIDDetail());
    return true;
}

bool TkwRefElement::InsertDialogdetail()
{
    const TkwFormClass formClass = GetEditFormClassDetail();
    if (!formClass)
        return false;
    TFormHolder form(formClass.Create(parent()));
    OnGetValuesDetail(form.get());
    for (;;) {
        if (!form.get() || ShowWindow(form.get()) != mrOk)
            return false;
        try {
            TWaitCursor wait;
            QueryWrite->close();
            SetValueDetail(QStringLiteral("id"), kw::Variant::null());
            // Links the new row to the current master, for TableName GOODS in the field ID_GOODS,
            // as names are stored in upper case. It is set before OnSetValuesDetail, so the form
            // can still replace it.
            SetValueDetail(QStringLiteral("id_") + TableName(), FID);
            OnSetValuesDetail(form.get());
            InsertDetail();
            return true;
        } catch (const std::exception &e) {
            kwMessageError(messageOf(e));
        }
    }
}

// Unlike UpdateDialog this offers no merge: UpdateDetail raises if the form changed the id, and
// the user gets the form back.
bool TkwRefElement::UpdateDialogDetail()
{
    if (FID.isEmpty())
        throw kw::Exception(text(u"Не указан ID"));
    const TkwFormClass formClass = GetEditFormClassDetail();
    if (!formClass)
        return false;
    TFormHolder form(formClass.Create(parent()));
    GetFieldValuesDetail();
    OnGetValuesDetail(form.get());
    for (;;) {
        if (!form.get() || ShowWindow(form.get()) != mrOk)
            return false;
        try {
            TWaitCursor wait;
            QueryWrite->close();
            OnSetValuesDetail(form.get());
            UpdateDetail();
            return true;
        } catch (const std::exception &e) {
            kwMessageError(messageOf(e));
        }
    }
}

bool TkwRefElement::SelectDialogDetail()
{
    const TkwFormClass formClass = GetSelectFormClassDetail();
    if (!formClass)
        return false;
    TFormHolder form(formClass.Create(this));
    if (!form.get())
        return false;
    auto *control = dynamic_cast<IkwRefControlInterfaceDetail *>(form.get());
    if (!control || control->GetElementClassName() != ClassName())
        return false;
    control->FindRecDetail(FIDDetail);
    if (ShowWindow(form.get()) != mrOk || !form.get())
        return false;
    SetIDDetail(control->GetIDDetail());
    return true;
}
