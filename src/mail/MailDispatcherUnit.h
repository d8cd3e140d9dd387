#pragma once

// "Диспетчер почты": the user's window on the exchange mailbox kept in the
// database.
//
// On the left the folder tree (vstAccount): the five folders, each with one child
// per message type, shown with its unread and total counts while the folder holds
// messages of that type. On the right the message list of the focused node
// (DBGridMail). Below, the current message: its sender, recipients, date and
// subject, its text or HTML body, one tab per viewable part and the list of its
// parts, which the user saves or opens.
//
// The list never reads the message texts; the view loads the current message by
// its id. Received HTML is shown in a text browser that loads nothing but the
// message's own "cid:" images, from memory. A part is opened from a private
// per-user folder, never executable, through the desktop's opener.
//
// Settings: program settings section "TMailDispatcherForm" (panel sizes, tree
// column widths, the sort of every folder under "<folder name>SortField" and
// "<folder name>SortDir"); the grid layout of every folder under the grid name
// "DBGridMail" followed by the folder number.

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QTabBar;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TClockTimer;
class TDataSource;
class TDBStatusLabel;
class TFbDataSet;
class TkwDBGrid;
class TTolmarMessage;
struct TVirtualNode;
class TVirtualStringTree;

// The record of every node of the folder tree.
struct TMailTreeNode
{
    quint8 FolderType = 0;  // 1..5
    qint32 MsgType = 0;     // mail_message_types.ID; 0 on a folder node
    qint32 Total = 0;
    qint32 Unread = 0;
    QString Name;           // folder name or the type's description (at most 100 characters)
    bool Shown = true;      // type nodes: the folder holds messages of the type
};

// The sort of one folder's list.
struct TMailFolderSort
{
    QString SortField;      // empty: no sort
    bool Ascending = true;
};

// The HTML view of a message: no scripts, no network, no files; only "cid:"
// images of the message in memory are resolved.
class TMailHtmlView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit TMailHtmlView(QWidget *Parent = nullptr);
    // Where "cid:" images come from (the content id without the angle brackets
    // gives the part's bytes, empty when there is none).
    std::function<QByteArray(const QString &ContentId)> ResolveContentId;
    QVariant loadResource(int Type, const QUrl &Name) override;
    // Every resource the document asked for (for the checks of what was loaded).
    QList<QUrl> RequestedResources;
};

class TMailDispatcherForm : public QWidget
{
    Q_OBJECT
public:
    // Builds the window; the first one becomes the process-wide dispatcher window.
    explicit TMailDispatcherForm(QWidget *Owner = nullptr);
    ~TMailDispatcherForm() override;
    // The same window marked invisible; it never becomes the dispatcher window.
    static TMailDispatcherForm *CreateInvisible(QWidget *Owner = nullptr);

    QSize sizeHint() const override;
    // The folders' names (index: folder type; 0 is empty).
    static QString FolderName(int FolderType);

    // --- Controls ------------------------------------------------------------------
    QToolBar *ToolBar = nullptr;
    QSplitter *Splitter = nullptr;       // upper panel / message view
    QSplitter *Splitter2 = nullptr;      // folder tree / message list
    TVirtualStringTree *vstAccount = nullptr;
    TkwDBGrid *DBGridMail = nullptr;
    TDBStatusLabel *StatusLabel = nullptr;
    QMenu *PopupMenuGrid = nullptr;
    QToolButton *RequestsButton = nullptr;  // "Запросы на обновления"
    QMenu *RequestsMenu = nullptr;
    std::unique_ptr<TFbDataSet> datasetMainMail;
    std::unique_ptr<TDataSource> dsMainMail;
    TClockTimer *MailReadTimer = nullptr;   // 5000 ms, disabled at start

    QAction *actn_dispatchmail = nullptr;
    QAction *actn_newmessage = nullptr;
    QAction *Actn_CreateRequest1 = nullptr;
    QAction *actn_CreateRequests = nullptr;
    QAction *actn_CreatePackets = nullptr;
    QAction *actn_ShowMailLog = nullptr;
    QAction *actn_Delete = nullptr;
    QAction *Actn_SelectALL = nullptr;
    QAction *actn_Restore = nullptr;
    QAction *ActionSaveMessage = nullptr;
    QAction *actn_SendToVesk = nullptr;
    QAction *Actn_SendToSupport = nullptr;
    QAction *ActionSavePackage = nullptr;   // "Сохранить пакет в файл"
    QAction *actn_GetErrorFromNotify_logs = nullptr;

    // Message view.
    QLabel *LabelFrom = nullptr, *LabelTo = nullptr, *LabelDate = nullptr, *LabelSubject = nullptr;
    QPlainTextEdit *memoEmail = nullptr;
    TMailHtmlView *WebBrowser = nullptr;
    QTabBar *tabsetMailView = nullptr;
    QSplitter *splitAttachments = nullptr;  // message / parts list ("splitter3")
    QTreeWidget *lvMessageParts = nullptr;
    QMenu *PopupMenuParts = nullptr;
    QAction *ActionSavePart = nullptr;      // "Сохранить вложение"
    QAction *ActionOpenPart = nullptr;      // "Открыть вложение"

