/*
 * Builds the user-defined part of a menu bar from XML, taken from up to two files and two entries
 * of the database store, and lets that XML be edited in a tree window. LoadUserMenu turns each
 * source into TUserMenuItems, drops what the rights refuse and makes actions whose click runs a
 * command line through MenuItemClick. The editor holds one variant at a time, writes it back and
 * calls LoadUserMenu again so that the menu bar follows. InstallUserMenu connects both entry
 * points to the program's hooks and must run before the shared folder is announced, since its
 * handler sets UserMenuFolder.
 */
#include "app/UsrMenuUnit.h"

#include "app/EditUsrMenuItemUnit.h"
#include "app/FrameCommandsUnit.h"
#include "core/kwFiles.h"
#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/ToolbarHelperUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwCommandRunner.h"
#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwDBFilesInterfaceUnit.h"
#include "platform/os/TerminationSignals.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/VirtualStringTree.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QToolBar>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Folder of the menu files; blank means SettingsFolder(). Changing it affects the next load or
// save and does not reload the menu by itself.
QString UserMenuFolder;

namespace {

// Object names with this prefix mark the actions built here; removeUserItems finds them by it, so
// an action without it would survive a reload and appear twice.
const char *const kItemNamePrefix = "__usr_mnu_";
const char *const kProblemHeader = "Проблема при исполнении команды";
const char *const kLoadErrorHeader = "Ошибка при загрузке пользовательского меню";
const char *const kFormCaption = "Пользовательское меню";
// Shown in the editor in place of the name "-"; the node itself keeps "-", and that is what gets
// saved.
const char *const kSeparatorText = "[Разделитель]";

// A kw::Exception carries its text as a QString; any other exception has only bytes, which are
// taken to be in the locale's encoding.
QString usrMenuErrorText(const std::exception &e)
{
    if (const auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromLocal8Bit(e.what());
}

QString menuBaseName()
{
    // Only the last suffix is cut: a program file "prog.bin" gives "prog.usrmenu", and "a.b.bin"
    // gives "a.b.usrmenu".
    return QFileInfo(ProgramFileName()).completeBaseName() + QStringLiteral(".usrmenu");
}

// ---------------------------------------------------------------- reading

bool attributeTrue(const QString &value)
{
    // Anything but an explicit "no" counts as true: "", "-1", "1" and "yes" give true; "0",
    // "false" and "no" give false, in any letter case. writeMenuItems relies on "-1" and "0" being
    // read this way.
    const QString v = value.trimmed().toLower();
    if (v.isEmpty())
        return true;
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (ok)
        return n != 0;
    return v != QLatin1String("false") && v != QLatin1String("no");
}

// Names are compared in lower case, because the writer itself mixes "Script" with "proc". Unknown
// attributes are skipped, and a missing one leaves the item's default.
TUserMenuItem itemFromAttributes(const QXmlStreamAttributes &attributes)
{
    TUserMenuItem item;
    for (const QXmlStreamAttribute &a : attributes) {
        const QString name = a.qualifiedName().toString().toLower();
        const QString value = a.value().toString();
        if (name == QLatin1String("name"))
            item.Name = value;
        else if (name == QLatin1String("script"))
            item.Script = value;
        else if (name == QLatin1String("proc"))
            item.Proc = value;
        else if (name == QLatin1String("accessgroups"))
            item.AccessGroups = value;
        else if (name == QLatin1String("freescript"))
            item.FreeScript = attributeTrue(value);
    }
    return item;
}

// Every item is appended when its element starts, so what was read before
// an error stays in the list.
void readMenuItems(QXmlStreamReader &r, TUserMenuItems &out)
{
    // Ends at the closing tag of the current element or at an error. Element names are not looked
    // at, so each nested element becomes an item, whatever it is called.
    while (r.readNextStartElement()) {
        out.append(itemFromAttributes(r.attributes()));
        // The recursion reads up to this item's closing tag and appends only to its own Items. The
        // list "out" does not grow meanwhile, so the reference from last() stays valid.
        readMenuItems(r, out.last().Items);
    }
}

// The encoding named by the XML declaration (lower case), empty when none.
QByteArray declaredEncoding(const QByteArray &xml)
{
    // The declaration has to stand at the very start, after at most a UTF-8 byte order mark, so
    // the first 256 bytes are enough to look at.
    QByteArray head = xml.left(256);
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.mid(3);
    if (!head.startsWith("<?xml"))
        return {};
    const qsizetype end = head.indexOf("?>");
    const qsizetype at = head.indexOf("encoding");
    // An "encoding" found after "?>" belongs to the menu's own text, for example to an item's
    // name, and must not be taken for the declaration's.
    if (at < 0 || (end >= 0 && at > end))
        return {};
    // Steps over the 8 letters of "encoding", then over blanks and "=". From encoding =
    // "Windows-1251" the result is "windows-1251"; a value without quotes or without its closing
    // quote counts as not declared.
    qsizetype q = at + 8;
    while (q < head.size() && (head[q] == ' ' || head[q] == '='))
        ++q;
    if (q >= head.size() || (head[q] != '"' && head[q] != '\''))
        return {};
    const char quote = head[q];
    const qsizetype close = head.indexOf(quote, q + 1);
    return close < 0 ? QByteArray() : head.mid(q + 1, close - q - 1).toLower();
}

// Parses as far as it can; the error text is empty on success.
QString parseUserMenuPartial(const QByteArray &xml, TUserMenuItems &out)
{
    QXmlStreamReader r;
    // Windows-1251 text is decoded here before it reaches the reader. Text that declares no
    // encoding and is not valid UTF-8 is treated as windows-1251 too; everything else is left to
    // the reader's own detection.
    const QByteArray encoding = declaredEncoding(xml);
    if (encoding == "windows-1251" || encoding == "cp1251"
        || (encoding.isEmpty() && !kw::isValidUtf8(xml)))
        r.addData(kw::fromWin1251(xml));
    else
        r.addData(xml);
    // The root element only wraps the list: its name is not checked, and its children become the
    // top-level items. Reading stops at its closing tag.
    if (r.readNextStartElement())
        readMenuItems(r, out);
    // Checked after reading, so "out" already holds the items met before the error. LoadVariant
    // shows that part, while ParseUserMenu and LoadTrustedUserMenuFile throw and give nothing
    // back.
    if (r.hasError())
        return QStringLiteral("%1 (строка %2, позиция %3)")
            .arg(r.errorString())
            .arg(r.lineNumber())
            .arg(r.columnNumber());
    return {};
}

// ---------------------------------------------------------------- writing

void appendEscaped(QByteArray &out, const QString &value)
{
    // Whole code points are needed: a character above U+FFFF is two units in a QString, and each
    // half written as its own reference would be invalid XML.
    const QList<uint> points = value.toUcs4();
    for (uint c : points) {
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        // Line breaks and tabs go out as references because an XML reader turns the raw characters
        // into spaces inside an attribute value.
        case '\r': out += "&#13;"; continue;
        case '\n': out += "&#10;"; continue;
        case '\t': out += "&#9;"; continue;
        default: break;
        }
        if (c < 0x20)
            continue;  // not allowed in XML at all
        // codePageByte gets a 16-bit value, so larger code points must not reach it: U+10041 would
        // be cut to 0x0041 and written as "A". Within the range "Я" becomes the byte 0xDF, while
        // U+4E2D has no byte in the page and becomes "&#20013;".
        if (c < 0x10000) {
            const int b = kw::codePageByte(kw::CodePage::Win1251, char16_t(c));
            if (b >= 0) {
                out += char(b);
                continue;
            }
        }
        // Not in the code page: a character reference keeps it.
        out += "&#" + QByteArray::number(c) + ';';
    }
}

// Writes the items in list order, calling itself for the children. Depth sets only the indent, two
// spaces a level, and WriteUserMenu starts at 1 because the items stand inside the root element.
void writeMenuItems(QByteArray &out, const TUserMenuItems &items, int depth)
{
    const QByteArray indent(depth * 2, ' ');
    for (const TUserMenuItem &item : items) {
        out += indent + "<item Name=\"";
        appendEscaped(out, item.Name);
        out += "\" Script=\"";
        appendEscaped(out, item.Script);
        out += "\" proc=\"";
        appendEscaped(out, item.Proc);
        out += "\" accessgroups=\"";
        appendEscaped(out, item.AccessGroups);
        out += "\" FreeScript=\"";
        // attributeTrue reads any non-zero number as true, so "-1" comes back as true and "0" as
        // false.
        out += item.FreeScript ? "-1" : "0";
        out += '"';
        // An item without children closes itself; one with children gets a separate closing tag
        // after the recursive call.
        if (item.Items.isEmpty()) {
            out += "/>\r\n";
            continue;
        }
        out += ">\r\n";
        writeMenuItems(out, item.Items, depth + 1);
        out += indent + "</item>\r\n";
    }
}

// ---------------------------------------------------------------- trust

QString errnoString(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// A folder where anybody may replace files (world-writable without the
// sticky bit).
bool folderOpenToAll(const QString &folder)
{
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return false;
    // A folder with mode 0777 counts as open to all. One with mode 1777 does not, as the sticky
    // bit keeps users from renaming or deleting files of others there.
    return (st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX);
}

// ---------------------------------------------------------------- rights

class TUserLevelRights : public IUserRightsInterface
{
public:
    // These rights keep no register of entries, so what buildMenuItem reports is ignored here;
    // another implementation set by SetUserRights may use it.
    void RegisterEntry(const QString &, const QString &, int, int, int, int) override {}
    bool HasFullAccess() override { return IsAdministrator(FBUserProgram()); }
    // No entry is refused by its key, so for users without full access the item's AccessGroups
    // alone decides.
    bool CanUseEntry(const QString &) override { return true; }
    // The user's level stands in for the group number, so under these rights the numbers in
    // AccessGroups are user levels.
    qint64 UserGroupID() override { return FBUserProgram().UserLevel; }
};

// The rights set by SetUserRights, not owned here; null means the level-based ones below.
IUserRightsInterface *g_rights = nullptr;

IUserRightsInterface &levelRights()
{
    // A single object made on first use. It reads the login state at each call, so a new login
    // needs no reset here.
    static TUserLevelRights rights;
    return rights;
}

// ---------------------------------------------------------------- menu items

QString randomItemName()
{
    // The prefix followed by ten random digits. The digits merely keep names apart; nothing looks
    // an item up by its full name.
    QString name = QString::fromLatin1(kItemNamePrefix);
    for (int i = 0; i < 10; ++i)
        name += QChar(u'0' + QRandomGenerator::global()->bounded(10));
    return name;
}

// The number is the loop index of LoadUserMenu. The text becomes part of each item's rights key,
// so a changed word here changes the keys under which rights are looked up.
QString sourceName(int source)
{
    switch (source) {
    case 1: return QStringLiteral("файл");
    case 2: return QStringLiteral("файл(1)");
    case 3: return QStringLiteral("база");
    default: return QStringLiteral("база(1)");
    }
}

// Makes the action for one item and, by recursion, for its children. Returns null when the rights
// refuse the item, and then its whole branch is neither built nor registered.
QAction *buildMenuItem(const TUserMenuItem &item, const QString &source, const QString &parentPath,
                       QWidget *owner, IUserRightsInterface *rights)
{
    const QString group = QStringLiteral("Пользовательское меню(") + source + u')';
    // The path collects the names from the top down: item "B" inside "A" gets ":A:B", and its key
    // is the group text followed by that. Renaming an item therefore changes its key and the keys
    // of everything below it.
    const QString path = parentPath + u':' + item.Name;
    // Both entries are registered before the check, so the rights object learns of an item even
    // when the current user may not see it.
    rights->RegisterEntry(group, group, 100000, 1, 1, 0);
    rights->RegisterEntry(group + path, item.Name, 0, 1, 1, 0);
    if (!UserMenuItemAllowed(rights, group + path, item.AccessGroups))
        return nullptr;
    QAction *action = nullptr;
    if (item.IsSeparator()) {
        action = new QAction(owner);
        action->setSeparator(true);
    } else if (!item.Items.isEmpty()) {
        // The submenu is the owner of its children, so deleting it in removeUserItems deletes the
        // whole branch. If the rights refuse every child, the submenu still appears, but empty.
        auto *menu = new QMenu(item.Name, owner);
        for (const TUserMenuItem &child : item.Items)
            if (QAction *sub = buildMenuItem(child, source, path, menu, rights))
                menu->addAction(sub);
        action = menu->menuAction();
        menu->setObjectName(randomItemName());
    } else {
        action = new QAction(item.Name, owner);
        // Only childless items get a click handler; a command stored on an item that has children
        // is not run from the menu. The action is also the connection's context, so the handler
        // goes away with it.
        QObject::connect(action, &QAction::triggered, action, [action] { MenuItemClick(action); });
    }
    action->setObjectName(randomItemName());
    // The status tip and the data are where MenuItemClick finds the command and its FreeScript
    // flag, so changing either of them on a finished action changes what a click runs.
    action->setStatusTip(item.CommandText());
    action->setData(item.FreeScript ? 1 : 0);
    return action;
}

// Takes out the top-level actions marked by the name prefix and leaves the program's own menus
// alone. The list is a copy, so removing actions does not disturb the loop.
void removeUserItems(QMenuBar *menu)
{
    const QList<QAction *> actions = menu->actions();
    for (qsizetype i = actions.size() - 1; i >= 0; --i) {
        QAction *a = actions[i];
        if (!a->objectName().startsWith(QLatin1String(kItemNamePrefix)))
            continue;
        menu->removeAction(a);
        if (QMenu *sub = a->menu())
            delete sub;  // its own action goes with it
        else
            delete a;
    }
}

// Reads a variant of the store; empty when there is no store or no such name.
bool readStoreVariant(IDBFilesInterface *store, int n, QByteArray &bytes)
{
    // False tells "nothing stored", which callers treat as an empty menu and not as an error. An
    // exception from the store passes through to them.
    if (!store || !store->FileExists(UserMenuStoreName(n)))
        return false;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    store->LoadToStream(UserMenuStoreName(n), &buffer);
    return true;
}

// The form deletes itself on closing, and QPointer then turns null by itself; that is how
// EditUserMenu knows that it has to make a new one.
QPointer<TEditUsrMenuForm> &openEditor()
{
    static QPointer<TEditUsrMenuForm> editor;
    return editor;
}

}  // namespace

// ---------------------------------------------------------------- names

QString UserMenuFileName(int N)
{
    // With the folder "/shared" and the program "prog", N = 0 gives "/shared/prog.usrmenu.xml" and
    // N = 1 gives "/shared/prog.usrmenu1.xml".
    QString folder = UserMenuFolder.trimmed().isEmpty() ? SettingsFolder() : UserMenuFolder.trimmed();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder + menuBaseName() + (N == 0 ? QString() : QString::number(N)) + QStringLiteral(".xml");
}

// The same name as the file variant, without a folder.
QString UserMenuStoreName(int N)
{
    return menuBaseName() + (N == 0 ? QString() : QString::number(N)) + QStringLiteral(".xml");
}

bool operator==(const TUserMenuItem &a, const TUserMenuItem &b)
{
    // The sizes are compared here, before the loop, so that indexing b.Items by a's positions
    // stays in range. Children are compared by recursion, and their order matters.
    if (a.Name != b.Name || a.Script != b.Script || a.Proc != b.Proc || a.AccessGroups != b.AccessGroups
        || a.FreeScript != b.FreeScript || a.Items.size() != b.Items.size())
        return false;
    for (qsizetype i = 0; i < a.Items.size(); ++i)
        if (!(a.Items[i] == b.Items[i]))
            return false;
    return true;
}

// The form DoCommandLine is given: script "s" with procedure "p" makes "s?p", and without a
// procedure just "s". If both are empty, so is the text, and a click then does nothing.
QString TUserMenuItem::CommandText() const
{
    return Proc.isEmpty() ? Script : Script + u'?' + Proc;
}

// ---------------------------------------------------------------- files

TUserMenuItems ParseUserMenu(const QByteArray &Xml)
{
    TUserMenuItems items;
    // Stricter than the editor's reading: any error throws, and the items read before it are lost
    // to the caller.
    const QString error = parseUserMenuPartial(Xml, items);
    if (!error.isEmpty())
        throw kw::Exception(error);
    return items;
}

QByteArray WriteUserMenu(const TUserMenuItems &Items)
{
    // The declared encoding has to match the bytes appendEscaped writes and a name
    // declaredEncoding recognises; change all three together.
    QByteArray out = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<usrmenu>\r\n";
    writeMenuItems(out, Items, 1);
    out += "</usrmenu>\r\n";
    return out;
}

// Reads a menu file whose commands will be run, so it refuses one that every user could alter. A
// missing file gives an empty list; every other failure throws.
TUserMenuItems LoadTrustedUserMenuFile(const QString &FileName)
{
    // The file is opened before it is examined, so that fstat describes the very file being read,
    // even if another one takes its name in the meantime.
    const int fd = ::open(QFile::encodeName(FileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message may call functions that change errno.
        const int err = errno;
        if (err == ENOENT)
            return {};
        throw kw::Exception(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(FileName, errnoString(err)));
    }
    QFile file;
    // From here on the QFile closes the descriptor, also when one of the checks below throws. If
    // this open fails, the descriptor is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw kw::Exception(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(FileName, file.errorString()));
    }
    struct stat st {};
    // Folders, devices and the like can be opened for reading too, but hold no menu.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw kw::Exception(QStringLiteral("\"%1\" не является файлом").arg(FileName));
    const QFileInfo info(FileName);
    // Both folders count: the one in the given path and, when the name is a symbolic link, the one
    // where the real file lies. Write access to either is enough to swap the contents. A file with
    // mode 0666 is refused, one with 0664 in a folder of mode 0755 is read.
    if ((st.st_mode & S_IWOTH) || folderOpenToAll(info.absolutePath())
        || folderOpenToAll(QFileInfo(info.canonicalFilePath()).absolutePath()))
        throw kw::Exception(QStringLiteral("Файл \"%1\" могут изменить все пользователи; команды меню из него "
                                           "не загружаются. Разрешите запись в файл и его папку только "
                                           "администраторам.")
                                .arg(FileName));
    const QByteArray bytes = file.readAll();
    // readAll returns what it got even after a failure, so the error state has to be asked for
    // separately.
    if (file.error() != QFileDevice::NoError)
        throw kw::Exception(QStringLiteral("Ошибка чтения файла \"%1\": %2").arg(FileName, file.errorString()));
    TUserMenuItems items;
    const QString error = parseUserMenuPartial(bytes, items);
    if (!error.isEmpty())
        throw kw::Exception(QStringLiteral("Файл \"%1\": %2").arg(FileName, error));
    return items;
}

void SaveUserMenuFile(const QString &FileName, const TUserMenuItems &Items)
{
    // mkpath also succeeds when the folder already exists, so only a real failure ends up in the
    // exception.
    const QString folder = QFileInfo(FileName).absolutePath();
    if (!QDir().mkpath(folder))
        throw kw::Exception(QStringLiteral("Не удалось создать папку \"%1\"").arg(folder));
    WriteFileWhole(FileName, WriteUserMenu(Items));
}

// ---------------------------------------------------------------- rights

IUserRightsInterface *UserRights()
{
    return g_rights ? g_rights : &levelRights();
}

void SetUserRights(IUserRightsInterface *Rights)
{
    // Only the pointer is kept: the object must live until another one, or null, is set. Null
    // brings back the level-based rights. Menus already built stay as they are until the next
    // LoadUserMenu.
    g_rights = Rights;
}

bool UserMenuItemAllowed(IUserRightsInterface *Rights, const QString &Key, const QString &AccessGroups)
{
    // The order matters: full access outranks both the entry check and the groups, and a refused
    // entry is not rescued by a matching group. With AccessGroups "2;3" group 3 passes and group 4
    // does not; an empty list lets every group in.
    if (!Rights || Rights->HasFullAccess())
        return true;
    if (!Rights->CanUseEntry(Key))
        return false;
    if (AccessGroups.isEmpty())
        return true;
    // Entries are kept as written: "2, 3" holds "2" and " 3".
    const QStringList groups = AccessGroups.split(QRegularExpression(QStringLiteral("[;,]")));
    return groups.contains(QString::number(Rights->UserGroupID()));
}

// ---------------------------------------------------------------- the menu

void LoadUserMenu(QMenuBar *Menu, QAction *Item, int InsertType)
{
    // Replaces the user items of the menu bar by a fresh set. The exception for bad sources comes
    // at the very end, so a caller that catches it already has the items of the good ones in
    // place.
    if (!Menu)
        return;
    // Without this a second call, such as the one after a save, would add everything again.
    removeUserItems(Menu);
    QWidget *owner = Menu->window();
    IUserRightsInterface *rights = UserRights();
    IDBFilesInterface *store = GetDBFilesInterface();
    QAction *anchor = Item;
    int type = InsertType;
    QStringList errors;
    // Keeps the items in reading order. Only the first one is placed relative to Item; each later
    // one goes behind the one before it. With miBefore and Item "X" the items A, B, C end up as A
    // B C X; repeating miAfter on X itself would reverse them.
    auto place = [&](QAction *action) {
        if (!anchor) {
            Menu->addAction(action);
            return;
        }
        if (type == miBefore) {
            Menu->insertAction(anchor, action);
        } else {
            const QList<QAction *> actions = Menu->actions();
            const qsizetype at = actions.indexOf(anchor);
            // Qt has no "insert after", so the action goes before the anchor's right neighbour. If
            // the anchor is last or not in this menu, the neighbour is null and insertAction
            // appends.
            Menu->insertAction(at >= 0 ? actions.value(at + 1) : nullptr, action);
        }
        anchor = action;
        type = miAfter;
    };
    // 1 and 2 are the files of variants 0 and 1; 3 and 4 are the same variants in the database
    // store.
    for (int source = 1; source <= 4; ++source) {
        TUserMenuItems items;
        try {
            if (source <= 2) {
                items = LoadTrustedUserMenuFile(UserMenuFileName(source - 1));
            } else {
                QByteArray bytes;
                if (!readStoreVariant(store, source - 3, bytes))
                    continue;
                items = ParseUserMenu(bytes);
            }
        } catch (const std::exception &e) {
            // One unreadable source must not hide the others, so its text is kept for later and
            // the loop goes on.
            errors << usrMenuErrorText(e);
            continue;
        }
        for (const TUserMenuItem &item : items)
            if (QAction *action = buildMenuItem(item, sourceName(source), QString(), owner, rights))
                place(action);
    }
    if (!errors.isEmpty())
        throw kw::Exception(errors.join(QStringLiteral("\n")));
}

void MenuItemClick(QAction *Item)
{
    if (!Item)
        return;
    // The text is copied first, and Item is not read again once the command has started; a command
    // that rebuilds the menu deletes Item, and nothing below depends on it.
    const QString command = Item->statusTip();
    if (command.isEmpty())
        return;
    QString result;
    try {
        result = DoCommandLine(command, 0, Item->data().toInt() != 0);
    } catch (const std::exception &e) {
        result = usrMenuErrorText(e);
        // An empty result means success below, so an exception without a text needs some words in
        // order to be reported at all.
        if (result.isEmpty())
            result = QStringLiteral("Неизвестная ошибка");
    }
    if (result.isEmpty())
        return;
    // A command the program's end stopped (a signal read only now, after the script
    // gave the main thread back): its alert would close with the windows unseen, so
    // its words go to the start-up log and standard error.
    kw::os::deliverPendingTerminationSignals();
    if (kw::widgets::programEnding()) {
        kw::widgets::reportUnattended(QString::fromUtf8(kProblemHeader) + QStringLiteral(" \"") + command +
                                      QStringLiteral("\": ") + result);
        return;
    }
    CreateHint(result, QString::fromUtf8(kProblemHeader), 0, mtWarning);
}

// Opens the editor, or brings the open one to the front. Either way it gets the menu bar and the
// position, which SaveVariant needs to rebuild the menu.
void EditUserMenu(QMenuBar *Menu, QAction *Item, int InsertType)
{
    QPointer<TEditUsrMenuForm> &open = openEditor();
    if (open) {
        // One editor at a time: two copies saved one after the other would lose changes.
        open->SetMenu(Menu, Item, InsertType);
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    // The pointer is set only when the constructor has finished, so an exception thrown there
    // leaves it null and the next call starts afresh.
    open = new TEditUsrMenuForm(nullptr);
    open->SetMenu(Menu, Item, InsertType);
    // A window of its own, centred over the main window (the window manager
    // would otherwise put it anywhere, over the main menu bar too).
    if (QWidget *main = kw::widgets::mainForm(); main && main->isVisible())
        CentreOverWindow(open, main);
    if (!open->isVisible())
        open->show();
}

void InstallUserMenu()
{
    TFrameOperations::LoadUserMenu = [](QMenuBar *m, QAction *i, int t) { LoadUserMenu(m, i, t); };
    TFrameOperations::EditUserMenu = [](QMenuBar *m, QAction *i, int t) { EditUserMenu(m, i, t); };
    // A handler installed earlier is kept and called first, so this one adds to the chain instead
    // of replacing it.
    auto previous = TDMHooks::SharedDirsChanged;
    TDMHooks::SharedDirsChanged = [previous](const QString &sharedDir) {
        if (previous)
            previous(sharedDir);
        UserMenuFolder = sharedDir;
    };
}

// ---------------------------------------------------------------- editor

TEditUsrMenuForm::TEditUsrMenuForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    // Comes before anything is built, since whoever edits these items decides which commands other
    // users can run.
    CheckAdminRight();
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("EditUsrMenuForm"));
    setWindowTitle(QString::fromUtf8(kFormCaption));

