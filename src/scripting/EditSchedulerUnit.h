#pragma once

// The editor of the periodic-command list: a grid over its own copy of the
// list, written back only by "Сохранить" (or when closing agrees to save).

#include <QWidget>
#include <memory>

class QAction;
class QCloseEvent;
class QFileDialog;
class QFrame;
class QToolBar;
class TClientDataSet;
class TDataSource;
class TkwDBGrid;
class TToolbarHelper;

class TEditSchedulerForm : public QWidget
{
    Q_OBJECT
public:
    explicit TEditSchedulerForm(QWidget *AOwner = nullptr);
    ~TEditSchedulerForm() override;

    QFrame *PanelTop = nullptr;
    QToolBar *ToolBar1 = nullptr;
    QAction *btnSave = nullptr;              // "Сохранить"
    TkwDBGrid *kwDBGrid1 = nullptr;
    TDataSource *DataSource1 = nullptr;
    TClientDataSet *cdsPeriodFunc = nullptr;  // the editor's copy of the list
    QFileDialog *OpenDialog1 = nullptr;       // "Выберите файл"
    TToolbarHelper *ToolbarHelper = nullptr;

    // Writes the copy as the list; true on success ("Сохранено" shown, the button disabled).
    bool btnSaveClick();
    // The cell's button: a file picked in the dialog replaces the cell's value; the row is posted.
    void kwDBGrid1EditButtonClick(QObject *Sender);
    // Whether the window may close now (posts the edited row, asks about unsaved changes).
    bool CanClose();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void applyColumnEditors();
    std::unique_ptr<TDataSource> source_;
    std::unique_ptr<TClientDataSet> table_;
};

// Opens the editor (non-modal); an editor already open is brought to the front.
// A failure shows an error alert and returns nullptr.
TEditSchedulerForm *ShowEditSchedulerForm();

extern const char *const EditSchedulerCaption;  // "Редактор периодических функций"
