/*
 * Shows the mail journal in a single window and writes the mail exchange's entries to it. The
 * LogMail methods format an event and pass it to writeEntry, which puts it into the journal file
 * and, unless hidden, into the memo. A one-second timer reads what has been added to the file
 * since position_, so entries from other writers appear too; ownLines_ queues the form's own lines
 * so that they are not shown twice. AllOK carries the outcome from the connection to the finish,
 * where a failure brings the window up.
 */
#include "mail/LogUnit.h"

#include "app/tmDBUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwCursorUnit.h"
#include "platform/rtl/Exception.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Set by the constructor and cleared by the destructor; the window deletes itself on close, so
// this can become null between two events.
TLogForm *instance = nullptr;
std::function<QWidget *()> ownerSource;

// Called while the base class is being initialised, so a second form is refused before any of it
// is built and before the instance pointer could be overwritten.
QWidget *checkedSingle(QWidget *Owner)
{
    if (instance)
        throw kw::Exception(
            QStringLiteral("Лог форму можно создавать только в единичном экземпляре!"));
    return Owner;
}

QString tr8(const char *text)
{
    return QString::fromUtf8(text);
}

// The leading space is the mark writeEntry gives to unimportant entries; the two must stay in step
// for hiding to work.
bool isInformation(const QString &line)
{
    return line.startsWith(QLatin1Char(' '));
}

} // namespace

