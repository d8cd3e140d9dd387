#pragma once
// The copy options of a folder added to the database file store: a folder of
// the chosen folder's name, or every file in the target folder itself.

#include <QDialog>

class QPushButton;
class QRadioButton;

class TDBFilesInterfaceDialogImportParamsForm : public QDialog
{
    Q_OBJECT
public:
    explicit TDBFilesInterfaceDialogImportParamsForm(QWidget *parent = nullptr);
    QRadioButton *RadioCreateFolder = nullptr;  // "Создать каталог с именем выбранного"
    QRadioButton *RadioToRoot = nullptr;        // "Все файлы поместить в корень выбранного каталога"
    QPushButton *ButtonOk = nullptr;            // "Принять"
    QPushButton *ButtonCancel = nullptr;        // "Отмена"
};

// Shows the options modally; CreateFolder gets the first option's state.
// True for "Принять".
bool GetDBFilesInterfaceDialogImportParams(bool &CreateFolder);
