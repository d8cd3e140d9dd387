#include "grids/EditGroupsOrderUnit.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kLevelRole = Qt::UserRole + 1;
}

TEditGroupsOrderForm::TEditGroupsOrderForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("EditGroupsOrderForm"));
    setWindowTitle(QStringLiteral("Сортировка групп"));

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolButton2 = new QToolButton(ToolBar1);
    ToolButton2->setObjectName(QStringLiteral("ToolButton2"));
    ToolButton2->setArrowType(Qt::UpArrow);
    ToolButton2->setToolTip(QStringLiteral("Переместить сортировку на уровень выше"));
    ToolButton1 = new QToolButton(ToolBar1);
    ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
    ToolButton1->setArrowType(Qt::DownArrow);
    ToolButton1->setToolTip(QStringLiteral("Переместить сортировку на уровень ниже"));
    ToolBar1->addWidget(ToolButton2);
    ToolBar1->addWidget(ToolButton1);
    connect(ToolButton2, &QToolButton::clicked, this, &TEditGroupsOrderForm::MoveUp);
    connect(ToolButton1, &QToolButton::clicked, this, &TEditGroupsOrderForm::MoveDown);

    EditGroups = new QListWidget(this);
    EditGroups->setObjectName(QStringLiteral("EditGroups"));

    Button1 = new QPushButton(QStringLiteral("Принять"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Отмена"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(ToolBar1);
    layout->addWidget(EditGroups, 1);
    layout->addLayout(buttons);
    resize(320, 260);
}

void TEditGroupsOrderForm::SetLevels(const QStringList &Names, const QList<int> &Order)
{
    EditGroups->clear();
    for (int i = 0; i < Names.size(); ++i) {
        auto *item = new QListWidgetItem(Names[i], EditGroups);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(kLevelRole, i);
    }
    for (int pos = 0; pos < Order.size() && pos < EditGroups->count(); ++pos) {
        for (int line = 0; line < EditGroups->count(); ++line) {
            QListWidgetItem *item = EditGroups->item(line);
            if (item->data(kLevelRole).toInt() == Order[pos]) {
                item->setCheckState(Qt::Checked);
                exchange(line, pos);
                break;
            }
        }
    }
    if (EditGroups->count() > 0)
        EditGroups->setCurrentRow(0);
}

QList<int> TEditGroupsOrderForm::CheckedOrder() const
{
    QList<int> order;
    for (int line = 0; line < EditGroups->count(); ++line)
        if (EditGroups->item(line)->checkState() == Qt::Checked)
            order << EditGroups->item(line)->data(kLevelRole).toInt();
    return order;
}

void TEditGroupsOrderForm::exchange(int a, int b)
{
    if (a == b || a < 0 || b < 0 || a >= EditGroups->count() || b >= EditGroups->count())
        return;
    if (a > b)
        std::swap(a, b);
    QListWidgetItem *lower = EditGroups->takeItem(b);
    QListWidgetItem *upper = EditGroups->takeItem(a);
    EditGroups->insertItem(a, lower);
    EditGroups->insertItem(b, upper);
}

void TEditGroupsOrderForm::MoveUp()
{
    const int row = EditGroups->currentRow();
    if (row <= 0)
        return;
    exchange(row, row - 1);
    EditGroups->setCurrentRow(row - 1);
}

void TEditGroupsOrderForm::MoveDown()
{
    const int row = EditGroups->currentRow();
    if (row < 0 || row >= EditGroups->count() - 1)
        return;
    exchange(row, row + 1);
    EditGroups->setCurrentRow(row + 1);
}
