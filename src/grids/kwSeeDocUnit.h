#pragma once
// The document viewer: a text file (an export, the program's log) in an editor that opens,
// prints (page after page), saves and clears it. A file is saved back in the encoding and
// line breaks it was read with, so an unchanged file is written byte for byte as it was.

#include <QByteArray>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPrinter;
class QStatusBar;
class QToolButton;

class TSeeDocForm : public QWidget
{
    Q_OBJECT
public:
    explicit TSeeDocForm(QWidget *AOwner = nullptr);
    ~TSeeDocForm() override;

    // The edit's text without one pair of enclosing quotes; setting it sets the edit.
    QString FileName() const;
    void setFileName(const QString &name);

    QWidget *Panel1 = nullptr;
    QToolButton *SpButtonOpen = nullptr;
    QToolButton *SpButtonPrint = nullptr;
    QToolButton *SpeedButtonSave = nullptr;
    QToolButton *SpeedButtonClear = nullptr;
    QLabel *LabelFile = nullptr;
    QLineEdit *EditName = nullptr;
    QToolButton *SpeedButton3 = nullptr;
    QPlainTextEdit *Editor = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    // The printer the print dialog starts from (and prints on).
    QPrinter *Printer() const { return printer_.get(); }

    void SpButtonOpenClick();
    void SpButtonPrintClick();
    void SpeedButtonSaveClick();
    void SpeedButtonClearClick();
    void SpeedButton3Click();

    // Paints the editor's lines on the printer, a new page whenever the next line does not
    // fit; every page starts with the heading. Returns the number of pages.
    int PrintTo(QPrinter &printer);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormDestroy();
    QByteArray encodedText() const;

    std::unique_ptr<QPrinter> printer_;
    // How the open file was written.
    bool utf8_ = false;
    bool bom_ = false;
    bool crlf_ = true;
    bool destroyed_ = false;
};

// Opens the text file in a new viewer of its own (no owner; it frees itself when
// closed), reads it and shows it; the viewer is returned. A file that cannot be read
// is reported as the viewer's open command reports it.
TSeeDocForm *ShowTextDocument(const QString &FileName);
