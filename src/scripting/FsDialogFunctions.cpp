// The script modules of the user's dialogs (desktop alerts, message boxes, the
// confirmation, folder choice, the password and the date and text prompts) and
// of the internet (a URL saved to a file, the dial-up functions).
//
// Every routine forwards to the program's own dialog or network routine. A
// cancelled dialog gives False (or an empty password) and leaves the script's
// var arguments as they were. Windows are shown only on the program's main
// thread.
#include "platform/os/WriteFiles.h"
#include "scripting/FsFuncUnit.h"

#include "app/tmDBUnit.h"
#include "platform/fb/Database.h"

#include "core/GetPasswordUnit.h"
#include "core/QueryDateIntervalUnit.h"
#include "core/QueryDateTimeUnit.h"
#include "core/QueryDateUnit.h"
#include "core/QueryStringUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwVariants.h"
#include "net/kwRAS.h"
#include "platform/inet/HttpSend.h"
#include "platform/inet/SynapseFunctions.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/ScriptValue.h"
#include "platform/script/SystemLibrary.h"
#include "platform/widgets/Dialogs.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

using kw::Variant;
using kw::fsfunc::FsDeclaration;
using kw::script::vInt;

// A declaration here works only together with an entry in dialogHandlers() whose key is the same
// name in upper case. Handlers read their arguments by position, so moving a parameter here means
// changing the index there too. Defaults such as '?' and '!' are repeated in the handlers and have
// to be changed in both places. The texts are UTF-8 and are read as such at registration.
const FsDeclaration kDialogDeclarations[] = {
    {R"kw(function PrepareHint(Const Msg: String; Const Header: String = ''; Const Sec: Integer = -1; HintType: TMsgDlgType = mtCustom; CommandLine :string =''  ) :variant)kw", R"kw(Dialogs(Dovral))kw", R"kw(Подготовить сообщение)kw"},
    {R"kw(function RefreshHint(Const Msg: String; Const Header: String = ''; Const Sec: Integer = -1; HintType: TMsgDlgType = mtCustom; CommandLine :string ='' ) :variant)kw", R"kw(Dialogs(Dovral))kw", R"kw(Обновить сообщение)kw"},
    {R"kw(function CreateHint(Const Msg: String; Const Header: String = ''; Const Sec: Integer = -1; HintType: TMsgDlgType = mtCustom; CommandLine :string ='' ) :variant)kw", R"kw(Dialogs(Dovral))kw", R"kw(Показать сообщение)kw"},
    {R"kw(function PrepareHintW(Const Msg: String; Const Header: String = ''; Const Sec: Integer = -1; CommandLine :string ='' ) :variant)kw", R"kw(Dialogs(Dovral))kw", R"kw(Подготовить сообщение-предупреждение)kw"},
    {R"kw(function CreateHintW(Const Msg: String; Const Header: String = ''; Const Sec: Integer = -1; CommandLine :string ='' ) :variant)kw", R"kw(Dialogs(Dovral))kw", R"kw(Показать сообщение-предупреждение)kw"},
    {R"kw(function PrepareHintE(Const Msg: String; Const Header: String = ''; Const Sec: Integer = -1; CommandLine :string ='' ) :variant)kw", R"kw(Dialogs(Dovral))kw", R"kw(Подготовить сообщение-ошибку)kw"},
    {R"kw(function CreateHintE(Const Msg: String; Const Header: String = ''; Const Sec: Integer = -1; CommandLine :string ='' ) :variant)kw", R"kw(Dialogs(Dovral))kw", R"kw(Показать сообщение-ошибку)kw"},
    {R"kw(function PrepareHintI(Const Msg: String; Const Header: String = ''; Const Sec: Integer = -1; CommandLine :string ='' ) :variant)kw", R"kw(Dialogs(Dovral))kw", R"kw(Подготовить сообщение-информацию)kw"},
    {R"kw(function CreateHintI(Const Msg: String; Const Header: String = ''; Const Sec: Integer = -1; CommandLine :string ='' ) :variant)kw", R"kw(Dialogs(Dovral))kw", R"kw(Показать сообщение-информацию)kw"},
    {R"kw(function PrepareHintC(Const Msg: String; Const Header: String = ''; Const Sec: Integer = -1; CommandLine :string ='' ) :variant)kw", R"kw(Dialogs(Dovral))kw", R"kw(Подготовить сообщение-простое)kw"},
    {R"kw(function CreateHintC(Const Msg: String; Const Header: String = ''; Const Sec: Integer = -1; CommandLine :string ='' ) :variant)kw", R"kw(Dialogs(Dovral))kw", R"kw(Показать сообщение-простое)kw"},
    {R"kw(procedure kwMessageError(Mess: string))kw", R"kw(Dialogs(Dovral))kw", R"kw(Сообщение об ошибке)kw"},
    {R"kw(procedure kwMessage(Mess: string; CapString: string = '!'))kw", R"kw(Dialogs(Dovral))kw", R"kw(Сообщение)kw"},
    {R"kw(procedure kwMessageWarning(Mess: string; CapString: string = '!'))kw", R"kw(Dialogs(Dovral))kw", R"kw(Предупреждение)kw"},
    {R"kw(function GetConfirm(Text: string; VarIgnoreText: string = ''; VarOkText: string = ''; VarCancelText: string =  ''; VarCaption: string = ''): integer)kw", R"kw(Dialogs(Dovral))kw", R"kw(Запрос)kw"},
    {R"kw(function SelectDirectory(const Caption: string; const Root: String; var Directory: string): Boolean;)kw", R"kw(Dialogs(Dovral))kw", R"kw(Предоставляет пользователю выбор каталога)kw"},
    {R"kw(function SelectDirectory1(var Directory: string; AllowCreate :boolean; PerformCreate :boolean; Prompt :boolean) :boolean)kw", R"kw(Dialogs(Dovral))kw", R"kw(Предоставляет пользователю выбор каталога)kw"},
    {R"kw(function GetPasswordDialog :string)kw", R"kw(Dialogs(Dovral))kw", R"kw(Получить пароль от пользователя с помощью диалога)kw"},
    {R"kw(function QueryDate(var pDate: TDateTime; pCaption: string = '?'; pLabCap: string = '?'): boolean)kw", R"kw(Dialogs(Dovral))kw", R"kw(Вызвать диалоговое окно с запросом даты)kw"},
    {R"kw(function QueryDateTime(var pDateTime: TDateTime; pCaption: string = '?'; pLabCap: string = '?'): boolean)kw", R"kw(Dialogs(Dovral))kw", R"kw(Вызвать диалоговое окно с запросом даты и времени)kw"},
    {R"kw(function QueryDateInterval(var MinDate, MaxDate: TDateTime; pCaption: string = '?'; pLabCap: string = '?'): boolean)kw", R"kw(Dialogs(Dovral))kw", R"kw(Вызвать диалоговое окно с запросом интервала дат)kw"},
    {R"kw(function QueryString(var pValue :string; const pCaption :string = ''; pCheckNotEmptyValue :boolean = false) :boolean;)kw", R"kw(Dialogs(Dovral))kw", R"kw(Вызвать диалоговое окно с запросом строки)kw"},
};
// Paired by upper-case name with internetHandlers(), as the dialog declarations are with
// dialogHandlers().
const FsDeclaration kInternetDeclarations[] = {
    {R"kw(function URLDownloadToFileSimple( URL: string; DestinationFile: String): integer)kw", R"kw(Internet(Dovral))kw", R"kw(Сохранить URL в файл.)kw"},
    {R"kw(Function RASCONNECTED: Boolean)kw", R"kw(Internet(Dovral))kw", R"kw(Проверяем, есть ли коннект)kw"},
    {R"kw(Procedure RASDisconnect)kw", R"kw(Internet(Dovral))kw", R"kw(Отключить все коннекты)kw"},
    {R"kw(Procedure RASRefreshPhonebook(Phonebook: tstrings))kw", R"kw(Internet(Dovral))kw", R"kw(Получить список коннектов)kw"},
    {R"kw(Function HangUp(Connection: integer): Boolean)kw", R"kw(Internet(Dovral))kw", R"kw(Разорвать коннект с кодом Connection)kw"},
    {R"kw(Function ShellRasDial(Const EntryName: String; hwndOwner:integer): Boolean)kw", R"kw(Internet(Dovral))kw", R"kw(Приконнектиться)kw"},
    {R"kw(Procedure RASConnect(Const EntryName: String; hwndOwner:integer))kw", R"kw(Internet(Dovral))kw", R"kw(Приконнектиться)kw"},
    {R"kw(Function RasGetConnection(ConStr: String): integer)kw", R"kw(Internet(Dovral))kw", R"kw(Получить код соединения)kw"},
};

