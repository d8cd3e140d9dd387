#pragma once
// TCompletionProposal: the list of names a text editor offers while the user
// types. It opens on its shortcut (Ctrl+Space) or a moment after a trigger
// character ("."), asks OnExecute for its two parallel lists (what each line
// inserts and how it is shown), keeps only the lines whose inserted text
// begins with the word typed before the caret, and follows the typing: the
// list narrows as the word grows and closes when the caret leaves the word.
// The line chosen is the one that inserts exactly the typed word, else the
// first that fits. Enter and Tab put the chosen text in place of the typed
// word, so does an end-of-token character (which is typed after it); Esc
// closes the list.
//
// Shown lines may carry formatting commands: "\color{clBlue}" (a colour name
// or number as the colour settings store it), "\column{}" (continue at the next
// column), "\style{+B}" / "\style{-B}" / "\style{~B}" (bold on, off, toggled;
// also I, U and S) and "\\" for a backslash.
//
// The list is a window of its own that never takes the keyboard: the editor
// keeps the focus and the list reads the editor's keys through an event
// filter. Its size can be changed with the grip in its corner, which changes
// ListWidth and LinesInWindow.

#include <QColor>
#include <QFrame>
#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QListView;
class QPlainTextEdit;
class QStringListModel;
class QTimer;

// One run of a formatted line: its text, colour (invalid: the list's own),
// style and the column it starts in.
struct TFormattedRun
{
    QString Text;
    QColor Color;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    int Column = 0;
};

// The runs of a line with formatting commands; an unknown command is dropped.
QList<TFormattedRun> ParseFormattedText(const QString &Text);
// The line without its commands.
QString FormattedPlainText(const QString &Text);

class TCompletionProposal : public QFrame
{
    Q_OBJECT
public:
    explicit TCompletionProposal(QWidget *parent = nullptr);
    ~TCompletionProposal() override;

    // The editor it serves; null detaches it.
    void SetEditor(QPlainTextEdit *Editor);
    QPlainTextEdit *Editor() const;

    // Filled by OnExecute each time the list opens.
    QStringList ItemList;
    QStringList InsertList;

    int ListWidth = 500;
    int LinesInWindow = 8;
    // Widths of the columns "\column{}" moves between, from the left.
    QList<int> ColumnWidths{100};
    QString EndOfTokenChr = QStringLiteral("()[];,.");
    QString TriggerChars = QStringLiteral(".");
    // Delay of the opening after a trigger character, ms; negative: never.
    int TimerInterval = 1000;
    QKeySequence ShortCut{Qt::CTRL | Qt::Key_Space};

    std::function<void(TCompletionProposal *)> OnExecute;
    std::function<void(TCompletionProposal *)> OnClose;

    // Opens the list at the caret as the shortcut does (closed again when
    // nothing matches the typed word).
    void Activate();
    // Closes the list without inserting anything.
    void Deactivate();
    bool Active() const { return FActive; }

    // The word typed since the list opened, up to the caret.
    QString CurrentString() const;
    // Indexes into ItemList/InsertList of the lines shown, in order.
    const QList<int> &ShownItems() const { return FShown; }
    // The selected line as an index into ShownItems (-1 for none).
    int Position() const;
    void SetPosition(int Row);
    // Puts the selected line's text in place of the typed word and closes.
    bool Complete();

    QListView *List() const { return FList; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refilter();
    void placeAtCaret();
    void triggerTimeout();
    QString insertTextOf(int item) const;
    int rowHeight() const;

    QPointer<QPlainTextEdit> FEditor;
    QListView *FList = nullptr;
    QStringListModel *FModel = nullptr;
    QTimer *FTimer = nullptr;
    QList<int> FShown;
    bool FActive = false;
    bool FPlacing = false;
    int FTokenStart = 0;   // position in the document where the typed word begins
    int FTriggerPos = -1;  // position just after the trigger character that started the timer
};
