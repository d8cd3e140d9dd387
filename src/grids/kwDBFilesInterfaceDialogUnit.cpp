/*
 * Shows the files of a database store as a tree of virtual folders and lets the user add, copy,
 * rename, delete and export them, either in a standing window or as a modal picker. The store
 * deals in full names with "\" between the parts; InitRoot reads that flat list and AddFileNode
 * derives the folders from the names, adding up sizes and counts on the way. Actions run through
 * runGuarded, take their names or target folder from the selection, call DBFiles and, after a
 * completed change, rebuild the tree. A rebuild destroys the nodes, so whatever must outlive it is
 * kept as a name, not as a node pointer. SelectDBFile runs the same form with its choice buttons
 * shown.
 */
#include "grids/kwDBFilesInterfaceDialogUnit.h"

#include "core/DMSharedUnit.h"
#include "core/QueryStringUnit.h"
#include "core/ToolbarHelperUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwCursorUnit.h"
#include "core/kwFiles.h"
#include "core/kwFormSaver.h"
#include "core/kwGraphics.h"
#include "core/kwIniUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "grids/DBFilesInterfaceDialogImportParamsUnit.h"
#include "grids/kwDBFilesInterfaceUnit.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/ImageList.h"
#include "platform/widgets/VirtualStringTree.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

const QString kSettingsSection = QStringLiteral("TkwDBFilesInterfaceDialogForm");

// The folder part of a store name with its trailing "\" ("" at the root).
QString folderPart(const QString &name)
{
    // "A\B\c.txt" gives "A\B\"; callers that need the folder's own name chop the last character.
    const qsizetype i = name.lastIndexOf(u'\\');
    return i < 0 ? QString() : name.left(i + 1);
}

// Without a separator lastIndexOf returns -1, so mid(0) yields the whole name: "A\c.txt" and
// "c.txt" both give "c.txt".
QString lastPart(const QString &name)
{
    return name.mid(name.lastIndexOf(u'\\') + 1);
}

// Fills the type column of a file. The extension is searched in the last part only, so a dot in a
// folder name does not count: "v1.2\readme" has no extension and gives an empty type. An extension
// not listed here is itself the type in upper case, so "a.txt" gives "TXT".
QString kindOfFile(const QString &name)
{
    const QString n = lastPart(name);
    const qsizetype dot = n.lastIndexOf(u'.');
    const QString ext = dot < 0 ? QString() : n.mid(dot + 1).toUpper();
    if (ext == u"EXE")
        return QStringLiteral("Приложение");
    if (ext == u"QRS" || ext == u"QRSA")
        return QStringLiteral("Отчет QuickReport");
    if (ext == u"FRF" || ext == u"FR3")
        return QStringLiteral("Отчет FastReport");
    if (ext == u"XLS")
        return QStringLiteral("Отчет Excel");
    if (ext == u"PAS")
        return QStringLiteral("Скрипт PAS");
    return ext;
}

