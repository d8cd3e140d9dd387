/*
 * Shows a dialog in which a report expression is typed by hand or put together from fields,
 * functions and variables. The constructor fills three lists, storing on field and function items
 * the text or name that a later click needs. Double clicks read that data back and pass through
 * InsertText into the one line edit, which holds the only copy of the expression being edited.
 * Selecting a function only refreshes the two labels under the lists. Execute wraps the whole run
 * and hands the text back on acceptance; nothing here parses it.
 */
#include "platform/printing/QRExpressionBuilder.h"

#include "platform/dataset/DataSet.h"
#include "platform/dataset/Fields.h"
#include "platform/printing/QRExpression.h"
#include "platform/widgets/Dialogs.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Item data under these roles also tells leaves from headings: data set nodes have no FieldRole
// value and group nodes no FunctionRole value.
constexpr int FieldRole = Qt::UserRole + 1;
constexpr int FunctionRole = Qt::UserRole + 2;

// Accepts a letter of any alphabet or an underscore, followed by letters, digits and underscores.
// "Цена_1" passes; "Unit price", "2nd" and an empty name do not.
bool plainName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[\\p{L}_][\\p{L}\\p{N}_]*$"));
    return re.match(name).hasMatch();
}

}  // namespace

TQRExpressionBuilder::TQRExpressionBuilder(QWidget *parent, const QString &heading, const QString &expression,
                                           const QList<TDataSet *> &dataSets, TQREvEnvironment *environment)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Построитель выражений"));
    auto *layout = new QVBoxLayout(this);
    auto *headingLabel = new QLabel(heading, this);
    headingLabel->setObjectName(QStringLiteral("HeadingLabel"));
    QFont bold = headingLabel->font();
    bold.setBold(true);
    headingLabel->setFont(bold);
    layout->addWidget(headingLabel);

    edit_ = new QLineEdit(expression, this);
    edit_->setObjectName(QStringLiteral("ExpressionEdit"));
    layout->addWidget(edit_);

    auto *lists = new QHBoxLayout;
    auto *dataBox = new QGroupBox(QStringLiteral("Поля"), this);
    auto *dataLayout = new QVBoxLayout(dataBox);
    dataSets_ = new QTreeWidget(dataBox);
    dataSets_->setObjectName(QStringLiteral("DataSetsTree"));
    dataSets_->setHeaderHidden(true);
    dataLayout->addWidget(dataSets_);
    for (TDataSet *ds : dataSets) {
        // Null entries in the list are tolerated and get no node.
        if (!ds)
            continue;
        auto *top = new QTreeWidgetItem(dataSets_, {ds->Name.isEmpty() ? QStringLiteral("(без имени)") : ds->Name});
        // A closed data set still lists its fields if it has field objects; with neither, its node
        // stays without children.
        const QStringList names = ds->Active() || ds->FieldCount() ? ds->FieldNames() : QStringList();
        for (const QString &f : names) {
            auto *item = new QTreeWidgetItem(top, {f});
            // The finished reference is stored, so a double click needs no access to the data set.
            item->setData(0, FieldRole, FieldReference(ds, f));
        }
        top->setExpanded(true);
    }
    lists->addWidget(dataBox, 1);

    auto *funcBox = new QGroupBox(QStringLiteral("Функции"), this);
    auto *funcLayout = new QVBoxLayout(funcBox);
    functions_ = new QTreeWidget(funcBox);
    functions_->setObjectName(QStringLiteral("FunctionsTree"));
    functions_->setHeaderHidden(true);
    funcLayout->addWidget(functions_);
    QMap<int, QTreeWidgetItem *> groups;
    for (const TQRFunctionInfo &f : RegisteredQRFunctions()) {
        // The reference points into the map: a group seen for the first time reads as null, and
        // the assignment below fills its slot. QMap keeps its keys sorted, so groups appear by
        // ascending digit, while functions inside a group keep registration order.
        QTreeWidgetItem *&group = groups[f.Group()];
        if (!group)
            group = new QTreeWidgetItem({QRFunctionGroupName(f.Group())});
        auto *item = new QTreeWidgetItem(group, {f.Name});
        // The name is kept rather than a pointer to the function's record, which is valid only
        // until the next registration.
        item->setData(0, FunctionRole, f.Name);
        item->setToolTip(0, f.Syntax());
    }
    // Until this point the group items have no owner; adding them passes them to the tree.
    // Expanding has to come afterwards, since it affects only items already in the tree.
    for (QTreeWidgetItem *g : groups)
        functions_->addTopLevelItem(g);
    functions_->expandAll();
    lists->addWidget(funcBox, 1);

    auto *varBox = new QGroupBox(QStringLiteral("Переменные"), this);
    auto *varLayout = new QVBoxLayout(varBox);
    variables_ = new QListWidget(varBox);
    variables_->setObjectName(QStringLiteral("VariablesList"));
    // Without an environment the list simply stays empty.
    if (environment)
        variables_->addItems(environment->VariableNames());
    varLayout->addWidget(variables_);
    lists->addWidget(varBox, 1);
    layout->addLayout(lists, 1);

    // The chosen function: its syntax, and its help below.
    syntax_ = new QLabel(this);
    syntax_->setObjectName(QStringLiteral("SyntaxLabel"));
    syntax_->setWordWrap(true);
    syntax_->setFont(bold);
    syntax_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    help_ = new QLabel(this);
    help_->setObjectName(QStringLiteral("HelpLabel"));
    help_->setWordWrap(true);
    layout->addWidget(syntax_);
    layout->addWidget(help_);

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // The button box emits accepted or rejected according to each button's role, so the custom
    // captions don't matter.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(dataSets_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *i) { fieldActivated(i); });
    connect(functions_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *i) { functionChosen(i); });
    connect(functions_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *i) { functionActivated(i); });
    connect(variables_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *i) { variableActivated(i); });
    resize(760, 480);
}

