/*
 * Edits a list of texts in a modal dialog, one item per line. EditListForm joins the items into
 * the memo, runs the dialog and, on Ok, splits the memo back into a list. The caller's list is
 * assigned only after Ok, so any other way of closing leaves it as it was.
 */
#include "documents/EditListUnit.h"

#include "platform/widgets/Dialogs.h"
#include "refbooks/kwRefText.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using kw::refbooks::text;

TEditListForm::TEditListForm(QWidget *Parent)
    : QDialog(Parent)
{
    setObjectName(QStringLiteral("EditListForm"));
    setWindowTitle(text(u"Редактирование списка:"));
    resize(360, 300);
    auto *root = new QVBoxLayout(this);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    // Without wrapping, one visible line is one item.
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    root->addWidget(Memo, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BtnOk = new QPushButton(QStringLiteral("Ok"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnCancel = new QPushButton(text(u"Отмена"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    root->addLayout(buttons);
    connect(BtnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

void TEditListForm::SetItems(const QStringList &Items) { Memo->setPlainText(Items.join(QLatin1Char('\n'))); }

QStringList TEditListForm::Items() const
{
    QStringList out;
    // Both ends are trimmed and blanks dropped: the lines " a ", "" and "b" give "a" and "b". An
    // item that itself held a line break comes back as two items.
    for (const QString &line : Memo->toPlainText().split(QLatin1Char('\n'))) {
        const QString item = line.trimmed();
        if (!item.isEmpty())
            out << item;
    }
    return out;
}

bool EditListForm(QStringList &Items, QWidget *Parent)
{
    TEditListForm form(Parent);
    form.SetItems(Items);
    if (kw::widgets::execModal(&form) != mrOk)
        return false;
    Items = form.Items();
    return true;
}