// The cast tells the application's own exceptions, which carry a QString message, from the other
// standard ones, whose what() bytes are read as UTF-8.
QString errorText(const std::exception &e)
{
    if (auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

const QString kStoppedByUser = QStringLiteral("Операция остановлена пользователем");
const QString kInterruptedByUser = QStringLiteral("Операция прервана пользователем");

}  // namespace

std::function<QStringList(QWidget *)> TkwDBFilesInterfaceDialogForm::ChooseFilesHook;
std::function<QString(QWidget *, const QString &)> TkwDBFilesInterfaceDialogForm::ChooseDirectoryHook;

// The order of the steps matters. The store is looked up first because nothing works without it,
// and InitRoot needs it at the end. The widgets must exist before the handlers, the toolbar helper
// and readSettings touch them. An exception from here reaches whoever creates the form, and the
// destructor then does not run, so no settings are written.
TkwDBFilesInterfaceDialogForm::TkwDBFilesInterfaceDialogForm(QWidget *AOwner, bool AsDialog)
    : QDialog(AOwner), FIsDialog(AsDialog)
{
    DBFiles = GetDBFilesInterface(nullptr);
    if (!DBFiles)
        throw kw::Exception(
            QStringLiteral("В приложении не найден интерфейс внутреннего хранения файлов\rПродолжение работы невозможно"));
    setObjectName(QStringLiteral("kwDBFilesInterfaceDialogForm"));
    setWindowTitle(QStringLiteral("Встроенный в базу каталог файлов"));
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    // Only the standing window deletes itself on closing. SelectDBFile keeps its form on the
    // stack, reads the selection after the dialog has closed and may show it again, so deletion on
    // close would destroy an object still in use.
    if (!FIsDialog)
        setAttribute(Qt::WA_DeleteOnClose);
    buildWindow();
    installTreeHandlers();
    resize(1031, 558);

    // Placement is restored when the window is first shown.
    kwFormSaver1 = new TkwFormSaver(this);
    if (!FIsDialog)
        AdjustMDIChildStyle(this);
    // The choice buttons make sense only when a caller waits for the result of the dialog.
    PanelSelect->setVisible(FIsDialog);
    ToolbarHelper = new TToolbarHelper(ToolBarButtons);
    readSettings();
    InitRoot();
}

// The column widths can still be read here because child widgets are destroyed by the base class,
// after this body. An exception leaving a destructor would end the program, hence the catch of
// everything.
TkwDBFilesInterfaceDialogForm::~TkwDBFilesInterfaceDialogForm()
{
    try {
        writeSettings();
    } catch (...) {
        // a settings file that cannot be written must not stop the window closing
    }
}

void TkwDBFilesInterfaceDialogForm::closeEvent(QCloseEvent *event)
{
    QDialog::closeEvent(event);
}

// Builds one command for the toolbar and the menu. The handler is a member pointer and is called
// through runGuarded, so a new action gets the same error handling without code of its own.
// Without the shared data module the action simply has no icon.
QAction *TkwDBFilesInterfaceDialogForm::makeAction(const QString &name, const QString &caption, const QString &hint,
                                                   int image, void (TkwDBFilesInterfaceDialogForm::*handler)())
{
    auto *a = new QAction(caption, this);
    a->setObjectName(name);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    if (TDMShared *shared = DMShared())
        a->setIcon(shared->ImageList20()->Icon(image));
    // The form as context object removes the connection when the form is destroyed, so the
    // captured pointer is not used after that.
    connect(a, &QAction::triggered, this, [this, handler] { runGuarded(handler); });
    return a;
}

// The outer boundary for errors of the actions: exceptions must not travel on into Qt's event
// loop. A silent abort is caught first and ends the action without a message; other standard
// exceptions are shown to the user. Handlers can therefore let store errors pass up.
void TkwDBFilesInterfaceDialogForm::runGuarded(void (TkwDBFilesInterfaceDialogForm::*handler)())
{
    try {
        (this->*handler)();
    } catch (const kw::ESilentAbort &) {
    } catch (const std::exception &e) {
        kwMessageError(errorText(e));
    }
}

void TkwDBFilesInterfaceDialogForm::buildWindow()
{
    // The actions come first because the toolbar and the popup menu share the same QAction
    // objects; a change of the text or the enabled state of one shows in both places.
    ActionCreateDir = makeAction(QStringLiteral("ActionCreateDir"), QStringLiteral("Создать папку"),
                                 QStringLiteral("Создать новую папку (папки сохраняются только с вложенными в них файлами)"),
                                 SharedImages::iiFolder, &TkwDBFilesInterfaceDialogForm::ActionCreateDirExecute);
    ActionAddFiles = makeAction(QStringLiteral("ActionAddFiles"), QStringLiteral("Добавить файлы"),
                                QStringLiteral("Добавить файлы в базу"), SharedImages::iiAdd,
                                &TkwDBFilesInterfaceDialogForm::ActionAddFilesExecute);
    ActionAddDir = makeAction(QStringLiteral("ActionAddDir"), QStringLiteral("Добавить каталог"),
                              QStringLiteral("Добавить весь каталог в базу"), SharedImages::iiImport,
                              &TkwDBFilesInterfaceDialogForm::ActionAddDirExecute);
    ActionCopy = makeAction(QStringLiteral("ActionCopy"), QStringLiteral("Скопировать"),
                            QStringLiteral("Скопировать файл"), SharedImages::iiCopy,
                            &TkwDBFilesInterfaceDialogForm::ActionCopyExecute);
    ActionRename = makeAction(QStringLiteral("ActionRename"), QStringLiteral("Переименовать"),
                              QStringLiteral("Переименовать файл"), SharedImages::iiEdit,
                              &TkwDBFilesInterfaceDialogForm::ActionRenameExecute);
    ActionDeleteFiles = makeAction(QStringLiteral("ActionDeleteFiles"), QStringLiteral("Удалить"),
                                   QStringLiteral("Удалить выделенные файлы из базы"), SharedImages::iiDelete,
                                   &TkwDBFilesInterfaceDialogForm::ActionDeleteFilesExecute);
    ActionExport = makeAction(QStringLiteral("ActionExport"), QStringLiteral("Экспорт"),
                              QStringLiteral("Экспорт файлов из базы на диск"), SharedImages::iiExport,
                              &TkwDBFilesInterfaceDialogForm::ActionExportExecute);

    ToolBarButtons = new QToolBar(QStringLiteral("ToolBarButtons"), this);
    ToolBarButtons->setObjectName(QStringLiteral("ToolBarButtons"));
    ToolBarButtons->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ToolButton3 = makeAction(QStringLiteral("ToolButton3"), QStringLiteral("Обновить"),
                             QStringLiteral("Открыть/обновить данные. Несохраненные изменения будут утеряны."),
                             SharedImages::iiRefresh, &TkwDBFilesInterfaceDialogForm::ToolButton3Click);
    ToolBarButtons->addAction(ToolButton3);
    ToolBarButtons->addSeparator();
    ToolBarButtons->addActions({ActionCreateDir, ActionAddFiles, ActionAddDir});
    ToolBarButtons->addSeparator();
    ToolBarButtons->addActions({ActionCopy, ActionRename, ActionDeleteFiles});
    ToolBarButtons->addSeparator();
    ToolBarButtons->addAction(ActionExport);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addActions({ActionCreateDir, ActionAddFiles, ActionAddDir});
    PopupMenu1->addSeparator();
    PopupMenu1->addActions({ActionCopy, ActionRename, ActionDeleteFiles});
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(ActionExport);

    TreeView = new TVirtualStringTree(this);
    TreeView->setObjectName(QStringLiteral("TreeView"));
    // NodeRec reads the node data as this same type, so the two must be changed together.
    TreeView->SetNodeDataType<TDBFileNodeRec>();
    TreeView->SetPaintOptions(toShowRoot | toShowButtons | toHotTrack);
    TreeView->StringOptions = toShowStaticText;
    TreeView->SetSelectionOptions(toMultiSelect | toFullRowSelect);
    TreeView->SetPopupMenu(PopupMenu1);
    // The position in this list is the column number used by the text and compare handlers, the
    // alignment calls below and the keys of the saved widths. Inserting a column anywhere but at
    // the end means renumbering them all.
    const std::pair<const char *, int> columns[] = {{"Имя", 410},        {"Тип", 145},
                                                    {"Размер", 109},     {"Размер реальный", 103},
                                                    {"Дата файла", 132}, {"Дата фиксации в базе", 128}};
    for (const auto &[text, width] : columns)
        TreeView->AddColumn(QString::fromUtf8(text), width);
    TreeView->SetColumnAlignment(2, Qt::AlignRight);
    TreeView->SetColumnAlignment(3, Qt::AlignRight);
    TreeView->SetAutoSizeIndex(0);
    TreeView->SetSortColumn(0);
    TreeView->header()->setSectionsMovable(true);
    TreeView->header()->setSectionsClickable(true);

    PanelBottom = new QWidget(this);
    PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
    PanelSelect = new QWidget(PanelBottom);
    PanelSelect->setObjectName(QStringLiteral("PanelSelect"));
    ButtonOk = new QPushButton(QStringLiteral("Выбор"), PanelSelect);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    btnNoVibor = new QPushButton(QStringLiteral("Без выбора"), PanelSelect);
    btnNoVibor->setObjectName(QStringLiteral("btnNoVibor"));
    BitBtnCancel = new QPushButton(QStringLiteral("Закрыть"), PanelSelect);
    BitBtnCancel->setObjectName(QStringLiteral("BitBtnCancel"));
    // SelectDBFile takes only mrOk as a choice; mrNo and mrCancel both make it return an empty
    // string.
    connect(ButtonOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnNoVibor, &QPushButton::clicked, this, [this] { done(mrNo); });
    connect(BitBtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    auto *sl = new QHBoxLayout(PanelSelect);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->addWidget(ButtonOk);
    sl->addWidget(btnNoVibor);
    sl->addWidget(BitBtnCancel);
    auto *bl = new QHBoxLayout(PanelBottom);
    bl->setContentsMargins(4, 4, 4, 4);
    bl->addStretch(1);
    bl->addWidget(PanelSelect);

    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(ToolBarButtons);
    l->addWidget(TreeView, 1);
    l->addWidget(PanelBottom);
}

// Connects the tree to the node records. The handlers hold no data of their own: they look up the
// record of a node each time through NodeRec and tolerate a node without one.
void TkwDBFilesInterfaceDialogForm::installTreeHandlers()
{
    // CompTreeGetText
    TreeView->OnGetText.Set([this](TVirtualStringTree *, TVirtualNode *node, int column, TVSTTextType type,
                                   QString &text) {
        const TDBFileNodeRec *r = NodeRec(node);
        text.clear();
        if (!r)
            return;
        // Static text is the extra text beside the normal one; only the name column of a folder
        // has it. Count covers subfolders too, since AddFileNode raises it in each ancestor of a
        // new file.
        if (type == ttStatic) {
            if (column == 0 && !r->IsFile)
                text = QStringLiteral("файлов: ") + QString::number(r->Count);
            return;
        }
        switch (column) {
        case 0: text = r->Name; break;
        case 1: text = r->Kind; break;
        case 2: text = kwFormatFloat(QStringLiteral(",#.;;;"), double(r->FileSize)); break;
        case 3: text = kwFormatFloat(QStringLiteral(",#.;;;"), double(r->RealSize)); break;
        case 4: text = kwFormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), r->DT); break;
        case 5: text = kwFormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), r->REGDT); break;
        default: break;
        }
    }, this);
    // CompTreePaintText
    TreeView->OnPaintText.Set([this](TVirtualStringTree *, TVSTPaintTextParams &p) {
        if (p.TextType == ttStatic) {
            // The count is drawn one point smaller, but not below 6 points: a 9-point font gives
            // 8, a 6.5-point font gives 6.
            p.Font.setBold(false);
            p.Font.setPointSizeF(std::max(6.0, p.Font.pointSizeF() - 1));
            p.Color = palette().color(QPalette::Link);
        } else if (p.Column == 0 && p.Node && p.Node->HasChildren()) {
            // Bold marks folders with contents; a folder just created by the user stays in normal
            // type until something is put in it.
            p.Font.setBold(true);
        }
    }, this);
    // CompTreeGetImageIndex
    TreeView->OnGetImage.Set([this](TVirtualStringTree *, TVirtualNode *node, int column, QIcon &icon) {
        const TDBFileNodeRec *r = NodeRec(node);
        // The index is checked against the list because InitRoot empties and refills FImages; with
        // an index out of range the icon is left as it came.
        if (column == 0 && r && r->ImageIndex >= 0 && r->ImageIndex < FImages.size())
            icon = FImages.at(r->ImageIndex);
    }, this);
    // CompTreeCompareNodes
    TreeView->OnCompareNodes.Set([this](TVirtualStringTree *tree, TVirtualNode *n1, TVirtualNode *n2, int column,
                                        int &result) {
        const TDBFileNodeRec *a = NodeRec(n1);
        const TDBFileNodeRec *b = NodeRec(n2);
        result = 0;
        if (!a || !b)
            return;
        // Folders stay on top whichever way the tree is sorted (the tree swaps
        // the pair when sorting downwards).
        if (a->IsFile != b->IsFile) {
            // With a folder as the first node and a file as the second this is -1, and the folder
            // goes first. Sorted downwards the result becomes 1, which the tree's swap turns back
            // into folder first.
            const int folderFirst = a->IsFile ? 1 : -1;
            result = tree->SortDirection() == sdAscending ? folderFirst : -folderFirst;
            return;
        }
        // Compares instead of subtracting, because the difference of two 64-bit sizes need not fit
        // the int result.
        auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
        switch (column) {
        case 0: result = QString::compare(a->FullName, b->FullName, Qt::CaseInsensitive); break;
        case 1: result = QString::compare(a->Kind, b->Kind, Qt::CaseInsensitive); break;
        case 2: result = cmp(a->FileSize, b->FileSize); break;
        case 3: result = cmp(a->RealSize, b->RealSize); break;
        // Dates are compared the other way round, so the ascending direction lists the newest
        // first: if a is later than b, cmp gives 1 and the result is -1.
        case 4: result = -cmp(double(a->DT), double(b->DT)); break;
        case 5: result = -cmp(double(a->REGDT), double(b->REGDT)); break;
        default: break;
        }
    }, this);
    // CompTreeHeaderClick
    TreeView->OnHeaderClick.Set([](TVirtualStringTree *tree, int column, Qt::MouseButton button,
                                   Qt::KeyboardModifiers) {
        if (button != Qt::LeftButton)
            return;
        // A second click on the sorted column reverses the direction; a click on another column
        // only moves the sorting there.
        if (column == tree->SortColumn())
            tree->SetSortDirection(tree->SortDirection() == sdAscending ? sdDescending : sdAscending);
        else
            tree->SetSortColumn(column);
    }, this);
    // TreeViewDblClick
    connect(TreeView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &index) { dblClick(TreeView->NodeFromIndex(index)); });
}