    auto *top = new QWidget(this);
    auto *topLay = new QHBoxLayout(top);
    topLay->setContentsMargins(2, 2, 2, 2);
    ToolBar = new QToolBar(QStringLiteral("ToolBar"), top);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    topLay->addWidget(ToolBar);
    topLay->addStretch(1);
    auto *varLabel = new QLabel(QStringLiteral("вариант меню"), top);
    EditVarMenu = new QComboBox(top);
    EditVarMenu->setObjectName(QStringLiteral("EditVarMenu"));
    varLabel->setBuddy(EditVarMenu);
    topLay->addWidget(varLabel);
    topLay->addWidget(EditVarMenu);

    vstUserMenu = new TVirtualStringTree(this);
    vstUserMenu->setObjectName(QStringLiteral("vstUserMenu"));
    vstUserMenu->SetNodeDataType<TUsrMenuNodeData>();
    vstUserMenu->AddColumn(QStringLiteral("Название"), 200);
    vstUserMenu->AddColumn(QStringLiteral("Скрипт"), 200);
    vstUserMenu->AddColumn(QStringLiteral("Процедура"), 120);
    vstUserMenu->AddColumn(QStringLiteral("Доступ (группы)"), 120);
    // Cells are drawn straight from the node's data, so after changing a node ActionEditExecute
    // has to have it redrawn.
    vstUserMenu->OnGetText.Set(
        [](TVirtualStringTree *t, TVirtualNode *n, int column, TVSTTextType type, QString &text) {
            const auto *d = t->NodeData<TUsrMenuNodeData>(n);
            if (!d || type != ttNormal)
                return;
            switch (column) {
            case 0:
            case -1: text = d->Name == QLatin1String("-") ? QString::fromUtf8(kSeparatorText) : d->Name; break;
            case 1: text = d->Script; break;
            case 2: text = d->Proc; break;
            case 3: text = d->AccessGroups; break;
            default: break;
            }
        },
        this);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(top);
    lay->addWidget(vstUserMenu, 1);