    // --- Folders and list -----------------------------------------------------------
    // Refreshes the counts of one folder (0: all) and reloads the focused node's list.
    void Open(int FolderType);
    void Open(TVirtualNode *Node);
    int CurrentFolder() const;
    TVirtualNode *GetNode(int FolderType, int MsgType) const;
    TMailTreeNode *NodeData(TVirtualNode *Node) const;
    // Focuses a node (as a user's click does).
    void FocusNode(TVirtualNode *Node);
    TVirtualNode *FocusedNode() const;
    void InitNodes();
    void RestoreSort();
    const TMailFolderSort &FolderSort(int FolderType) const { return FSort.at(size_t(FolderType)); }
    // A click on the title of the list column of that field.
    void TitleClick(const QString &FieldName);
    // The tree's cell text as shown.
    QString NodeText(TVirtualNode *Node, int Column) const;
    bool NodeBold(TVirtualNode *Node) const;
    bool NodeShown(TVirtualNode *Node) const;
    // The list's row is drawn bold.
    bool RowBold(int Row) const;
    // The pop-up menu's items as they are for the current row.
    void UpdatePopupItems();

    // --- Commands --------------------------------------------------------------------
    void MailDispatch();
    void DispatchMailExecute();
    void NewMessageExecute();
    void CreateRequestToServerExecute();
    void CreateRequestsExecute();
    void CreatePacketsExecute();
    void ShowMailLogExecute();
    void DeleteExecute();
    void SelectAllExecute();
    void RestoreExecute();
    void SaveMessageExecute();
    void SendToServerExecute();
    void SendToSupportExecute();
    void SavePackageExecute();
    void ShowProcessingErrorExecute();
    // One tick of the mark-read timer.
    void MailReadTimerTimer();
    // The message id the timer marks read (0 when none).
    int MessageToMarkRead() const { return FMessageToMark; }

    // --- Message view -----------------------------------------------------------------
    void OpenMessageINWin();
    void ParseMessage(TTolmarMessage &Message);
    void ClearMessageView();
    // Shows the part of a tab (-1: no tab).
    void SelectTab(int Index);
    // The message shown (nullptr before the first).
    TTolmarMessage *CurrentMessage() const { return FMessage.get(); }
    void SavePartExecute();
    void OpenPartExecute();
    // The name a list item is saved or opened under ("packagedata" gives "packagedata.zip").
    static QString ProposedPartName(const QString &Caption);
    // The extension whose icon a part shows ("packagedata" shows a ZIP).
    static QString PartIconExtension(const QString &FileName);
    // The folder "Открыть вложение" writes into (private to the user, created when missing).
    static QString OpenedPartsFolder();
    // How an opened part is handed to the desktop (tests replace it).
    static std::function<void(const QString &FileName)> OpenFileHook;

    // What a save dialog of this window answers (tests replace it): the title, the
    // filter, the default suffix and the proposed name give the chosen file, empty
    // when cancelled.
    static std::function<QString(QWidget *Parent, const QString &Title, const QString &Filter,
                                 const QString &Suffix, const QString &Proposed)>
        SaveFileHook;

Q_SIGNALS:
    // After every refresh of the folders (tests wait for it).
    void refreshed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateComponents();
    void CreateViewComponents(QWidget *Host);
    void CreateActions();
    void ReadSettings();
    void WriteSettings();
    void ReadSortSettings();
    void OpenList(TVirtualNode *Node);
    void ApplyLayout(int FolderType);
    void SaveLayout(int FolderType);
    void ApplyDefaultColumns(int FolderType);
    void ApplyNodeVisibility();
    void FocusChanged(TVirtualNode *Old, TVirtualNode *New);
    void ListScrolled();
    int CurrentMessageId() const;
    QList<int> SelectedOrCurrentIds() const;
    void Forward(const QString &Address);
    void MailChanged();
    void FillTabsAndParts(TTolmarMessage &Message);
    bool ReloadMessage(TTolmarMessage &Message);
    QIcon IconOf(const QString &FileName);
    QString ChooseSaveFile(const QString &Title, const QString &Filter, const QString &Suffix,
                           const QString &Proposed);
    QByteArray PartBytes(const TTolmarMessage &Message, int Index) const;

    std::array<TMailFolderSort, 6> FSort;
    std::unique_ptr<TTolmarMessage> FMessage;
    QHash<QString, QIcon> FIconCache;
    int FMessageToMark = 0;
    bool FFocusMoved = false;
    bool FInvisible = false;
    bool FDestroying = false;
    bool FOpening = false;
    bool FLoadingList = false;
    int FLayoutFolder = -1;  // the folder whose layout the grid shows
};

// The process-wide dispatcher window (nullptr when none).
TMailDispatcherForm *MailDispatcherForm();
// "Почта..": brings the dispatcher window forward, or creates one.
TMailDispatcherForm *ShowMailDispatcher();