// Double-clicking a file acts as the choice button in the picker. In the standing window, on a
// folder or on an empty place it does nothing here.
void TkwDBFilesInterfaceDialogForm::dblClick(TVirtualNode *Node)
{
    const TDBFileNodeRec *r = NodeRec(Node);
    if (FIsDialog && r && r->IsFile)
        done(mrOk);
}

// Restores what writeSettings saved. A key that is missing falls back to the width set by
// buildWindow, or to 0 for the sort keys, and without an ini file the built-in layout stays.
void TkwDBFilesInterfaceDialogForm::readSettings()
{
    if (!DefaultIniFile)
        return;
    for (int i = 0; i < TreeView->ColumnCount(); ++i)
        TreeView->SetColumnWidth(i, DefaultIniFile->ReadInteger(kSettingsSection,
                                                                QStringLiteral("treeviewwidth") + QString::number(i),
                                                                TreeView->ColumnWidth(i)));
    const int direction = DefaultIniFile->ReadInteger(kSettingsSection, QStringLiteral("treeviewsortdirection"), 0);
    // Only 1 means descending; any other number in the file is read as ascending.
    TreeView->SetSortDirection(direction == 1 ? sdDescending : sdAscending);
    TreeView->SetSortColumn(DefaultIniFile->ReadInteger(kSettingsSection, QStringLiteral("treeviewsortcolumn"), 0));
}

