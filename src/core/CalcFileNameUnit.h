#pragma once
// The window that asks for a program's file when the program could not be
// started ("Ошибка вызова программы"): the file name in FileEdit, a button
// that picks it in a file dialog, OK and Cancel.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class TCalcFileNameForm : public QDialog
{
    Q_OBJECT
public:
    explicit TCalcFileNameForm(QWidget *parent = nullptr);

    QLabel *LabelText = nullptr;
    QLineEdit *FileEdit = nullptr;
    QToolButton *BtnBrowse = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;

    // The file filter in the classic form "Описание|маска|Описание|маска".
    QString Filter = QStringLiteral("Программы (*.exe)|*.exe|Все файлы (*.*)|*.*");

    // The chosen file or command line (FileEdit without leading and trailing blanks).
    QString FileName() const;
    void BrowseClick();
};

// The classic filter as a file dialog's filter list; "*.*" matches every file.
// SelectLast: the last filter is the one to select (the one for every file).
QString FileDialogFilter(const QString &ClassicFilter, QString *SelectLast = nullptr);