    PopupMenu = new QMenu(this);
    // Each action goes into both the toolbar and the popup menu, so the order of the calls below
    // is the order shown in both.
    auto action = [this](QAction *&a, const char *name, const char *caption, const char *hint,
                         void (TEditUsrMenuForm::*slot)()) {
        a = new QAction(QString::fromUtf8(caption), this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(QString::fromUtf8(hint));
        a->setStatusTip(QString::fromUtf8(hint));
        connect(a, &QAction::triggered, this, slot);
        ToolBar->addAction(a);
        PopupMenu->addAction(a);
    };
    action(ActionPlus, "ActionPlus", "Добавить", "Добавить", &TEditUsrMenuForm::ActionPlusExecute);
    action(ActionEdit, "ActionEdit", "Изменить", "Изменить", &TEditUsrMenuForm::ActionEditExecute);
    action(ActionMinus, "ActionMinus", "Удалить", "Удалить", &TEditUsrMenuForm::ActionMinusExecute);
    action(ActionUp, "ActionUp", "Выше", "Поднять выше", &TEditUsrMenuForm::ActionUpExecute);
    action(ActionDown, "ActionDown", "Ниже", "Опустить ниже", &TEditUsrMenuForm::ActionDownExecute);
    action(ActionRight, "ActionRight", "Вложить", "Вложить в подменю", &TEditUsrMenuForm::ActionRightExecute);
    action(ActionLeft, "ActionLeft", "Выложить", "Выложить из подменю", &TEditUsrMenuForm::ActionLeftExecute);
    action(ActionSave, "ActionSave", "Сохранить", "Сохранить все изменения", &TEditUsrMenuForm::ActionSaveExecute);
    vstUserMenu->SetPopupMenu(PopupMenu);
    connect(vstUserMenu, &QAbstractItemView::doubleClicked, this, [this] { ActionEditExecute(); });
    ToolbarHelper = new TToolbarHelper(ToolBar);

    // Decides which variants exist: 0 and 1 are files, 2 and 3 the database store. Without a store
    // the last two are not offered, so FLoadedVariant stays at 0 or 1.
    FHasStore = GetDBFilesInterface() != nullptr;
    if (FHasStore)
        EditVarMenu->addItems({QStringLiteral("Основное в файле"), QStringLiteral("Дополнительное в файле"),
                               QStringLiteral("Основное в базе"), QStringLiteral("Дополнительное в базе")});
    else
        EditVarMenu->addItems({QStringLiteral("Основное"), QStringLiteral("Дополнительное")});
    // Set before the signal is connected, so variantChosen does not run during construction; the
    // first load is the explicit call at the end.
    EditVarMenu->setCurrentIndex(FHasStore ? 2 : 0);
    FLoadedVariant = EditVarMenu->currentIndex();
    connect(EditVarMenu, &QComboBox::currentIndexChanged, this, &TEditUsrMenuForm::variantChosen);
    resize(760, 420);
    LoadVariant();
}

TEditUsrMenuForm::~TEditUsrMenuForm() = default;

// Kept for SaveVariant, which passes all three on to LoadUserMenu. Without a menu the editor still
// saves but rebuilds nothing.
void TEditUsrMenuForm::SetMenu(QMenuBar *Menu, QAction *Item, int InsertType)
{
    FMenu = Menu;
    FItem = Item;
    FInsertType = InsertType;
}

// Adds the items below Parent, depth first and in list order; a null Parent means the top level.
// TreeItems is the reverse.
void TEditUsrMenuForm::addItems(TVirtualNode *Parent, const TUserMenuItems &Items)
{
    for (const TUserMenuItem &item : Items) {
        TVirtualNode *node = vstUserMenu->AddChild(Parent);
        auto *d = vstUserMenu->NodeData<TUsrMenuNodeData>(node);
        d->Name = item.Name;
        d->Script = item.Script;
        d->Proc = item.Proc;
        d->AccessGroups = item.AccessGroups;
        d->FreeScript = item.FreeScript;
        addItems(node, item.Items);
    }
}

void TEditUsrMenuForm::LoadVariant()
{
    vstUserMenu->Clear();
    FChanged = false;
    TUserMenuItems items;
    QString error;
    try {
        QByteArray bytes;
        bool found = false;
        // File variants are opened directly, not through LoadTrustedUserMenuFile, so a file which
        // that function refuses can still be looked at here; nothing in it is run by the editor. A
        // missing file or entry shows an empty tree without an error.
        if (FLoadedVariant <= 1) {
            QFile file(UserMenuFileName(FLoadedVariant));
            if (file.exists()) {
                if (!file.open(QIODevice::ReadOnly))
                    throw kw::Exception(QStringLiteral("Не удалось открыть файл \"%1\": %2")
                                            .arg(file.fileName(), file.errorString()));
                bytes = file.readAll();
                found = true;
            }
        } else {
            found = readStoreVariant(GetDBFilesInterface(), FLoadedVariant - 2, bytes);
        }
        if (found)
            error = parseUserMenuPartial(bytes, items);
    } catch (const std::exception &e) {
        error = usrMenuErrorText(e);
    }
    // Also runs after an error, so whatever was read up to the faulty place is shown along with
    // the message.
    vstUserMenu->BeginUpdate();
    addItems(nullptr, items);
    vstUserMenu->EndUpdate();
    vstUserMenu->FullExpand();
    if (!error.isEmpty())
        CreateHintE(QStringLiteral("Ошибка: ") + error, QString(), 0);
}

TUserMenuItems TEditUsrMenuForm::TreeItems() const
{
    // A std::function, because the lambda has to call itself for the children. Siblings are
    // visited in display order, which becomes the order in the XML and in the menu.
    std::function<TUserMenuItems(TVirtualNode *)> collect = [&](TVirtualNode *parent) {
        TUserMenuItems items;
        for (TVirtualNode *n = vstUserMenu->GetFirstChild(parent); n; n = vstUserMenu->GetNextSibling(n)) {
            const auto *d = vstUserMenu->NodeData<TUsrMenuNodeData>(n);
            TUserMenuItem item;
            item.Name = d->Name;
            item.Script = d->Script;
            item.Proc = d->Proc;
            item.AccessGroups = d->AccessGroups;
            item.FreeScript = d->FreeScript;
            item.Items = collect(n);
            items << item;
        }
        return items;
    };
    // The tree's root node is only a holder; collecting starts with its children and makes no item
    // of it.
    return collect(vstUserMenu->RootNode());
}

// Writes the tree to the variant in FLoadedVariant. False means that nothing was reported as saved
// and FChanged is still set; closeEvent then keeps the window open.
bool TEditUsrMenuForm::SaveVariant()
{
    try {
        const TUserMenuItems items = TreeItems();
        if (FLoadedVariant <= 1) {
            SaveUserMenuFile(UserMenuFileName(FLoadedVariant), items);
        } else {
            IDBFilesInterface *store = GetDBFilesInterface();
            if (!store)
                throw kw::Exception(QStringLiteral("Хранилище файлов в базе данных недоступно"));
            QByteArray bytes = WriteUserMenu(items);
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            // Store variants are numbered from 0, so the list positions 2 and 3 become 0 and 1.
            store->SaveFromStream(UserMenuStoreName(FLoadedVariant - 2), &buffer, TDateTime(), 2);
        }
    } catch (const std::exception &e) {
        CreateHintE(usrMenuErrorText(e), QStringLiteral("Ошибка при сохранении пользовательского меню"), 0);
        return false;
    }
    // From here the data is stored. A failure while rebuilding the menu, which rereads all sources
    // and not just this one, is shown but does not turn the result into false.
    FChanged = false;
    if (FMenu) {
        try {
            LoadUserMenu(FMenu, FItem, FInsertType);
        } catch (const std::exception &e) {
            CreateHint(usrMenuErrorText(e), QString::fromUtf8(kLoadErrorHeader), 0, mtError);
        }
    }
    CreateHint(QStringLiteral("Сохранено"));
    return true;
}

TVirtualNode *TEditUsrMenuForm::SelectedNode() const
{
    const QModelIndex index = vstUserMenu->currentIndex();
    return index.isValid() ? vstUserMenu->NodeFromIndex(index) : nullptr;
}

void TEditUsrMenuForm::SelectNode(TVirtualNode *Node)
{
    if (!Node) {
        vstUserMenu->setCurrentIndex(QModelIndex());
        return;
    }
    // Opens every ancestor so that the node can be seen; the walk stops below the root, which is
    // not a visible node.
    for (TVirtualNode *p = Node->Parent; p && p != vstUserMenu->RootNode(); p = p->Parent)
        vstUserMenu->SetExpanded(p, true);
    vstUserMenu->setCurrentIndex(vstUserMenu->IndexFromNode(Node));
}

// Shows the item dialog for Data. Data is written only after the dialog is accepted, so a
// cancelled edit leaves it unchanged.
bool TEditUsrMenuForm::editData(TUsrMenuNodeData &Data)
{
    TEditUSRMenuItemForm dialog(this);
    dialog.EditName->setText(Data.Name);
    dialog.EditScriptName->setText(Data.Script);
    dialog.EditProcName->setText(Data.Proc);
    dialog.EditAccessGroups->setText(Data.AccessGroups);
    dialog.EditFreeScript->setChecked(Data.FreeScript);
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted)
        return false;
    // An empty name is stored as "-", which the tree shows as a separator.
    Data.Name = dialog.EditName->text().isEmpty() ? QStringLiteral("-") : dialog.EditName->text();
    Data.Script = dialog.EditScriptName->text();
    Data.Proc = dialog.EditProcName->text();
    Data.AccessGroups = dialog.EditAccessGroups->text();
    Data.FreeScript = dialog.EditFreeScript->isChecked();
    return true;
}

