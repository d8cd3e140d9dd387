/*
 * Fills and reads the window that edits one DB_USER row, and lists the users in a grid for
 * administrators. The element copies its values into the edit window through OnGetValues and takes
 * them back through OnSetValues, which checks the group number and decides whether the password
 * changes. That decision rests on a flag that the edit window raises when the user types in the
 * password field and that OnGetValues resets after filling the window. The list window checks the
 * right before anything of it is built, and paints disabled users in a colour from the settings.
 */
#include "refbooks/tmUsersUnit.h"

#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwAdminRight.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/DataSet.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/kwRefText.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

using kw::Variant;

namespace {

using kw::refbooks::text;

// The group a new user gets unless the administrator types another
// (the column's default: an ordinary user).
constexpr int kDefaultUserLevel = 2;

// The longest password the window takes.
constexpr int kMaxPasswordLength = 128;

// Called in the initializer list of TUsersForm, so the right is checked before the base window is
// constructed. When CheckAdminRight raises, no part of the window exists yet and nothing has to be
// undone.
QObject *checkedOwner(QObject *Owner)
{
    CheckAdminRight();
    return Owner;
}

}  // namespace

// --- the element -----------------------------------------------------------------------------

TkwFormClass TSpravElementusers::GetEditFormClass() const { return kwFormClass<TEditUsersForm>(); }
TkwFormClass TSpravElementusers::GetSelectFormClass() const { return kwFormClass<TUsersForm>(); }

// Fills the window from the element's values. The length limit of the name comes from the table's
// column and needs a connected database; without a connection, or with a length of 0, the field
// keeps its own limit.
void TSpravElementusers::OnGetValues(QDialog *Form)
{
    auto *f = static_cast<TEditUsersForm *>(Form);
    f->EditName->setText(AsString(QStringLiteral("NAME")));
    if (DM && DM->DB && DM->DB->connected())
        if (const int n = DM->GetField(TableName(), QStringLiteral("NAME")).CharacterLength)
            f->EditName->setMaxLength(n);
    // The stored password is never shown: the field starts empty.
    f->EditPassword->clear();
    // The flag must be lowered after the window is filled, because OnSetValues replaces the stored
    // hash of an existing user whenever it is up.
    f->SetPasswordEdited(false);
    // A Null group shows the default, so a new user starts with "2", while a stored 0 is shown as
    // "0".
    f->EditUser_Level->setText(IsNull(QStringLiteral("user_level"))
                                   ? QString::number(kDefaultUserLevel)
                                   : QString::number(AsInteger(QStringLiteral("user_level"))));
    // A Null counts as enabled, the same reading UsersGridGetCellParams uses for the list; only a
    // stored 0 clears the box.
    f->EditIsEnabled->setChecked(IsNull(QStringLiteral("isenabled")) || AsDouble(QStringLiteral("isenabled")) != 0);
    f->EditID->setText(AsString(QStringLiteral("id")));
}

// Takes the window's fields back into the element's values. An empty or out-of-range group raises
// before the password and the activity are touched.
void TSpravElementusers::OnSetValues(QDialog *Form)
{
    auto *f = static_cast<TEditUsersForm *>(Form);
    SetValue(QStringLiteral("NAME"), f->EditName->text());
    const QString levelText = f->EditUser_Level->text().trimmed();
    if (levelText.isEmpty())
        throw kw::EConvertError(text(u"Не указана группа пользователя"));
    bool ok = false;
    const qint64 level = levelText.toLongLong(&ok);
    // The text is parsed as 64 bits so that a number too large for an int is still recognised:
    // 2147483647 passes, 2147483648 raises ERangeError. Digits too long even for 64 bits leave ok
    // false and raise the same error.
    if (!ok || level < 0 || level > std::numeric_limits<int>::max())
        throw kw::ERangeError(text(u"Группа %1 вне диапазона целых чисел").arg(levelText));
    SetValue(QStringLiteral("user_level"), Variant(int(level)));
    // An element without an id is a user not stored yet. Such a user gets a hash whatever the flag
    // says, since there is no earlier password to keep.
    const bool newUser = IsNull(QStringLiteral("id"));
    if (newUser || f->PasswordEdited()) {
        SetValue(QStringLiteral("pass"), HashUserPassword(f->EditPassword->text()));
    } else if (ValueExists(QStringLiteral("pass"))) {
        // An untouched field keeps what is stored, including a password
        // changed elsewhere since this window was opened.
        const QList<TVarField> kept = Values();
        // The values are rebuilt from the copy without the password, so NAME and user_level set
        // above survive. The comparison is case-sensitive and relies on the names in the list
        // being in upper case, although the value is set as "pass".
        ClearValues();
        for (const TVarField &v : kept)
            if (v.Name != QLatin1String("PASS"))
                SetValue(v.Name, v.Value);
    }
    SetValue(QStringLiteral("isenabled"), Variant(f->EditIsEnabled->isChecked() ? 1 : 0));
}