using Handler = std::function<Variant(TfsMethodHelper &)>;

// The one dispatcher behind both modules: the name picks a handler from the given table, and the
// handler takes its arguments from Caller and returns the script's result.
Variant callIn(const QHash<QString, Handler> &table, TfsClassVariable *ClassType, const QString &MethodName,
               TfsMethodHelper &Caller)
{
    // The tables hold plain functions only, so a call that arrives with a class gets an empty
    // value.
    if (ClassType)
        return {};
    // The lookup is exact and case sensitive, and the keys are in upper case. A name with no entry
    // gives an empty value and no error, so a declaration added without its handler would do
    // nothing without a sign.
    const auto it = table.constFind(MethodName);
    return it == table.constEnd() ? Variant() : it.value()(Caller);
}

// An argument left out (or Unassigned) takes the declaration's default.
bool given(const TfsMethodHelper &h, int i)
{
    // The count is tested first, so Params is not asked for an index beyond the arguments passed.
    return i < h.ParamCount() && !h.Params(i).isEmptyOrNull();
}

// Reads an optional string. The fallback has to repeat the default written in the declaration,
// because an argument that is left out or Unassigned ends up here.
QString textArg(const TfsMethodHelper &h, int i, const QString &fallback = QString())
{
    return given(h, i) ? h.asString(i) : fallback;
}

