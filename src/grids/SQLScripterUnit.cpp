/*
 * Lets an administrator load an SQL script into an editor, change it, save it and run it. The
 * opener sets FDB and FTR after construction; showEvent then writes the database into the status
 * label. A run hands the editor's text to a TkwFibScripter, commits the transaction and adds one
 * entry both to FResults and to the results pane. Opening and saving use two file dialogs made
 * once with the window, and their failures are raised as kw::Exception.
 */
#include "grids/SQLScripterUnit.h"

#include "core/ToolbarHelperUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwControls.h"
#include "core/kwFormSaver.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwFibScripter.h"
#include "platform/fb/Database.h"
#include "platform/fb/Transaction.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/SqlHighlighter.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

// Takes the pieces in pairs, a name and its masks, and drops a last name without masks.
// "SQL|*.sql;*.txt|Все|*.*" gives "SQL (*.sql *.txt)" and "Все (*)".
QStringList FileDialogNameFilters(const QString &Filter)
{
    const QStringList parts = Filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList masks = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        // Read as a wildcard, "*.*" asks for a dot in the name; "*" also lists files without an
        // extension.
        for (QString &m : masks)
            if (m.trimmed() == QLatin1String("*.*"))
                m = QStringLiteral("*");
        out << parts[i] + QStringLiteral(" (") + masks.join(u' ') + u')';
    }
    return out;
}

namespace {

QString now() { return kw::dateTimeToStr(TDateTime::now()); }

QFileDialog *makeFileDialog(QWidget *parent, bool save, const QString &filter)
{
    auto *d = new QFileDialog(parent);
    d->setOption(QFileDialog::DontUseNativeDialog);
    d->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving accepts a name that does not exist yet; opening insists on an existing file.
    d->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    d->setNameFilters(FileDialogNameFilters(filter));
    return d;
}

}  // namespace

TSQLScripterForm::TSQLScripterForm(QWidget *AOwner) : QWidget(AOwner, Qt::Window)
{
    // Runs before any child is made: when it raises, construction stops here and no window
    // appears.
    CheckAdminRight();
    // Closing deletes the form, so it has to be created with new, and a plain pointer to it must
    // not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("SQLScripterForm"));
    setWindowTitle(QStringLiteral("SQL-скрипты"));

    PanelTop = new QFrame(this);
    PanelTop->setObjectName(QStringLiteral("PanelTop"));
    auto *topLay = new QHBoxLayout(PanelTop);
    topLay->setContentsMargins(2, 2, 2, 2);
    ToolBarBtn = new QToolBar(QStringLiteral("MailToolBar"), PanelTop);
    ToolBarBtn->setObjectName(QStringLiteral("ToolBarBtn"));
    ToolBarBtn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnDispatchMail = ToolBarBtn->addAction(QStringLiteral("Открыть"));
    btnDispatchMail->setObjectName(QStringLiteral("btnDispatchMail"));
    btnDispatchMail->setToolTip(QStringLiteral("Открыть файл"));
    btnNewMessage = ToolBarBtn->addAction(QStringLiteral("Сохранить"));
    btnNewMessage->setObjectName(QStringLiteral("btnNewMessage"));
    btnNewMessage->setToolTip(QStringLiteral("Сохранить файл"));
    ToolBarBtn->addSeparator();
    ToolButton1 = ToolBarBtn->addAction(QStringLiteral("Выполнить"));
    ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
    ToolButton1->setToolTip(QStringLiteral("Выполнить скрипт"));
    topLay->addWidget(ToolBarBtn);
    topLay->addStretch(1);
    DBStatusLabel = new QLabel(PanelTop);
    DBStatusLabel->setObjectName(QStringLiteral("DBStatusLabel"));
    // A long database path never squeezes the tool bar.
    DBStatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    DBStatusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    topLay->addWidget(DBStatusLabel);

    SynEdit = new QPlainTextEdit(this);
    SynEdit->setObjectName(QStringLiteral("SynEdit"));
    SynEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    SynEdit->setFont(mono);
    SynEdit->setPlainText(QStringLiteral("create database my_database;\n\ncommit;"));
    // Bound to the document, which setPlainText keeps, so the colouring also covers a script
    // loaded later.
    SynSQLSyn1 = new TSqlHighlighter(SynEdit->document());

    MemoResults = new QPlainTextEdit(this);
    MemoResults->setObjectName(QStringLiteral("MemoResults"));
    MemoResults->setReadOnly(true);

    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(SynEdit);
    split->addWidget(MemoResults);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(PanelTop);
    lay->addWidget(split, 1);

    OpenDialog1 = makeFileDialog(this, false, QStringLiteral("SQL-файлы|*.sql|Все файлы|*.*"));
    SaveDialog1 = makeFileDialog(this, true, QStringLiteral("SQL-файлы|*.SQL|Все файлы|*.*"));
    kwFormSaver1 = new TkwFormSaver(this);

    connect(btnDispatchMail, &QAction::triggered, this, &TSQLScripterForm::btnDispatchMailClick);
    connect(btnNewMessage, &QAction::triggered, this, &TSQLScripterForm::btnNewMessageClick);
    connect(ToolButton1, &QAction::triggered, this, &TSQLScripterForm::ToolButton1Click);

    ToolbarHelper = new TToolbarHelper(ToolBarBtn);
    resize(640, 480);
    AdjustMDIChildStyle(this);
}