TLogForm::TLogForm(QWidget *Owner) : QWidget(checkedSingle(Owner), Qt::Window)
{
    instance = this;
    setObjectName(QStringLiteral("LogForm"));
    // Closing destroys the form. The next GetLogForm builds a new one, which reads its contents
    // from the journal when shown.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Журнал работы почтового ящика - %s"));
    resize(640, 420);

    JvMemoLog = new QPlainTextEdit(this);
    JvMemoLog->setObjectName(QStringLiteral("JvMemoLog"));
    JvMemoLog->setReadOnly(true);
    JvMemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    JvMemoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    JvMemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    JvMemoLog->setFont(font);

    PanelBottom = new QWidget(this);
    BtnClear = new QPushButton(QStringLiteral("Очистить ..."), PanelBottom);
    CheckBoxHide = new QCheckBox(QStringLiteral("Скрыть несущественные записи"), PanelBottom);
    BtnClose = new QPushButton(QStringLiteral("Закрыть"), PanelBottom);
    auto *bottom = new QHBoxLayout(PanelBottom);
    bottom->addWidget(BtnClear);
    bottom->addWidget(CheckBoxHide);
    bottom->addStretch();
    bottom->addWidget(BtnClose);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(JvMemoLog);
    layout->addWidget(PanelBottom);

    LogTimer = new QTimer(this);
    LogTimer->setInterval(1000);

    connect(BtnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(BtnClear, &QPushButton::clicked, this, &TLogForm::ClearClick);
    connect(CheckBoxHide, &QCheckBox::clicked, this, &TLogForm::ReloadLog);
    connect(LogTimer, &QTimer::timeout, this, &TLogForm::LogTimerTimer);
    // Queued, so the line is added from the event loop of the form's own thread, even when the
    // signal is emitted in another one.
    connect(this, &TLogForm::LineMessage, this, &TLogForm::AddMemoLine, Qt::QueuedConnection);
    LogTimer->start();
}

TLogForm::~TLogForm()
{
    if (instance == this)
        instance = nullptr;
}

TLogForm *TLogForm::Instance()
{
    return instance;
}

// Splitting an empty text would give one empty line, so an empty memo is answered with an empty
// list.
QStringList TLogForm::MemoLines() const
{
    const QString text = JvMemoLog->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Going to the start of the last line and setting the horizontal bar to 0 keeps a long line from
// scrolling the view to its right end.
void TLogForm::scrollToEnd()
{
    JvMemoLog->moveCursor(QTextCursor::End);
    JvMemoLog->moveCursor(QTextCursor::StartOfLine);
    JvMemoLog->verticalScrollBar()->setValue(JvMemoLog->verticalScrollBar()->maximum());
    JvMemoLog->horizontalScrollBar()->setValue(0);
}

void TLogForm::AddMemoLine(const QString &Line)
{
    JvMemoLog->appendPlainText(Line);
    scrollToEnd();
}

// Names the journal only when it has no name yet, so a name set elsewhere is kept. The folder is
// created before the logger gets the file name.
void TLogForm::ensureJournalNamed()
{
    TMailThreadSafeLogger *logger = MailThreadSafeLogger();
    if (logger->LogFileName().isEmpty()) {
        const QString name = MailJournalFileName();
        QDir().mkpath(QFileInfo(name).absolutePath());
        logger->SetLogFileName(name);
    }
}

// The journal is named before the reload, so that there is a file to read. Failing to get the
// identity must not keep the window from opening.
void TLogForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    ensureJournalNamed();
    ReloadLog();
    QString identity;
    if (DM) {
        try {
            identity = DM->MyStringIdentity();
        } catch (const std::exception &) {
            // No organisation to name (the database is out of reach): the bare caption.
        }
    }
    setWindowTitle(QStringLiteral("Журнал работы почтового ящика - %1").arg(identity));
    scrollToEnd();
}

// Reads the whole journal again from 0. That already includes the form's own lines, so the queue
// of lines to skip is emptied with it; a leftover would swallow a later equal line.
void TLogForm::ReloadLog()
{
    TWaitCursor wait;
    QStringList lines;
    position_ = MailThreadSafeLogger()->LoadLogToStrings(lines, 0);
    ownLines_.clear();
    if (CheckBoxHide->isChecked())
        lines.removeIf(isInformation);
    JvMemoLog->setPlainText(lines.join(QLatin1Char('\n')));
    scrollToEnd();
}

// If position_ is 500 and the journal now stands at 650, reading begins at 500; if it stands at
// 80, reading begins at 0.
void TLogForm::LogTimerTimer()
{
    TMailThreadSafeLogger *logger = MailThreadSafeLogger();
    if (!logger->LogOpened())
        return; // nothing to follow until the journal is open again
    const qint64 now = logger->LogStreamPosition();
    if (now == position_)
        return;
    // A shorter file was cleared or begun anew: all of it is new to the window.
    const qint64 from = now < position_ ? 0 : position_;
    QStringList lines;
    position_ = logger->LoadLogToStrings(lines, from);
    bool added = false;
    for (const QString &line : std::as_const(lines)) {
        // Only the head of the queue is compared, as the form's lines come back in the order they
        // were written. With A and B queued, a file bringing X, A, B adds X alone.
        if (!ownLines_.isEmpty() && ownLines_.first() == line) {
            ownLines_.removeFirst();
            continue;
        }
        JvMemoLog->appendPlainText(line);
        added = true;
    }
    // Without new lines the view is left where the user scrolled it.
    if (added)
        scrollToEnd();
}

void TLogForm::ClearClick()
{
    // Any answer other than 1 leaves both the file and the window as they are.
    if (GetConfirm(QStringLiteral("Вы действительно хотите очистить лог файл почтового ящика?")) !=
        1)
        return;
    MailThreadSafeLogger()->ClearLog();
    JvMemoLog->clear();
    // The queued lines went with the file, and the position is taken after clearing so that the
    // timer starts from the journal's new end.
    ownLines_.clear();
    position_ = MailThreadSafeLogger()->LogStreamPosition();
}

// The first character tells the kind of entry: a space for unimportant ones, '!' for important
// ones containing "ошибк" in any case, otherwise '>' for fetching and '<' for sending. With
// Logging off nothing is written or shown.
void TLogForm::writeEntry(const QString &Text, TMailOperationType Operation, bool Important)
{
    if (!Logging)
        return;
    const QString line = MailJournalEntry(Operation, Text);
    QChar mark = QLatin1Char(' ');
    if (Important) {
        if (line.contains(QStringLiteral("ошибк"), Qt::CaseInsensitive))
            mark = QLatin1Char('!');
        else
            mark = Operation == mopFetch ? QLatin1Char('>') : QLatin1Char('<');
    }
    const QString marked = mark + line;
    // Entries made before any window or thread named the journal go to it all the same.
    ensureJournalNamed();
    TMailThreadSafeLogger *logger = MailThreadSafeLogger();
    // The position before and after shows whether the entry reached the file. Only then will the
    // timer read it back; a line queued without being written would stay at the head and block the
    // ones behind it.
    const qint64 before = logger->LogStreamPosition();
    logger->AddToLog(marked);
    const bool written = logger->LogOpened() && logger->LogStreamPosition() != before;
    if (Important || !CheckBoxHide->isChecked()) {
        AddMemoLine(marked);
        if (written)
            ownLines_ << marked;
    } else if (written) {
        // Hidden here; the timer must not bring it back either.
        ownLines_ << marked;
    }
}

// Each successful connection resets AllOK, so an earlier failure does not open the window at the
// end of a later exchange.
void TLogForm::LogMailConnect(TMailOperationType Operation)
{
    writeEntry(
        tr8(Operation == mopSend ? MailJournalText::SmtpConnected : MailJournalText::Pop3Connected),
        Operation, false);
    AllOK = true;
}

void TLogForm::LogMailUnableConnect(TMailOperationType Operation)
{
    writeEntry(tr8(MailJournalText::UnableConnect), Operation, false);
    AllOK = false;
}

void TLogForm::LogMailNetworkError(const QString &Text, TMailOperationType Operation)
{
    // Turned on before writing, so that a network error is recorded even when logging was off, and
    // it stays on for the entries that follow.
    Logging = true;
    writeEntry(tr8(MailJournalText::NetworkError).arg(Text), Operation, true);
    AllOK = false;
}

void TLogForm::LogMailPOP3Auth(TPop3AuthKind Kind, const QString &)
{
    writeEntry(tr8(MailJournalText::AuthOk).arg(Pop3AuthKindName(Kind)), mopFetch, false);
}

void TLogForm::LogMailSMTPAuth(TSmtpAuthKind Kind, const QString &)
{
    const QString name = SmtpAuthKindName(Kind);
    // A kind without a name produces no entry at all.
    if (name.isEmpty())
        return;
    writeEntry(tr8(MailJournalText::AuthOk).arg(name), mopSend, false);
}

void TLogForm::LogMailGettingMail()
{
    writeEntry(tr8(MailJournalText::GettingMail), mopFetch, false);
}

void TLogForm::LogMailServerMessages(int Total, int New)
{
    writeEntry(tr8(MailJournalText::ServerMessages).arg(Total).arg(New), mopFetch, false);
}

void TLogForm::LogMailGotMail(const QString &From, qint64 Size, const QString &Subject)
{
    // All three values go into one arg call, which replaces them in a single pass, so a "%1"
    // inside the subject is not taken for a placeholder. The size is made a string for that
    // reason.
    writeEntry(tr8(MailJournalText::GotMail).arg(From, QString::number(Size), Subject), mopFetch,
               true);
}

void TLogForm::LogMailDeletedMessages(int Count)
{
    writeEntry(tr8(MailJournalText::DeletedMessages).arg(Count), mopFetch, false);
}

void TLogForm::LogMailPOP3Finished(int Count)
{
    writeEntry(tr8(MailJournalText::Pop3Finished).arg(Count), mopFetch, false);
    // Opening a hidden window runs showEvent, which reloads the journal, so the entries leading up
    // to the failure are there to read.
    if (!AllOK)
        show();
}

void TLogForm::LogMailSendQueue(int Count)
{
    writeEntry(tr8(MailJournalText::SendQueue).arg(Count), mopSend, false);
}

void TLogForm::LogMailSendingMessage(const QString &Recipient)
{
    writeEntry(tr8(MailJournalText::SendingMessage).arg(Recipient), mopSend, false);
}

void TLogForm::LogMailMessageSent(const QString &Recipient, qint64 Size)
{
    writeEntry(tr8(MailJournalText::MessageSent).arg(Recipient, QString::number(Size)), mopSend,
               true);
}

void TLogForm::LogMailSMTPFinished(int Count)
{
    writeEntry(tr8(MailJournalText::SmtpFinished).arg(Count), mopSend, false);
    if (!AllOK)
        show();
}

// Creates the form on first use without showing it. The owner is asked for only at that moment;
// with no source set the form has no owner.
TLogForm *GetLogForm()
{
    if (instance)
        return instance;
    QWidget *owner = ownerSource ? ownerSource() : nullptr;
    return new TLogForm(owner);
}

void SetLogFormOwnerSource(std::function<QWidget *()> Source)
{
    ownerSource = std::move(Source);
}

// Shows a line in an open window only: it neither creates the form nor writes to the journal.
// Without an application object or an open form the line is dropped.
void PostLineToLogForm(const QString &Line)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // The call is queued to the application object's thread, so other threads can use it without
    // touching widgets; the line is captured by value because the caller may be gone by then.
    QMetaObject::invokeMethod(
        app,
        [Line] {
            // Tested when the queued call runs, not when it is posted, as the form may have been
            // closed in between.
            if (instance)
                instance->AddMemoLine(Line);
        },
        Qt::QueuedConnection);
}