// Windows belong to the program's main thread.
void requireGuiThread()
{
    // Without an application object there is no main thread to compare with, and the call is
    // refused as well. Handlers go straight on to open a window after this check, so raiseError is
    // relied on to leave by an exception.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        kw::script::raiseError(QStringLiteral("Окна можно показывать только из основного потока программы"));
}

// ---- desktop alerts -------------------------------------------------------------------------

// An alert as scripts hold it: a number that stands for the alert while it is open. The
// wrapper lives as long as the alert's window; a closed alert's number raises "Invalid
// class typecast".
class ScriptAlert : public kw::script::ScriptObjectBase
{
public:
    // The class name is the one registerAlertClass gives the members Execute, Close, HeaderText
    // and MessageText to.
    ScriptAlert() : ScriptObjectBase(QStringLiteral("TDesktopAlert")) {}
    // QPointer turns null by itself when the window is destroyed, which lets alertOf detect a dead
    // alert instead of following a stale pointer.
    QPointer<TDesktopAlert> alert;
};

// Keeps the wrapper alive as a child of the alert window.
class AlertHolder : public QObject
{
public:
    // Being a child of the alert, the holder is deleted by Qt together with it and then drops its
    // reference to the wrapper. No other clean-up is needed.
    explicit AlertHolder(TDesktopAlert *alert) : QObject(alert) {}
    // The owning reference. The Closed connection in alertHandle keeps just a weak one.
    std::shared_ptr<ScriptAlert> wrapper;
};

// Turns an alert into the number a script holds. The wrapper is made on the first request and
// found again later, so an alert that comes back from a second hint call keeps its wrapper.
Variant alertHandle(TDesktopAlert *alert)
{
    // No alert gives the script 0 in place of a handle.
    if (!alert)
        return vInt(0);
    // The loop assigns the cast's result for each child, so holder is null again after a child of
    // another kind. If no child matches, it ends as null and a holder is made below.
    AlertHolder *holder = nullptr;
    for (QObject *child : alert->children())
        if ((holder = dynamic_cast<AlertHolder *>(child)))
            break;
    // Done once per alert. A second holder would mean a second wrapper and a second Closed
    // connection for the same window.
    if (!holder) {
        holder = new AlertHolder(alert);
        holder->wrapper = std::make_shared<ScriptAlert>();
        holder->wrapper->alert = alert;
        // The lambda captures a weak pointer so that the connection does not prolong the wrapper's
        // life.
        std::weak_ptr<ScriptAlert> weak = holder->wrapper;
        // When the alert closes, the script's number is marked as freed, even if the window object
        // itself lives on for a while. With holder as the context object, the connection ends when
        // the holder is deleted.
        QObject::connect(alert, &TDesktopAlert::Closed, holder, [weak] {
            if (auto w = weak.lock())
                kw::script::ObjectHandles::markFreed(w);
        });
    }
    return Variant(kw::script::ObjectHandles::handleOf(holder->wrapper));
}

// Goes back from a script's object to the window, and is the common entry for the methods and
// properties in registerAlertClass.
TDesktopAlert &alertOf(kw::VariantObject *i)
{
    ScriptAlert *a = fsSelf<ScriptAlert>(i);
    // Two states count as closed: the window is already destroyed (the QPointer is null), or it
    // still exists but is on its way out. The dereference below relies on raiseError not
    // returning.
    if (!a->alert || a->alert->Closing())
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return *a->alert;
}

// Sec: below zero the kind's own time. HintType: 0 warning .. 4 plain (the default).
int secArg(const TfsMethodHelper &h, int i)
{
    // An argument that is left out gives -1, the same as a negative number, so the hint functions
    // see a single value for "the kind's own time".
    if (!given(h, i))
        return -1;
    const qint64 sec = h.asInt(i);
    // The limit is one day: 100000 becomes 86400, while 0 and 30 pass unchanged. The minimum is
    // taken in 64 bits before the cast, so a huge script number cannot overflow int.
    return sec < 0 ? -1 : int(std::min<qint64>(sec, 24 * 3600));
}

// Scripts can pass a bare number for the kind, so it is range-checked before the cast: 1 gives the
// second kind, while 9 or -1 gives mtCustom.
TMsgDlgType kindArg(const TfsMethodHelper &h, int i)
{
    if (!given(h, i))
        return mtCustom;
    const qint64 kind = h.asInt(i);
    return kind >= mtWarning && kind <= mtCustom ? TMsgDlgType(kind) : mtCustom;
}

using HintFn = TDesktopAlert *(*)(const QString &, const QString &, int, TMsgDlgType, const QString &);
using FixedHintFn = TDesktopAlert *(*)(const QString &, const QString &, int, const QString &);

Handler hintHandler(HintFn fn)
{
    return [fn](TfsMethodHelper &h) {
        // The thread is checked before the hint function runs, as that function may already create
        // the window.
        requireGuiThread();
        return alertHandle(fn(h.asString(0), textArg(h, 1), secArg(h, 2), kindArg(h, 3), textArg(h, 4)));
    };
}

Handler fixedHintHandler(FixedHintFn fn)
{
    return [fn](TfsMethodHelper &h) {
        requireGuiThread();
        return alertHandle(fn(h.asString(0), textArg(h, 1), secArg(h, 2), textArg(h, 3)));
    };
}

