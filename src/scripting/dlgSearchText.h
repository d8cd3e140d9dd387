#pragma once

// "Поиск:": the text and the options of a search in the script editor. The
// dialog searches nothing itself: the editor presets its properties, shows it
// modally and reads them back after "Принять". Histories are lines separated by
// CR LF; reading one gives at most its first 10 items. Accepting moves the
// text to the top of its history.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TkwFormSaver;

class TTextSearchDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TTextSearchDialog(QWidget *AOwner = nullptr);
    ~TTextSearchDialog() override;

    QLabel *Label1 = nullptr;                  // "Искать строку:"
    QComboBox *cbSearchText = nullptr;
    QGroupBox *gbSearchOptions = nullptr;      // "Опции"
    QCheckBox *cbSearchCaseSensitive = nullptr;
    QCheckBox *cbSearchWholeWords = nullptr;
    QCheckBox *cbSearchFromCursor = nullptr;
    QCheckBox *cbSearchSelectedOnly = nullptr;
    QCheckBox *cbRegularExpression = nullptr;
    QGroupBox *rgSearchDirection = nullptr;    // "Направление"
    QRadioButton *rbForward = nullptr;         // "Вперед" (index 0)
    QRadioButton *rbBackward = nullptr;        // "Назад" (index 1)
    QPushButton *btnOK = nullptr;              // "Принять"
    QPushButton *btnCancel = nullptr;          // "Отмена"
    TkwFormSaver *kwFormSaver1 = nullptr;

    bool SearchBackwards() const;
    void SetSearchBackwards(bool Value);
    bool SearchCaseSensitive() const;
    void SetSearchCaseSensitive(bool Value);
    bool SearchFromCursor() const;
    void SetSearchFromCursor(bool Value);
    bool SearchInSelectionOnly() const;
    void SetSearchInSelectionOnly(bool Value);
    bool SearchRegularExpression() const;
    void SetSearchRegularExpression(bool Value);
    bool SearchWholeWords() const;
    void SetSearchWholeWords(bool Value);
    QString SearchText() const;
    void SetSearchText(const QString &Value);
    QString SearchTextHistory() const;
    void SetSearchTextHistory(const QString &Value);

    void done(int r) override;

    // The items of a history box as CR LF separated lines (at most the first 10),
    // and back (every line; the box's text is kept).
    static QString HistoryOf(const QComboBox *Box);
    static void SetHistoryOf(QComboBox *Box, const QString &Value);
    // Puts the box's text at the top of its items (once), as accepting does.
    static void MoveTextToTop(QComboBox *Box);

protected:
    // Where a derived dialog adds its rows (below the search text).
    QGridLayout *TextRows = nullptr;
    // An editable text box with a history the dialog keeps itself.
    static QComboBox *NewHistoryBox(QWidget *Parent, const char *Name);
};
