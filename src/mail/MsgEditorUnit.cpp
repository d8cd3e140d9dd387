/*
 * Runs the letter editor: a grid of header rows over a plain text body, with commands that store
 * the letter as outgoing mail or post the body as a notice to a group of subscribers. The grid
 * cells and the body hold the text, and storing reads it back from them. FAttachments is the
 * source of the attachment rows: a change edits that list first and then rebuilds the rows from
 * it. Closing by command or by window goes through MayDropText, which may store the letter, and
 * FClosing keeps the question from coming twice.
 */
#include "mail/MsgEditorUnit.h"

#include "app/ExchangeTypes.h"
#include "app/tmDBUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwMailAddress.h"
#include "core/kwMessageUnit.h"
#include "core/kwStringUtils.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMessage.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/Dialogs.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The trailing space belongs to the prefix, since the number is appended directly: number 2 gives
// "Вложение 2". AttachFiles and RebuildAttachmentRows must both build names from it.
const QString &attachmentPrefix()
{
    static const QString s = QStringLiteral("Вложение ");
    return s;
}

// The value column of "Кому" and "Тема" is edited in a box with the row's pick list.
class TPickListDelegate : public QStyledItemDelegate
{
public:
    // Form is held as a plain pointer and only read for its lists. The delegate is a child of the
    // form's grid, so it does not outlive the form.
    TPickListDelegate(TMsgEditorForm *Form, QObject *Parent)
        : QStyledItemDelegate(Parent)
        , form_(Form)
    {
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override
    {
        const int row = index.row();
        if (row != TMsgEditorForm::RowTo && row != TMsgEditorForm::RowSubject)
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto *box = new QComboBox(parent);
        // The list only offers earlier values. Other text may be typed, and NoInsert keeps typed
        // text from being added to the box's list on Enter.
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->addItems(row == TMsgEditorForm::RowTo ? form_->RecipientList() : form_->SubjectList());
        return box;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            // The text goes straight into the edit line because the cell's value need not be in
            // the pick list. The cast tells the box from the stock editor that other rows would
            // get.
            box->setEditText(index.data(Qt::EditRole).toString());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            // For an editable box currentText is what stands in the edit line, so a picked and a
            // typed value are stored the same way.
            model->setData(index, box->currentText(), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    TMsgEditorForm *form_;
};

QTableWidgetItem *readOnlyItem(const QString &Text)
{
    auto *item = new QTableWidgetItem(Text);
    // Only the editable flag is cleared. The cell can still become the current one, which Delete
    // on an attachment row needs, and CheckMailSettings tests this flag before opening an editor.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// The phrase completes the confirmation question of SendAd and brings its own full stop. A kind
// without a phrase gives an empty text, and SendAd then posts nothing.
QString phraseOf(TAdMessageRecipient Kind)
{
    switch (Kind) {
    case amrWHS:
        return QStringLiteral("всем подписчикам оптовикам.");
    case amrRetail:
        return QStringLiteral("всем розничным подписчикам.");
    case amrManager:
        return QStringLiteral("менеджеру системы Kavit.");
    case amrAll:
        return QStringLiteral("всем подписчикам.");
    default:
        return QString();
    }
}

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace

TMsgEditorForm::TMsgEditorForm(QWidget *Owner)
    : QWidget(Owner, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("MsgEditorForm"));
    setWindowTitle(QStringLiteral("Редактирование письма"));
    // The widgets must exist before the rest: SetHeaderValue writes into a grid item that is made
    // here, and without the item the sender would be dropped silently.
    CreateComponents();
    FillPickLists();
    try {
        SetHeaderValue(RowFrom, OwnAddressText());
    } catch (const std::exception &) {
        // Without the own subscriber the row stays empty; storing fills it.
    }
    resize(640, 480);
    kw::detail::centreOnDialogScreen(this);
    AdjustMDIChildStyle(this);
}

TMsgEditorForm::~TMsgEditorForm() = default;

// The widgets and actions get the form or one of its children as parent, so Qt frees them together
// with the form and no destructor code is needed.
void TMsgEditorForm::CreateComponents()
{
    ToolBar1 = new QToolBar(this);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);

    MsgToInboxAction = new QAction(QStringLiteral("Поместить в Исходящие"), this);
    SendAdRetail = new QAction(QStringLiteral("Отправить всем розничным подписчикам"), this);
    SendAdWHS = new QAction(QStringLiteral("Отправить всем оптовым подписчикам"), this);
    SendAdAll = new QAction(QStringLiteral("Отправить сообщение всем подписчикам системы &Kavit"), this);
    auto *sendMenu = new QMenu(this);
    sendMenu->addAction(SendAdRetail);
    sendMenu->addAction(SendAdWHS);
    sendMenu->addAction(SendAdAll);
    MsgToInboxAction->setMenu(sendMenu);
    ToolBar1->addAction(MsgToInboxAction);
    // This splits the button: its main part stores the letter at once, and the arrow opens the
    // three group commands.
    if (auto *b = qobject_cast<QToolButton *>(ToolBar1->widgetForAction(MsgToInboxAction)))
        b->setPopupMode(QToolButton::MenuButtonPopup);

    ActionAttach = new QAction(QStringLiteral("Прикрепить файлы"), this);
    ToolBar1->addAction(ActionAttach);

    ServiceMenu = new QMenu(QStringLiteral("Сервис"), this);
    ServiceInsertDate = ServiceMenu->addAction(QStringLiteral("Вставить дату"));
    ServiceInsertTime = ServiceMenu->addAction(QStringLiteral("Вставить время"));
    auto *serviceButton = new QToolButton(ToolBar1);
    serviceButton->setText(QStringLiteral("Сервис"));
    serviceButton->setMenu(ServiceMenu);
    // The button has no command of its own, so a press opens the menu directly, unlike the split
    // button above.
    serviceButton->setPopupMode(QToolButton::InstantPopup);
    ToolBar1->addWidget(serviceButton);

    CancelMsgEdit = new QAction(QStringLiteral("Отмена"), this);
    ToolBar1->addAction(CancelMsgEdit);

    vleHeaders = new QTableWidget(0, 3, this);
    vleHeaders->setObjectName(QStringLiteral("vleHeaders"));
    vleHeaders->horizontalHeader()->hide();
    vleHeaders->verticalHeader()->hide();
    vleHeaders->setSelectionMode(QAbstractItemView::SingleSelection);
    vleHeaders->setSelectionBehavior(QAbstractItemView::SelectItems);
    vleHeaders->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    vleHeaders->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    vleHeaders->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    vleHeaders->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    vleHeaders->setColumnWidth(0, 100);
    vleHeaders->setColumnWidth(2, 26);
    // The delegate serves column 1 of the whole grid, so createEditor has to tell the rows apart
    // itself.
    vleHeaders->setItemDelegateForColumn(1, new TPickListDelegate(this, vleHeaders));
    // The bar is not needed because AdjustGridHeight makes the grid as tall as its rows; each
    // change in the number of rows must therefore be followed by that call.
    vleHeaders->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    vleHeaders->setToolTip(QStringLiteral("Заголовки"));
    // The filter sees the keys sent to the grid itself, which is how Delete reaches
    // RemoveAttachmentRow.
    vleHeaders->installEventFilter(this);
    // The order must match RowFrom, RowTo and RowSubject (0, 1, 2): rows are appended in turn, and
    // the rest of the form addresses them by those numbers.
    const QString names[] = {QStringLiteral("От"), QStringLiteral("Кому"), QStringLiteral("Тема")};
    for (const QString &name : names) {
        const int row = vleHeaders->rowCount();
        vleHeaders->insertRow(row);
        vleHeaders->setItem(row, 0, readOnlyItem(name));
        // The read-only flag limits just the user's editing; SetHeaderValue can still write the
        // sender into this cell.
        vleHeaders->setItem(row, 1, row == RowFrom ? readOnlyItem(QString()) : new QTableWidgetItem(QString()));
        vleHeaders->setItem(row, 2, readOnlyItem(QString()));
    }
    connect(vleHeaders, &QTableWidget::currentCellChanged, this,
            [this](int, int, int, int) { vleHeaders->setToolTip(HeadersHint()); });

    MemoBody = new QPlainTextEdit(this);
    MemoBody->setObjectName(QStringLiteral("MemoBody"));

    StatusBar1 = new QStatusBar(this);
    StatusPanel0 = new QLabel(StatusBar1);
    StatusPanel0->setMinimumWidth(100);
    StatusBar1->addWidget(StatusPanel0);
    // The modified flag drives more than this label: MayDropText and CheckMailSettingsForAd read
    // it too, and StoreMessage clears it, which empties the label again.
    connect(MemoBody->document(), &QTextDocument::modificationChanged, this,
            [this](bool changed) { StatusPanel0->setText(changed ? QStringLiteral("Изменено") : QString()); });

    // The editing commands of the body (the text box has the same keys itself).
    auto editAction = [this](const QString &caption, QKeySequence::StandardKey key, void (QPlainTextEdit::*slot)()) {
        auto *a = new QAction(caption, this);
        a->setShortcut(key);
        // With WidgetShortcut the keys act only while the body has the focus, so a copy or paste
        // in a header cell's editor is not taken over by the body.
        a->setShortcutContext(Qt::WidgetShortcut);
        MemoBody->addAction(a);
        connect(a, &QAction::triggered, MemoBody, slot);
        return a;
    };
    EditUndo = editAction(QStringLiteral("Откат"), QKeySequence::Undo, &QPlainTextEdit::undo);
    EditCopy = editAction(QStringLiteral("Копировать"), QKeySequence::Copy, &QPlainTextEdit::copy);
    EditCut = editAction(QStringLiteral("Вырезать"), QKeySequence::Cut, &QPlainTextEdit::cut);
    EditPaste = editAction(QStringLiteral("Вставить"), QKeySequence::Paste, &QPlainTextEdit::paste);
    EditSelectAll = editAction(QStringLiteral("Выделить все"), QKeySequence::SelectAll, &QPlainTextEdit::selectAll);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar1);
    layout->addWidget(vleHeaders);
    layout->addWidget(MemoBody, 1);
    layout->addWidget(StatusBar1);

    connect(MsgToInboxAction, &QAction::triggered, this, [this] { MsgToInbox(); });
    connect(SendAdRetail, &QAction::triggered, this, [this] { SendAd(amrRetail); });
    connect(SendAdWHS, &QAction::triggered, this, [this] { SendAd(amrWHS); });
    connect(SendAdAll, &QAction::triggered, this, [this] { SendAd(amrAll); });
    connect(ActionAttach, &QAction::triggered, this, [this] { ActionAttachExecute(); });
    connect(ServiceInsertDate, &QAction::triggered, this, [this] { ServiceInsertDateExecute(); });
    connect(ServiceInsertTime, &QAction::triggered, this, [this] { ServiceInsertTimeExecute(); });
    connect(CancelMsgEdit, &QAction::triggered, this, [this] { CancelMsgEditExecute(); });

    AdjustGridHeight();
}

// Loads the recipients from the exchange server's address, recent letters and the subscriber
// directory, then the recent subjects. Without a connection the lists stay empty and the boxes
// still take typed text. The queries share one try block: the first failure ends the filling with
// an error box, and what was loaded before stays.
void TMsgEditorForm::FillPickLists()
{
    if (!DM || !DM->DB || !DM->DB->connected())
        return;
    try {
        // A null address still gives an entry, "Kavit Server <ОШИБКА>", so the gap shows in the
        // list.
        const kw::Variant address = DM->GET_DB_VARS(QStringLiteral("MAIN_ADDRESS"));
        FRecipients << QStringLiteral("Kavit Server <") +
                           (address.isNull() ? QStringLiteral("ОШИБКА") : address.toString()) + u'>';
    } catch (const std::exception &) {
        // The list goes on without the exchange server.
    }
    try {
        DM->FillInStrings(QStringLiteral("select first 20 distinct RecipientS from mail_messages where (RECEIVED is "
                                         "null) and (deleted is null) and (RecipientS>'') order by sent desc"),
                          FRecipients, false);
        // For these two roles the name is a column of subscriber; for other roles it comes from
        // ORG, joined by the common id. Both queries give the form "name<address>".
        if (AppSubscriberType == stRTL || AppSubscriberType == stWHS)
            DM->FillInStrings(QStringLiteral("select name || '<'||tolmar_mail||'>' from subscriber where "
                                             "tolmar_mail > '' order by name"),
                              FRecipients, false);
        else
            DM->FillInStrings(QStringLiteral("select a.name|| '<'||s.tolmar_mail||'>' from subscriber s, ORG a where "
                                             "tolmar_mail > '' and s.id = a.id order by name"),
                              FRecipients, false);
        DM->FillInStrings(QStringLiteral("select first 30 distinct subject from mail_messages where (RECEIVED is "
                                         "null) and (deleted is null) and  subject>'' order by sent desc"),
                          FSubjects, false);
    } catch (const std::exception &e) {
        kwMessageError(errorText(e));
    }
}

// Gives "name <address>" of the own subscriber, or an empty text without a connection. The lookup
// may also throw, so both callers wrap it in a try block.
QString TMsgEditorForm::OwnAddressText()
{
    if (!DM || !DM->DB || !DM->DB->connected())
        return QString();
    return QStringLiteral("%1 <%2>").arg(DM->MyStringIdentity(), DM->FindSubscriber(DM->MyID()).tolmar_mail);
}

// Works for attachment rows too, where the value is the file path. A row outside the grid has no
// item and gives an empty text.
QString TMsgEditorForm::HeaderValue(int Row) const
{
    const QTableWidgetItem *item = vleHeaders->item(Row, 1);
    return item ? item->text() : QString();
}

void TMsgEditorForm::SetHeaderValue(int Row, const QString &Value)
{
    if (QTableWidgetItem *item = vleHeaders->item(Row, 1))
        item->setText(Value);
}

QString TMsgEditorForm::HeaderName(int Row) const
{
    const QTableWidgetItem *item = vleHeaders->item(Row, 0);
    return item ? item->text() : QString();
}

QString TMsgEditorForm::HeadersHint() const
{
    return vleHeaders->currentRow() >= FirstAttachmentRow ? QStringLiteral("Чтобы удалить вложение, нажмите Delete")
                                                          : QStringLiteral("Заголовки");
}

// Adds up the row heights, one pixel for each shown grid line, both frame edges and one spare
// pixel. Three rows of 30 with a grid and a frame of 1 give 93 + 2 + 1 = 96.
void TMsgEditorForm::AdjustGridHeight()
{
    int height = 0;
    for (int row = 0; row < vleHeaders->rowCount(); ++row)
        height += vleHeaders->rowHeight(row) + (vleHeaders->showGrid() ? 1 : 0);
    vleHeaders->setFixedHeight(height + 2 * vleHeaders->frameWidth() + 1);
}

// Drops all attachment rows and makes them again from FAttachments, numbering from 1 and writing
// the new names back into the list. When the second of three files is gone, "Вложение 3" becomes
// "Вложение 2" in both places.
void TMsgEditorForm::RebuildAttachmentRows()
{
    while (vleHeaders->rowCount() > FirstAttachmentRow) {
        const int last = vleHeaders->rowCount() - 1;
        vleHeaders->removeCellWidget(last, 2);
        vleHeaders->removeRow(last);
    }
    for (int i = 0; i < FAttachments.size(); ++i) {
        // This takes everything after the first "=", so a path that contains "=" stays whole.
        const QString path = FAttachments[i].section(u'=', 1);
        const QString name = attachmentPrefix() + QString::number(i + 1);
        FAttachments[i] = name + u'=' + path;
        const int row = vleHeaders->rowCount();
        vleHeaders->insertRow(row);
        vleHeaders->setItem(row, 0, readOnlyItem(name));
        QTableWidgetItem *value = readOnlyItem(path);
        value->setData(Qt::UserRole, i + 1);
        vleHeaders->setItem(row, 1, value);
        vleHeaders->setItem(row, 2, readOnlyItem(QString()));
        auto *button = new QToolButton(vleHeaders);
        button->setText(QStringLiteral("..."));
        button->setToolTip(QStringLiteral("Заменить файл"));
        // The number is captured by value: attachment 1 maps to row 3, attachment 2 to row 4.
        // Since a rebuild makes new buttons, the captured number stays right for as long as the
        // button is in the grid.
        const int number = i + 1;
        connect(button, &QToolButton::clicked, this,
                [this, number] { AttachmentButtonClick(FirstAttachmentRow + number - 1); });
        vleHeaders->setCellWidget(row, 2, button);
    }
    AdjustGridHeight();
    vleHeaders->setToolTip(HeadersHint());
}

void TMsgEditorForm::AttachFiles(const QStringList &Files)
{
    // Empty names are skipped, and the path is made absolute so that a later change of the working
    // folder does not matter. The same file may be attached twice. An empty list, as after a
    // cancelled dialog, changes no attachment.
    for (const QString &file : Files)
        if (!file.isEmpty())
            FAttachments << attachmentPrefix() + QString::number(FAttachments.size() + 1) + u'=' +
                                QFileInfo(file).absoluteFilePath();
    RebuildAttachmentRows();
}

void TMsgEditorForm::ReplaceAttachment(int Row, const QString &File)
{
    const int index = Row - FirstAttachmentRow;
    if (index < 0 || index >= FAttachments.size() || File.isEmpty())
        return;
    // Only the part after the "=" changes, so the attachment keeps its name and its place in the
    // order.
    FAttachments[index] = FAttachments[index].section(u'=', 0, 0) + u'=' + QFileInfo(File).absoluteFilePath();
    RebuildAttachmentRows();
}

bool TMsgEditorForm::RemoveAttachmentRow(int Row)
{
    const int index = Row - FirstAttachmentRow;
    if (index < 0 || index >= FAttachments.size())
        return false;
    FAttachments.removeAt(index);
    RebuildAttachmentRows();
    // The current cell stays at the same row number, which now holds the next attachment. If the
    // last one went, it moves up; with none left it lands on "Тема" (row 2), where Delete removes
    // nothing.
    vleHeaders->setCurrentCell(std::min(Row, vleHeaders->rowCount() - 1), 1);
    return true;
}

// A cancelled dialog gives an empty list, which AttachFiles and AttachmentButtonClick both take as
// nothing to do.
QStringList TMsgEditorForm::ChooseFiles(bool Several, const QString &Folder)
{
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(Several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Все файлы (*)"));
    dialog.setWindowTitle(QStringLiteral("Прикрепить файлы"));
    if (!Folder.isEmpty())
        dialog.setDirectory(Folder);
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

void TMsgEditorForm::ActionAttachExecute()
{
    AttachFiles(ChooseFiles(true, QString()));
}

void TMsgEditorForm::AttachmentButtonClick(int Row)
{
    const int index = Row - FirstAttachmentRow;
    if (index < 0 || index >= FAttachments.size())
        return;
    vleHeaders->setCurrentCell(Row, 1);
    const QString current = FAttachments[index].section(u'=', 1);
    // The dialog opens in the folder of the present file. ReplaceAttachment checks the row once
    // more when the dialog has closed.
    const QStringList chosen = ChooseFiles(false, QFileInfo(current).absolutePath());
    if (!chosen.isEmpty())
        ReplaceAttachment(Row, chosen.constFirst());
}

// The key is swallowed only when an attachment was really removed; on a header row the grid
// handles Delete as usual.
bool TMsgEditorForm::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched == vleHeaders && Event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(Event)->key() == Qt::Key_Delete) {
        // An open cell editor gets its own keys; only the grid's Delete arrives here.
        if (RemoveAttachmentRow(vleHeaders->currentRow()))
            return true;
    }
    return QWidget::eventFilter(Watched, Event);
}

bool TMsgEditorForm::CheckMailSettings()
{
    for (int row = 0; row < vleHeaders->rowCount(); ++row) {
        // The subject may be empty because StoreMessage puts a substitute in its place. The other
        // rows are checked, attachment rows included, and white space alone counts as empty.
        if (row == RowSubject || !HeaderValue(row).trimmed().isEmpty())
            continue;
        vleHeaders->setFocus();
        vleHeaders->setCurrentCell(row, 1);
        // An empty "От" is only made current, not opened, because its item is read-only.
        if (QTableWidgetItem *item = vleHeaders->item(row, 1); item && (item->flags() & Qt::ItemIsEditable))
            vleHeaders->editItem(item);
        kwMessageError(QStringLiteral("Вы не заполнили строку \"%1\"").arg(HeaderName(row)));
        return false;
    }
    return true;
}

// Must run before the headers are read: pressing a toolbar button need not take the focus from a
// cell editor, so the last typed value may not have reached its item yet.
void TMsgEditorForm::CommitHeaderEdit()
{
    // Moving the current cell away and back takes the value of an open editor.
    const QModelIndex current = vleHeaders->currentIndex();
    if (!current.isValid())
        return;
    vleHeaders->setCurrentIndex(QModelIndex());
    vleHeaders->setCurrentIndex(current);
}

bool TMsgEditorForm::CheckMailSettingsForAd()
{
    if (HeaderValue(RowFrom).trimmed().isEmpty()) {
        // A failed lookup leaves "От" empty but does not stop the notice, since SendAd uses the
        // body alone.
        try {
            SetHeaderValue(RowFrom, OwnAddressText());
        } catch (const std::exception &) {
        }
    }
    if (MemoBody->document()->isModified() && !MemoBody->toPlainText().trimmed().isEmpty())
        return true;
    kwMessage(QStringLiteral("Вы пытаетесь отправить пустое сообщение. "), QStringLiteral("!"));
    return false;
}

// Reads the grid and the body into a message and hands it to the mail store. On failure the user
// sees the reason and the modified flag stays as it was, so closing a changed letter still asks.
bool TMsgEditorForm::StoreMessage()
{
    CommitHeaderEdit();
    if (!CheckMailSettings())
        return false;
    try {
        TTolmarMessage msg;
        const QString subject = HeaderValue(RowSubject);
        msg.Subject = subject.isEmpty() ? QStringLiteral("'") : subject;
        msg.Recipients = ParseEMailAddressList(HeaderValue(RowTo));
        // Commas and semicolons in the sender become spaces, so that a name containing them is
        // still read as one address. The recipients are left as typed, as there may be several.
        const QString sender = ReplaceChars(HeaderValue(RowFrom), QStringLiteral(",;"), u' ');
        msg.From = ParseEMailAddressList(sender);
        msg.ReplyTo = msg.From;
        for (const QString &entry : std::as_const(FAttachments)) {
            const QString path = entry.section(u'=', 1);
            QFileInfo info(path);
            if (!info.exists())
                continue;  // a file removed since it was attached is left out
            // A file that is there but cannot be opened stops the whole letter, unlike a missing
            // one. Each file is read into memory whole.
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw kw::Exception(QStringLiteral("Не удалось прочитать файл вложения %1: %2").arg(path, file.errorString()));
            msg.MessageParts.append(kw::inet::TMimePart::Attachment(info.fileName(), file.readAll()));
        }
        msg.Body = MemoBody->toPlainText().split(u'\n');
        // This is the type that TMultiParser::HandleRow passes, like an empty one, to
        // ProcessOrdinaryMail.
        msg.MessageType = QStringLiteral("U");
        TdmTolmarMail *store = EnsureTolmarMail();
        if (!store)
            throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
        store->PutOutgoingMailToDB(msg);
    } catch (const std::exception &e) {
        kwMessageError(errorText(e));
        return false;
    }
    // Cleared only after the store call returned without an exception; from here on closing no
    // longer asks.
    MemoBody->document()->setModified(false);
    return true;
}

bool TMsgEditorForm::MsgToInbox()
{
    if (!StoreMessage())
        return false;
    CloseNow();
    return true;
}

bool TMsgEditorForm::SendAd(TAdMessageRecipient Kind)
{
    if (!CheckMailSettingsForAd())
        return false;
    const QString phrase = phraseOf(Kind);
    if (phrase.isEmpty())
        return false;
    if (GetConfirm(QStringLiteral("Данное сообщение через систему Kavit отправится %1 Подтверждаете?").arg(phrase))
        != mrOk)
        return false;
    try {
        TTolmarAdMailPackage package;
        package.SetMessageRecipient(Kind);
        QByteArray text;
        const QStringList lines = MemoBody->toPlainText().split(u'\n');
        // Each line is converted to Windows-1251 by itself and ended with CR LF, the last one too:
        // "a\nb" becomes "a\r\nb\r\n".
        for (const QString &line : lines)
            text += kw::toWin1251(line) + "\r\n";
        auto entry = std::make_unique<TZipStream>(QStringLiteral("MessageBody"));
        if (!entry->isOpen())
            entry->open(QIODevice::ReadWrite);
        entry->write(text);
        // Back to the start, so that reading the stream begins at the text and not behind it. The
        // entry is then moved into the package's list and must not be used here any more.
        entry->seek(0);
        package.StreamList().push_back(std::move(entry));
        package.SavePackageToMail();
    } catch (const std::exception &e) {
        kwMessageError(errorText(e));
        return false;
    }
    // The modified flag is left alone, so closing the window after a posted notice still asks
    // whether to store the text as a letter.
    return true;
}

void TMsgEditorForm::InsertText(const QString &Text)
{
    MemoBody->setFocus();
    QTextCursor cursor = MemoBody->textCursor();
    // A selection is collapsed to its start, so the insertion replaces nothing: with characters 5
    // to 9 selected, the text goes in at 5.
    cursor.setPosition(cursor.selectionStart());
    MemoBody->setTextCursor(cursor);
    MemoBody->insertPlainText(Text);
}

void TMsgEditorForm::ServiceInsertDateExecute()
{
    InsertText(QStringLiteral(" %1 ").arg(kw::dateToStr(kw::TDateTime::now())));
}

void TMsgEditorForm::ServiceInsertTimeExecute()
{
    InsertText(QStringLiteral(" %1 ").arg(kw::timeToStr(kw::TDateTime::now())));
}

bool TMsgEditorForm::MayDropText()
{
    // Only the body counts here; changed headers or attachments alone do not raise the question.
    if (!MemoBody->document()->isModified())
        return true;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Подтверждение"),
                    QStringLiteral("Письмо было изменено, но не сохранено. Сохранить?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Отмена"));
    box.setDefaultButton(QMessageBox::Yes);
    // Escape and the box's own close button count as "Отмена", which keeps the window open.
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = kw::widgets::execModal(&box);
    if (answer == QMessageBox::Yes)
        return StoreMessage();  // a refused message keeps the window and its text
    return answer == QMessageBox::No;
}

void TMsgEditorForm::CancelMsgEditExecute()
{
    if (!MayDropText())
        return;
    // Set only after the question was settled, so a refused close leaves the result at 0. It is
    // mrCancel also when the user chose to store the letter on the way out.
    FModalResult = mrCancel;
    CloseNow();
}

void TMsgEditorForm::CloseNow()
{
    // Set before closing, or closeEvent would ask about the text again. In an MDI area it is the
    // surrounding sub-window that has to be closed.
    FClosing = true;
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
        sub->close();
    else
        close();
}

void TMsgEditorForm::closeEvent(QCloseEvent *event)
{
    // Closing the window asks as "Отмена" does.
    if (!FClosing && !MayDropText()) {
        event->ignore();
        return;
    }
    FClosing = true;
    event->accept();
    // The frame around the form would stay behind otherwise. deleteLater waits until this event
    // has been handled.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
        sub->deleteLater();
}

TMsgEditorForm *ShowMsgEditorForm(QWidget *Owner)
{
    return CreateAndShowForm<TMsgEditorForm>(Owner);
}