// ---- folder dialogs ------------------------------------------------------------------------

// The folder browser: Caption as its prompt, starting at Root.
bool selectDirectory(const QString &caption, const QString &root, QString &directory)
{
    // An empty caption falls back to a general title, and further down to a general label, so the
    // dialog is not left without a prompt.
    QFileDialog dialog(nullptr, caption.isEmpty() ? QStringLiteral("Выбор каталога") : caption);
    dialog.setObjectName(QStringLiteral("SelectDirectoryDialog"));
    // Set ahead of the file mode, label and folder, because Qt expects the choice between native
    // and own dialog before those properties change.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::LookIn, caption.isEmpty() ? QStringLiteral("Каталог:") : caption);
    // Root wins only if it is an existing folder; otherwise the value already in the script's
    // variable is used. With Root empty and Directory "D:\Out", the dialog opens at D:\Out. If
    // both are empty, Qt chooses the place.
    const QString start = !root.isEmpty() && QFileInfo(root).isDir() ? root : directory;
    if (!start.isEmpty())
        dialog.setDirectory(start);
    // directory is assigned only past this point, so a cancelled dialog leaves the caller's string
    // as it was.
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    directory = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
    return true;
}

// The program's own folder dialog: a tree of folders and the chosen path. A folder that
// does not exist is taken only with allowCreate; with performCreate it is made (after the
// question when prompt).
class SelectFolderForm : public QDialog
{
public:
    // performCreate and prompt matter only along with allowCreate. With allowCreate alone, the
    // dialog can return a path that does not exist, and making the folder is left to the script.
    SelectFolderForm(bool allowCreate, bool performCreate, bool prompt)
        : allowCreate_(allowCreate), performCreate_(performCreate), prompt_(prompt)
    {
        setObjectName(QStringLiteral("SelectFolderForm"));
        setWindowTitle(QStringLiteral("Выбор каталога"));
        auto *layout = new QVBoxLayout(this);
        // Folders and drives only: files are not listed, and neither are the "." and ".." entries.
        model_.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
        // QFileSystemModel begins to read folders once it has a root path, and the directoryLoaded
        // signals used in setDirectory come from that reading.
        model_.setRootPath(QDir::rootPath());
        Tree = new QTreeView(this);
        Tree->setObjectName(QStringLiteral("TreeFolders"));
        Tree->setModel(&model_);
        // Column 0 is the name. The remaining columns, such as size and date, are hidden because
        // the tree serves only for picking.
        for (int c = 1; c < model_.columnCount(); ++c)
            Tree->hideColumn(c);
        Tree->setHeaderHidden(true);
        layout->addWidget(Tree);
        layout->addWidget(new QLabel(QStringLiteral("Каталог:"), this));
        EditDirectory = new QLineEdit(this);
        EditDirectory->setObjectName(QStringLiteral("EditDirectory"));
        layout->addWidget(EditDirectory);
        auto *buttons = new QDialogButtonBox(this);
        buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
        buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
        layout->addWidget(buttons);
        // accept is virtual, so although QDialog::accept is named here, OK runs the override below
        // with its checks.
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // A click copies the folder into the edit field. The field, not the tree's selection, is
        // what directory() reads, so a path typed by hand counts just as much.
        connect(Tree, &QTreeView::clicked, this, [this](const QModelIndex &index) {
            EditDirectory->setText(QDir::toNativeSeparators(model_.filePath(index)));
        });
        resize(420, 460);
    }

    // The folder the dialog starts at; the tree shows it once its branch is read.
    void setDirectory(const QString &dir)
    {
        // The field keeps the path as the caller gave it, even when the tree can only show one of
        // its parents. OK can then still offer to create it.
        EditDirectory->setText(dir);
        // A folder that does not exist yet: the tree shows the nearest one that does.
        start_ = QDir::cleanPath(QDir::fromNativeSeparators(dir));
        // Climbs to the nearest existing folder: with "D:/a/b/c" of which only D:/a exists, it
        // goes to D:/a/b and then stops at D:/a. The last test ends the loop at a root, which is
        // its own parent and would otherwise repeat for ever on a missing drive.
        while (!start_.isEmpty() && !QFileInfo(start_).isDir() && QFileInfo(start_).path() != start_)
            start_ = QFileInfo(start_).path();
        // Covers the case where the model can already find the folder; the signal below handles
        // what arrives later.
        showStart();
        // Each folder on the way is read in the background: follow until the start's own folder is read.
        connect(&model_, &QFileSystemModel::directoryLoaded, this, [this](const QString &path) {
            // An empty start_ means that following is over. Branches that do not lie on the way to
            // the start folder are ignored.
            if (start_.isEmpty() || !start_.startsWith(path))
                return;
            showStart();
            // Once the folder or its parent has been read, following stops. Without this, opening
            // other branches later could make the tree jump back to the start folder under the
            // user's hands.
            if (path == start_ || path == QFileInfo(start_).path())
                start_.clear();
        });
    }
    QString directory() const { return QDir::cleanPath(QDir::fromNativeSeparators(EditDirectory->text().trimmed())); }