// Called from the destructor. The section and key names must match those in readSettings, or the
// saved values are silently ignored.
void TkwDBFilesInterfaceDialogForm::writeSettings()
{
    if (!DefaultIniFile)
        return;
    for (int i = 0; i < TreeView->ColumnCount(); ++i)
        DefaultIniFile->WriteInteger(kSettingsSection, QStringLiteral("treeviewwidth") + QString::number(i),
                                     TreeView->ColumnWidth(i));
    DefaultIniFile->WriteInteger(kSettingsSection, QStringLiteral("treeviewsortcolumn"), TreeView->SortColumn());
    // The direction is stored as the number of its enumerator, and readSettings compares it with
    // 1, so the enumerator values are part of the settings format.
    DefaultIniFile->WriteInteger(kSettingsSection, QStringLiteral("treeviewsortdirection"),
                                 int(TreeView->SortDirection()));
}

// Accepts nullptr and passes it on, so callers can look up and test in one step. The record
// belongs to the node and must not be used once the tree is cleared.
TDBFileNodeRec *TkwDBFilesInterfaceDialogForm::NodeRec(const TVirtualNode *Node) const
{
    return Node ? TreeView->NodeData<TDBFileNodeRec>(Node) : nullptr;
}

// The result is a position in FImages, to be stored as ImageIndex. It stays meaningful only until
// InitRoot clears the list.
int TkwDBFilesInterfaceDialogForm::fileImage(const QString &FileName)
{
    return GetFileIconIndex(lastPart(FileName), FImages, FCacheExt, false);
}

// Rebuilds the whole tree from the store. The focus is carried over by name: CurrentFilename if
// given, otherwise the node focused before. Folders without files are lost here, since the store
// lists files only and folders arise from their names.
void TkwDBFilesInterfaceDialogForm::InitRoot(const QString &CurrentFilename)
{
    QString current = CurrentFilename;
    TreeView->BeginUpdate();
    try {
        // This must happen before Clear: the record lives in a node that Clear destroys, while the
        // copied string survives.
        if (current.isEmpty())
            if (const TDBFileNodeRec *r = NodeRec(FocusedNode()))
                current = r->FullName;
        TreeView->Clear();
        FImages.clear();
        FCacheExt.clear();
        // The folder icon has to be the first entry, because AddFileNode gives folders the fixed
        // image index 0. File icons are added behind it.
        FImages.append(QFileIconProvider().icon(QFileIconProvider::Folder));
        TWaitCursor wait;
        DBFileInfoARR files;
        DBFiles->GetFilesInfo(QString(), files);
        // The details come with the list, so AddFileNode need not ask the store about each file
        // separately unless a value is -1.
        for (const TDBFileInfoREC &f : files)
            AddFileNode(f.Filename, true, f.FileSize, f.RealSize, f.DT, f.REGDT);
    } catch (...) {
        // Each BeginUpdate needs its EndUpdate, also when the store fails; otherwise the tree
        // would stay locked. The error then goes on to the caller.
        TreeView->EndUpdate();
        throw;
    }
    TreeView->EndUpdate();
    // If the name is no longer in the store, nothing is focused.
    if (!current.isEmpty())
        if (TVirtualNode *n = FindNode(current))
            FocusNode(n);
}

