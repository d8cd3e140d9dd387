/*
 * Runs the mail dispatcher window: a folder tree, a message list and a message view over the table
 * mail_messages, with the commands that work on them. Open(int) is the centre: it counts the
 * messages per folder and type, updates the tree, reloads the list for the focused node, shows the
 * current message and applies the folder's column layout. Focus changes, the window's showing, the
 * data module's mailChanged signal and commands such as delete or restore all end there. FOpening
 * and FLoadingList hold back the tree and list events that this refresh itself causes. The first
 * window not built by CreateInvisible is registered in dispatcherRef(), and ShowMailDispatcher
 * brings that one forward instead of building another.
 */
#include "mail/MailDispatcherUnit.h"

#include "platform/os/WriteFiles.h"
#include "app/ExchangeTypes.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/kwClockTimer.h"
#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwCursorUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "grids/kwdbGridSaver.h"
#include "mail/CreatePacketRequestUnit.h"
#include "mail/CreatePacketsUnit.h"
#include "mail/LogUnit.h"
#include "mail/MailThreadManagerUnit.h"
#include "mail/MsgEditorUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailPackage.h"
#include "mail/TolmarMessage.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/VirtualStringTree.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>
#include <utility>

namespace {

const QString kSection = QStringLiteral("TMailDispatcherForm");

// Holds the registered window, or null. Being a QPointer it becomes null by itself when the window
// is destroyed, so callers must test it each time.
QPointer<TMailDispatcherForm> &dispatcherRef()
{
    static QPointer<TMailDispatcherForm> form;
    return form;
}

// Set while CreateInvisible builds its window.
bool &creatingInvisible()
{
    static bool on = false;
    return on;
}

QString errorText(const std::exception &e)
{
    // kw::Exception carries its text as a QString, which is taken as it is; the text of other
    // exceptions is read as UTF-8.
    if (auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// The list's columns: field and title.
const std::array<std::pair<const char *, const char *>, 11> &listColumns()
{
    // The order here is the order in which CreateComponents adds the grid columns. The field names
    // must match those of the select in CreateComponents, and the titles are UTF-8 literals.
    static const std::array<std::pair<const char *, const char *>, 11> c = {{
        {"SUBJECT", "Тема"},
        {"SENDERS", "От"},
        {"RECIPIENTS", "Кому"},
        {"CREATED", "Создано"},
        {"RECEIVED", "Получено"},
        {"DELETED", "Удалено"},
        {"SENT", "Отправлено"},
        {"PROCESSED", "Обработано"},
        {"MSG_TYPE_NAME", "Тип (наименование)"},
        {"MSG_SIZE", "Размер (байт)"},
        {"MSG_TYPE", "Тип (Код)"},
    }};
    return c;
}

// Columns hidden in a folder that has no saved layout.
QStringList hiddenColumns(int FolderType)
{
    // The names are in lower case because ApplyDefaultColumns lowers each column's field name
    // before looking it up here; a name with capitals would never match.
    switch (FolderType) {
    case 1:
    case 2:
        return {QStringLiteral("deleted"), QStringLiteral("sent")};
    case 3:
        return {QStringLiteral("deleted"), QStringLiteral("processed"), QStringLiteral("sent"),
                QStringLiteral("received")};
    case 4:
        return {QStringLiteral("deleted"), QStringLiteral("processed"), QStringLiteral("received")};
    default:
        return {};
    }
}

// Digits in groups of three separated by blanks, no leading zeros.
QString groupedNumber(qint64 Value)
{
    const bool negative = Value < 0;
    QString digits = QString::number(negative ? -Value : Value);
    // Zero gives an empty text, so a message size of 0 shows as a blank cell.
    if (digits == QLatin1String("0"))
        return QString();
    QString out;
    for (int i = 0; i < digits.size(); ++i) {
        // A blank goes in wherever the number of digits still to come is a multiple of three. For
        // 1234567 that happens at i = 1 (6 left) and i = 4 (3 left), giving "1 234 567"; i = 0 is
        // left out so that 123456 does not begin with a blank.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += u' ';
        out += digits.at(i);
    }
    return negative ? u'-' + out : out;
}

QIcon folderIcon(int FolderType)
{
    QStyle *s = QApplication::style();
    switch (FolderType) {
    case 1:
        return s->standardIcon(QStyle::SP_ArrowDown);
    case 2:
        return s->standardIcon(QStyle::SP_DialogApplyButton);
    case 3:
        return s->standardIcon(QStyle::SP_ArrowUp);
    case 4:
        return s->standardIcon(QStyle::SP_DialogYesButton);
    case 5:
        return s->standardIcon(QStyle::SP_TrashIcon);
    default:
        return {};
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Construction

TMailDispatcherForm::TMailDispatcherForm(QWidget *Owner)
    : QWidget(Owner, Qt::Window)
{
    // Closing the window destroys it, so the settings and the grid layout are saved in the
    // destructor and not in closeEvent.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("MailDispatcherForm"));
    setWindowTitle(QStringLiteral("Диспетчер почты"));
    // The flag is read here once, while CreateInvisible has it set. The constructor takes only an
    // owner, so this is how it learns which kind of window it is building.
    FInvisible = creatingInvisible();
    // Only the first ordinary window registers itself. An invisible one stays out, so
    // MailDispatcherForm() does not return it and ShowMailDispatcher() does not bring it up.
    if (!FInvisible && !dispatcherRef())
        dispatcherRef() = this;
    // For an invisible window CreateInvisible has done this already. A failure is shown as a hint
    // and the window is still built; the commands that need dmTolmarMail test it for null.
    if (!FInvisible && !dmTolmarMail) {
        try {
            EnsureTolmarMail();
        } catch (const std::exception &e) {
            CreateHintE(errorText(e), QStringLiteral("Создание окна почтового клиента"), 60);
        }
    }
    for (TMailFolderSort &s : FSort)
        s = TMailFolderSort();
    CreateComponents();
    try {
        // The placement is restored (and saved when the window closes) while it is
        // still a window of its own; then it becomes an MDI child of a frame main window.
        RestorePositionThenAdjustMDI(this);
        // Comes after the placement is restored because the splitter sizes are worked out from the
        // window's current height and width.
        ReadSettings();
        // Delivery is switched off only when the database asks for selective dispatch and this
        // machine's settings do not allow it. Without a database connection the action stays
        // enabled.
        bool canDispatch = true;
        if (DM && DM->DispatchMailSelectively())
            canDispatch = AppIniFile()->CanDispatchMail();
        actn_dispatchmail->setEnabled(canDispatch);
    } catch (const std::exception &e) {
        CreateHintE(errorText(e), QStringLiteral("Инициализация диспетчера"), 30);
    }
    // The window is the context object, so Qt drops the connection when it is destroyed. Both
    // arguments of the signal are ignored: any change leads to a full refresh.
    if (DM)
        connect(DM, &TDM::mailChanged, this, [this](bool, bool) { MailChanged(); });
}

TMailDispatcherForm *TMailDispatcherForm::CreateInvisible(QWidget *Owner)
{
    if (!dmTolmarMail) {
        try {
            EnsureTolmarMail();
        } catch (const std::exception &e) {
            CreateHintE(errorText(e), QStringLiteral("Создание невидимого почтового окна"), 30);
        }
    }
    // Tells the constructor to build an invisible window. It must be cleared on success and on
    // failure alike, or the next ordinary window would count as invisible and not be registered.
    creatingInvisible() = true;
    TMailDispatcherForm *form = nullptr;
    try {
        form = new TMailDispatcherForm(Owner);
    } catch (...) {
        creatingInvisible() = false;
        throw;
    }
    creatingInvisible() = false;
    return form;
}

TMailDispatcherForm::~TMailDispatcherForm()
{
    // Set before anything is torn down: hiding the tree or deleting the grid can still raise
    // events, and FocusChanged and MailChanged return at once when they see it.
    FDestroying = true;
    try {
        if (MailReadTimer)
            MailReadTimer->SetEnabled(false);
        // Needs the grid, so it runs before the grid is deleted. FLayoutFolder is the folder whose
        // columns the grid shows now; SaveLayout refuses any other.
        SaveLayout(FLayoutFolder);
        WriteSettings();
        FMessage.reset();
        vstAccount->hide();
    } catch (const std::exception &e) {
        // An exception leaving a destructor would end the program, so a failed save is only
        // reported. The clean-up below runs either way.
        CreateHintE(errorText(e), QStringLiteral("Ошибка при закрытии диспетчера"), 15);
    }
    // A further window must not unregister the first one. Clearing the pointer here also stops
    // MailDispatcherForm() from returning a window that is partly destroyed.
    if (dispatcherRef() == this)
        dispatcherRef() = nullptr;
    // The grid goes before the dataset it shows.
    delete DBGridMail;
    DBGridMail = nullptr;
    // The label shows the same dataset. The dataset is a member and dies after this body, but
    // before QWidget deletes the child widgets; left to Qt, the grid and the label would outlive
    // it.
    delete StatusLabel;
    StatusLabel = nullptr;
    if (datasetMainMail)
        datasetMainMail->Close();
}

QSize TMailDispatcherForm::sizeHint() const
{
    return QSize(900, 640);
}

// These names are captions and also parts of settings keys: ReadSortSettings and WriteSettings put
// them before "SortField" and "SortDir". Changing a name here therefore loses the sort order saved
// for that folder. Numbers outside 1 to 5 give an empty name.
QString TMailDispatcherForm::FolderName(int FolderType)
{
    switch (FolderType) {
    case 1:
        return QStringLiteral("Входящие");
    case 2:
        return QStringLiteral("Обработанные");
    case 3:
        return QStringLiteral("Исходящие");
    case 4:
        return QStringLiteral("Отправленные");
    case 5:
        return QStringLiteral("Корзина");
    default:
        return QString();
    }
}

void TMailDispatcherForm::CreateActions()
{
    // Builds one action. The object name is set from the given literal, the hint serves as both
    // tool tip and status tip, and an empty hint or key leaves Qt's defaults.
    auto make = [this](const char *name, const QString &caption, const QString &hint, QKeySequence key = {}) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        if (!hint.isEmpty()) {
            a->setToolTip(hint);
            a->setStatusTip(hint);
        }
        if (!key.isEmpty()) {
            a->setShortcut(key);
            // The shortcut works only while the focus is in this window or one of its children, so
            // F2 or Ctrl+A in another window of the same frame does not reach the dispatcher.
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
        // A shortcut works only for an action that belongs to a widget. Adding it to the window
        // makes that hold even for actions that stand only in the popup menu.
        addAction(a);
        return a;
    };
    QStyle *s = style();
    actn_dispatchmail = make("actn_dispatchmail", QStringLiteral("Доставить почту"),
                             QStringLiteral("Доставить почту"), QKeySequence(Qt::Key_F2));
    actn_dispatchmail->setIcon(s->standardIcon(QStyle::SP_BrowserReload));
    actn_newmessage = make("actn_newmessage", QStringLiteral("Создать письмо"), QStringLiteral("Создать письмо"));
    actn_newmessage->setIcon(s->standardIcon(QStyle::SP_FileIcon));
    Actn_CreateRequest1 = make("Actn_CreateRequest1", QStringLiteral("Запросить обновления с сервера Kavit"),
                               QStringLiteral("Запросить обновления с сервера Kavit"));
    actn_CreateRequests = make("actn_CreateRequests", QStringLiteral("Запросы по выбору..."),
                               QStringLiteral("Сформировать запросы на обновления по выбору"));
    actn_CreatePackets = make("actn_CreatePackets", QStringLiteral("Послать всем обновления"),
                              QStringLiteral("Послать всем обновления"));
    actn_CreatePackets->setIcon(s->standardIcon(QStyle::SP_ArrowForward));
    actn_ShowMailLog = make("actn_ShowMailLog", QStringLiteral("Показать журнал работы"),
                            QStringLiteral("Показать журнал работы"));
    actn_ShowMailLog->setIcon(s->standardIcon(QStyle::SP_FileDialogDetailedView));
    actn_Delete = make("actn_Delete", QStringLiteral("Удалить"), QString(), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    Actn_SelectALL = make("Actn_SelectALL", QStringLiteral("Выделить все письма"), QString(),
                          QKeySequence(Qt::CTRL | Qt::Key_A));
    actn_Restore = make("actn_Restore", QStringLiteral("Восстановить"), QString());
    ActionSaveMessage = make("ActionSaveMessage", QStringLiteral("Сохранить письмо в файле.."), QString());
    actn_SendToVesk = make("actn_SendToVesk", QStringLiteral("Переслать в техподдержку"), QString());
    Actn_SendToSupport = make("Actn_SendToSupport", QStringLiteral("Переслать разработчикам"), QString());
    ActionSavePackage = make("ActionSavePackage", QStringLiteral("Сохранить пакет в файл"), QString());
    actn_GetErrorFromNotify_logs =
        make("actn_GetErrorFromNotify_logs", QStringLiteral("Сообщение обработчика писем"), QString());

    connect(actn_dispatchmail, &QAction::triggered, this, [this] { DispatchMailExecute(); });
    connect(actn_newmessage, &QAction::triggered, this, [this] { NewMessageExecute(); });
    connect(Actn_CreateRequest1, &QAction::triggered, this, [this] { CreateRequestToServerExecute(); });
    connect(actn_CreateRequests, &QAction::triggered, this, [this] { CreateRequestsExecute(); });
    connect(actn_CreatePackets, &QAction::triggered, this, [this] { CreatePacketsExecute(); });
    connect(actn_ShowMailLog, &QAction::triggered, this, [this] { ShowMailLogExecute(); });
    connect(actn_Delete, &QAction::triggered, this, [this] { DeleteExecute(); });
    connect(Actn_SelectALL, &QAction::triggered, this, [this] { SelectAllExecute(); });
    connect(actn_Restore, &QAction::triggered, this, [this] { RestoreExecute(); });
    connect(ActionSaveMessage, &QAction::triggered, this, [this] { SaveMessageExecute(); });
    connect(actn_SendToVesk, &QAction::triggered, this, [this] { SendToServerExecute(); });
    connect(Actn_SendToSupport, &QAction::triggered, this, [this] { SendToSupportExecute(); });
    connect(ActionSavePackage, &QAction::triggered, this, [this] { SavePackageExecute(); });
    connect(actn_GetErrorFromNotify_logs, &QAction::triggered, this, [this] { ShowProcessingErrorExecute(); });
}

// Builds the widgets in order of need: the actions before the toolbar and menus that hold them,
// the dataset before the label and grid that show it. The constructor calls it before
// ReadSettings, which needs the splitters and the tree.
void TMailDispatcherForm::CreateComponents()
{
    CreateActions();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar->addAction(actn_dispatchmail);
    ToolBar->addAction(actn_newmessage);
    RequestsMenu = new QMenu(this);
    RequestsMenu->addAction(Actn_CreateRequest1);
    RequestsMenu->addAction(actn_CreateRequests);
    RequestsButton = new QToolButton(ToolBar);
    RequestsButton->setObjectName(QStringLiteral("ToolButtonRequests"));
    RequestsButton->setText(QStringLiteral("Запросы на обновления"));
    RequestsButton->setToolTip(QStringLiteral("Запросы на обновления"));
    RequestsButton->setMenu(RequestsMenu);
    // The button has two parts: a click on its face runs CreateRequestsExecute, and the arrow
    // opens the menu with both request commands.
    RequestsButton->setPopupMode(QToolButton::MenuButtonPopup);
    RequestsButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(RequestsButton, &QToolButton::clicked, this, [this] { CreateRequestsExecute(); });
    ToolBar->addWidget(RequestsButton);
    ToolBar->addAction(actn_CreatePackets);
    ToolBar->addAction(actn_ShowMailLog);
    layout->addWidget(ToolBar);

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("splitter"));
    Splitter->setChildrenCollapsible(false);
    layout->addWidget(Splitter, 1);

    Splitter2 = new QSplitter(Qt::Horizontal, Splitter);
    Splitter2->setObjectName(QStringLiteral("splitter2"));
    Splitter2->setChildrenCollapsible(false);

    vstAccount = new TVirtualStringTree(Splitter2);
    vstAccount->setObjectName(QStringLiteral("vstAccount"));
    vstAccount->SetNodeDataType<TMailTreeNode>();
    vstAccount->AddColumn(QStringLiteral("Название"), 150);
    vstAccount->AddColumn(QStringLiteral("Непрочитанных"), 50);
    vstAccount->AddColumn(QStringLiteral("Всего"), 50);
    vstAccount->setMinimumWidth(80);
    vstAccount->OnGetText.Set(
        [this](TVirtualStringTree *, TVirtualNode *Node, int Column, TVSTTextType, QString &Text) {
            Text = NodeText(Node, Column);
        },
        this);
    vstAccount->OnPaintText.Set(
        [this](TVirtualStringTree *, TVSTPaintTextParams &P) {
            if (NodeBold(P.Node))
                P.Font.setBold(true);
        },
        this);
    vstAccount->OnGetImage.Set(
        [this](TVirtualStringTree *, TVirtualNode *Node, int Column, QIcon &Icon) {
            const TMailTreeNode *d = NodeData(Node);
            // Icons stand only in the name column and only for the folders themselves; a node for
            // a message type has a MsgType other than 0.
            if (Column == 0 && d && d->MsgType == 0)
                Icon = folderIcon(d->FolderType);
        },
        this);
    // Qt passes the new index first and the old one second, while FocusChanged takes the old node
    // first, so the two are swapped here.
    connect(vstAccount->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &Now, const QModelIndex &Before) {
                FocusChanged(vstAccount->NodeFromIndex(Before), vstAccount->NodeFromIndex(Now));
            });

    auto *listHost = new QWidget(Splitter2);
    auto *listLayout = new QVBoxLayout(listHost);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    StatusLabel = new TDBStatusLabel(listHost);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    listLayout->addWidget(StatusLabel);

    datasetMainMail = std::make_unique<TFbDataSet>();
    datasetMainMail->Name = QStringLiteral("datasetMainMail");
    datasetMainMail->ReadOnly = true;
    datasetMainMail->KeepSorting = false;
    // A null msg_type makes the last condition compare the column with itself, so the whole folder
    // is listed; a number narrows the list to that type. Messages whose own type is null fail the
    // comparison and are not listed, which agrees with the counts in Open(int). The left join
    // keeps messages whose type has no row in mail_message_types, with an empty type name.
    datasetMainMail->setSelectSQL(QStringLiteral(
        "select\n"
        "      mm.ID, mm.folder_type,mm.msg_type, mm.MESSAGEID, mm.HEADERS, mm.SUBJECT, mm.SENDERS, mm.RECIPIENTS, "
        "mm.CREATED, mm.RECEIVED,mm.sent,mm.deleted,\n"
        "      mmt.char_code,mmt.description as MSG_TYPE_NAME, mm.MSG_SIZE, mm.MSG_DOWNLOADED,mm.processed, "
        "mm.readed\n"
        "from mail_messages  mm left join mail_message_types mmt on mm.msg_type = mmt.id\n"
        "where (mm.folder_type = :folder_type)\n"
        "   and mm.msg_type = coalesce(:msg_type,mm.msg_type)"));
    if (DM) {
        datasetMainMail->setDatabase(DM->DB);
        datasetMainMail->setTransaction(DM->trRead);
    }
    // Runs after each opening, so the display rules are given to the fields again and the folder's
    // sort order is put back each time the list is reloaded.
    datasetMainMail->AfterOpen = [this](TDataSet &ds) {
        for (int i = 0; i < ds.FieldCount(); ++i) {
            TField *f = ds.Fields(i);
            const TFieldType t = f->DataType();
            if (t == ftDateTime || t == ftTimeStamp || t == ftDate) {
                // A date stored as 0 means no date and shows as an empty cell. A null field keeps
                // the text it was given.
                f->OnGetText = [](const TField &F, const QString &Text) {
                    return !F.IsNull() && double(F.AsDateTime()) == 0.0 ? QString() : Text;
                };
            } else if (f->FieldName().compare(QLatin1String("MSG_SIZE"), Qt::CaseInsensitive) == 0) {
                f->OnGetText = [](const TField &F, const QString &) {
                    return F.IsNull() ? QString() : groupedNumber(F.AsLargeInt());
                };
            }
        }
        RestoreSort();
    };
    datasetMainMail->AfterScroll = [this](TDataSet &) { ListScrolled(); };
    dsMainMail = std::make_unique<TDataSource>(datasetMainMail.get());
    StatusLabel->setDataSet(datasetMainMail.get());

    DBGridMail = new TkwDBGrid(listHost);
    DBGridMail->setObjectName(QStringLiteral("DBGridMail"));
    DBGridMail->ReadOnly = true;
    DBGridMail->setOptions((DBGridMail->Options() | dgMultiSelect | dgRowSelect) & ~dgEditing);
    DBGridMail->SEtRowSizing(true);
    DBGridMail->SEtColmoving(true);
    DBGridMail->setHintInterval(5000);
    for (const auto &[field, title] : listColumns()) {
        TkwColumn *c = DBGridMail->Columns().Add();
        c->FieldName = QString::fromLatin1(field);
        c->Title.Caption = QString::fromUtf8(title);
        // The subject gets twice the width of the other columns. These are starting widths;
        // ApplyLayout may replace them with a saved layout.
        c->Width = c->FieldName == QLatin1String("SUBJECT") ? 220 : 110;
        c->ReadOnly = true;
    }
    DBGridMail->setDataSource(dsMainMail.get());
    // Makes unread messages bold, by the rule that NodeBold and RowBold also follow: only in
    // folders 1 and 3, and only when READED is 0. A null READED counts as read.
    DBGridMail->OnGetCellParams = [this](QObject *, TField *, TkwFont &Font, TColor &, bool) {
        const int folder = CurrentFolder();
        if ((folder != 1 && folder != 3) || !datasetMainMail->Active())
            return;
        TField *readed = datasetMainMail->FindField(QStringLiteral("READED"));
        if (readed && !readed->IsNull() && readed->AsInteger() == 0)
            Font.setBold(true);
    };
    PopupMenuGrid = new QMenu(DBGridMail);
    PopupMenuGrid->setObjectName(QStringLiteral("PopupMenuGrid"));
    for (QAction *a : {actn_Delete, Actn_SelectALL, actn_Restore, ActionSaveMessage, actn_SendToVesk,
                       Actn_SendToSupport, ActionSavePackage, actn_GetErrorFromNotify_logs})
        PopupMenuGrid->addAction(a);
    DBGridMail->setPopupMenu(PopupMenuGrid);
    // The items are enabled or disabled just before the menu appears, so they match the folder and
    // row at that moment.
    connect(PopupMenuGrid, &QMenu::aboutToShow, this, [this] { UpdatePopupItems(); });
    connect(DBGridMail->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int Section) {
        // The header can report a section that has no column behind it, so the number is checked
        // before it is used as an index.
        if (Section >= 0 && Section < DBGridMail->Columns().Count())
            TitleClick(DBGridMail->Columns().Items(Section)->FieldName);
    });
    DBGridMail->Loaded();
    listLayout->addWidget(DBGridMail, 1);
    // Both widgets are already children of the splitter. Adding them again fixes their order, tree
    // on the left and list on the right, and the stretch factor below gives extra width to the
    // list.
    Splitter2->addWidget(vstAccount);
    Splitter2->addWidget(listHost);
    Splitter2->setStretchFactor(1, 1);

    auto *viewHost = new QWidget(Splitter);
    CreateViewComponents(viewHost);
    Splitter->addWidget(Splitter2);
    Splitter->addWidget(viewHost);
    Splitter->setStretchFactor(0, 1);

    // Serves to mark a message as read after it has been shown for 5 seconds. It starts switched
    // off, and its tick switches it off again once the marking has been tried.
    MailReadTimer = new TClockTimer(this);
    MailReadTimer->SetInterval(5000);
    MailReadTimer->SetEnabled(false);
    MailReadTimer->OnTimer = [this] { MailReadTimerTimer(); };

    resize(900, 640);
}

void TMailDispatcherForm::ReadSettings()
{
    TMyIniFile *ini = AppIniFile();
    const QList<int> sizes = Splitter->sizes();
    const int upper = ini->ReadSplitter(kSection, QStringLiteral("splitter"), 300, 40, 0);
    const int tree = ini->ReadSplitter(kSection, QStringLiteral("splitter2"), 220, 40, 0);
    const int parts = ini->ReadSplitter(kSection, QStringLiteral("splitter3"), 90, 40, 0);
    // Only the upper part is stored; the lower one gets the rest of the height, but at least 100.
    // At a height of 640 an upper part of 300 leaves 340, while one of 600 asks for 100 instead of
    // 40.
    Splitter->setSizes({upper, std::max(100, height() - upper)});
    Splitter2->setSizes({tree, std::max(100, width() - tree)});
    // Here the second part is the stored one, so the attachments keep their width and the text
    // takes what is left.
    splitAttachments->setSizes({std::max(100, width() - parts), parts});
    (void)sizes;
    const std::array<int, 3> designed = {150, 50, 50};
    for (int i = 0; i < 3; ++i)
        vstAccount->SetColumnWidth(i, ini->ReadSplitter(kSection, QStringLiteral("vstAccountColumn%1").arg(i),
                                                        designed.at(size_t(i)), 10, 0));
    ReadSortSettings();
}

// Fills FSort, whose index is the folder number. Slot 0 stands for no folder: its name is empty,
// so its keys are plain "SortField" and "SortDir". A missing field name means unsorted.
void TMailDispatcherForm::ReadSortSettings()
{
    TMyIniFile *ini = AppIniFile();
    for (int i = 0; i < int(FSort.size()); ++i) {
        const QString name = FolderName(i);
        FSort.at(size_t(i)).SortField = ini->ReadString(kSection, name + QStringLiteral("SortField"), QString());
        FSort.at(size_t(i)).Ascending = ini->ReadBool(kSection, name + QStringLiteral("SortDir"), true);
    }
}

void TMailDispatcherForm::WriteSettings()
{
    TMyIniFile *ini = AppIniFile();
    const QList<int> upper = Splitter->sizes();
    const QList<int> tree = Splitter2->sizes();
    const QList<int> parts = splitAttachments->sizes();
    if (!upper.isEmpty())
        ini->WriteInteger(kSection, QStringLiteral("splitter"), upper.first());
    if (!tree.isEmpty())
        ini->WriteInteger(kSection, QStringLiteral("splitter2"), tree.first());
    // The attachment part has width 0 while it is hidden. Writing that would lose the width the
    // user chose, so zero is skipped.
    if (parts.size() > 1 && parts.last() > 0)
        ini->WriteInteger(kSection, QStringLiteral("splitter3"), parts.last());
    for (int i = 0; i < 3; ++i)
        ini->WriteInteger(kSection, QStringLiteral("vstAccountColumn%1").arg(i), vstAccount->ColumnWidth(i));
    for (int i = 0; i < int(FSort.size()); ++i) {
        const QString name = FolderName(i);
        ini->WriteString(kSection, name + QStringLiteral("SortField"), FSort.at(size_t(i)).SortField);
        ini->WriteBool(kSection, name + QStringLiteral("SortDir"), FSort.at(size_t(i)).Ascending);
    }
    // Called after all the values are set, so one call covers the whole group.
    ini->UpdateFile();
}

// ---------------------------------------------------------------------------------------
// Tree

TMailTreeNode *TMailDispatcherForm::NodeData(TVirtualNode *Node) const
{
    // Passes a null node through as null data, so callers test a single pointer for both cases.
    return Node ? vstAccount->NodeData<TMailTreeNode>(Node) : nullptr;
}

QString TMailDispatcherForm::NodeText(TVirtualNode *Node, int Column) const
{
    const TMailTreeNode *d = NodeData(Node);
    if (!d)
        return QString();
    switch (Column) {
    case 0:
        return d->Name;
    case 1:
        // The unread column shows a blank for zero, while the total is shown even when it is 0.
        return d->Unread < 1 ? QStringLiteral(" ") : QString::number(d->Unread);
    case 2:
        return QString::number(d->Total);
    default:
        return QString();
    }
}

bool TMailDispatcherForm::NodeBold(TVirtualNode *Node) const
{
    const TMailTreeNode *d = NodeData(Node);
    return d && (d->FolderType == 1 || d->FolderType == 3) && d->Unread > 0;
}

// Folder nodes are shown at all times. A type node is shown only when Open(int) found messages of
// that type in the folder and set Shown.
bool TMailDispatcherForm::NodeShown(TVirtualNode *Node) const
{
    const TMailTreeNode *d = NodeData(Node);
    return d && (d->MsgType == 0 || d->Shown);
}

TVirtualNode *TMailDispatcherForm::FocusedNode() const
{
    return vstAccount->NodeFromIndex(vstAccount->currentIndex());
}

// Opens the parent first, so the node is not hidden in a closed branch. Setting the current index
// fires FocusChanged at once, which reloads the list unless the caller has set FOpening.
void TMailDispatcherForm::FocusNode(TVirtualNode *Node)
{
    if (!Node)
        return;
    if (Node->Parent && Node->Parent != vstAccount->RootNode())
        vstAccount->SetExpanded(Node->Parent, true);
    vstAccount->setCurrentIndex(vstAccount->IndexFromNode(Node));
}

// Returns 0 when no node has the focus. RestoreSort and TitleClick use the result as an index into
// FSort, where slot 0 serves that case.
int TMailDispatcherForm::CurrentFolder() const
{
    const TMailTreeNode *d = NodeData(FocusedNode());
    return d ? d->FolderType : 0;
}

// Finds the node for a folder and message type. Type 0 asks for the folder node itself; folder 0,
// an unknown folder or a type that the folder lacks gives null.
TVirtualNode *TMailDispatcherForm::GetNode(int FolderType, int MsgType) const
{
    if (FolderType == 0)
        return nullptr;
    for (TVirtualNode *n = vstAccount->GetFirstChild(vstAccount->RootNode()); n; n = vstAccount->GetNextSibling(n)) {
        const TMailTreeNode *d = NodeData(n);
        if (!d || d->FolderType != FolderType)
            continue;
        if (MsgType == 0)
            return n;
        for (TVirtualNode *c = vstAccount->GetFirstChild(n); c; c = vstAccount->GetNextSibling(c))
            if (const TMailTreeNode *cd = NodeData(c); cd && cd->MsgType == MsgType)
                return c;
        // Each folder has one top node, so once its children are searched no other folder can
        // match.
        return nullptr;
    }
    return nullptr;
}

// Rebuilds the tree from the fixed five folders and the table of message types. The types are read
// into a list before the tree is cleared, so a failing query leaves the old nodes in place. Errors
// end here as a hint; Open(int) sees the failure by the tree still being empty.
void TMailDispatcherForm::InitNodes()
{
    try {
        if (!DM)
            throw kw::Exception(QStringLiteral("Нет подключения к базе данных"));
        struct TypeRow
        {
            int Id;
            QString Name;
        };
        QList<TypeRow> types = kw::fb::runInTransaction(*DM->trRead, [&] {
            QList<TypeRow> out;
            kw::fb::Query q(DM->DB, DM->trRead);
            q.setSQL(QStringLiteral("select * from mail_message_types"));
            q.execQuery();
            const int idCol = q.fieldIndex(QStringLiteral("ID"));
            const int nameCol = q.fieldIndex(QStringLiteral("DESCRIPTION"));
            // A missing description becomes an empty name, and a long one is cut to 100
            // characters.
            for (; !q.eof(); q.next())
                out.append({int(q.value(idCol).toInt64()),
                            q.isNull(nameCol) ? QString() : q.value(nameCol).toString().trimmed().left(100)});
            q.close();
            return out;
        });
        // Clearing and filling the tree can move the focus. With this flag FocusChanged ignores
        // that, so no list is loaded from a half-built tree.
        FOpening = true;
        vstAccount->BeginUpdate();
        vstAccount->Clear();
        for (int folder = 1; folder <= 5; ++folder) {
            TVirtualNode *node = vstAccount->AddChild(nullptr);
            TMailTreeNode *d = NodeData(node);
            d->FolderType = quint8(folder);
            d->Name = FolderName(folder);
            // Every folder gets a node for every type, hidden until it has messages. With 4 types
            // that makes 5 folders and 20 type nodes; afterwards Open(int) only has to show or
            // hide rows.
            for (const TypeRow &t : types) {
                TVirtualNode *child = vstAccount->AddChild(node);
                TMailTreeNode *cd = NodeData(child);
                cd->FolderType = quint8(folder);
                cd->MsgType = t.Id;
                cd->Name = t.Name;
                cd->Shown = false;
            }
        }
        vstAccount->EndUpdate();
        FOpening = false;
        ApplyNodeVisibility();
        ReadSortSettings();
    } catch (const std::exception &e) {
        FOpening = false;
        CreateHintE(errorText(e), QStringLiteral("Ошибка при инициализации почтовых папок"), 30);
    }
}

// Hides or shows the type rows by NodeShown. Right after InitNodes every type is hidden, because
// no counts have been read yet.
void TMailDispatcherForm::ApplyNodeVisibility()
{
    for (TVirtualNode *n = vstAccount->GetFirstChild(vstAccount->RootNode()); n; n = vstAccount->GetNextSibling(n)) {
        const QModelIndex parent = vstAccount->IndexFromNode(n);
        for (TVirtualNode *c = vstAccount->GetFirstChild(n); c; c = vstAccount->GetNextSibling(c))
            vstAccount->setRowHidden(c->Index, parent, !NodeShown(c));
    }
}

// Refreshes the counts of one folder, or of all when FolderType is 0, and then reloads the list.
// The list follows the focused node, not FolderType, so a refresh of all folders leaves the user
// where he was. Errors are shown as a hint. The signal refreshed is sent at the end even after
// such an error, but not when there is no database or no tree.
void TMailDispatcherForm::Open(int FolderType)
{
    if (!DM)
        return;
    try {
        if (vstAccount->TotalCount() == 0)
            InitNodes();
        // Still empty means that InitNodes failed and has already shown its hint.
        if (vstAccount->TotalCount() == 0)
            return;
        // Taken before OpenList closes the dataset, which loses the position.
        const int recNo = datasetMainMail->Active() ? datasetMainMail->RecNo() : 0;

        // (folder, type) -> (total, unread)
        std::map<std::pair<int, int>, std::pair<int, int>> summary;
        kw::fb::runInTransaction(*DM->trRead, [&] {
            kw::fb::Query q(DM->DB, DM->trRead);
            q.setSQL(QStringLiteral("select mm.folder_type as folder_type,mm.msg_type,\n"
                                    "       count(*) as mail_count,\n"
                                    "       sum(case when mm.readed = 0 then 1 else 0 end) as mail_unread\n"
                                    "   from mail_messages mm\n"
                                    "        where mm.folder_type = coalesce(:IN_FOLDER_TYPE,mm.folder_type)\n"
                                    "        group by mm.folder_type,mm.msg_type\n"
                                    "        order by mm.folder_type,mm.msg_type"));
            // Null makes coalesce fall back to the column itself, so every folder is counted.
            q.setParam(QStringLiteral("IN_FOLDER_TYPE"),
                       FolderType == 0 ? kw::Variant::null() : kw::Variant(FolderType));
            for (q.execQuery(); !q.eof(); q.next()) {
                // A message without a folder or a type has no node that could show it, so it is
                // not counted.
                if (q.isNull(0) || q.isNull(1))
                    continue;
                summary[{int(q.value(0).toInt64()), int(q.value(1).toInt64())}] = {int(q.value(2).toInt64()),
                                                                                    int(q.value(3).toInt64())};
            }
            q.close();
        });

        for (TVirtualNode *n = vstAccount->GetFirstChild(vstAccount->RootNode()); n;
             n = vstAccount->GetNextSibling(n)) {
            TMailTreeNode *d = NodeData(n);
            if (FolderType != 0 && d->FolderType != FolderType)
                continue;
            // Folder figures are the sums of their types and start from zero at each refresh.
            // Types with 5 messages (2 unread) and 3 messages (none unread) make 8 and 2.
            d->Total = 0;
            d->Unread = 0;
            const QModelIndex parent = vstAccount->IndexFromNode(n);
            for (TVirtualNode *c = vstAccount->GetFirstChild(n); c; c = vstAccount->GetNextSibling(c)) {
                TMailTreeNode *cd = NodeData(c);
                const auto it = summary.find({cd->FolderType, cd->MsgType});
                if (it != summary.end()) {
                    cd->Total = it->second.first;
                    cd->Unread = it->second.second;
                    d->Total += cd->Total;
                    d->Unread += cd->Unread;
                    cd->Shown = true;
                } else {
                    // A type without messages has no row in the result, so its old figures are
                    // cleared and its node is hidden.
                    cd->Total = 0;
                    cd->Unread = 0;
                    cd->Shown = false;
                }
                vstAccount->setRowHidden(c->Index, parent, !cd->Shown);
                vstAccount->InvalidateNode(c);
            }
            vstAccount->InvalidateNode(n);
        }

        TVirtualNode *node = FocusedNode();
        if (!node) {
            node = vstAccount->GetFirst();
            // Focusing the first folder would otherwise run FocusChanged, which would call this
            // method again from inside itself.
            FOpening = true;
            FocusNode(node);
            FOpening = false;
        }
        OpenList(node);
        if (datasetMainMail->IsEmpty()) {
            ClearMessageView();
        } else {
            // Moving to the remembered row would fire ListScrolled and load a message. It is held
            // back, and OpenMessageINWin below loads the final row once.
            FLoadingList = true;
            try {
                // The list may be shorter than before. If row 10 of 10 was deleted, the position
                // becomes 9, the new last row.
                if (recNo > 0)
                    datasetMainMail->setRecNo(std::min(recNo, datasetMainMail->RecordCount()));
            } catch (const std::exception &) {
                // Going back to the remembered row is a convenience only.
            }
            FLoadingList = false;
            OpenMessageINWin();
        }
        // Comes after OpenList, when the grid has its data. Without a node it passes 0, which
        // ApplyLayout ignores.
        ApplyLayout(NodeData(node) ? NodeData(node)->FolderType : 0);
    } catch (const std::exception &e) {
        // The exception may have come while either flag was set. Left on, they would keep the tree
        // and the list from reacting to the user.
        FOpening = false;
        FLoadingList = false;
        CreateHintE(errorText(e), QStringLiteral("Ошибка в почтовых папках"), 30);
    }
    Q_EMIT refreshed();
}

// Refreshes the folder that the node belongs to; for a type node that is its parent folder, and
// for null it is all folders.
void TMailDispatcherForm::Open(TVirtualNode *Node)
{
    try {
        const TMailTreeNode *d = NodeData(Node);
        Open(d ? int(d->FolderType) : 0);
    } catch (const std::exception &e) {
        CreateHintE(errorText(e), QStringLiteral("Ошибка 2 в почтовых папках"), 30);
    }
}

// Loads the list for a folder or for one type in it. It throws on failure, and Open(int) shows the
// hint. A null node asks for folder 0.
void TMailDispatcherForm::OpenList(TVirtualNode *Node)
{
    const TMailTreeNode *d = NodeData(Node);
    FLoadingList = true;
    try {
        // The dataset is closed before its parameters change, and the new values take effect with
        // the Open below.
        datasetMainMail->Close();
        datasetMainMail->setParam(QStringLiteral("folder_type"), d ? int(d->FolderType) : 0);
        datasetMainMail->setParam(QStringLiteral("msg_type"),
                                  !d || d->MsgType == 0 ? kw::Variant::null() : kw::Variant(d->MsgType));
        datasetMainMail->Open();
        // All rows are fetched before Open(int) compares the remembered row with RecordCount.
        datasetMainMail->FetchAll();
        datasetMainMail->First();
    } catch (...) {
        // Reset here as well, since the exception goes on to the caller and skips the normal reset
        // below.
        FLoadingList = false;
        throw;
    }
    FLoadingList = false;
}

// Reacts to the user's move in the tree. Moves made during Open, InitNodes or destruction are
// ignored.
void TMailDispatcherForm::FocusChanged(TVirtualNode *Old, TVirtualNode *New)
{
    if (FOpening || FDestroying)
        return;
    FFocusMoved = New != Old;
    if (!FFocusMoved || !New)
        return;
    // The old folder's columns are saved first, because Open will put the new folder's layout on
    // the same grid.
    if (Old && NodeData(Old))
        SaveLayout(NodeData(Old)->FolderType);
    if (DM)
        DM->trRead->startIfInactive();
    Open(NodeData(New)->FolderType);
}

// Saves the grid's columns for a folder, but only if the grid shows that folder's layout now.
// Otherwise the columns of one folder would be stored as those of another.
void TMailDispatcherForm::SaveLayout(int FolderType)
{
    if (FolderType <= 0 || FLayoutFolder != FolderType)
        return;
    auto *saver = qobject_cast<TDBGridSaver *>(DBGridMail ? DBGridMail->Saver() : nullptr);
    if (!saver)
        return;
    // One grid serves all the folders, so it takes a name of its own for each, such as DBGridMail3
    // for folder 3, before the saver works with it.
    DBGridMail->setObjectName(QStringLiteral("DBGridMail") + QString::number(FolderType));
    saver->Enabled = true;
    saver->LoadLayoutList();
    saver->SaveGrid();
}

// Puts a folder's columns on the grid: the saved layout if the saver has one, else the default
// set. FLayoutFolder then records the folder, which is what lets SaveLayout store it later.
void TMailDispatcherForm::ApplyLayout(int FolderType)
{
    if (FolderType <= 0)
        return;
    DBGridMail->setObjectName(QStringLiteral("DBGridMail") + QString::number(FolderType));
    FLayoutFolder = FolderType;
    auto *saver = qobject_cast<TDBGridSaver *>(DBGridMail->Saver());
    if (saver) {
        saver->Enabled = true;
        if (!saver->Values().Lines.isEmpty()) {
            saver->RestoreGrid();
            return;
        }
    }
    ApplyDefaultColumns(FolderType);
}

void TMailDispatcherForm::ApplyDefaultColumns(int FolderType)
{
    const QStringList hidden = hiddenColumns(FolderType);
    for (int i = 0; i < DBGridMail->Columns().Count(); ++i) {
        TkwColumn *c = DBGridMail->Columns().Items(i);
        // Sets only which columns are visible; their widths and order stay as the grid has them.
        c->Visible = !hidden.contains(c->FieldName.toLower());
    }
    DBGridMail->LayoutChanged();
}

// ---------------------------------------------------------------------------------------
// List

void TMailDispatcherForm::RestoreSort()
{
    try {
        const int folder = CurrentFolder();
        const TMailFolderSort &s = FSort.at(size_t(folder));
        if (!datasetMainMail->Active())
            return;
        // A stored field that the dataset does not have counts as no sorting. The second list says
        // for each field whether the order is descending, so Ascending is turned round.
        if (!s.SortField.isEmpty() && datasetMainMail->FindField(s.SortField))
            datasetMainMail->Sort({s.SortField}, {!s.Ascending});
        else
            datasetMainMail->ClearSort();
    } catch (const std::exception &e) {
        CreateHintE(errorText(e), QStringLiteral("Ошибка при сортировке"), 30);
    }
}

// Repeated clicks on one title go through three states: on SUBJECT the first sorts ascending, the
// second descending, the third clears the sorting. A click on another title starts there with
// ascending. The choice belongs to the current folder and is saved by WriteSettings.
void TMailDispatcherForm::TitleClick(const QString &FieldName)
{
    if (FieldName.isEmpty() || !datasetMainMail->Active())
        return;
    TMailFolderSort &s = FSort.at(size_t(CurrentFolder()));
    if (s.SortField.isEmpty() || s.SortField.compare(FieldName, Qt::CaseInsensitive) != 0) {
        s.SortField = FieldName;
        s.Ascending = true;
    } else if (s.Ascending) {
        s.Ascending = false;
    } else {
        s.SortField.clear();
        s.Ascending = true;
    }
    RestoreSort();
}

// Answers for any row by its number and leaves the current record where it is, so asking does not
// load a message.
bool TMailDispatcherForm::RowBold(int Row) const
{
    const int folder = CurrentFolder();
    if ((folder != 1 && folder != 3) || !datasetMainMail->Active())
        return false;
    const TField *readed = datasetMainMail->FindField(QStringLiteral("READED"));
    if (!readed)
        return false;
    const kw::Variant v = datasetMainMail->rowValue(Row, readed->Index());
    return !v.isNull() && v.toInt64() == 0;
}

void TMailDispatcherForm::ListScrolled()
{
    // A message is loaded only for moves of the user, not while the list is being filled or while
    // DeleteExecute has the controls disabled.
    if (FLoadingList || datasetMainMail->ControlsDisabled())
        return;
    OpenMessageINWin();
}

// Returns 0 when there is no current message; the callers treat 0 as nothing to do.
int TMailDispatcherForm::CurrentMessageId() const
{
    if (!datasetMainMail->Active() || datasetMainMail->IsEmpty())
        return 0;
    const TField *f = datasetMainMail->FindField(QStringLiteral("ID"));
    return f && !f->IsNull() ? f->AsInteger() : 0;
}

// Collects the selected messages, or the current one when nothing is selected. That single entry
// can be 0, so callers must skip zeros.
QList<int> TMailDispatcherForm::SelectedOrCurrentIds() const
{
    QList<int> ids;
    const TField *f = datasetMainMail->FindField(QStringLiteral("ID"));
    if (!f)
        return ids;
    for (const TBookmark &b : DBGridMail->SelectedRows()) {
        const int row = datasetMainMail->rowOfBookmark(b);
        // The bookmark's row is no longer in the list. If this holds for every bookmark the result
        // stays empty and does not fall back to the current message.
        if (row < 0)
            continue;
        const kw::Variant v = datasetMainMail->rowValue(row, f->Index());
        if (!v.isNull())
            ids << int(v.toInt64());
    }
    if (DBGridMail->SelectedRows().empty())
        ids << CurrentMessageId();
    return ids;
}

void TMailDispatcherForm::UpdatePopupItems()
{
    const bool hasRow = datasetMainMail->Active() && !datasetMainMail->IsEmpty();
    for (QAction *a : {actn_Delete, Actn_SelectALL, actn_Restore, ActionSaveMessage, actn_SendToVesk,
                       Actn_SendToSupport, ActionSavePackage, actn_GetErrorFromNotify_logs})
        a->setEnabled(hasRow);
    if (!hasRow)
        return;
    const int folder = CurrentFolder();
    // Restoring makes sense only in folder 5, the trash, and the message handler's report is
    // offered only in folders 1 and 2.
    actn_Restore->setEnabled(folder == 5);
    actn_GetErrorFromNotify_logs->setEnabled(folder == 1 || folder == 2);
}

// ---------------------------------------------------------------------------------------
// Events

void TMailDispatcherForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window
    // returns. Only showing by the program reloads the lists.
    if (!event->spontaneous())
        Open(0);
}

void TMailDispatcherForm::closeEvent(QCloseEvent *event)
{
    // A tick after closing would call Open and open the dataset again, so the timer stops first.
    if (MailReadTimer)
        MailReadTimer->SetEnabled(false);
    datasetMainMail->Close();
    QWidget::closeEvent(event);
}

void TMailDispatcherForm::MailChanged()
{
    // A hidden window skips the refresh, as showEvent reloads everything when it is shown again.
    if (FDestroying || !isVisible())
        return;
    Open(0);
}

// ---------------------------------------------------------------------------------------
// Commands

void TMailDispatcherForm::MailDispatch()
{
    GetMailThreadManager()->CheckMail(false);
}

void TMailDispatcherForm::DispatchMailExecute()
{
    // The method can also be called without the action, so it checks the action's state itself.
    // That respects the right set in the constructor and blocks a second start while the first
    // call is still running.
    if (!actn_dispatchmail->isEnabled())
        return;
    actn_dispatchmail->setEnabled(false);
    try {
        GetMailThreadManager()->DispatchMail(false);
    } catch (const std::exception &e) {
        actn_dispatchmail->setEnabled(true);
        CreateHintE(errorText(e), QStringLiteral("Доставить почту"));
        return;
    }
    actn_dispatchmail->setEnabled(true);
}

void TMailDispatcherForm::NewMessageExecute()
{
    ShowMsgEditorForm(this);
}

void TMailDispatcherForm::CreateRequestsExecute()
{
    ShowCreatePacketRequestForm();
    Open(0);
}

// Problems can arrive in two ways, as lines added to the list or as an exception. Both end up in
// errors, and an empty list means success.
void TMailDispatcherForm::CreateRequestToServerExecute()
{
    QStringList errors;
    try {
        {
            // The inner block ends the wait display before a hint is shown.
            TMyWait wait(QStringLiteral("Идет формирование запросов"));
            GeneratePackageForSubscriber(true, &errors, sttConfirmed, 0, 0);
        }
    } catch (const std::exception &e) {
        errors << errorText(e);
    }
    if (!errors.isEmpty())
        CreateHintW(errors.join(QStringLiteral("\r\n")), QString(), 20);
    else
        CreateHint(QStringLiteral("Запрос сформирован и сохранен в исходящей почте."), QString(), 20);
    Open(0);
}

void TMailDispatcherForm::CreatePacketsExecute()
{
    if (GetConfirm(QStringLiteral("Сформировать обновления всем организациям?")) != mrOk)
        return;
    GenerateDataToAll(true);
    Open(0);
}

void TMailDispatcherForm::ShowMailLogExecute()
{
    TLogForm *log = GetLogForm();
    log->show();
    log->raise();
    log->activateWindow();
}

// Deletes the selected messages after a question, or the current one without a question when
// nothing is selected.
void TMailDispatcherForm::DeleteExecute()
{
    if (!dmTolmarMail || !datasetMainMail->Active() || datasetMainMail->IsEmpty())
        return;
    const TField *idField = datasetMainMail->FindField(QStringLiteral("ID"));
    if (!idField)
        return;
    try {
        const auto &selected = DBGridMail->SelectedRows();
        if (!selected.empty()) {
            const QString question = QStringLiteral("Удалить все выделенные письма (") +
                                     QString::number(int(selected.size())) + QStringLiteral(") ?");
            if (GetConfirm(question) == mrOk) {
                // The numbers are collected first and the deleting starts afterwards, so the
                // selection and its bookmarks are not read while messages disappear.
                QList<int> ids;
                datasetMainMail->DisableControls();
                for (const TBookmark &b : selected) {
                    const int row = datasetMainMail->rowOfBookmark(b);
                    if (row < 0)
                        continue;
                    const kw::Variant v = datasetMainMail->rowValue(row, idField->Index());
                    if (!v.isNull())
                        ids << int(v.toInt64());
                }
                datasetMainMail->EnableControls();
                for (int id : ids)
                    if (id > 0)
                        dmTolmarMail->DeleteMessageFromDB(id);
            }
        } else {
            const int id = CurrentMessageId();
            if (id > 0)
                dmTolmarMail->DeleteMessageFromDB(id);
        }
    } catch (const std::exception &e) {
        CreateHintE(errorText(e), QStringLiteral("Удалить"));
    }
    // The bookmarks may point to messages that are gone, so the selection is dropped before the
    // reload. This also happens when the user answers no or the deleting fails.
    DBGridMail->UnselectAll();
    Open(0);
}

void TMailDispatcherForm::SelectAllExecute()
{
    // Multiple selection is switched on first, so that SelectAll can mark more than one row.
    DBGridMail->setOptions(DBGridMail->Options() | dgMultiSelect);
    DBGridMail->SelectAll();
}

// Works on the current message only, even when several are selected.
void TMailDispatcherForm::RestoreExecute()
{
    const int id = CurrentMessageId();
    if (id > 0 && dmTolmarMail) {
        try {
            dmTolmarMail->UnDeleteMessageFromDB(id);
        } catch (const std::exception &e) {
            CreateHintE(errorText(e), QStringLiteral("Восстановить"));
        }
    }
    Open(0);
}

// Forwards the selected messages, or the current one, to the address. The first failure ends the
// loop, and messages forwarded before it stay forwarded.
void TMailDispatcherForm::Forward(const QString &Address)
{
    if (!dmTolmarMail)
        return;
    if (Address.trimmed().isEmpty()) {
        CreateHintW(QStringLiteral("Адрес для пересылки не задан в настройках."));
        return;
    }
    TWaitCursor wait;
    try {
        for (int id : SelectedOrCurrentIds())
            if (id != 0)
                dmTolmarMail->ForwardMessage(id, Address, QString());
    } catch (const std::exception &e) {
        CreateHintE(errorText(e));
    }
    Open(0);
}

void TMailDispatcherForm::SendToServerExecute()
{
    // Without a database the address is empty, and Forward then warns that none is set.
    Forward(DM ? DM->FindSubscriber(0).tolmar_mail : QString());
}

void TMailDispatcherForm::SendToSupportExecute()
{
    Forward(DM ? DM->SupportAddress() : QString());
}

void TMailDispatcherForm::ShowProcessingErrorExecute()
{
    const int id = CurrentMessageId();
    if (!DM || id == 0)
        return;
    const QString text = DM->GetMailProcessingError(id);
    // An empty text means that there is nothing to report, so no hint appears.
    if (!text.isEmpty())
        CreateHintE(text, QStringLiteral("Сообщение обработчика писем:"));
}

void TMailDispatcherForm::SaveMessageExecute()
{
    const int id = CurrentMessageId();
    if (!DM || id <= 0)
        return;
    const QString file = ChooseSaveFile(QStringLiteral("Сохранить письмо в файле..."),
                                        QStringLiteral("Messages (*.MSG)|*.MSG|All Files (*.*)|*.*"),
                                        QStringLiteral("MSG"), QString());
    if (file.isEmpty())
        return;
    try {
        const QByteArray text = kw::fb::runInTransaction(*DM->trRead, [&] {
            kw::fb::Query q(DM->DB, DM->trRead);
            q.setSQL(QStringLiteral("select body from mail_messages where id = :id"));
            q.setParam(QStringLiteral("id"), id);
            q.execQuery();
            if (q.eof())
                throw kw::Exception(QStringLiteral("Письмо не найдено в базе данных."));
            // The body is taken as raw bytes and written unchanged, without any conversion of its
            // text. A null body gives an empty file.
            const QByteArray b = q.isNull(0) ? QByteArray() : q.asBytes(0);
            q.close();
            return b;
        });
        TWriteFile out(file);
        // Truncate replaces the contents of an existing file. A short write counts as a failure,
        // and the flush brings out errors of buffered data here, while they can still be reported.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size() ||
            !out.flush())
            throw kw::Exception(QStringLiteral("Не удалось записать файл ") + file + QStringLiteral(": ") +
                                out.errorString());
        out.close();
    } catch (const std::exception &e) {
        CreateHintE(errorText(e), QStringLiteral("Сохранить письмо в файле.."));
    }
}

void TMailDispatcherForm::SavePackageExecute()
{
    const int id = CurrentMessageId();
    if (!dmTolmarMail || id <= 0)
        return;
    const QString file = ChooseSaveFile(QStringLiteral("Сохранить пакет в файл..."),
                                        QStringLiteral("Файлы ZIP|*.zip|Все файлы|*.*"), QStringLiteral("zip"),
                                        QString());
    if (file.isEmpty())
        return;
    try {
        TTolmarMessage message;
        // A missing message is turned into an exception, so it reaches the same hint as a damaged
        // package or a failed write.
        if (!dmTolmarMail->GetMessageById(id, message))
            throw kw::Exception(QStringLiteral("Письмо не найдено в базе данных."));
        TTolmarMailPackage package;
        package.LoadFromMessage(message);
        package.SavePackageToFile(file);
    } catch (const std::exception &e) {
        CreateHintE(errorText(e), QStringLiteral("Ошибка в пакете"));
    }
}

// Asks for a file name and returns an empty string when the user cancels. When SaveFileHook is
// set, it answers instead and no dialog opens.
QString TMailDispatcherForm::ChooseSaveFile(const QString &Title, const QString &Filter, const QString &Suffix,
                                            const QString &Proposed)
{
    if (SaveFileHook)
        return SaveFileHook(this, Title, Filter, Suffix, Proposed);
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowTitle(Title);
    QStringList filters;
    const QStringList parts = Filter.split(u'|');
    // The filter comes as pairs of title and pattern divided by "|", while Qt wants one text for
    // each. "Файлы ZIP|*.zip|Все файлы|*.*" becomes "Файлы ZIP (*.zip)" and "Все файлы (*.*)".
    // Semicolons between patterns become blanks, and a last title without a pattern is left out.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        filters << parts.at(i) + QStringLiteral(" (") + QString(parts.at(i + 1)).replace(u';', u' ') + u')';
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(Suffix);
    if (!Proposed.isEmpty())
        dialog.selectFile(Proposed);
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

std::function<QString(QWidget *, const QString &, const QString &, const QString &, const QString &)>
    TMailDispatcherForm::SaveFileHook;

// Marks the message in FMessageToMark as read, then refreshes the folder of the focused node so
// that the unread count and the bold type follow.
void TMailDispatcherForm::MailReadTimerTimer()
{
    if (TActiveProcess::Count() > 0)
        return;  // the timer keeps running: the next tick comes 5 s later
    TActiveProcess busy;
    MailReadTimer->SetEnabled(false);
    try {
        if (FMessageToMark > 0 && dmTolmarMail) {
            const int id = FMessageToMark;
            // Cleared before the database call, so a failed marking is not tried again for this
            // message.
            FMessageToMark = 0;
            dmTolmarMail->MarkMessageAsRead(id);
            // The message in view may have changed since the timer was started, so its flag is set
            // only when it is the one just marked.
            if (CurrentMessage() && CurrentMessage()->DBID == id)
                CurrentMessage()->WasRead = true;
            Open(FocusedNode());
        }
    } catch (const std::exception &e) {
        const QString text = errorText(e);
        // Only a text containing TIMEOUT is shown as a warning; other errors end here without a
        // hint, as the user did not ask for this step.
        if (text.contains(QLatin1String("TIMEOUT")))
            CreateHintW(text, QStringLiteral("Пометка статусом \"прочитано\""), 3);
    }
}

// ---------------------------------------------------------------------------------------

TMailDispatcherForm *MailDispatcherForm()
{
    return dispatcherRef();
}

// Shows the registered window or, when there is none, creates one.
TMailDispatcherForm *ShowMailDispatcher()
{
    if (TMailDispatcherForm *form = dispatcherRef()) {
        QWidget *frame = form;
        // As an MDI child the form sits inside a subwindow. That frame is what must be shown,
        // restored and raised; doing so with the form alone would leave a minimised frame as it
        // is.
        if (auto *sub = qobject_cast<QMdiSubWindow *>(form->parentWidget()))
            frame = sub;
        frame->show();
        if (frame->isMinimized())
            frame->showNormal();
        frame->raise();
        frame->activateWindow();
        return form;
    }
    return CreateAndShowForm<TMailDispatcherForm>(nullptr);
}
