/*
 * A text viewer window that takes its path from the EditName field each time a file is opened,
 * saved or cleared. Opening detects the encoding, byte order mark and line breaks and keeps them
 * in utf8_, bom_ and crlf_; the editor itself holds text with plain \n, and encodedText applies
 * the flags again on saving. Printing draws the editor's present text, saved or not. Failed file
 * operations are thrown as kw::Exception.
 */
#include "grids/kwSeeDocUnit.h"

#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "core/kwStringUtils.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QStyle>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A null icon leaves the text as the button's face, as with "..." or when the icon theme lacks
// document-print.
QToolButton *panelButton(QWidget *parent, const QString &name, const QIcon &icon, const QString &text)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    if (!icon.isNull()) {
        b->setIcon(icon);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    b->setAutoRaise(true);
    return b;
}

// The three-argument arg() fills the placeholders in one pass, so a file name containing "%1" is
// not expanded again.
[[noreturn]] void raiseFileError(const QString &what, const QString &name, const QString &why)
{
    throw kw::Exception(QStringLiteral("%1 %2: %3").arg(what, name, why));
}

}  // namespace

// The window deletes itself on close, so a pointer to it must not be used afterwards. The printer
// is made once per form, which keeps its settings from one print to the next.
TSeeDocForm::TSeeDocForm(QWidget *AOwner) : QWidget(AOwner, Qt::Window), printer_(std::make_unique<QPrinter>())
{
    setObjectName(QStringLiteral("SeeDocForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(640, 480);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto *top = new QHBoxLayout(Panel1);
    top->setContentsMargins(2, 2, 2, 2);
    QStyle *st = style();
    SpButtonOpen = panelButton(Panel1, QStringLiteral("SpButtonOpen"), st->standardIcon(QStyle::SP_DialogOpenButton),
                               QStringLiteral("Открыть"));
    SpButtonPrint = panelButton(Panel1, QStringLiteral("SpButtonPrint"), QIcon::fromTheme(QStringLiteral("document-print")),
                                QStringLiteral("Печать"));
    SpeedButtonSave = panelButton(Panel1, QStringLiteral("SpeedButtonSave"), st->standardIcon(QStyle::SP_DialogSaveButton),
                                  QStringLiteral("Сохранить"));
    SpeedButtonClear = panelButton(Panel1, QStringLiteral("SpeedButtonClear"),
                                   st->standardIcon(QStyle::SP_DialogDiscardButton), QStringLiteral("Очистить"));
    LabelFile = new QLabel(Panel1);
    EditName = new QLineEdit(Panel1);
    EditName->setObjectName(QStringLiteral("EditName"));
    SpeedButton3 = panelButton(Panel1, QStringLiteral("SpeedButton3"), QIcon(), QStringLiteral("..."));
    for (QWidget *w : {static_cast<QWidget *>(SpButtonOpen), static_cast<QWidget *>(SpButtonPrint),
                       static_cast<QWidget *>(SpeedButtonSave), static_cast<QWidget *>(SpeedButtonClear),
                       static_cast<QWidget *>(LabelFile)})
        top->addWidget(w);
    top->addWidget(EditName, 1);
    top->addWidget(SpeedButton3);
    lay->addWidget(Panel1);

    Editor = new QPlainTextEdit(this);
    Editor->setObjectName(QStringLiteral("Editor"));
    Editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    lay->addWidget(Editor, 1);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    lay->addWidget(StatusBar1);

    connect(SpButtonOpen, &QToolButton::clicked, this, &TSeeDocForm::SpButtonOpenClick);
    connect(SpButtonPrint, &QToolButton::clicked, this, &TSeeDocForm::SpButtonPrintClick);
    connect(SpeedButtonSave, &QToolButton::clicked, this, &TSeeDocForm::SpeedButtonSaveClick);
    connect(SpeedButtonClear, &QToolButton::clicked, this, &TSeeDocForm::SpeedButtonClearClick);
    connect(SpeedButton3, &QToolButton::clicked, this, &TSeeDocForm::SpeedButton3Click);
    connect(EditName, &QLineEdit::returnPressed, this, &TSeeDocForm::SpButtonOpenClick);
    FormCreate();
}

TSeeDocForm::~TSeeDocForm()
{
    FormDestroy();
}

void TSeeDocForm::FormCreate()
{
    setWindowTitle(QStringLiteral("  Просмотр документа"));
    LabelFile->setText(QStringLiteral("Файл"));
    SpButtonOpen->setToolTip(QStringLiteral("Открыть"));
    SpButtonPrint->setToolTip(QStringLiteral("Печать"));
    SpeedButtonSave->setToolTip(QStringLiteral("Сохранить"));
    SpeedButtonClear->setToolTip(QStringLiteral("Очистить"));
    RestorePositionThenAdjustMDI(this);
}

// Runs on close and again from the destructor; destroyed_ lets only the first pass save the
// placement. The destructor call covers a form deleted without being closed.
void TSeeDocForm::FormDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    if (auto *placement = findChild<TkwFormSaver *>(QString(), Qt::FindDirectChildrenOnly)) {
        placement->Save();
        placement->Enabled = false;
    }
}

void TSeeDocForm::closeEvent(QCloseEvent *event)
{
    FormDestroy();
    QWidget::closeEvent(event);
}

QString TSeeDocForm::FileName() const
{
    return UnquoteStr(EditName->text());
}

void TSeeDocForm::setFileName(const QString &name)
{
    EditName->setText(name);
}

// Replaces the editor's content with the file and records how it was encoded. A missing file or a
// folder gives a message and a normal return, whereas a file that cannot be opened throws; in both
// cases the old text and flags stay.
void TSeeDocForm::SpButtonOpenClick()
{
    const QString name = FileName();
    if (name.isEmpty() || !QFileInfo(name).isFile()) {
        kwMessageError(QStringLiteral("Не найден файл ") + u' ' + name + u'\r'
                       + QStringLiteral("Проверьте правильность указанного пути!"));
        return;
    }
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        raiseFileError(QStringLiteral("Не удалось открыть файл"), name, f.errorString());
    const QByteArray bytes = f.readAll();
    // Bytes that are not valid UTF-8 are read as Windows-1251; pure ASCII is valid UTF-8 and
    // counts as such. The mark is cut from UTF-8 text because encodedText puts it back.
    bom_ = bytes.startsWith("\xEF\xBB\xBF");
    utf8_ = kw::isValidUtf8(bytes);
    QString text = utf8_ ? QString::fromUtf8(bom_ ? bytes.mid(3) : bytes) : kw::fromWin1251(bytes);
    // "a\nb" gives false and "a\r\nb" gives true. "abc" gives true as well, so a file without line
    // breaks gets \r\n once lines are added.
    crlf_ = text.contains(QStringLiteral("\r\n")) || !text.contains(u'\n');
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Editor->setPlainText(text);
    Editor->moveCursor(QTextCursor::End);
    StatusBar1->showMessage(utf8_ ? QStringLiteral("UTF-8") : QStringLiteral("Windows-1251"));
    if (isVisible())
        repaint();
}

// Line breaks are restored first so that both encodings get them. The fallback to UTF-8 leaves
// utf8_ as it is, so a later save tries Windows-1251 again: once an added "é" is removed, the file
// is written in that encoding.
QByteArray TSeeDocForm::encodedText() const
{
    QString text = Editor->toPlainText();
    if (crlf_)
        text.replace(u'\n', QStringLiteral("\r\n"));
    if (!utf8_) {
        bool lossy = false;
        const QByteArray b = kw::encodeCodePage(kw::CodePage::Win1251, text, &lossy);
        if (!lossy)
            return b;
        // Characters Windows-1251 lacks are kept: the file becomes UTF-8.
    }
    return (bom_ ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
}

// An empty editor means no file: the existing one is deleted instead of being written with zero
// bytes. A document holding just one line break is not empty and is written.
void TSeeDocForm::SpeedButtonSaveClick()
{
    const QString name = FileName();
    if (name.isEmpty())
        return;
    if (QFileInfo::exists(name) && GetConfirm(QStringLiteral("Заменить существующий файл?")) != mrOk)
        return;
    if (Editor->document()->isEmpty()) {
        if (QFileInfo::exists(name) && !QFile::remove(name))
            raiseFileError(QStringLiteral("Не удалось удалить файл"), name, QStringLiteral("нет доступа"));
        return;
    }
    if (!QFileInfo::exists(name)) {
        // A new file: UTF-8, as the workstation's own files are.
        utf8_ = true;
        bom_ = false;
        crlf_ = false;
    }
    const QByteArray bytes = encodedText();
    // Success needs the open, a full-length write and the commit; the first to fail stops the
    // chain.
    TSaveFile f(name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        raiseFileError(QStringLiteral("Не удалось записать файл"), name, f.errorString());
}

// One confirmation covers both emptying the editor and deleting the file from disk. With no name
// or no such file, just the editor is emptied.
void TSeeDocForm::SpeedButtonClearClick()
{
    if (GetConfirm(QStringLiteral("Очистить файл?")) != mrOk)
        return;
    Editor->clear();
    const QString name = FileName();
    if (!name.isEmpty() && QFileInfo::exists(name) && !QFile::remove(name))
        raiseFileError(QStringLiteral("Не удалось удалить файл"), name, QStringLiteral("нет доступа"));
}

// Only fills in the name; reading the file still takes the open button or Enter. The dialog starts
// in the named folder, or for "/tmp/a.txt" in /tmp with a.txt selected.
void TSeeDocForm::SpeedButton3Click()
{
    QFileDialog dialog(this);
    dialog.setNameFilter(QStringLiteral("*.* (*)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const QFileInfo start(FileName());
    if (!FileName().isEmpty()) {
        dialog.setDirectory(start.isDir() ? start.absoluteFilePath() : start.absolutePath());
        if (!start.isDir())
            dialog.selectFile(start.fileName());
    }
    if (kw::widgets::execModal(&dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        EditName->setText(dialog.selectedFiles().constFirst());
}

void TSeeDocForm::SpButtonPrintClick()
{
    QPrintDialog dialog(printer_.get(), this);
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted)
        return;
    PrintTo(*printer_);
}

// Works in the printer's own pixels, so the font is measured for that device. An editor line takes
// one row and is not wrapped; empty text still prints one page with the heading.
int TSeeDocForm::PrintTo(QPrinter &printer)
{
    QPainter painter;
    if (!painter.begin(&printer))
        throw kw::Exception(QStringLiteral("Не удалось начать печать"));
    painter.setFont(Editor->font());
    const QFontMetrics fm(Editor->font(), &printer);
    const QString heading = QStringLiteral("Печать файла") + QStringLiteral(": ") + FileName();
    const int pageHeight = printer.height();
    const int x = 10;
    int pages = 1;
    auto headingAt = [&] {
        painter.drawText(x, 10 + fm.ascent(), heading);
        return 10 + fm.height() + 13;
    };
    int y = headingAt();
    const QStringList lines = Editor->toPlainText().split(u'\n');
    for (const QString &line : lines) {
        // With a font height of 20 and a page height of 100, rows start at 43, 66 and 89; the
        // third would end at 109, so it moves to a new page. The second condition lets the first
        // row through on a page too short for it, instead of leaving a page with nothing but the
        // heading.
        if (y + fm.height() > pageHeight && y > 10 + fm.height() + 13) {
            printer.newPage();
            ++pages;
            y = headingAt();
        }
        painter.drawText(x, y + fm.ascent(), line);
        y += fm.height() + 3;
    }
    painter.end();
    return pages;
}

// The window is shown before reading, so a message appears over a visible viewer. If reading
// throws, close() also frees the viewer and the exception goes on to the caller. A path that is no
// file throws nothing: the caller gets an empty viewer.
TSeeDocForm *ShowTextDocument(const QString &FileName)
{
    auto *viewer = new TSeeDocForm(nullptr);
    viewer->setFileName(FileName);
    viewer->show();
    try {
        viewer->SpButtonOpenClick();
    } catch (...) {
        viewer->close();
        throw;
    }
    return viewer;
}