// Walks the tree from the top and returns the first match, or nullptr. Case is ignored here,
// whereas AddFileNode tells names apart by case.
TVirtualNode *TkwDBFilesInterfaceDialogForm::FindNode(const QString &FileName) const
{
    for (TVirtualNode *n = TreeView->GetFirst(); n; n = TreeView->GetNext(n))
        if (const TDBFileNodeRec *r = NodeRec(n))
            if (QString::compare(r->FullName, FileName, Qt::CaseInsensitive) == 0)
                return n;
    return nullptr;
}

// Returns the node of a full name and creates it, with any missing folders, by calling itself for
// the folder part. "A\B\c.txt" first asks for "A\B", which asks for "A", so parents exist before
// their children. For a name already present the existing node comes back unchanged, so a repeated
// call does not count a file twice.
TVirtualNode *TkwDBFilesInterfaceDialogForm::AddFileNode(const QString &FullName, bool IsFile, qint64 FileSize,
                                                         qint64 RealSize, TDateTime DT, TDateTime REGDT)
{
    // Ends the recursion for names that begin with a separator: the folder part of "\x" is "\",
    // which is chopped to an empty name.
    if (FullName.isEmpty())
        return TreeView->RootNode();
    const QString folder = folderPart(FullName);
    TVirtualNode *parent = folder.isEmpty() ? TreeView->RootNode() : AddFileNode(folder.chopped(1), false);
    // Only the direct children need searching, because the recursion has already found the right
    // parent.
    for (const auto &child : parent->Children)
        if (const TDBFileNodeRec *r = NodeRec(child.get()))
            if (r->FullName == FullName)
                return child.get();
    // A top-level node is requested with nullptr rather than with the root node itself.
    TVirtualNode *node = TreeView->AddChild(parent == TreeView->RootNode() ? nullptr : parent);
    TDBFileNodeRec *r = NodeRec(node);
    r->FullName = FullName;
    r->Name = lastPart(FullName);
    r->IsFile = IsFile;
    // Folders are not known to the store, so it is not asked about them; their sizes, count and
    // dates grow only as files are added below.
    if (!IsFile) {
        r->Kind = QStringLiteral("Виртуальная папка");
        r->ImageIndex = 0;
        return node;
    }
    r->Kind = kindOfFile(FullName);
    // For sizes and dates alike -1 means unknown, and the value is then fetched from the store by
    // name. ActionCopyExecute relies on this when it passes nothing but the name.
    r->FileSize = FileSize == -1 ? DBFiles->GetFileSize(FullName) : FileSize;
    r->RealSize = RealSize == -1 ? DBFiles->GetRealSize(FullName) : RealSize;
    r->DT = double(DT) == -1.0 ? DBFiles->GetFileDate(FullName) : DT;
    r->REGDT = double(REGDT) == -1.0 ? DBFiles->GetRegDate(FullName) : REGDT;
    r->ImageIndex = fileImage(FullName);
    // Adds the new file to all folders above it: a file of 100 bytes in "A\B" raises both "A\B"
    // and "A" by 100 bytes and one file. The dates of a folder are the latest among its files.
    for (TVirtualNode *p = node->Parent; p && p != TreeView->RootNode(); p = p->Parent) {
        TDBFileNodeRec *pr = NodeRec(p);
        pr->FileSize += r->FileSize;
        pr->RealSize += r->RealSize;
        pr->Count += 1;
        if (double(r->DT) > double(pr->DT))
            pr->DT = r->DT;
        if (double(r->REGDT) > double(pr->REGDT))
            pr->REGDT = r->REGDT;
    }
    return node;
}

// Turns a node into store names: a file gives its own, a folder those of the files at any depth
// below it. Folder names are not added, as the store could do nothing with them.
void TkwDBFilesInterfaceDialogForm::CollectFileNames(TVirtualNode *Node, QStringList &List) const
{
    const TDBFileNodeRec *r = NodeRec(Node);
    if (!r)
        return;
    if (r->IsFile) {
        // The user may select a folder together with a file inside it; without this check that
        // file would be deleted or exported twice.
        if (!List.contains(r->FullName, Qt::CaseInsensitive))
            List << r->FullName;
        return;
    }
    for (const auto &child : Node->Children)
        CollectFileNames(child.get(), List);
}

// Makes the node the only selected one and brings it into view. Folders above it are opened first,
// because a row inside a closed folder cannot be scrolled to. A null node is ignored.
void TkwDBFilesInterfaceDialogForm::FocusNode(TVirtualNode *Node)
{
    if (!Node)
        return;
    for (TVirtualNode *p = Node->Parent; p && p != TreeView->RootNode(); p = p->Parent)
        TreeView->SetExpanded(p, true);
    const QModelIndex index = TreeView->IndexFromNode(Node);
    TreeView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
    TreeView->scrollTo(index);
}

// The current row need not be selected, so callers compare it with the selection before they act
// on it.
TVirtualNode *TkwDBFilesInterfaceDialogForm::FocusedNode() const
{
    return TreeView->NodeFromIndex(TreeView->selectionModel()->currentIndex());
}

QList<TVirtualNode *> TkwDBFilesInterfaceDialogForm::SelectedNodes() const
{
    QList<TVirtualNode *> nodes;
    // Asking for column 0 gives one index per selected row, so a node is not listed once for each
    // column.
    for (const QModelIndex &i : TreeView->selectionModel()->selectedRows(0))
        if (TVirtualNode *n = TreeView->NodeFromIndex(i))
            nodes << n;
    // In tree order, as the user sees them.
    std::sort(nodes.begin(), nodes.end(), [this](TVirtualNode *a, TVirtualNode *b) {
        for (TVirtualNode *n = TreeView->GetFirst(); n; n = TreeView->GetNext(n)) {
            if (n == a)
                return true;
            if (n == b)
                return false;
        }
        return false;
    });
    return nodes;
}

