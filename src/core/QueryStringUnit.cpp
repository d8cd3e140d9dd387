/*
 * Asks the user for a line of text in an editable combo box, optionally refusing a blank answer.
 * The form reuses the common dialog frame but puts its own check behind the accept button. A hook
 * shared by all forms runs at the end of construction, before QueryString loads the text and the
 * check flag.
 */
#include "core/QueryStringUnit.h"

#include "core/kwLocalization.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
std::function<void(TQueryStringForm *)> &createHook()
{
    static std::function<void(TQueryStringForm *)> h;
    return h;
}
}  // namespace

TQueryStringForm::TQueryStringForm(QWidget *parent)
    : QueryDialogBase(QStringLiteral("Ввод данных:"), QString(), parent)
{
    LabCap->hide();
    auto *l = new QVBoxLayout(Editors);
    l->setContentsMargins(0, 0, 0, 0);
    EditValue = new QComboBox(Editors);
    EditValue->setObjectName(QStringLiteral("EditValue"));
    EditValue->setEditable(true);
    EditValue->setMinimumWidth(260);
    l->addWidget(EditValue);
    Button1 = BtnOk;
    // The base class has already tied this button to done(1); left connected, it would close the
    // dialog even when Button1Click refuses the text.
    disconnect(Button1, nullptr, this, nullptr);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    if (createHook())
        createHook()(this);
}

void TQueryStringForm::Button1Click()
{
    // Trimming serves the test only: "  " is refused, but " a " is accepted and returned with its
    // spaces.
    if (FCheckNotEmptyVAlue && EditValue->currentText().trimmed().isEmpty()) {
        CreateHintW(kwText::NonEmptyValueRequired());
        return;
    }
    done(1);
}

void TQueryStringForm::ReceiveBarCode(QString &code)
{
    EditValue->setEditText(code);
    code.clear();
}

void TQueryStringForm::SetCreateHook(std::function<void(TQueryStringForm *)> hook)
{
    // Replaces the earlier hook and affects only forms created later; an empty function turns it
    // off.
    createHook() = std::move(hook);
}

bool QueryString(QString &pValue, const QString &pCaption, bool pCheckNotEmptyValue)
{
    TQueryStringForm form;
    if (!pCaption.isEmpty())
        form.setWindowTitle(pCaption);
    form.EditValue->setEditText(pValue);
    form.SetCheckNotEmptyValue(pCheckNotEmptyValue);
    kw::detail::centreOnDialogScreen(&form);
    if (kw::detail::showModal(&form) != 1)
        return false;
    pValue = form.EditValue->currentText();
    return true;
}
