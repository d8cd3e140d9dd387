/*
 * Offers completions for a QPlainTextEdit whose keys reach this code through an event filter.
 * Activate() finds where the typed word starts, lets OnExecute fill the lists and calls
 * refilter(), which also runs on each caret move while the list is open. refilter() rebuilds
 * FShown, the map from visible rows to ItemList indexes, and the steps after it rely on that map
 * and on FTokenStart. Complete() replaces the text between FTokenStart and the caret. Closing goes
 * through Deactivate(), and the delegate draws rows from the runs that ParseFormattedText()
 * yields.
 */
#include "platform/widgets/CompletionProposal.h"

#include "platform/widgets/TColor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

namespace {

// Activate(), refilter() and triggerTimeout() must agree on this test. If the word scan accepted a
// character that refilter() rejects, the list would close as soon as it opened.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Draws the lines of the proposal with their formatting commands.
class TFormattedItemDelegate : public QStyledItemDelegate
{
public:
    TFormattedItemDelegate(const TCompletionProposal *owner, QObject *parent)
        : QStyledItemDelegate(parent), owner_(owner)
    {
    }

    // Paints the whole row itself, background included, because the base class is not called. Runs
    // are laid side by side, x moving on by the measured width of each.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        p->save();
        p->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
        const int left = option.rect.left() + 2;
        int x = left;
        int column = 0;
        for (const TFormattedRun &run : ParseFormattedText(index.data(Qt::DisplayRole).toString())) {
            // A column starts after the summed widths of those before it, and text never moves
            // left. With ColumnWidths {100}, column 1 starts at left + 100, but after text 130
            // pixels wide it starts at left + 130. Columns without a width add nothing.
            if (run.Column > column) {
                column = run.Column;
                int start = 0;
                for (int i = 0; i < column && i < owner_->ColumnWidths.size(); ++i)
                    start += owner_->ColumnWidths.at(i);
                x = std::max(x, left + start);
            }
            QFont f = option.font;
            f.setBold(run.Bold);
            f.setItalic(run.Italic);
            f.setUnderline(run.Underline);
            f.setStrikeOut(run.StrikeOut);
            p->setFont(f);
            // A selected row ignores the run's colour, so the text keeps its contrast with the
            // highlight.
            const QColor c = selected ? option.palette.color(QPalette::HighlightedText)
                                      : (run.Color.isValid() ? run.Color : option.palette.color(QPalette::Text));
            p->setPen(c);
            const QRect r(x, option.rect.top(), std::max(0, option.rect.right() - x), option.rect.height());
            p->drawText(r, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, run.Text);
            x += QFontMetrics(f).horizontalAdvance(run.Text);
        }
        p->restore();
    }

    // Measures the bold font, so rows with and without bold are equally high. The formula must
    // stay the same as in rowHeight(), which turns LinesInWindow into pixels.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        QFont bold = option.font;
        bold.setBold(true);
        return QSize(owner_->ListWidth, QFontMetrics(bold).height() + 2);
    }

private:
    const TCompletionProposal *owner_;
};

}  // namespace

