/*
 * Merges a list's current row into another row of the same book, chosen by its code in a modal
 * window. Two elements are at work: the window's own EL looks up names as the codes change, while
 * the list's element checks the typed code and carries out the join. ExecuteJoinIDs fills EditID
 * once and then shows the same window until a join succeeds or the user cancels, so a refused code
 * stays in the field to be corrected. After a join the open list is patched in place instead of
 * being reopened.
 */
#include "refbooks/JoinIDsUnit.h"

#include "app/tmDBUnit.h"
#include "core/kwMessageUnit.h"
#include "platform/dataset/DataSet.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/widgets/Dialogs.h"
#include "refbooks/tmspravUnit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLineEdit *readOnlyEdit(QWidget *parent, const QString &name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    // Without focus these fields are skipped by Tab, which goes from the code input to the
    // buttons.
    e->setFocusPolicy(Qt::NoFocus);
    QPalette p = e->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Light).darker(110));
    e->setPalette(p);
    return e;
}

// Surrounding spaces are ignored, while empty text and numbers beyond 64 bits count as no integer:
// " 12 " passes, "12A" does not.
bool isInteger(const QString &Text)
{
    bool ok = false;
    Text.trimmed().toLongLong(&ok);
    return ok;
}

}  // namespace

TJoinIDsForm::TJoinIDsForm(QObject *Owner, const TkwRefElementClass &ElementClass)
    : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("JoinIDsForm"));
    setWindowTitle(QStringLiteral("Объединение кодов"));
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
    setModal(true);

    auto *grid = new QGridLayout;
    Label1 = new QLabel(QStringLiteral("Данные по коду:"), this);
    EditID = readOnlyEdit(this, QStringLiteral("EditID"));
    EditName = readOnlyEdit(this, QStringLiteral("EditName"));
    Label2 = new QLabel(QStringLiteral("Перенести на код:"), this);
    EditNewID = new QLineEdit(this);
    EditNewID->setObjectName(QStringLiteral("EditNewID"));
    EditNewName = readOnlyEdit(this, QStringLiteral("EditNewName"));
    EditID->setMaximumWidth(120);
    EditNewID->setMaximumWidth(120);
    EditName->setMinimumWidth(280);
    EditNewName->setMinimumWidth(280);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(EditID, 0, 1);
    grid->addWidget(EditName, 0, 2);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(EditNewID, 1, 1);
    grid->addWidget(EditNewName, 1, 2);

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Отмена"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    connect(BitBtn1, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { done(mrCancel); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);

    auto *root = new QVBoxLayout(this);
    root->addLayout(grid);
    root->addLayout(buttons);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // FormCreate: the window's own element of the same book, and the longest
    // code the ID column takes (a numeric ID leaves the input unlimited).
    if (ElementClass)
        EL = ElementClass.Create(this);
    // A character length marks the book's codes as text. In every other case, a failed lookup
    // included, FNumericID keeps its initial true and typed codes must be integers.
    if (EL && DM) {
        try {
            const TableFieldREC f = DM->GetField(EL->TableName(), QStringLiteral("ID"));
            if (f.CharacterLength > 0) {
                EditNewID->setMaxLength(f.CharacterLength);
                FNumericID = false;
            }
        } catch (const std::exception &) {
            // Without the column's description the input stays unlimited.
        }
    }

    // EditID is read-only, so this fires when ExecuteJoinIDs puts the code in; it has to be
    // connected by then for the name to appear.
    connect(EditID, &QLineEdit::textChanged, this, [this](const QString &t) { ShowName(t, EditName); });
    // textEdited comes from the user's edits and not from setText, so writing the capitals back
    // does not enter this handler again.
    connect(EditNewID, &QLineEdit::textEdited, this, [this](const QString &t) {
        // The code is typed in capitals.
        const QString up = t.toUpper();
        if (up != t) {
            // setText moves the caret to the end. After "b" is typed between A and C the caret
            // stands at 2, and restoring it lets the typing go on there.
            const int pos = EditNewID->cursorPosition();
            EditNewID->setText(up);
            EditNewID->setCursorPosition(pos);
        }
    });
    connect(EditNewID, &QLineEdit::textChanged, this, [this](const QString &t) { ShowName(t, EditNewName); });

    if (auto *center = parentWidget() ? parentWidget()->window() : nullptr)
        move(center->geometry().center() - rect().center());
}

TJoinIDsForm::~TJoinIDsForm() = default;

void TJoinIDsForm::ShowName(const QString &ID, QLineEdit *Target)
{
    QString name;
    // In a book with numeric ids, text such as "12A" skips the lookup and leaves the name empty;
    // an empty code still goes to SetID.
    if (EL && !(FNumericID && !ID.trimmed().isEmpty() && !isInteger(ID))) {
        try {
            EL->SetID(ID);
            name = EL->AsString(QStringLiteral("name"));
        } catch (const std::exception &) {
            // A code the book cannot read shows no name.
        }
    }
    Target->setText(name);
}

void ExecuteJoinIDs(TSpravForm *List)
{
    TkwRefElement *element = List ? List->Element : nullptr;
    if (!element || !List->Table->Active() || List->Table->IsEmpty())
        return;
    TJoinIDsForm form(element, List->GetElementClass());
    form.EditID->setText(List->Table->FieldByName(QStringLiteral("id")).AsString());
    for (;;) {
        if (kw::widgets::execModal(&form) != mrOk)
            return;
        // An error from the check or the join is shown and the loop opens the window again with
        // the typed code intact.
        try {
            const QString newID = form.EditNewID->text().trimmed();
            if (newID.isEmpty()) {
                kwMessageWarning(QStringLiteral("Не указан код, с которым нужно будет объединять"));
                continue;
            }
            // The integer test comes first, so in a numeric book text that is no number does not
            // reach IsValidID.
            if ((form.NumericID() && !isInteger(newID)) || !element->IsValidID(newID)) {
                kwMessageWarning(QStringLiteral("Указанный код не существует"));
                continue;
            }
            const QString mergedID = form.EditID->text().trimmed();
            // JoinWithID receives just the code that stays; the row to be merged is the one the
            // element is set to here.
            element->SetID(mergedID);
            element->JoinWithID(newID);
            // The merged row leaves the list; the row that stays is read
            // again (it may have taken the merged row's binding).
            TFbDataSet *table = List->Table;
            bool ok = false;
            // A code that parses as an integer is searched as a number, any other as text: "15"
            // becomes 15, "AB" stays a string.
            const qint64 merged = mergedID.toLongLong(&ok);
            if (table->Locate(QStringLiteral("ID"), ok ? kw::Variant(merged) : kw::Variant(mergedID)))
                table->DeleteFromCache();
            // The code that stays is asked from the element after the join, not taken from the
            // input. This search comes after the removal, so the list ends on the row that stays;
            // if the list does not hold that row, nothing is refreshed.
            const qint64 stay = element->ID().toLongLong(&ok);
            if (table->Locate(QStringLiteral("ID"), ok ? kw::Variant(stay) : kw::Variant(element->ID())))
                table->RefreshRecord();
            return;
        } catch (const std::exception &e) {
            kwMessageError(QStringLiteral("Ошибка : ") + QString::fromUtf8(e.what()));
        }
    }
}