void TEditUsrMenuForm::ActionPlusExecute()
{
    TUsrMenuNodeData data;
    data.Name.clear();
    if (!editData(data))
        return;
    // The new item becomes a child of the selected one, or a top-level item when nothing is
    // selected. A selected item that had no children thereby turns into a submenu.
    TVirtualNode *parent = SelectedNode();
    TVirtualNode *node = vstUserMenu->AddChild(parent);
    *vstUserMenu->NodeData<TUsrMenuNodeData>(node) = data;
    setChanged();
    SelectNode(node);
}

void TEditUsrMenuForm::ActionEditExecute()
{
    TVirtualNode *node = SelectedNode();
    // With nothing selected, editing, and so a double click too, means adding a new item.
    if (!node) {
        ActionPlusExecute();
        return;
    }
    // A copy is edited and written back on acceptance, so a cancelled dialog neither touches the
    // node nor sets the changed state.
    TUsrMenuNodeData data = *vstUserMenu->NodeData<TUsrMenuNodeData>(node);
    if (!editData(data))
        return;
    *vstUserMenu->NodeData<TUsrMenuNodeData>(node) = data;
    vstUserMenu->InvalidateNode(node);
    setChanged();
}

void TEditUsrMenuForm::ActionMinusExecute()
{
    TVirtualNode *node = SelectedNode();
    if (!node)
        return;
    if (GetConfirm(QStringLiteral("Вы хотите удалить выделенный пункт меню?")) != mrOk)
        return;
    vstUserMenu->DeleteNode(node);
    setChanged();
}

