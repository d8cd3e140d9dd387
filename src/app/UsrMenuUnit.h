#pragma once

// The user menu: administrators add their own commands to the main menu
// without changing the program. The items are kept in XML files, one per
// variant ("Основное" and "Дополнительное"), in UserMenuFolder (the settings
// folder, or the shared folder once the data module has read the settings
// kept in the database); when the program finds a database file store the two
// variants may also be kept there. Each item runs its command through the
// command runner (DoCommandLine).
//
// File layout (Windows-1251, CR LF): root "usrmenu", one element per item
// (written as "item", read under any name), sub-menus as child elements,
// attributes "Name" ("-" is a separator), "Script", "proc", "accessgroups"
// (group ids separated by ";" or ","; empty: everybody), "FreeScript" (-1 or
// 0, true when missing). Attribute names are read without regard to case.
//
// A menu file that anybody may write (or that lies in a folder where anybody
// may replace it) is not loaded: its commands would run on every workstation.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QAction;
class QComboBox;
class QMenu;
class QMenuBar;
class QToolBar;
class TToolbarHelper;
class TVirtualStringTree;
struct TVirtualNode;

// Where the first built item goes relative to the anchor.
enum miTypes { miAfter = 0, miBefore = 1 };

// The folder of the menu files; empty means the settings folder.
extern QString UserMenuFolder;

// The file of variant N (0 main, 1 additional) and its name in the database store.
QString UserMenuFileName(int N);
QString UserMenuStoreName(int N);

// One item of a menu file.
struct TUserMenuItem
{
    QString Name;
    QString Script;
    QString Proc;
    QString AccessGroups;
    bool FreeScript = true;
    QList<TUserMenuItem> Items;  // the sub-menu

    bool IsSeparator() const { return Name == QLatin1String("-"); }
    // "Script", or "Script?proc" when proc is not empty.
    QString CommandText() const;
};
bool operator==(const TUserMenuItem &a, const TUserMenuItem &b);
using TUserMenuItems = QList<TUserMenuItem>;

// Reads a menu document (the encoding its declaration names; without one
// UTF-8, or Windows-1251 when the bytes are not UTF-8). Raises kw::Exception
// with the parser's message and position on malformed text.
TUserMenuItems ParseUserMenu(const QByteArray &Xml);
// The document of the items, as the editor writes it.
QByteArray WriteUserMenu(const TUserMenuItems &Items);
// Reads a menu file that may be trusted with commands (see above); raises
// naming the file otherwise. A missing file gives an empty list.
TUserMenuItems LoadTrustedUserMenuFile(const QString &FileName);
// Writes the file whole (its folder is created when missing).
void SaveUserMenuFile(const QString &FileName, const TUserMenuItems &Items);

// The access check of the items. The program's users have a level (0 and 1
// administrators); an item with access groups shows to a user who is not an
// administrator only when the groups name the user's level.
class IUserRightsInterface
{
public:
    virtual ~IUserRightsInterface() = default;
    virtual void RegisterEntry(const QString &Key, const QString &Caption, int Number, int A, int B, int C) = 0;
    virtual bool HasFullAccess() = 0;
    virtual bool CanUseEntry(const QString &Key) = 0;
    virtual qint64 UserGroupID() = 0;
};
// The object in use (the users' levels unless replaced); never null.
IUserRightsInterface *UserRights();
// Replaces it (nullptr: back to the users' levels).
void SetUserRights(IUserRightsInterface *Rights);
// Whether an item with these access groups shows, by the rights object.
bool UserMenuItemAllowed(IUserRightsInterface *Rights, const QString &Key, const QString &AccessGroups);

// Rebuilds the user items of the menu bar: removes every item named
// "__usr_mnu_..." and puts the items of the main file, the additional file
// and the store variants next to Item (before it with miBefore), in that
// order. Sources that cannot be read are skipped; their errors are raised
// together after the others have been placed.
void LoadUserMenu(QMenuBar *Menu, QAction *Item, int InsertType);
// Opens the editor (one at a time); it rebuilds the menu after saving.
void EditUserMenu(QMenuBar *Menu, QAction *Item, int InsertType);
// Runs a user item's command; a failure shows the warning alert
// "Проблема при исполнении команды".
void MenuItemClick(QAction *Item);

// The record of a node of the editor's tree.
struct TUsrMenuNodeData
{
    QString Name, Script, Proc, AccessGroups;
    bool FreeScript = true;
};

// The editor of the menu files ("Пользовательское меню"): not modal, freed
// when closed.
class TEditUsrMenuForm : public QWidget
{
    Q_OBJECT
public:
    explicit TEditUsrMenuForm(QWidget *parent = nullptr);
    ~TEditUsrMenuForm() override;

    QToolBar *ToolBar = nullptr;
    TToolbarHelper *ToolbarHelper = nullptr;
    QComboBox *EditVarMenu = nullptr;  // "вариант меню"
    TVirtualStringTree *vstUserMenu = nullptr;
    QMenu *PopupMenu = nullptr;
    QAction *ActionPlus = nullptr, *ActionEdit = nullptr, *ActionMinus = nullptr, *ActionUp = nullptr,
            *ActionDown = nullptr, *ActionRight = nullptr, *ActionLeft = nullptr, *ActionSave = nullptr;

    // The menu rebuilt after saving.
    void SetMenu(QMenuBar *Menu, QAction *Item, int InsertType);
    // Whether a database store offers the two more variants.
    bool HasStore() const { return FHasStore; }
    int LoadedVariant() const { return FLoadedVariant; }
    bool Changed() const { return FChanged; }

    void LoadVariant();
    // Writes the tree to the loaded variant; false (with an alert) on failure.
    bool SaveVariant();
    // The tree as menu items.
    TUserMenuItems TreeItems() const;
    TVirtualNode *SelectedNode() const;
    void SelectNode(TVirtualNode *Node);

    void ActionPlusExecute();
    void ActionEditExecute();
    void ActionMinusExecute();
    void ActionUpExecute();
    void ActionDownExecute();
    void ActionRightExecute();
    void ActionLeftExecute();
    void ActionSaveExecute();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void variantChosen(int index);
    void addItems(TVirtualNode *Parent, const TUserMenuItems &Items);
    // Runs the item dialog over Data; true when accepted.
    bool editData(TUsrMenuNodeData &Data);
    void move(TVirtualNode *Target, int Mode);
    void setChanged() { FChanged = true; }

    QPointer<QMenuBar> FMenu;
    QPointer<QAction> FItem;
    int FInsertType = miBefore;
    int FLoadedVariant = 0;
    bool FChanged = false;
    bool FHasStore = false;
};

// Points the frame's user-menu operations at this unit and makes the shared
// folder the menu folder when the settings name one (called at start-up).
void InstallUserMenu();
