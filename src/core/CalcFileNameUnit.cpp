/*
 * Asks the user for the file of a program that would not start, either typed or picked in a file
 * dialog. BrowseClick turns the classic filter into Qt's form through FileDialogFilter, opens the
 * dialog and writes the choice back into FileEdit, which is the single place the answer is kept.
 * The caller reads it with FileName once the dialog is accepted.
 */
#include "core/CalcFileNameUnit.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TCalcFileNameForm::TCalcFileNameForm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CalcFileNameForm"));
    setWindowTitle(QStringLiteral("Ошибка вызова программы"));
    auto *lay = new QVBoxLayout(this);
    LabelText = new QLabel(QStringLiteral("Программа не запускается. Укажите ее файл:"), this);
    lay->addWidget(LabelText);
    auto *row = new QHBoxLayout;
    FileEdit = new QLineEdit(this);
    FileEdit->setObjectName(QStringLiteral("FileEdit"));
    BtnBrowse = new QToolButton(this);
    BtnBrowse->setText(QStringLiteral("..."));
    BtnBrowse->setToolTip(QStringLiteral("Выбрать файл"));
    row->addWidget(FileEdit, 1);
    row->addWidget(BtnBrowse);
    lay->addLayout(row);
    auto *buttons = new QDialogButtonBox(this);
    BtnOk = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    BtnCancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    lay->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(BtnBrowse, &QToolButton::clicked, this, &TCalcFileNameForm::BrowseClick);
    resize(460, height());
}

QString TCalcFileNameForm::FileName() const
{
    return FileEdit->text().trimmed();
}

void TCalcFileNameForm::BrowseClick()
{
    QString selected;
    const QString filters = FileDialogFilter(Filter, &selected);
    // The dialog opens in the folder of the name already typed; an empty start path leaves the
    // choice of folder to Qt.
    const QString start = FileName().isEmpty() ? QString() : QFileInfo(FileName()).absolutePath();
    const QString f = QFileDialog::getOpenFileName(this, windowTitle(), start, filters, &selected);
    // A name with blanks is quoted: the text is a command line.
    if (!f.isEmpty())
        FileEdit->setText(f.contains(QLatin1Char(' ')) ? QLatin1Char('"') + f + QLatin1Char('"') : f);
}

// Walks the text in description and mask pairs. "Программы (*.exe)|*.exe|Все файлы (*.*)|*.*"
// becomes "Программы (*.exe);;Все файлы (*)", and SelectLast receives "Все файлы (*)".
QString FileDialogFilter(const QString &ClassicFilter, QString *SelectLast)
{
    const QStringList parts = ClassicFilter.split(QLatin1Char('|'));
    QStringList out;
    // A trailing description without a mask is dropped, so text without any "|" gives an empty
    // list.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString title = parts[i].trimmed();
        // The masks in the description are cut off because they are appended again below. A title
        // that begins with the bracket is kept whole, as cutting it would leave nothing.
        const int paren = title.indexOf(QLatin1Char('('));
        if (paren > 0)
            title = title.left(paren).trimmed();
        QStringList masks = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString &m : masks) {
            m = m.trimmed();
            // In Qt "*.*" would match only names containing a dot, so it is widened to "*".
            if (m == QLatin1String("*.*"))
                m = QStringLiteral("*");
        }
        out << title + QStringLiteral(" (") + masks.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    if (SelectLast)
        *SelectLast = out.isEmpty() ? QString() : out.last();
    return out.join(QStringLiteral(";;"));
}
