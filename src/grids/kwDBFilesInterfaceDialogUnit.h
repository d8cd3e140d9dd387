#pragma once
// The browser of the database file store: the store's files as a tree of
// virtual folders (the parts of their "\"-separated names), with sizes, dates
// and file counts summed up the tree, and the actions that add, copy, rename,
// delete and export files. Opened as a dialog it also picks a stored file
// (SelectDBFile).

#include "platform/rtl/DateTime.h"

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QStringList>

#include <functional>

class IDBFilesInterface;
class QAction;
class QMenu;
class QPushButton;
class QToolBar;
class QWidget;
class TkwFormSaver;
class TToolbarHelper;
class TVirtualStringTree;
struct TVirtualNode;

// One node of the browser: a stored file or a virtual folder.
struct TDBFileNodeRec
{
    QString FullName;  // store name; for a folder its path without the last "\"
    QString Name;      // the last part of FullName
    QString Kind;
    bool IsFile = false;
    qint64 FileSize = 0;
    qint64 RealSize = 0;
    TDateTime DT;
    TDateTime REGDT;
    int ImageIndex = -1;
    int Count = 0;  // files below a folder
};

class TkwDBFilesInterfaceDialogForm : public QDialog
{
    Q_OBJECT
public:
    // Raises "В приложении не найден интерфейс внутреннего хранения файлов..."
    // when the application has no store. AsDialog: a modal picker with the
    // selection buttons, owned by nobody.
    explicit TkwDBFilesInterfaceDialogForm(QWidget *AOwner = nullptr, bool AsDialog = false);
    ~TkwDBFilesInterfaceDialogForm() override;

    IDBFilesInterface *DBFiles = nullptr;

    TVirtualStringTree *TreeView = nullptr;
    QToolBar *ToolBarButtons = nullptr;
    QAction *ToolButton3 = nullptr;  // "Обновить"
    QMenu *PopupMenu1 = nullptr;
    QWidget *PanelBottom = nullptr;
    QWidget *PanelSelect = nullptr;
    QPushButton *ButtonOk = nullptr;      // "Выбор"
    QPushButton *btnNoVibor = nullptr;    // "Без выбора"
    QPushButton *BitBtnCancel = nullptr;  // "Закрыть"
    TkwFormSaver *kwFormSaver1 = nullptr;
    TToolbarHelper *ToolbarHelper = nullptr;
    QAction *ActionCreateDir = nullptr;
    QAction *ActionAddFiles = nullptr;
    QAction *ActionAddDir = nullptr;
    QAction *ActionCopy = nullptr;
    QAction *ActionRename = nullptr;
    QAction *ActionDeleteFiles = nullptr;
    QAction *ActionExport = nullptr;

    bool IsDialog() const { return FIsDialog; }

    // Reloads the tree from the store and focuses CurrentFilename (or, when
    // empty, the node that had the focus).
    void InitRoot(const QString &CurrentFilename = QString());
    // The node of a store name (without regard to case), or null.
    TVirtualNode *FindNode(const QString &FileName) const;
    // Adds a file or folder node with its missing folders; -1 sizes or dates
    // are asked of the store. An existing node of that exact name is returned.
    TVirtualNode *AddFileNode(const QString &FullName, bool IsFile, qint64 FileSize = -1, qint64 RealSize = -1,
                              TDateTime DT = TDateTime(-1.0), TDateTime REGDT = TDateTime(-1.0));
    // Appends the store names of the files at or below Node.
    void CollectFileNames(TVirtualNode *Node, QStringList &List) const;
    TDBFileNodeRec *NodeRec(const TVirtualNode *Node) const;

    // Focuses and selects Node, expanding its folders.
    void FocusNode(TVirtualNode *Node);
    TVirtualNode *FocusedNode() const;
    QList<TVirtualNode *> SelectedNodes() const;
    // The folder new files go to: the selected file's folder, the selected
    // folder itself, "" (the root) without a selection.
    QString TargetFolder() const;

    // The actions. Each asks what it needs (dialogs go through the program's
    // modal answers) and reports as the user sees it; a store error stops the
    // action and reaches the caller.
    void ToolButton3Click();
    void ActionCreateDirExecute();
    void ActionAddFilesExecute();
    void ActionAddDirExecute();
    void ActionCopyExecute();
    void ActionRenameExecute();
    void ActionDeleteFilesExecute();
    void ActionExportExecute();

    // The work of the file actions once their files and folders are chosen;
    // each returns the number of files stored, deleted or written.
    int AddFiles(const QStringList &Files);
    int AddDirectory(const QString &Directory, bool CreateFolder);
    int DeleteFiles(const QStringList &Names);
    int ExportFiles(const QStringList &Names, const QString &Directory);

    // Chooses files and folders on disk; tests replace them.
    static std::function<QStringList(QWidget *)> ChooseFilesHook;
    static std::function<QString(QWidget *, const QString &Caption)> ChooseDirectoryHook;

    // Where a stored name is written below Directory, or "" when the name
    // could leave it (a "..", an absolute path or a drive).
    static QString ExportTargetPath(const QString &Directory, const QString &StoreName);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildWindow();
    void installTreeHandlers();
    void readSettings();
    void writeSettings();
    QAction *makeAction(const QString &name, const QString &caption, const QString &hint, int image,
                        void (TkwDBFilesInterfaceDialogForm::*handler)());
    void runGuarded(void (TkwDBFilesInterfaceDialogForm::*handler)());
    TVirtualNode *selectedFile(const QString &noSelection);
    int fileImage(const QString &FileName);
    void dblClick(TVirtualNode *Node);

    bool FIsDialog = false;
    QHash<QString, int> FCacheExt;
    QList<QIcon> FImages;
};

// Opens the browser as a picker with the first file of Folder focused;
// returns the chosen store name, "" when nothing was chosen.
QString SelectDBFile(const QString &Folder = QString());