// Tells where new files and folders go, without a trailing separator and empty for the top level.
// The focused node wins if it is selected, otherwise the first selected one counts. A folder
// stands for itself, a file for the folder it lies in: "A\B\c.txt" gives "A\B".
QString TkwDBFilesInterfaceDialogForm::TargetFolder() const
{
    const QList<TVirtualNode *> selected = SelectedNodes();
    TVirtualNode *node = selected.isEmpty() ? nullptr : selected.first();
    if (selected.contains(FocusedNode()))
        node = FocusedNode();
    const TDBFileNodeRec *r = NodeRec(node);
    if (!r)
        return QString();
    // A file at the top level has an empty folder part, and chopped(1) must not be called on an
    // empty string.
    return r->IsFile ? folderPart(r->FullName).chopped(folderPart(r->FullName).isEmpty() ? 0 : 1) : r->FullName;
}

// ---------------------------------------------------------------- actions

void TkwDBFilesInterfaceDialogForm::ToolButton3Click()
{
    InitRoot();
}

// Creates the folder in the tree only; nothing is written to the store. It lasts until the next
// rebuild unless a file is put into it. Since the new node gets the focus, TargetFolder then
// returns it and files added next land there.
void TkwDBFilesInterfaceDialogForm::ActionCreateDirExecute()
{
    QString name;
    if (!QueryString(name, QStringLiteral("Укажите имя виртуальной папки")))
        return;
    name = name.trimmed();
    // A trailing separator would give the node an empty last part. Separators inside the name are
    // kept, so "X\Y" creates two levels.
    while (name.endsWith(u'\\'))
        name.chop(1);
    if (name.isEmpty())
        return;
    const QString folder = TargetFolder();
    FocusNode(AddFileNode(folder.isEmpty() ? name : folder + u'\\' + name, false));
}

// Stores the given disk files in the target folder and returns how many were stored. With "A" as
// target, "D:/in/x.txt" becomes "A\x.txt". The folder is determined before the loop, as the final
// InitRoot changes the selection.
int TkwDBFilesInterfaceDialogForm::AddFiles(const QStringList &Files)
{
    const QString folder = TargetFolder();
    const QString prefix = folder.isEmpty() ? QString() : folder + u'\\';
    TMyWait wait(QStringLiteral("Идет копирование файлов в базу"), nullptr, this, true);
    wait.SetProgressBounds(0, int(Files.size()));
    wait.ShowProgress();
    int stored = 0;
    QString last;
    for (const QString &file : Files) {
        // Stopping takes effect between two files. Those already stored remain, and leaving the
        // loop by break still refreshes the tree and reports the count.
        if (wait.CheckStop()) {
            CreateHintW(kStoppedByUser);
            break;
        }
        const QFileInfo info(file);
        // A missing path or a directory is reported and passed over; the progress still advances,
        // as its upper bound counts all the entries.
        if (!info.isFile()) {
            CreateHintW(QStringLiteral("Файл \"%1\" не найден").arg(file));
        } else {
            last = prefix + info.fileName();
            DBFiles->ImportFromFile(last, info.absoluteFilePath(), 2);
            ++stored;
        }
        wait.IncProgress();
    }
    wait.HIDE();
    // When nothing was stored the tree is left as it is; otherwise the last stored file gets the
    // focus.
    if (!last.isEmpty())
        InitRoot(last);
    CreateHint(QStringLiteral("Операция копирования файлов в базу завершена. Скопировано файлов: ") +
               QString::number(stored));
    return stored;
}

void TkwDBFilesInterfaceDialogForm::ActionAddFilesExecute()
{
    QStringList files;
    if (ChooseFilesHook)
        files = ChooseFilesHook(this);
    else {
        QFileDialog dialog(this, QStringLiteral("Добавить файлы в базу"));
        dialog.setFileMode(QFileDialog::ExistingFiles);
        if (kw::widgets::execModal(&dialog) == QDialog::Accepted)
            files = dialog.selectedFiles();
    }
    if (!files.isEmpty())
        AddFiles(files);
}

// Imports a directory with its subdirectories and returns the number of files stored. With target
// "A" and directory "D:/docs", the file "q1/x.txt" becomes "A\docs\q1\x.txt" if CreateFolder is
// set and "A\q1\x.txt" if not.
int TkwDBFilesInterfaceDialogForm::AddDirectory(const QString &Directory, bool CreateFolder)
{
    const QString folder = TargetFolder();
    QString prefix = folder.isEmpty() ? QString() : folder + u'\\';
    if (CreateFolder)
        prefix += QDir(Directory).dirName() + u'\\';
    QStringList files;
    GetFileList1(Directory, &files, QString(), QString(), false, true);
    TMyWait wait(QStringLiteral("Идет импорт каталога"), nullptr, this, true);
    wait.SetProgressBounds(0, int(files.size()));
    wait.ShowProgress();
    int stored = 0;
    for (const QString &relative : files) {
        if (wait.CheckStop()) {
            wait.HIDE();
            CreateHintW(kStoppedByUser);
            return stored;
        }
        // Listed names are relative to the directory and may use "/". The store splits folders at
        // "\" only, so without the replacement the subfolders would become part of the file name.
        const QString name = prefix + QString(relative).replace(u'/', u'\\');
        DBFiles->ImportFromFile(name, QDir(Directory).filePath(relative), 2);
        ++stored;
        wait.IncProgress();
    }
    wait.HIDE();
    InitRoot(folder);
    CreateHint(QStringLiteral("Операция завершена. Добавлено файлов: ") + QString::number(stored));
    return stored;
}