TSQLScripterForm::~TSQLScripterForm() = default;

// The opener sets FDB only after the constructor, so the label is filled at each showing instead.
void TSQLScripterForm::showEvent(QShowEvent *event)
{
    updateDBStatus();
    QWidget::showEvent(event);
}

void TSQLScripterForm::updateDBStatus()
{
    // FDB is a QPointer: a database that has been destroyed reads as not set.
    if (!FDB)
        DBStatusLabel->setText(QStringLiteral("База данных не задана"));
    else
        DBStatusLabel->setText(FDB->databaseName() +
                               (FDB->connected() ? QString() : QStringLiteral(" (нет соединения)")));
    // The label may be cut short by its size policy; the tip holds the full text.
    DBStatusLabel->setToolTip(DBStatusLabel->text());
}

// Replaces the whole editor text. A cancelled dialog or a file that cannot be opened leaves the
// text as it was. The bytes are read as UTF-8, the encoding btnNewMessageClick writes.
void TSQLScripterForm::btnDispatchMailClick()
{
    if (kw::widgets::execModal(OpenDialog1) != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty())
        return;
    const QString name = OpenDialog1->selectedFiles().constFirst();
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Не удалось открыть файл ") + name + QStringLiteral(": ") + f.errorString());
    SynEdit->setPlainText(QString::fromUtf8(f.readAll()));
}

void TSQLScripterForm::btnNewMessageClick()
{
    if (kw::widgets::execModal(SaveDialog1) != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty())
        return;
    const QString name = SaveDialog1->selectedFiles().constFirst();
    // Written to a temporary file and renamed: a failed save leaves the old file whole.
    TSaveFile f(name);
    // Encoded once, so that the count write returns can be compared with the number of bytes,
    // which for Cyrillic text is not the number of characters.
    const QByteArray bytes = SynEdit->toPlainText().toUtf8();
    // The steps run left to right and stop at the first failure, so commit is reached only when
    // every byte was accepted.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw kw::Exception(QStringLiteral("Не удалось сохранить файл ") + name + QStringLiteral(": ") + f.errorString());
    CreateHintI(QStringLiteral("Файл ") + name + QStringLiteral(" сохранен"));
}

void TSQLScripterForm::ToolButton1Click()
{
    auto Scripter = std::make_unique<TkwFibScripter>();
    Scripter->setName(QStringLiteral("Scripter"));
    Scripter->setDatabase(FDB);
    Scripter->setTransaction(FTR);
    Scripter->Script = SynEdit->toPlainText().split(u'\n');
    Scripter->setScriptVersion(QStringLiteral("10000"));
    QString result = QStringLiteral("%1 - %2").arg(now(), QStringLiteral("Стартуем..."));
    // Takes result by reference, so it must be called after the last line was added. FResults
    // keeps the "\r\n" breaks; the pane gets plain "\n".
    auto addEntry = [&] {
        FResults << result;
        MemoResults->appendPlainText(QString(result).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    };
    try {
        Scripter->ExecuteScript(1);
        // A failed statement can be reported through ErrorStr without an exception, and the commit
        // below then still runs. The texts go into one arg call, so a "%1" inside the SQL is not
        // filled in.
        if (!Scripter->ErrorStr.isEmpty())
            result += QStringLiteral("\r\n") +
                      QStringLiteral("%1 - При выполнении данной команды скрипта %2 произошла следующая ошибка %3")
                          .arg(now(), Scripter->ErrorSQLTExt, Scripter->ErrorStr);
        else
            result += QStringLiteral("\r\n") + QStringLiteral("%1 - %2").arg(now(), QStringLiteral("Обновление прошло успешно!"));
        // The statements before a failing one are kept.
        if (FTR && FTR->active())
            FTR->commit();
    } catch (const kw::Exception &e) {
        // Also reached when the commit raises; the error then stands below the outcome line
        // already added.
        result += QStringLiteral("\r\n") + QStringLiteral("%1 - %2").arg(now(), QStringLiteral("Ошибка: ") + e.message());
    } catch (const std::exception &e) {
        result += QStringLiteral("\r\n") +
                  QStringLiteral("%1 - %2").arg(now(), QStringLiteral("Ошибка: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        // An exception of an unknown type still leaves its entry before it travels on; the status
        // label is not refreshed then.
        addEntry();
        throw;
    }
    addEntry();
    updateDBStatus();
}