// Shared by the four move actions. A null Target means there is no place to go, for instance "up"
// on the first item; then nothing moves and the menu is not marked as changed.
void TEditUsrMenuForm::move(TVirtualNode *Target, int Mode)
{
    TVirtualNode *node = SelectedNode();
    if (!node || !Target)
        return;
    vstUserMenu->MoveTo(node, Target, TVTNodeAttachMode(Mode));
    setChanged();
    // Selects the moved node again, so that the same button can be pressed repeatedly, and opens
    // its new parents.
    SelectNode(node);
}

void TEditUsrMenuForm::ActionUpExecute()
{
    // From A, B, C with B selected this gives B, A, C.
    move(vstUserMenu->GetPreviousSibling(SelectedNode()), amInsertBefore);
}

void TEditUsrMenuForm::ActionDownExecute()
{
    move(vstUserMenu->GetNextSibling(SelectedNode()), amInsertAfter);
}

void TEditUsrMenuForm::ActionRightExecute()
{
    // The item becomes the last child of the one above it: A, B with B selected gives A holding B.
    // A first sibling has nobody above it and stays.
    move(vstUserMenu->GetPreviousSibling(SelectedNode()), amAddChildLast);
}

void TEditUsrMenuForm::ActionLeftExecute()
{
    TVirtualNode *node = SelectedNode();
    TVirtualNode *parent = node ? node->Parent : nullptr;
    // The item lands right behind its former parent: if A holds B and C, moving B out gives A
    // holding C, then B. A top-level item has the root as its parent and cannot go further out.
    move(parent == vstUserMenu->RootNode() ? nullptr : parent, amInsertAfter);
}