// Scans once, with cur holding the text and style in force. A command ends the current run and
// changes cur for what follows: "a\style{+B}b" gives a plain "a" and a bold "b".
QList<TFormattedRun> ParseFormattedText(const QString &Text)
{
    QList<TFormattedRun> runs;
    TFormattedRun cur;
    // Clears only the text, so colour, style and column carry over to the next run. Commands in a
    // row leave no empty runs.
    auto flush = [&] {
        if (!cur.Text.isEmpty())
            runs << cur;
        cur.Text.clear();
    };
    const qsizetype n = Text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = Text.at(i);
        if (c != u'\\') {
            cur.Text += c;
            ++i;
            continue;
        }
        // Tested before the command search, so an escaped backslash cannot begin a command.
        if (i + 1 < n && Text.at(i + 1) == u'\\') {
            cur.Text += u'\\';
            i += 2;
            continue;
        }
        const qsizetype open = Text.indexOf(u'{', i + 1);
        const qsizetype close = open < 0 ? -1 : Text.indexOf(u'}', open + 1);
        const QString name = open < 0 ? QString() : Text.mid(i + 1, open - i - 1);
        // A command needs a name of letters only, directly followed by a braced argument.
        // Otherwise the backslash is ordinary text: "C:\dir" has no brace and stays whole.
        bool isCommand = close > 0 && !name.isEmpty();
        for (QChar ch : name)
            isCommand = isCommand && ch.isLetter();
        if (!isCommand) {
            cur.Text += c;
            ++i;
            continue;
        }
        const QString arg = Text.mid(open + 1, close - open - 1).trimmed();
        flush();
        const QString cmd = name.toLower();
        if (cmd == QLatin1String("color")) {
            TColor color = clDefault;
            // An empty argument or one that StringToColor rejects makes the colour invalid, so
            // "\color{}" returns to the list's own colour.
            cur.Color = !arg.isEmpty() && StringToColor(arg, color) ? TColorToQColor(color) : QColor();
        } else if (cmd == QLatin1String("column")) {
            ++cur.Column;
        } else if (cmd == QLatin1String("style")) {
            // Reads sign and letter in pairs with no separators: "+B-I" turns bold on and italic
            // off. A single character left at the end is ignored.
            for (qsizetype k = 0; k + 1 < arg.size(); k += 2) {
                const QChar sign = arg.at(k);
                bool *flag = nullptr;
                switch (arg.at(k + 1).toUpper().unicode()) {
                case u'B': flag = &cur.Bold; break;
                case u'I': flag = &cur.Italic; break;
                case u'U': flag = &cur.Underline; break;
                case u'S': flag = &cur.StrikeOut; break;
                default: break;
                }
                if (!flag)
                    continue;
                if (sign == u'+')
                    *flag = true;
                else if (sign == u'-')
                    *flag = false;
                else if (sign == u'~')
                    *flag = !*flag;
            }
        }
        i = close + 1;
    }
    flush();
    return runs;
}

QString FormattedPlainText(const QString &Text)
{
    QString out;
    for (const TFormattedRun &r : ParseFormattedText(Text))
        out += r.Text;
    return out;
}

// The focus settings of the window and the list belong together. The event filter closes the list
// when the editor loses focus, so a list that took the focus would close itself.
TCompletionProposal::TCompletionProposal(QWidget *parent) : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    FModel = new QStringListModel(this);
    FList = new QListView(this);
    FList->setModel(FModel);
    FList->setItemDelegate(new TFormattedItemDelegate(this, FList));
    FList->setFocusPolicy(Qt::NoFocus);
    // Holds because sizeHint() ignores the index; a row height that depended on its text would
    // break the layout.
    FList->setUniformItemSizes(true);
    FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FList->setSelectionMode(QAbstractItemView::SingleSelection);
    FList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FList->setFrameShape(QFrame::NoFrame);
    connect(FList, &QListView::doubleClicked, this, [this] { Complete(); });
    auto *grip = new QSizeGrip(this);
    grip->setObjectName(QStringLiteral("grip"));
    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    connect(FTimer, &QTimer::timeout, this, &TCompletionProposal::triggerTimeout);
}

// FEditor is a QPointer, so it is already null if the editor was destroyed first.
TCompletionProposal::~TCompletionProposal()
{
    if (FEditor)
        FEditor->removeEventFilter(this);
}

QPlainTextEdit *TCompletionProposal::Editor() const
{
    return FEditor;
}

// Deactivate() comes before the switch, so OnClose still sees the old editor. Without the
// disconnect, caret moves in the old editor would go on filtering this list.
void TCompletionProposal::SetEditor(QPlainTextEdit *Editor)
{
    if (FEditor == Editor)
        return;
    Deactivate();
    if (FEditor) {
        FEditor->removeEventFilter(this);
        disconnect(FEditor, nullptr, this, nullptr);
    }
    FEditor = Editor;
    if (!FEditor)
        return;
    FEditor->installEventFilter(this);
    connect(FEditor, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (FActive)
            refilter();
    });
}

// Items beyond the end of InsertList insert their shown text without commands. With 3 insert texts
// and 5 items, items 3 and 4 do so. An index outside both lists gives an empty string.
QString TCompletionProposal::insertTextOf(int item) const
{
    if (item >= 0 && item < InsertList.size())
        return InsertList.at(item);
    return item >= 0 && item < ItemList.size() ? FormattedPlainText(ItemList.at(item)) : QString();
}

int TCompletionProposal::rowHeight() const
{
    QFont bold = FList->font();
    bold.setBold(true);
    return QFontMetrics(bold).height() + 2;
}