void TkwDBFilesInterfaceDialogForm::ActionAddDirExecute()
{
    const QString caption = QStringLiteral("Укажите каталог с файлами");
    const QString dir = ChooseDirectoryHook ? ChooseDirectoryHook(this, caption)
                                            : QFileDialog::getExistingDirectory(this, caption);
    if (dir.isEmpty())
        return;
    // Passed by reference: true goes in, and the parameter dialog hands the user's answer back in
    // the same variable.
    bool createFolder = true;
    if (!GetDBFilesInterfaceDialogImportParams(createFolder))
        return;
    AddDirectory(dir, createFolder);
}

// Finds the single node that copying and renaming work on, and shows a hint and returns nullptr if
// there is none. It may well return a folder, so the callers check IsFile themselves.
TVirtualNode *TkwDBFilesInterfaceDialogForm::selectedFile(const QString &noSelection)
{
    TVirtualNode *node = FocusedNode();
    // A row can stay current after it has been deselected, for instance by Ctrl+click. Such a row
    // must not be acted upon, so the first selected one is taken instead.
    if (!node || !TreeView->selectionModel()->isRowSelected(TreeView->IndexFromNode(node).row(),
                                                             TreeView->IndexFromNode(node).parent())) {
        const QList<TVirtualNode *> selected = SelectedNodes();
        node = selected.isEmpty() ? nullptr : selected.first();
    }
    if (!node) {
        CreateHintW(noSelection);
        return nullptr;
    }
    if (!NodeRec(node)) {
        CreateHintW(QStringLiteral("Не найдены данные для файла"));
        return nullptr;
    }
    return node;
}

void TkwDBFilesInterfaceDialogForm::ActionCopyExecute()
{
    TVirtualNode *node = selectedFile(QStringLiteral("Необходимо выделить копируемый файл"));
    if (!node)
        return;
    const TDBFileNodeRec *r = NodeRec(node);
    if (!r->IsFile) {
        CreateHintW(QStringLiteral("Выделяемый объект должен быть файлом."));
        return;
    }
    // The name is copied because InitRoot destroys the record before the action ends.
    const QString source = r->FullName;
    QString target = source;
    if (!QueryString(target, QStringLiteral("Укажите имя нового файла:"), true))
        return;
    // Normalizing comes before the comparison, so another spelling of the source name is still
    // recognized as the same file.
    target = DBFiles->NormalizeFileName(target);
    if (QString::compare(target, source, Qt::CaseInsensitive) == 0) {
        CreateHintW(QStringLiteral("Нельзя копировать файл в самого себя"));
        return;
    }
    // The question is asked only if the target exists; any answer other than mrOk leaves both
    // files untouched.
    if (DBFiles->FileExists(target) &&
        GetConfirm(QStringLiteral("Файл с именем ") + target + QStringLiteral(" уже существует в базе. Заменить данным?")) !=
            mrOk)
        return;
    DBFiles->CopyFile(source, target, true);
    InitRoot(target);
    // Normally the node is there after the rebuild and is just returned; only if no node has
    // exactly this name is one added, with its details read from the store.
    FocusNode(AddFileNode(target, true));
}

// Renames by full name, so changing the folder part moves the file. Folders are refused because
// they exist only as parts of file names.
void TkwDBFilesInterfaceDialogForm::ActionRenameExecute()
{
    TVirtualNode *node = selectedFile(QStringLiteral("Необходимо выделить переименовываемый файл"));
    if (!node)
        return;
    const TDBFileNodeRec *r = NodeRec(node);
    if (!r->IsFile) {
        CreateHintW(QStringLiteral("Выделяемый объект должен быть файлом. Каталоги являются виртуальными. "
                                   "Перенести файл в другой каталог можно, если сменить каталог в полном имени файла"));
        return;
    }
    const QString oldName = r->FullName;
    QString newName = oldName;
    if (!QueryString(newName, QStringLiteral("Укажите новое имя файла"), true))
        return;
    newName = DBFiles->NormalizeFileName(newName);
    // Compared with regard to case, so an unchanged name ends here while "a.txt" to "A.txt" goes
    // on.
    if (newName == oldName)
        return;
    // A change of case alone is a rename of the same file.
    if (QString::compare(newName, oldName, Qt::CaseInsensitive) != 0 && DBFiles->FileExists(newName)) {
        CreateHintW(QStringLiteral("Файл с именем \"%1\" существует").arg(newName));
        return;
    }
    DBFiles->RenameFile(oldName, newName);
    InitRoot(newName);
}

// Deletes by name and returns the number deleted. After a stop, the files deleted so far are gone
// for good; the rest stay.
int TkwDBFilesInterfaceDialogForm::DeleteFiles(const QStringList &Names)
{
    TMyWait wait(QStringLiteral("Идет удаление файлов из базы"), nullptr, this, true);
    wait.SetProgressBounds(0, int(Names.size()));
    wait.ShowProgress();
    int deleted = 0;
    for (const QString &name : Names) {
        if (wait.CheckStop()) {
            wait.HIDE();
            CreateHintW(kInterruptedByUser);
            return deleted;
        }
        // The list reflects the last time the tree was read, so a file may have vanished since; it
        // is then neither deleted nor counted.
        if (DBFiles->FileExists(name)) {
            DBFiles->DeleteFile(name);
            ++deleted;
        }
        wait.IncProgress();
    }
    wait.HIDE();
    InitRoot();
    CreateHint(QStringLiteral("Операция завершена, удалено файлов: ") + QString::number(deleted));
    return deleted;
}