    // Decides whether the typed path may be the answer. A return without QDialog::accept keeps the
    // form open so that the user can correct the path, and the script gets True only after
    // QDialog::accept.
    void accept() override
    {
        const QString dir = directory();
        // Nothing was chosen: an empty field or "." leaves the form open without a message.
        if (dir.isEmpty() || dir == QLatin1String("."))
            return;
        const QFileInfo info(dir);
        if (info.exists()) {
            // The path exists but names a file. Creating a folder there could not succeed, so this
            // is settled before the creation rules are looked at.
            if (!info.isDir()) {
                kwMessageWarning(QStringLiteral("\"%1\" не является каталогом").arg(QDir::toNativeSeparators(dir)));
                return;
            }
            QDialog::accept();
            return;
        }
        const QString shown = QDir::toNativeSeparators(dir);
        if (!allowCreate_) {
            kwMessageWarning(QStringLiteral("Каталог %1 не существует").arg(shown));
            return;
        }
        // When performCreate is off, the missing folder is accepted as it stands and nothing is
        // made on disk.
        if (performCreate_) {
            // Any answer other than mrOk returns to the form, not to the script. Without prompt
            // the folder is made with no question.
            if (prompt_ && GetConfirm(QStringLiteral("Каталог ") + shown + QStringLiteral(" не существует. Создать?")) != mrOk)
                return;
            // mkpath also makes the missing parents, so "D:/a/b/c" works when only D:/a exists.
            if (!QDir().mkpath(dir)) {
                kwMessageError(QStringLiteral("Не удалось создать каталог %1").arg(shown));
                return;
            }
        }
        QDialog::accept();
    }

    QTreeView *Tree = nullptr;
    // Holds the form's answer; the tree only fills it in.
    QLineEdit *EditDirectory = nullptr;

private:
    // Selects the start folder and scrolls to it. It is called again as folders are read, and does
    // nothing once start_ has been cleared.
    void showStart()
    {
        if (start_.isEmpty())
            return;
        const QModelIndex index = model_.index(start_);
        // The model may not know the path yet. The selection is then left alone until a later
        // call.
        if (index.isValid()) {
            Tree->setCurrentIndex(index);
            Tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
        }
    }

    QFileSystemModel model_;
    // The existing folder that the tree is still heading for; empty when there is none or when it
    // has been reached.
    QString start_;
    bool allowCreate_, performCreate_, prompt_;
};

// ---- download --------------------------------------------------------------------------------

// Codes of a download that got no usable response (an HTTP status gives its own number,
// negated).
constexpr int kDownloadRefusedUrl = -1;       // not an http, https or ftp address
constexpr int kDownloadNoResponse = -2;       // connection, certificate, time-out or FTP failure
constexpr int kDownloadRedirectRefused = -3;  // a redirect to another kind of address
constexpr int kDownloadWriteFailed = -4;      // the destination file cannot be written

// THTTPSend's exchange, following redirects (to http and https only).
class DownloadSend : public kw::inet::THTTPSend
{
public:
    bool get(const QString &url) { return exchange(QStringLiteral("GET"), url, true, 15, {}, {}); }
};

// The program's network time-out ("Таймаут" of the parameters, kept in the
// database), 60 s when nothing is connected or set.
int downloadTimeoutMs()
{
    // In milliseconds: 60000 is the 60 s named above. It also serves as the default for a key that
    // is missing from the settings.
    constexpr int fallback = 60000;
    try {
        // The order of the tests matters: each pointer is checked before it is used, and the
        // setting is read only with the database connected.
        if (DM && DM->IniFile() && DM->DB && DM->DB->connected()) {
            const int value = DM->IniFile()->ReadInteger(QStringLiteral("TolmarMail"), QStringLiteral("Timeout"), fallback);
            // Zero or a negative setting is treated as not set, so the download does not run with
            // such a time-out.
            if (value > 0)
                return value;
        }
    } catch (const std::exception &) {
        // the setting cannot be read: the default
    }
    return fallback;
}