// The start is limited to the last valid cursor position, since text may have been deleted after
// the list opened. The selection also works backwards, so refilter() first checks that the caret
// is not before the start.
QString TCompletionProposal::CurrentString() const
{
    if (!FEditor)
        return QString();
    QTextCursor c(FEditor->document());
    c.setPosition(std::min(FTokenStart, FEditor->document()->characterCount() - 1));
    c.setPosition(FEditor->textCursor().position(), QTextCursor::KeepAnchor);
    return c.selectedText();
}

void TCompletionProposal::Activate()
{
    if (!FEditor)
        return;
    FTimer->stop();
    const QTextCursor c = FEditor->textCursor();
    const QString line = c.block().text();
    // Walks back from the caret to the start of the word. In "foo.ba" with the caret at 6 it stops
    // at 4, so "ba" is the typed word.
    int start = c.positionInBlock();
    while (start > 0 && isWordChar(line.at(start - 1)))
        --start;
    FTokenStart = c.block().position() + start;
    // Emptied first, so OnExecute may simply append.
    ItemList.clear();
    InsertList.clear();
    if (OnExecute)
        OnExecute(this);
    // Must be set before refilter(), which closes through Deactivate(), and that does nothing more
    // than stop the timer while the flag is off. When nothing matches, OnClose therefore still
    // follows OnExecute.
    FActive = true;
    refilter();
    if (!FActive)
        return;
    placeAtCaret();
    show();
    raise();
}

// May be called at any time. The timer stops even when the list is closed, which cancels a pending
// opening. The flag is cleared before OnClose, so a nested call from there returns early.
void TCompletionProposal::Deactivate()
{
    FTimer->stop();
    if (!FActive)
        return;
    FActive = false;
    hide();
    if (OnClose)
        OnClose(this);
}

void TCompletionProposal::refilter()
{
    if (!FEditor || FEditor->textCursor().position() < FTokenStart) {
        Deactivate();
        return;
    }
    const QString typed = CurrentString();
    // A character outside the word ends the completion. This covers a line break too, which
    // selectedText() returns as a paragraph separator.
    for (QChar ch : typed)
        if (!isWordChar(ch)) {
            Deactivate();
            return;
        }
    FShown.clear();
    QStringList lines;
    // An empty word matches every item. Typing "ba" against "Bar", "foo", "bat" leaves FShown as
    // {0, 2}, so row 1 stands for item 2.
    for (int i = 0; i < ItemList.size(); ++i)
        if (insertTextOf(i).startsWith(typed, Qt::CaseInsensitive)) {
            FShown << i;
            lines << ItemList.at(i);
        }
    if (FShown.isEmpty()) {
        Deactivate();
        return;
    }
    FModel->setStringList(lines);
    // The line that is the typed word itself, else the first that begins with it.
    int row = 0;
    for (int i = 0; i < FShown.size(); ++i)
        if (insertTextOf(FShown.at(i)).compare(typed, Qt::CaseInsensitive) == 0) {
            row = i;
            break;
        }
    SetPosition(row);
}

int TCompletionProposal::Position() const
{
    const QModelIndex i = FList->currentIndex();
    return i.isValid() ? i.row() : -1;
}

// Limits the row instead of wrapping: with 10 rows, a page of 7 down from row 6 asks for 13 and
// lands on 9.
void TCompletionProposal::SetPosition(int Row)
{
    if (FShown.isEmpty())
        return;
    Row = std::clamp(Row, 0, int(FShown.size()) - 1);
    const QModelIndex i = FModel->index(Row);
    FList->setCurrentIndex(i);
    FList->scrollTo(i);
}

bool TCompletionProposal::Complete()
{
    const int row = Position();
    if (!FActive || !FEditor || row < 0 || row >= FShown.size()) {
        Deactivate();
        return false;
    }
    // The text and caret are read before closing, because OnClose may change the lists. Closing
    // comes before the edit, because the caret moves it causes would otherwise run refilter().
    const QString text = insertTextOf(FShown.at(row));
    const int end = FEditor->textCursor().position();
    Deactivate();
    QTextCursor c = FEditor->textCursor();
    c.setPosition(FTokenStart);
    c.setPosition(end, QTextCursor::KeepAnchor);
    c.insertText(text);
    FEditor->setTextCursor(c);
    return true;
}