// --- the edit window ---------------------------------------------------------------------------

TEditUsersForm::TEditUsersForm(QObject *Owner)
    : QDialog(OwnerWindow(Owner), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    // The window flags give a title bar without a close button, which leaves the two buttons and
    // the keyboard for closing.
    setObjectName(QStringLiteral("EditUsersForm"));
    setWindowTitle(text(u"Пользователь"));
    auto *root = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    EditName = new QLineEdit(this);
    EditName->setObjectName(QStringLiteral("EditName"));
    EditUser_Level = new QLineEdit(this);
    EditUser_Level->setObjectName(QStringLiteral("EditUser_Level"));
    EditUser_Level->setAlignment(Qt::AlignCenter);
    EditPassword = new QLineEdit(this);
    EditPassword->setObjectName(QStringLiteral("EditPassword"));
    EditPassword->setEchoMode(QLineEdit::Password);
    EditPassword->setMaxLength(kMaxPasswordLength);
    EditPassword->setPlaceholderText(text(u"не менять"));
    EditIsEnabled = new QCheckBox(text(u"Пользователь активен"), this);
    EditIsEnabled->setObjectName(QStringLiteral("EditIsEnabled"));
    EditID = new QLineEdit(this);
    EditID->setObjectName(QStringLiteral("EditID"));
    // The id is only displayed; OnSetValues does not read this field.
    EditID->setEnabled(false);
    form->addRow(text(u"Имя:"), EditName);
    form->addRow(text(u"Группа:"), EditUser_Level);
    form->addRow(text(u"Пароль:"), EditPassword);
    form->addRow(QString(), EditIsEnabled);
    form->addRow(text(u"Код:"), EditID);
    root->addLayout(form);
    auto *box = new QDialogButtonBox(this);
    BtnOk = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setDefault(true);
    BtnCancel = box->addButton(text(u"Отмена"), QDialogButtonBox::RejectRole);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    connect(BtnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    root->addWidget(box);
    connect(EditID, &QLineEdit::textChanged, this, [this] { ReplaceNonDigitsInEdit(EditID); });
    connect(EditUser_Level, &QLineEdit::textChanged, this, [this] { ReplaceNonDigitsInEdit(EditUser_Level); });
    // textEdited fires for the user's typing but not for setText or clear, so filling the window
    // in OnGetValues does not count as an edit.
    connect(EditPassword, &QLineEdit::textEdited, this, [this] { FPasswordEdited = true; });
    // The window keeps the size its layout asks for and cannot be resized by the user.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// --- the list window ---------------------------------------------------------------------------

TUsersForm::TUsersForm(QObject *Owner)
    : TSpravForm(checkedOwner(Owner), kwRefElementClass<TSpravElementusers>())
{
    setWindowTitle(text(u"Пользователи в системе Kavit"));
    auto column = [this](const QString &field, const QString &caption, int width) {
        TkwColumn *c = Grid->Columns().Add();
        c->FieldName = field;
        c->Title.Caption = caption;
        c->Width = width;
    };
    column(QStringLiteral("ID"), text(u"Код"), 70);
    column(QStringLiteral("Name"), text(u"Имя"), 220);
    column(QStringLiteral("user_Level"), text(u"Группа"), 70);
    Grid->OnGetCellParams = [this](QObject *Sender, TField *Field, TkwFont &AFont, TColor &Background,
                                   bool Highlight) {
        UsersGridGetCellParams(Sender, Field, AFont, Background, Highlight);
    };
    // Comes last, when the columns and the cell handler are already in place.
    AfterConstruction();
}

// The constructor hands the same class to the base directly, because a virtual call made inside
// the base constructor would not reach this override. The two must name the same class.
TkwRefElementClass TUsersForm::GetElementClass() const { return kwRefElementClass<TSpravElementusers>(); }

void TUsersForm::UsersGridGetCellParams(QObject *Sender, TField *Field, TkwFont &AFont, std::int32_t &Background,
                                        bool Highlight)
{
    // The common colouring runs first, so the disabled colour set below replaces whatever font
    // colour it chose. The background and the rest of the font stay as the base left them.
    GridGetCellParams(Sender, Field, AFont, Background, Highlight);
    const TField *enabled = Table->FindField(QStringLiteral("ISENABLED"));
    if (enabled && !enabled->IsNull() && enabled->AsFloat() == 0)
        AFont.Color = AppIniFile()->ColorDisabledCode();
}