void TkwDBFilesInterfaceDialogForm::ActionDeleteFilesExecute()
{
    const QList<TVirtualNode *> selected = SelectedNodes();
    if (selected.isEmpty())
        return;
    if (GetConfirm(QStringLiteral("Удалить выделенные файлы?")) != mrOk)
        return;
    QStringList names;
    // The nodes are turned into names before anything is deleted. A selection of empty folders
    // gives an empty list, and the rebuild in DeleteFiles then removes those folders from the
    // tree.
    for (TVirtualNode *n : selected)
        CollectFileNames(n, names);
    DeleteFiles(names);
}

// Maps a store name to a path below Directory, or returns an empty string if the name cannot be
// placed there. With "D:/out", the name "A\B\c.txt" gives "D:/out/A/B/c.txt", while "..\c.txt",
// "\c.txt" and "C:\c.txt" give nothing.
QString TkwDBFilesInterfaceDialogForm::ExportTargetPath(const QString &Directory, const QString &StoreName)
{
    // Both separators are unified before splitting, so that a ".." between forward slashes is seen
    // as a part of its own too.
    const QStringList parts = QString(StoreName).replace(u'/', u'\\').split(u'\\');
    if (StoreName.isEmpty() || parts.first().isEmpty() || parts.first().contains(u':'))
        return QString();  // a root or a drive
    // Checks each part, not just the first: "A\..\..\c.txt" climbs out from the middle, and an
    // empty part comes from a doubled or trailing separator.
    for (const QString &p : parts)
        if (p.isEmpty() || p == u"." || p == u"..")
            return QString();
    const QString base = QDir::cleanPath(QDir(Directory).absolutePath());
    const QString path = QDir::cleanPath(base + u'/' + parts.join(u'/'));
    if (!path.startsWith(base + u'/'))
        return QString();
    return path;
}

// Writes the named files below Directory and returns how many were written. The folders of the
// store are recreated on disk, and files written before a stop remain there.
int TkwDBFilesInterfaceDialogForm::ExportFiles(const QStringList &Names, const QString &Directory)
{
    TMyWait wait(QStringLiteral("Идет экспорт файлов из базы"), nullptr, this, true);
    wait.SetProgressBounds(0, int(Names.size()));
    wait.ShowProgress();
    int written = 0;
    for (const QString &name : Names) {
        if (wait.CheckStop()) {
            wait.HIDE();
            CreateHintW(kInterruptedByUser);
            return written;
        }
        const QString path = ExportTargetPath(Directory, name);
        // A refused name costs only that one file: it is reported, and the export goes on with the
        // next.
        if (path.isEmpty()) {
            CreateHintW(QStringLiteral("Файл \"%1\" не выгружен: имя выводит за пределы каталога экспорта").arg(name));
        } else {
            // Folders of the store do not exist on disk yet; mkpath creates all missing levels and
            // accepts those already there.
            QDir().mkpath(QFileInfo(path).absolutePath());
            DBFiles->ExportToFile(name, path);
            ++written;
        }
        wait.IncProgress();
    }
    wait.HIDE();
    CreateHint(QStringLiteral("Операция завершена, скопировано файлов: ") + QString::number(written));
    return written;
}

void TkwDBFilesInterfaceDialogForm::ActionExportExecute()
{
    const QList<TVirtualNode *> selected = SelectedNodes();
    if (selected.isEmpty()) {
        CreateHintW(QStringLiteral("Необходимо выбрать файлы или каталоги"));
        return;
    }
    const QString caption = QStringLiteral("Укажите каталог для экспорта:");
    const QString dir = ChooseDirectoryHook ? ChooseDirectoryHook(this, caption)
                                            : QFileDialog::getExistingDirectory(this, caption);
    if (dir.isEmpty())
        return;
    QStringList names;
    // Full store names are passed on, so a single selected file "A\B\c.txt" ends up in the
    // subfolder A/B of the chosen directory, not directly in it.
    for (TVirtualNode *n : selected)
        CollectFileNames(n, names);
    ExportFiles(names, dir);
}

// ---------------------------------------------------------------- picker

QString SelectDBFile(const QString &Folder)
{
    // If the application has no file store, the constructor throws and the exception reaches the
    // caller of this function.
    TkwDBFilesInterfaceDialogForm form(nullptr, true);
    if (!Folder.isEmpty()) {
        QString folder = Folder;
        // The separator is added because folderPart keeps its own. "A" thus matches "A\c.txt", but
        // not "A\B\c.txt", which lies one level deeper. Without a match the dialog opens with
        // nothing focused.
        if (!folder.endsWith(u'\\'))
            folder += u'\\';
        for (TVirtualNode *n = form.TreeView->GetFirst(); n; n = form.TreeView->GetNext(n)) {
            const TDBFileNodeRec *r = form.NodeRec(n);
            if (r && r->IsFile && QString::compare(folderPart(r->FullName), folder, Qt::CaseInsensitive) == 0) {
                form.FocusNode(n);
                break;
            }
        }
    }
    // Confirming without a selected row shows a hint and opens the same form again, with its tree
    // as the user left it. Closing it in any way other than mrOk returns an empty string.
    for (;;) {
        if (kw::widgets::execModal(&form) != mrOk)
            return QString();
        const QList<TVirtualNode *> selected = form.SelectedNodes();
        TVirtualNode *node = form.FocusedNode();
        if (!selected.contains(node))
            node = selected.isEmpty() ? nullptr : selected.first();
        if (!node) {
            CreateHintW(QStringLiteral("Необходимо выделить выбираемый файл"));
            continue;
        }
        const TDBFileNodeRec *r = form.NodeRec(node);
        if (!r) {
            CreateHintW(QStringLiteral("Не найдены данные по выделенному файлу"));
            continue;
        }
        return r->FullName;
    }
}