// Returns 0 on success and a negative code otherwise. The address and destination are checked
// first, then the file is opened, and only then is the network used.
int downloadToFile(const QString &url, const QString &destination)
{
    const int timeout = downloadTimeoutMs();
    const QUrl u(url.trimmed());
    const QString scheme = u.scheme().toLower();
    // The host test also turns away addresses that parse but name no server, for example a scheme
    // followed directly by a path.
    if (!u.isValid() || u.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("ftp")))
        return kDownloadRefusedUrl;
    if (destination.trimmed().isEmpty())
        return kDownloadWriteFailed;
    const QString target = QDir::fromNativeSeparators(destination);

    if (scheme == QLatin1String("ftp")) {
        // The leading slash only separates host and path, so "/pub/a.zip" is requested as
        // "pub/a.zip". An address with no path beyond the slash names no file and is refused.
        QString path = u.path(QUrl::FullyDecoded);
        if (path.startsWith(u'/'))
            path.remove(0, 1);
        if (path.isEmpty())
            return kDownloadRefusedUrl;
        // A trial opening shows whether the destination can be written before the server is
        // contacted, so that this failure gets its own code and not the general FTP one.
        TSaveFile probe(target);
        if (!probe.open(QIODevice::WriteOnly))
            return kDownloadWriteFailed;
        // The trial is dropped because SynFtpGetFile gets the target path and not this object.
        probe.cancelWriting();
        const QString user = u.userName(QUrl::FullyDecoded);
        // Port 21 applies when the address names none. User name and password are percent-decoded,
        // since FTP sends them as plain text. A failure of the transfer gives one code, whatever
        // its cause.
        return kw::inet::SynFtpGetFile(u.host(), QString::number(u.port(21)), path, target, user,
                                       u.password(QUrl::FullyDecoded), timeout)
                   ? 0
                   : kDownloadNoResponse;
    }

    // Opened before the request, so a destination that cannot be written costs no network traffic.
    // It is declared before http, which holds a pointer to it, and so is destroyed after it.
    TSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return kDownloadWriteFailed;
    DownloadSend http;
    http.Timeout = timeout;
    http.ConnectionTimeout = timeout;
    // Has to be set before get(), as the body is written to the file during the exchange.
    http.BodySink = &file;
    // The encoded form turns spaces and non-Latin letters into percent codes, which an HTTP
    // request line needs.
    const bool answered = http.get(u.toString(QUrl::FullyEncoded));
    if (!answered) {
        // What has arrived so far may be incomplete and must not end up as the destination file.
        file.cancelWriting();
        // Separates a refused redirect and a failed write from the other failures, which share the
        // no-response code.
        switch (http.Outcome()) {
        case kw::inet::HttpOutcome::RedirectRefused:
            return kDownloadRedirectRefused;
        case kw::inet::HttpOutcome::SinkFailed:
            return kDownloadWriteFailed;
        default:
            return kDownloadNoResponse;
        }
    }
    const int status = http.ResultCode();
    // The body of an error reply is a page about the error and not the wanted file, so it is
    // dropped. A reply from 200 to 299 is kept.
    if (status < 200 || status > 299) {
        file.cancelWriting();
        // Status 404 gives -404. HTTP statuses have three digits, so the result does not collide
        // with -1 to -4. A status that is not positive says nothing useful and counts as no
        // response.
        return status > 0 ? -status : kDownloadNoResponse;
    }
    // The download counts as done only if the commit succeeds, so an error in this last step also
    // reaches the script.
    return file.commit() ? 0 : kDownloadWriteFailed;
}

// ---- the handlers ---------------------------------------------------------------------------

