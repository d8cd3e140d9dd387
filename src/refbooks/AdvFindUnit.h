#pragma once

// The advanced find window "Поиск в списке": searches the book of the current
// list window by name in a result list of its own and moves that list window
// to the row the user points at. One per program, on top of the other
// windows and not modal; it remembers the last 20 search texts in
// "FindOptions.ini" of the settings folder (one text per line, newest first).
//
// The current list window is the list window most recently activated that is
// still open (TSpravForm::ActivatedForms).

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>

class QAction;
class QComboBox;
class QMenu;
class QPushButton;
class QToolBar;
class QToolButton;
class TDataSource;
class TDBStatusLabel;
class TFbDataSet;
class TField;
class TkwDBGrid;
class TkwFormSaver;
class TSpravForm;
struct TkwFont;

class TAdvFindForm : public QDialog
{
    Q_OBJECT
public:
    explicit TAdvFindForm(QWidget *Owner = nullptr);
    ~TAdvFindForm() override;

    // The current list window, nullptr when none is open.
    static TSpravForm *GetSpravForm();
    // Moves the list window to the current result; whether it found it.
    bool Find();

    // The table whose rows the results hold; empty before a search.
    QString TableName() const { return FTableName; }
    // The recent search texts, newest first.
    QStringList RecentTexts() const;
    // The file of the recent texts.
    static QString FindOptionsFileName();

    QComboBox *EditText = nullptr;
    QPushButton *BitBtnFind = nullptr;
    QPushButton *BitBtnOk = nullptr;
    QPushButton *BitBtnCancel = nullptr;
    QToolBar *ToolBar2 = nullptr;
    QToolButton *BtnDoStarting = nullptr;
    QToolButton *BtnDoContaining = nullptr;
    TkwDBGrid *Grid = nullptr;
    TDBStatusLabel *DBStatusLabel = nullptr;
    TDataSource *DataSource1 = nullptr;
    TFbDataSet *Query = nullptr;
    TkwFormSaver *kwFormSaver1 = nullptr;
    QMenu *Popup = nullptr;
    QAction *NOk = nullptr;
    QAction *NREturn = nullptr;
    QAction *InvisibleF12Action = nullptr;

    // Handlers, as the window runs them.
    void BitBtnFindClick();
    void BitBtnOkClick();
    void NOkClick();
    void NREturnClick();
    void InvisibleF12ActionExecute();
    void QueryAfterScroll();
    void GridGetCellParams(QObject *Sender, TField *Field, TkwFont &AFont, std::int32_t &Background, bool Highlight);

private:
    void ModeClick(QToolButton *Button);
    void AddRecentText(const QString &Text);

    QString FTableName;
    TField *FOstat = nullptr;
};

// The one advanced find window, created on first use.
TAdvFindForm *GetAdvFindForm();