// Field "Unit price" of data set Orders gives Orders.[Unit price], and "Price" gives Orders.Price.
// With no data set, or one without a name, only the field part is returned.
QString TQRExpressionBuilder::FieldReference(const TDataSet *dataSet, const QString &fieldName)
{
    const QString field = plainName(fieldName) ? fieldName : QLatin1Char('[') + fieldName + QLatin1Char(']');
    if (!dataSet || dataSet->Name.isEmpty())
        return field;
    return dataSet->Name + QLatin1Char('.') + field;
}

QString TQRExpressionBuilder::Expression() const
{
    return edit_->text();
}

void TQRExpressionBuilder::SetExpression(const QString &text)
{
    edit_->setText(text);
}

// Text goes in at the cursor and replaces any selection; focus then returns to the edit so typing
// can continue.
void TQRExpressionBuilder::InsertText(const QString &text)
{
    edit_->insert(text);
    edit_->setFocus();
}

void TQRExpressionBuilder::fieldActivated(QTreeWidgetItem *item)
{
    // Double-clicking a data set node inserts nothing, as it has no stored reference.
    if (item && item->data(0, FieldRole).isValid())
        InsertText(item->data(0, FieldRole).toString());
}

// The current item may be null, and a group node has no stored name; whenever no function is
// found, both labels are cleared.
void TQRExpressionBuilder::functionChosen(QTreeWidgetItem *item)
{
    const TQRFunctionInfo *f = item ? FindQRFunction(item->data(0, FunctionRole).toString()) : nullptr;
    syntax_->setText(f ? f->Syntax() : QString());
    help_->setText(f ? f->Help() : QString());
}

// Arguments starts with the group digit, so its length exceeds 1 only when argument letters
// follow: "2NN" (length 3) inserts the name with "(", "2" the bare name.
void TQRExpressionBuilder::functionActivated(QTreeWidgetItem *item)
{
    const TQRFunctionInfo *f = item ? FindQRFunction(item->data(0, FunctionRole).toString()) : nullptr;
    if (!f)
        return;
    // A function of arguments goes in with its opening bracket.
    InsertText(f->Arguments.size() > 1 ? f->Name + QLatin1Char('(') : f->Name);
}

void TQRExpressionBuilder::variableActivated(QListWidgetItem *item)
{
    if (item)
        InsertText(item->text());
}

// The caller's expression is both the starting text and the result; it is overwritten only on
// acceptance, so cancelling leaves it unchanged.
bool TQRExpressionBuilder::Execute(QWidget *parent, const QString &heading, QString &expression,
                                   const QList<TDataSet *> &dataSets, TQREvEnvironment *environment)
{
    TQRExpressionBuilder dialog(parent, heading, expression, dataSets, environment);
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted)
        return false;
    expression = dialog.Expression();
    return true;
}