const QHash<QString, Handler> &dialogHandlers()
{
    // Built on the first call and constant afterwards. C++ guarantees that the initialisation of a
    // local static runs once, even when threads meet here.
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> t;
        t.insert("PREPAREHINT", hintHandler(&PrepareHint));
        t.insert("REFRESHHINT", hintHandler(&RefreshHint));
        t.insert("CREATEHINT", hintHandler(&CreateHint));
        t.insert("PREPAREHINTW", fixedHintHandler(&PrepareHintW));
        t.insert("CREATEHINTW", fixedHintHandler(&CreateHintW));
        t.insert("PREPAREHINTE", fixedHintHandler(&PrepareHintE));
        t.insert("CREATEHINTE", fixedHintHandler(&CreateHintE));
        t.insert("PREPAREHINTI", fixedHintHandler(&PrepareHintI));
        t.insert("CREATEHINTI", fixedHintHandler(&CreateHintI));
        t.insert("PREPAREHINTC", fixedHintHandler(&PrepareHintC));
        t.insert("CREATEHINTC", fixedHintHandler(&CreateHintC));
        // This and the other procedures return an empty Variant, because the handler type demands
        // a result.
        t.insert("KWMESSAGEERROR", [](TfsMethodHelper &h) {
            requireGuiThread();
            kwMessageError(h.asString(0));
            return Variant();
        });
        t.insert("KWMESSAGE", [](TfsMethodHelper &h) {
            requireGuiThread();
            kwMessage(h.asString(0), textArg(h, 1, QStringLiteral("!")));
            return Variant();
        });
        t.insert("KWMESSAGEWARNING", [](TfsMethodHelper &h) {
            requireGuiThread();
            kwMessageWarning(h.asString(0), textArg(h, 1, QStringLiteral("!")));
            return Variant();
        });
        t.insert("GETCONFIRM", [](TfsMethodHelper &h) {
            requireGuiThread();
            // The number from GetConfirm goes to the script unchanged; SelectFolderForm compares
            // the same kind of result with mrOk.
            return vInt(GetConfirm(h.asString(0), textArg(h, 1), textArg(h, 2), textArg(h, 3), textArg(h, 4)));
        });
        t.insert("SELECTDIRECTORY", [](TfsMethodHelper &h) {
            requireGuiThread();
            // Works on a copy. The script's variable is argument 2 and is written only after the
            // user accepts.
            QString dir = textArg(h, 2);
            if (!selectDirectory(textArg(h, 0), textArg(h, 1), dir))
                return Variant(false);
            h.SetParam(2, Variant(dir));
            return Variant(true);
        });
        t.insert("SELECTDIRECTORY1", [](TfsMethodHelper &h) {
            requireGuiThread();
            // Arguments 1 to 3 are allowCreate, performCreate and prompt, and a flag that is left
            // out or Unassigned counts as False.
            SelectFolderForm form(given(h, 1) && h.asBool(1), given(h, 2) && h.asBool(2), given(h, 3) && h.asBool(3));
            form.setDirectory(textArg(h, 0));
            if (kw::widgets::execModal(&form) != QDialog::Accepted)
                return Variant(false);
            // The path is read from the form after it has closed, which works because the form is
            // a local that still exists here.
            h.SetParam(0, Variant(QDir::toNativeSeparators(form.directory())));
            return Variant(true);
        });
        t.insert("GETPASSWORDDIALOG", [](TfsMethodHelper &) {
            requireGuiThread();
            return Variant(GetPasswordDialog());
        });
        // A script date variable that has not been set yet reaches the dialog as the zero date
        // instead of failing in the conversion.
        auto dateArg = [](const TfsMethodHelper &h, int i) {
            return given(h, i) ? h.Params(i).toDateTime() : TDateTime(0.0);
        };
        t.insert("QUERYDATE", [dateArg](TfsMethodHelper &h) {
            requireGuiThread();
            // A local copy again: the dialog changes d, and SetParam passes it on only after
            // acceptance.
            TDateTime d = dateArg(h, 0);
            if (!QueryDate(d, textArg(h, 1, QStringLiteral("?")), textArg(h, 2, QStringLiteral("?"))))
                return Variant(false);
            h.SetParam(0, Variant(d));
            return Variant(true);
        });
        t.insert("QUERYDATETIME", [dateArg](TfsMethodHelper &h) {
            requireGuiThread();
            TDateTime d = dateArg(h, 0);
            if (!QueryDateTime(d, textArg(h, 1, QStringLiteral("?")), textArg(h, 2, QStringLiteral("?"))))
                return Variant(false);
            h.SetParam(0, Variant(d));
            return Variant(true);
        });
        t.insert("QUERYDATEINTERVAL", [dateArg](TfsMethodHelper &h) {
            requireGuiThread();
            // Both ends are copied and written back together, so a script does not see a new start
            // beside an old end after a cancelled dialog.
            TDateTime from = dateArg(h, 0), to = dateArg(h, 1);
            if (!QueryDateInterval(from, to, textArg(h, 2, QStringLiteral("?")), textArg(h, 3, QStringLiteral("?"))))
                return Variant(false);
            h.SetParam(0, Variant(from));
            h.SetParam(1, Variant(to));
            return Variant(true);
        });
        t.insert("QUERYSTRING", [](TfsMethodHelper &h) {
            requireGuiThread();
            QString value = textArg(h, 0);
            // The check for an empty value is off unless the script asks for it, as the
            // declaration's default says.
            if (!QueryString(value, textArg(h, 1), given(h, 2) && h.asBool(2)))
                return Variant(false);
            h.SetParam(0, Variant(value));
            return Variant(true);
        });
        return t;
    }();
    return table;
}

const QHash<QString, Handler> &internetHandlers()
{
    // Built once like the dialog table, but its handlers do not call requireGuiThread, so they are
    // not tied to the main thread.
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> t;
        t.insert("URLDOWNLOADTOFILESIMPLE", [](TfsMethodHelper &h) {
            return vInt(downloadToFile(AsString(h.Params(0)), AsString(h.Params(1))));
        });
        t.insert("RASCONNECTED", [](TfsMethodHelper &) { return Variant(RASCONNECTED()); });
        t.insert("RASDISCONNECT", [](TfsMethodHelper &) {
            RASDisconnect();
            return Variant();
        });
        t.insert("RASREFRESHPHONEBOOK", [](TfsMethodHelper &h) {
            auto *list = h.asObject<kw::script::ScriptStringList>(0);
            // A value that is not a string list is refused before the phonebook is read.
            if (!list)
                throw kw::Exception(RasNoPhonebookText);
            QStringList names;
            // The names are read into a local list first. If reading raises an error, the script's
            // list still has its old content.
            RASRefreshPhonebook(&names);
            list->items.clear();
            // Cleared along with the items, so no object of a former line stays behind to be
            // matched with a new name.
            list->objects.clear();
            for (const QString &n : std::as_const(names))
                list->add(n);
            return Variant();
        });
        // The owner window's number is accepted and not used: no window of the
        // program is handed to the system.
        t.insert("HANGUP", [](TfsMethodHelper &h) { return Variant(HangUp(qintptr(h.asInt(0)))); });
        t.insert("SHELLRASDIAL", [](TfsMethodHelper &h) { return Variant(ShellRasDial(h.asString(0), 0)); });
        t.insert("RASCONNECT", [](TfsMethodHelper &h) {
            RASConnect(h.asString(0), 0);
            return Variant();
        });
        // The connection's number is widened to 64 bits for the script, and HANGUP turns such a
        // number back into a qintptr.
        t.insert("RASGETCONNECTION", [](TfsMethodHelper &h) { return Variant(qint64(RasGetConnection(h.asString(0)))); });
        return t;
    }();
    return table;
}

