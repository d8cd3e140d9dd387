#pragma once

// The main window's command registry.
//
// The main window's actions (and other operations named by the frame) run what
// the part of the program behind them registers at start-up. A part above the
// frame registers its windows here from its own install function, so no
// include runs upward. An action whose command is not registered tells the user
// which part of the program is not built in.
//
// The command table lists every action of the main windows by its name: its
// caption, hint, category and the part of the program behind it (empty for
// the frame's own commands). Parts register under these names.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QAction;
class QMenuBar;

using TFrameCommand = std::function<void()>;

// Registers (or replaces) the command behind an action or operation name.
// Names are compared without regard to case.
void RegisterFrameCommand(const QString &Name, TFrameCommand Command);
// Removes a registered command (tests, parts that unload).
void UnregisterFrameCommand(const QString &Name);
bool IsFrameCommandRegistered(const QString &Name);
// Runs the registered command; false (and nothing run) when none is registered.
// Exceptions of the command reach the caller.
bool RunFrameCommand(const QString &Name);

// --- The parts of the program behind the commands ---------------------------
namespace FrameParts {
QString Tables();        // "Таблицы и импорт"
QString RefBooks();      // "Справочники"
QString Reports();       // "Печатные формы"
QString Documents();     // "Документы и реестры"
QString Network();       // "Сетевой обмен"
QString Mail();          // "Почтовый обмен"
QString Integration();   // "Интеграция с торговой программой"
QString Scripts();       // "Скрипты"
QString Automation();    // "Сервер автоматизации"
QString Admin();         // "Администрирование"
// All ten, in this order.
QStringList All();
}  // namespace FrameParts

// How an action of the table is handled.
enum class TFrameCommandKind {
    Frame,    // the main window does it itself
    Part,     // the registered command of its part runs
    Empty,    // an empty handler: the action stays enabled and does nothing
    None,     // no handler: the action is shown disabled
};

struct TFrameCommandInfo
{
    QString Name;
    QString Caption;
    QString Hint;
    QString Category;
    QString Part;  // empty for the frame's own commands
    TFrameCommandKind Kind = TFrameCommandKind::Frame;
    bool Wholesaler = false;  // an action of the wholesaler's window, not of the base window
};

// Every action of the main windows, base window first.
const QList<TFrameCommandInfo> &FrameCommandTable();
// The row of an action (nullptr for an unknown name; case is ignored).
const TFrameCommandInfo *FindFrameCommand(const QString &Name);

// "Функция «<caption>» пока недоступна: часть программы «<part>» ещё не встроена."
// ('&' marks are dropped from the caption).
QString NotAvailableText(const QString &Caption, const QString &Part);
// Shows NotAvailableText of the table's row as a warning box.
void ShowNotAvailable(const QString &Name);
// Runs the registered command of the action; without one shows NotAvailableText
// of its caption and part and returns false. Exceptions of the command reach
// the caller.
bool ExecuteFrameCommand(const QString &Name);

// --- Operations with arguments that other parts install ---------------------

// The counters of a reference-book synchronisation, shown in a window.
class TRegRecResultView
{
public:
    virtual ~TRegRecResultView() = default;
    virtual void ShowResult(const QString &Title, bool Modal) = 0;
    // Why the run as a whole failed (the server could not be reached or
    // prepared); empty when it went through its books.
    virtual QString RunFailure() const { return QString(); }
};

struct TFrameOperations
{
    // Looks for a newer packed program in the web folder, and when the user
    // agrees replaces the program (BeforeUpdate runs first; the archive
    // folder keeps a copy); true when the program was replaced and must end.
    static std::function<bool(const QString &WebFolder, const std::function<void()> &BeforeUpdate,
                              const QString &ArchiveFolder)>
        UpdateProgramFromWeb;
    // Copies the books of the trade program's database into the local books
    // and returns the counters; failures arrive as exceptions.
    static std::function<std::unique_ptr<TRegRecResultView>()> SyncRefBooksFromTradeDB;
    // Opens a text file in a new document viewer.
    static std::function<void(const QString &FileName)> ShowTextFile;
    // The user menu: placed into the menu bar next to Item (InsertType 0
    // after, 1 before), and its editor.
    static std::function<void(QMenuBar *Menu, QAction *Item, int InsertType)> LoadUserMenu;
    static std::function<void(QMenuBar *Menu, QAction *Item, int InsertType)> EditUserMenu;
};