void TCompletionProposal::placeAtCaret()
{
    const int frame = 2 * frameWidth();
    const QSize size(ListWidth, std::max(1, LinesInWindow) * rowHeight() + frame);
    const QRect caret = FEditor->cursorRect();
    QPoint pos = FEditor->viewport()->mapToGlobal(caret.bottomLeft());
    if (QScreen *screen = FEditor->screen()) {
        const QRect area = screen->availableGeometry();
        // QRect::bottom() is the last row inside the area, hence the + 1. With an area 1040 high
        // from 0, a list of 200 at y 900 would end at 1100, so it goes above the caret line
        // instead.
        if (pos.y() + size.height() > area.bottom() + 1)
            pos.setY(FEditor->viewport()->mapToGlobal(caret.topLeft()).y() - size.height());
        // The left and top limits are applied last, so they win when the list is larger than the
        // screen.
        pos.setX(std::max(area.left(), std::min(pos.x(), area.right() + 1 - size.width())));
        pos.setY(std::max(area.top(), pos.y()));
    }
    // Tells resizeEvent() that the program sets this size, so an already visible list does not
    // write it back to ListWidth and LinesInWindow.
    FPlacing = true;
    resize(size);
    move(pos);
    FPlacing = false;
}

void TCompletionProposal::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    const int frame = frameWidth();
    FList->setGeometry(rect().adjusted(frame, frame, -frame, -frame));
    if (auto *grip = findChild<QSizeGrip *>(QStringLiteral("grip"))) {
        const QSize g = grip->sizeHint();
        grip->setGeometry(width() - frame - g.width(), height() - frame - g.height(), g.width(), g.height());
        grip->raise();
    }
    if (!FPlacing && isVisible()) {
        ListWidth = width();
        // Only whole rows count: height 150, frame 1 and rows of 18 give 148 / 18 = 8.
        LinesInWindow = std::max(1, (height() - 2 * frame) / rowHeight());
    }
}

// Opens the list only if the text from the trigger character to the caret is still that character
// followed by word characters. After "obj." FTriggerPos is 4; with "na" typed the text is ".na"
// and the list opens, while a space in between stops it.
void TCompletionProposal::triggerTimeout()
{
    if (FActive || !FEditor || FTriggerPos < 1)
        return;
    const int pos = FEditor->textCursor().position();
    if (pos < FTriggerPos)
        return;
    QTextCursor c(FEditor->document());
    c.setPosition(FTriggerPos - 1);
    c.setPosition(pos, QTextCursor::KeepAnchor);
    const QString since = c.selectedText();
    if (since.isEmpty() || !TriggerChars.contains(since.at(0)))
        return;
    for (qsizetype i = 1; i < since.size(); ++i)
        if (!isWordChar(since.at(i)))
            return;
    Activate();
}

// Returning true keeps a key from the editor; returning false lets it through.
bool TCompletionProposal::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != FEditor)
        return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *ke = static_cast<QKeyEvent *>(event);
        if (!ShortCut.isEmpty() && QKeySequence(ke->keyCombination()) == ShortCut) {
            Activate();
            return true;
        }
        if (FActive) {
            // One row less than the window, so a page step keeps a row in view: 8 lines move by 7.
            const int page = std::max(1, LinesInWindow - 1);
            switch (ke->key()) {
            case Qt::Key_Up: SetPosition(Position() - 1); return true;
            case Qt::Key_Down: SetPosition(Position() + 1); return true;
            case Qt::Key_PageUp: SetPosition(Position() - page); return true;
            case Qt::Key_PageDown: SetPosition(Position() + page); return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Tab:
                Complete();
                return true;
            case Qt::Key_Escape:
                Deactivate();
                return true;
            default:
                break;
            }
            // Runs before the editor sees the key, so "ba" and "(" can become "bar(".
            if (!ke->text().isEmpty() && EndOfTokenChr.contains(ke->text().at(0)))
                Complete();   // the editor types the character after the name
        }
        // Must follow the completion above: Complete() moves the caret and stops the timer through
        // Deactivate(). A "." can thus finish one name and start the wait for the next.
        if (TimerInterval >= 0 && !FEditor->isReadOnly() && !ke->text().isEmpty()
            && TriggerChars.contains(ke->text().at(0))) {
            // Where the caret will stand once the editor has typed the character.
            FTriggerPos = FEditor->textCursor().selectionStart() + 1;
            FTimer->start(TimerInterval);
        }
        break;
    }
    case QEvent::FocusOut:
    case QEvent::Hide:
        Deactivate();
        break;
    default:
        break;
    }
    return false;
}