// Fits the dialog table to the callback type that AddMethod takes. The object argument is unused,
// as these are plain functions.
Variant callDialogs(kw::VariantObject *, TfsClassVariable *ClassType, const QString &MethodName, TfsMethodHelper &Caller)
{
    return callIn(dialogHandlers(), ClassType, MethodName, Caller);
}

Variant callInternet(kw::VariantObject *, TfsClassVariable *ClassType, const QString &MethodName, TfsMethodHelper &Caller)
{
    return callIn(internetHandlers(), ClassType, MethodName, Caller);
}

// Gives scripts the members of the object behind an alert's number. They reach the window through
// alertOf, so using a closed alert raises an error.
void registerAlertClass(TfsScript *s)
{
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(s, QStringLiteral("TDesktopAlert"), QStringLiteral("TObject"));
    kw::fsfunc::AddMembers(cls, "TcallmethodclassMyDialogs", [cls] {
        // Adds a parameterless procedure unless the class already has a member of that name, which
        // avoids a second declaration.
        auto method = [cls](const char *decl, std::function<void(TDesktopAlert &)> fn) {
            const QString d = QString::fromLatin1(decl);
            if (kw::fsfunc::MemberMissing(cls, kw::fsfunc::DeclaredName(d)))
                cls->AddMethod(d, [fn](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                    requireGuiThread();
                    fn(alertOf(i));
                    return Variant();
                });
        };
        // Execute on an alert that is already on screen does nothing, so a script may call it
        // after CreateHint as well as after PrepareHint.
        method("procedure Execute", [](TDesktopAlert &a) {
            if (!a.isVisible())
                a.Execute();
        });
        method("procedure Close", [](TDesktopAlert &a) { a.CloseNow(); });
        // Makes a string property from a getter and setter pair of TDesktopAlert, so both texts
        // share the same checks and the same refit.
        auto text = [cls](const char *name, QString (TDesktopAlert::*get)() const, void (TDesktopAlert::*set)(const QString &)) {
            if (kw::fsfunc::MemberMissing(cls, QString::fromLatin1(name)))
                cls->AddProperty(
                    QString::fromLatin1(name), QStringLiteral("string"),
                    [get](kw::VariantObject *i, TfsClassVariable *, const QString &) { return Variant((alertOf(i).*get)()); },
                    [set](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) {
                        TDesktopAlert &a = alertOf(i);
                        (a.*set)(kw::script::toStr(v));
                        // The window was laid out for the old text and has to be fitted again
                        // after a change.
                        a.FitText();
                    });
        };
        text("HeaderText", &TDesktopAlert::HeaderText, &TDesktopAlert::SetHeaderText);
        text("MessageText", &TDesktopAlert::MessageText, &TDesktopAlert::SetMessageText);
    });
}

class TcallmethodclassMyDialogs : public TfsRTTIModule
{
public:
    explicit TcallmethodclassMyDialogs(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        // Types are registered before functions: the hint declarations use TMsgDlgType and its
        // mtCustom as a default. The enum is added only if neither name is known yet, and its
        // order has to match the C++ values, because kindArg casts the number directly: mtWarning
        // is 0 and mtCustom is 4.
        registerAlertClass(AScript);
        // The kinds the alert declarations name.
        if (AScript->Find(QStringLiteral("TMsgDlgType")).kind == TfsItem::None &&
            AScript->Find(QStringLiteral("mtCustom")).kind == TfsItem::None)
            AScript->AddEnum(QStringLiteral("TMsgDlgType"),
                             QStringLiteral("mtWarning, mtError, mtInformation, mtConfirmation, mtCustom"));
        // One callback serves all the declarations; callIn tells them apart by the method name.
        const TfsCallMethodNewEvent call(&callDialogs);
        for (const FsDeclaration &d : kDialogDeclarations)
            AScript->AddMethod(QString::fromUtf8(d.declaration), call, QString::fromUtf8(d.category),
                               QString::fromUtf8(d.description));
    }
};

class TcallmethodclassInternet : public TfsRTTIModule
{
public:
    // Needs no types of its own, so it only registers the declarations, with callInternet as their
    // common callback.
    explicit TcallmethodclassInternet(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        const TfsCallMethodNewEvent call(&callInternet);
        for (const FsDeclaration &d : kInternetDeclarations)
            AScript->AddMethod(QString::fromUtf8(d.declaration), call, QString::fromUtf8(d.category),
                               QString::fromUtf8(d.description));
    }
};

}  // namespace

// The module class is local to this source, so this function is the way to create it. Construction
// already registers everything in the script, and the caller owns the returned module.
std::unique_ptr<TfsRTTIModule> CreateDialogFunctionsModule(TfsScript *script)
{
    return std::make_unique<TcallmethodclassMyDialogs>(script);
}

// As above for the internet functions. The two modules do not depend on each other and can be
// created in either order.
std::unique_ptr<TfsRTTIModule> CreateInternetFunctionsModule(TfsScript *script)
{
    return std::make_unique<TcallmethodclassInternet>(script);
}