void TEditUsrMenuForm::ActionSaveExecute()
{
    SaveVariant();
}

void TEditUsrMenuForm::variantChosen(int index)
{
    // A negative index means that no entry is chosen, and choosing the loaded variant again must
    // not reload it over the edits.
    if (index < 0 || index == FLoadedVariant)
        return;
    if (FChanged && GetConfirm(QStringLiteral("Меню изменено. Сохранить?")) == mrOk)
        SaveVariant();
    // Changed only after the question above, because SaveVariant writes to the variant named by
    // FLoadedVariant; set earlier, the old tree would go into the newly chosen one.
    FLoadedVariant = index;
    LoadVariant();
}

void TEditUsrMenuForm::closeEvent(QCloseEvent *event)
{
    if (FChanged) {
        switch (GetConfirm(QStringLiteral("Сохранить изменения?"), QStringLiteral("СТОП"), QStringLiteral("Принять"),
                           QStringLiteral("Нет"))) {
        case 1:
            // A failed save cancels the closing, so the edits stay in the window and can be saved
            // again.
            if (!SaveVariant()) {
                event->ignore();
                return;
            }
            break;
        case 2:
            break;
        // Any answer other than the two buttons keeps the window open with its edits.
        default:
            event->ignore();
            return;
        }
    }
    event->accept();
}
