/*
 * Lets the user pick or type a column variant and turns the choice into a file name. CheckList
 * must run before the dialog is used: it remembers the default file in FName and fills the list
 * from its folder. Result then combines the current text with FName. Nothing is read from or
 * written to the layout files here.
 */
#include "grids/kwTableSaverReadVarColumnsUnit.h"

#include "core/kwFiles.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TTableSaverReadVarColumnsForm::TTableSaverReadVarColumnsForm(QWidget *AOwner) : QDialog(AOwner)
{
    setObjectName(QStringLiteral("TableSaverReadVarColumnsForm"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto *layout = new QVBoxLayout(this);
    Bevel = new QFrame(this);
    Bevel->setFrameShape(QFrame::HLine);
    Bevel->setFrameShadow(QFrame::Sunken);
    layout->addWidget(Bevel);
    auto *row = new QHBoxLayout;
    LabVAR = new QLabel(this);
    EditVar = new QComboBox(this);
    EditVar->setObjectName(QStringLiteral("EditVar"));
    EditVar->setMinimumWidth(260);
    EditVar->setInsertPolicy(QComboBox::NoInsert);
    row->addWidget(LabVAR);
    row->addWidget(EditVar, 1);
    layout->addLayout(row);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BitBtn1 = new QPushButton(QStringLiteral("Принять"), this);
    BitBtn1->setDefault(true);
    BtnCancel = new QPushButton(this);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BtnCancel);
    layout->addLayout(buttons);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The captions are set before adjustSize, so the window is measured with its real texts, and
    // only then centred by its final size.
    FormCreate();
    adjustSize();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TTableSaverReadVarColumnsForm::FormCreate()
{
    setWindowTitle(QStringLiteral("Вариант:"));
    LabVAR->setText(QStringLiteral("Вариант:"));
    BtnCancel->setText(QStringLiteral("Отменить"));
}

QString TTableSaverReadVarColumnsForm::DefaultItem()
{
    return QStringLiteral("{По умолчанию}");
}

void TTableSaverReadVarColumnsForm::CheckList(const QString &DefaultFileName)
{
    FName = DefaultFileName;
    EditVar->clear();
    EditVar->addItem(DefaultItem());
    if (!DefaultFileName.isEmpty()) {
        const QFileInfo def(DefaultFileName);
        const QString base = def.completeBaseName();
        const QString head = base + u'.';
        const QDir dir(def.absolutePath());
        const auto names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString &name : names) {
            // With "Orders.ini" as default, head is "Orders." (7 characters). "Orders.Short.ini"
            // has 16, more than 7 + 4, and yields "Short"; "Orders.ini" itself has 10 and is
            // passed over, as is "Orders..ini" with 11.
            if (!name.startsWith(head, Qt::CaseInsensitive)
                || !name.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive) || name.size() <= head.size() + 4)
                continue;
            QString variant = name.mid(head.size());
            variant.remove(variant.indexOf(QLatin1String(".ini"), 0, Qt::CaseInsensitive), 4);
            if (!variant.isEmpty())
                EditVar->addItem(variant);
        }
    }
    if (EditVar->count() > 0)
        EditVar->setCurrentIndex(0);
}

QString TTableSaverReadVarColumnsForm::Result() const
{
    const QString text = EditVar->currentText();
    // The default item stands for the default file itself, so FName is returned unchanged.
    if (text == DefaultItem())
        return FName;
    // A typed name is only ever a name: no folder parts, no way up.
    QString name = text;
    name.remove(u'/');
    name.remove(u'\\');
    name = CorrectFilename(name.trimmed());
    while (name.contains(QLatin1String("..")))
        name.remove(QLatin1String(".."));
    name = name.trimmed();
    // Cleaning can use up the whole name; an empty result tells the caller that no file was
    // chosen.
    if (name.isEmpty() || name == QLatin1String("."))
        return QString();
    const QFileInfo def(FName);
    // The variant goes between base name and extension: "grids/Orders.ini" with "Short" gives
    // "grids/Orders.Short.ini", the form that CheckList finds again.
    return def.path() + u'/' + def.completeBaseName() + u'.' + name + (def.suffix().isEmpty() ? QString() : u'.' + def.suffix());
}
