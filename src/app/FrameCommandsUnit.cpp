/*
 * Keeps two lookups that share one form of name: callbacks that parts of the program add and drop
 * at run time, and a fixed table of action descriptions built on first use. A request to execute a
 * name tries the callbacks first; when there is none, the description supplies the caption and
 * part for a warning box. The two are not checked against each other, so a callback may be
 * registered under a name the table lacks, and a row may have no callback. The callback table has
 * no lock, so registering and running belong on one thread.
 */
#include "app/FrameCommandsUnit.h"

#include "core/kwMessageUnit.h"

#include <QHash>
#include <QStringList>

// These hooks start out empty and are filled by assignment from elsewhere. Calling an empty
// std::function throws std::bad_function_call, so a caller has to test the hook first.
std::function<bool(const QString &, const std::function<void()> &, const QString &)>
    TFrameOperations::UpdateProgramFromWeb;
std::function<std::unique_ptr<TRegRecResultView>()> TFrameOperations::SyncRefBooksFromTradeDB;
std::function<void(const QString &)> TFrameOperations::ShowTextFile;
std::function<void(QMenuBar *, QAction *, int)> TFrameOperations::LoadUserMenu;
std::function<void(QMenuBar *, QAction *, int)> TFrameOperations::EditUserMenu;

namespace {
// Being a local static, the table is created at the first call, so even a registration made during
// static initialisation of another unit finds it ready. It is handed out by reference because
// registering, removing and running must all see the same table.
QHash<QString, TFrameCommand> &commands()
{
    static QHash<QString, TFrameCommand> table;
    return table;
}
// Gives the one form in which names are stored and searched: " actionExit " and "ActionExit" both
// become "ACTIONEXIT". Each access to the callbacks or to the row index has to go through here, or
// a name that differs in case or outer blanks would be missed.
QString keyOf(const QString &Name)
{
    return Name.trimmed().toUpper();
}
}  // namespace

void RegisterFrameCommand(const QString &Name, TFrameCommand Command)
{
    // An empty function counts as a removal, so the table never holds one and RunFrameCommand can
    // call what it finds without testing it. For a name already present, insert replaces the old
    // callback.
    if (Command)
        commands().insert(keyOf(Name), std::move(Command));
    else
        commands().remove(keyOf(Name));
}

void UnregisterFrameCommand(const QString &Name)
{
    // Removing a name that was never registered does nothing, so a part may call this without
    // checking first.
    commands().remove(keyOf(Name));
}

bool IsFrameCommandRegistered(const QString &Name)
{
    // Tells only that a callback is present. It does not say whether the action has a row in the
    // table or what its Kind is.
    return commands().contains(keyOf(Name));
}

bool RunFrameCommand(const QString &Name)
{
    // constFind leaves the table as it is on a miss, whereas operator[] would insert an empty
    // callback under the unknown name.
    const auto it = commands().constFind(keyOf(Name));
    if (it == commands().constEnd())
        return false;
    // A copy: the command may re-register itself while it runs.
    const TFrameCommand command = it.value();
    // The iterator must not be used from here on, since the command may change the table. An
    // exception leaves through this call, so true means the command ran to its end.
    command();
    return true;
}

// ---------------------------------------------------------------------------
// Parts

namespace FrameParts {
// These texts do double duty: they fill the Part field of the table's rows and are shown to the
// user in the "not available" message. Rewording one therefore changes both.
QString Tables() { return QStringLiteral("Таблицы и импорт"); }
QString RefBooks() { return QStringLiteral("Справочники"); }
QString Reports() { return QStringLiteral("Печатные формы"); }
QString Documents() { return QStringLiteral("Документы и реестры"); }
QString Network() { return QStringLiteral("Сетевой обмен"); }
QString Mail() { return QStringLiteral("Почтовый обмен"); }
QString Integration() { return QStringLiteral("Интеграция с торговой программой"); }
QString Scripts() { return QStringLiteral("Скрипты"); }
QString Automation() { return QStringLiteral("Сервер автоматизации"); }
QString Admin() { return QStringLiteral("Администрирование"); }
QStringList All()
{
    // Written out by hand, so a part added above has to be added here too, in the order the header
    // gives.
    return {Tables(), RefBooks(), Reports(), Documents(), Network(), Mail(), Integration(), Scripts(), Automation(),
            Admin()};
}
}  // namespace FrameParts

// ---------------------------------------------------------------------------
// The table

namespace {

using K = TFrameCommandKind;

// Builds the rows in the order callers see them: base window first, the wholesaler's actions last.
// Names must stay unique without regard to case, because FindFrameCommand indexes the rows by
// keyOf.
QList<TFrameCommandInfo> buildTable()
{
    const QString refBooks = FrameParts::RefBooks();
    const QString docs = FrameParts::Documents();
    const QString mail = FrameParts::Mail();
    const QString integ = FrameParts::Integration();
    const QString tables = FrameParts::Tables();
    const QString admin = FrameParts::Admin();
    const QString net = FrameParts::Network();
    const QString scripts = FrameParts::Scripts();

    const QString help = QStringLiteral("?");
    const QString mainWin = QStringLiteral("Настройка главного окна");
    const QString windows = QStringLiteral("Окна");
    const QString adm = QStringLiteral("Администратор");
    const QString ops = QStringLiteral("Операции");
    const QString books = QStringLiteral("Справочники");
    const QString clients = QStringLiteral("Клиенты");
    const QString reports = QStringLiteral("Отчеты");
    const QString log = QStringLiteral("Журнал статистики");

    // Makes one row from literals. The wholesaler flag defaults to false, so just the last block
    // of rows has to pass it.
    auto row = [](const char *name, const char *caption, const char *hint, const QString &category,
                  const QString &part, K kind, bool wholesaler = false) {
        TFrameCommandInfo i;
        i.Name = QString::fromLatin1(name);
        // Captions and hints hold Cyrillic text and need UTF-8 decoding; the names are plain
        // ASCII, for which Latin-1 is enough.
        i.Caption = QString::fromUtf8(caption);
        i.Hint = QString::fromUtf8(hint);
        i.Category = category;
        i.Part = part;
        i.Kind = kind;
        i.Wholesaler = wholesaler;
        return i;
    };
    // Stands for "no category" or "no part", depending on the argument it is passed as: ActionExit
    // has a category but no part, ActionDefect a part but no category, ActionClearBase neither.
    const QString none;

    // Kind and Part are independent. ActionLogOpen is handled by the frame and still names a part,
    // which the warning text would use. Nothing in this unit acts on Kind: ExecuteFrameCommand
    // runs a registered callback even for a row marked None, so disabling such actions is left to
    // the window that reads the table.
    return {
        // The base window's commands.
        row("ActionAbout", "О программе ...", "Несколько слов о программе..", help, none, K::Frame),
        row("ActionSeeSys", "О системе...", "О системе...", help, none, K::Frame),
        row("ActionExit", "&Выход", "Выход из программы", help, none, K::Frame),
        row("ActionPanelSetup", "Настройка панели", "Настроить кнопки на панели", mainWin, none, K::Frame),
        row("ActionColor", "Цвет главного окна", "Настройка цвета для главного окна", mainWin, none, K::Frame),
        row("ActionCascade", "Каскадом", "Уложить окна каскадом", windows, none, K::Frame),
        row("ActionTopBottom", "Сверху вниз", "Уложить окна сверху вниз", windows, none, K::Frame),
        row("ActionCloseAll", "Закрыть все окна", "Закрыть все окна!", windows, none, K::Frame),
        row("ActionAdmin", "Установки", "Установки программы (доступно для администратора)", adm, admin, K::Part),
        row("ActionReserv", "Резервное копирование данных", "Резервное копирование баз данных", adm, admin,
            K::Part),
        row("ActionCalc", "Калькулятор", "Вызов внешнего калькулятора (см. установки)", ops, none, K::Frame),
        row("ActionLOGACTIVE", "Включить лог", "Включить лог", log, none, K::Frame),
        row("ActionLogOpen", "Показать журнал", "Показать журнал", log, tables, K::Frame),
        row("ActionUpdate", "Обновить программу", "", adm, net, K::Frame),
        row("ActionNoTranslateOfSQLErrors", "Отключить трансляцию сообщений на русский язык", "", adm, none,
            K::Frame),
        row("ActionVeskWeb", "Сайт разработчика", "", help, none, K::Frame),
        row("ActionEmailUs", "Написать письмо...", "", help, none, K::Frame),
        row("ActionMailDispatcher", "Почта..", "Почта в системе Kavit.", ops, mail, K::Part),
        row("ActionImportPacket", "Прием пакета синхронизации из файла", "Принять пакет данных вручную", ops, integ,
            K::Part),
        row("ActionExportPacket", "Создание пакетов синхронизации", "Создание пакетов с данными синхронизации", ops,
            integ, K::Part),
        row("ActionCreateQueryPackets", "Создать запросы на обновление",
            "Создать запросы на обновление всем организациям сети Velmora Exchange", ops, mail, K::Part),
        row("ActionExportPacketToAll", "Создать обновления для всех организаций",
            "Создать обновления для всех организаций", ops, mail, K::Part),
        row("ActionDispatchMail", "Доставить почту", "Доставить почту", ops, mail, K::Part),
        row("ActionSyncState", "Статус синхронизации", "", ops, mail, K::Part),
        row("ActionSyncTrade1", "Синхронизация с торг.программой", "", ops, integ, K::Part),
        row("ActionFRPreview", "Просмотр готовых печатных форм", "", ops, FrameParts::Reports(), K::Part),
        row("ActionValute", "Справочник валют", "Валюты", books, refBooks, K::Part),
        row("ActionKurs", "Курсы валют", "Курсы валют", books, none, K::Frame),
        row("ActionEnums", "Множества", "Единицы измерений, ограничительные процентные ставки, ставки НДС", books,
            refBooks, K::Part),
        row("ActionDefect", "Дефектура", "Дефектура", none, docs, K::Part),
        row("ActionShowUpdates", "Список обновлений в базе данных", "Список обновлений в базе данных", none, integ,
            K::Part),
        row("ActionSeeTableFirebird", "Администратор таблиц Firebird", "Администратор баз данных Firebird", adm,
            tables, K::Part),
        row("ActionSeeTableBDE", "Администратор таблиц BDE", "", adm, tables, K::Part),
        row("ActionDATAPUMP", "Импорт данных из таблиц других форматов", "Импорт данных", adm, tables, K::Part),
        row("ActionIBPump", "Перенос данных с помощью IBPump", "IBPump", adm, none, K::Empty),
        row("ActionSQLScripter", "SQL-скрипты", "", adm, tables, K::Part),
        row("ActionEditScript", "Редактор скриптов", "", adm, scripts, K::Part),
        row("ActionEditScheduler", "Настройка периодических функций", "Настройка периодических функций", adm,
            scripts, K::Part),
        row("ActionUsers", "Список пользователей", "", adm, admin, K::Part),
        row("ActionUsrMenu", "Редактор пользовательского меню", "", adm, admin, K::Frame),
        row("ActionBDE", "Проверка библиотеки BDE", "", adm, admin, K::Part),
        row("ActionCheckOpenSSL", "Проверить OpenSSL на этом ПК", "Проверка доступности библиотеки OpenSSL на этом ПК",
            adm, net, K::Part),
        row("ActionReconnect", "Подключиться к другой базе, сменить пользователя", "", adm, none, K::Frame),
        row("ActionProfiler", "Профайлер", "", adm, none, K::Frame),
        row("ActionHelp", "Руководство по Velmora Exchange", "", help, none, K::Frame),
        row("ActionInstantSupport", "Техподдержка - удаленный доступ",
            "Запросить помощь техподдержки посредством удаленного доступа", help, net, K::Part),
        // Base actions that the base window leaves without a handler.
        row("ActionTovarMiss", "Справочник исключений", "", books, none, K::None),
        row("ActionFindBadSeria", "Поиск забракованной серии", "Поиск в забракованных сериях", clients, docs,
            K::None),
        row("ActionSpravLabLetter", "Письма", "Письма", books, docs, K::None),
        row("ActionReestr", "Реестр цен", "Реестр цен", books, docs, K::None),
        row("ActionBrak", "Справочник забракованных серий", "Забракованные серии", books, docs, K::None),
        row("ActionSpTovar", "Справочник товаров", "Вызов номенклатуры товаров", books, refBooks, K::None),
        row("ActionAgents", "Организации", "Списки организаций (склады, поставщики, покупатели)", books, refBooks,
            K::None),
        row("ActionGroupOrg", "Группы организаций (прайс-листы)", "", books, refBooks, K::None),
        row("ActionCountry", "Страны", "Список стран, используется в различных формах)", books, refBooks, K::None),
        row("ActionProducer", "Производители", "Список производителей товаров", books, refBooks, K::None),
        row("ActionSertif", "Сертифицирующие органы", "Список органов, проводящих сертификацию товаров", books,
            refBooks, K::None),
        row("ActionPrices", "Прайс-листы", "", clients, docs, K::None),
        row("ActionTovarGroup", "Группы товаров", "Группы товаров", books, refBooks, K::None),
        row("ActionNotify", "Уведомления", "Список уведомлений в системе Kavit", reports, docs, K::None),
        row("ActionCheckDatabase", "Проверка структур таблиц",
            "Проверка структур таблиц на соответсвие версии программы", adm, none, K::None),
        row("ActionValidateFirebird", "Проверка базы данных Firebird", "Проверка базы данных на предмет ее порчи",
            adm, none, K::None),
        row("ActionClearBase", "Очистить базу полностью", "", none, none, K::None),
        // The wholesaler's own actions.
        row("ActionSubscriber", "Подписчики", "Подписчики", clients, refBooks, K::Part, true),
        row("ActionGoodsTolmar", "Справочник товаров Kavit", "Справочник товаров Kavit", books, refBooks, K::Part,
            true),
        row("ActionProducerTolmar", "Справочник производителей Kavit", "", books, refBooks, K::Part, true),
        row("ActionCountryTolmar", "Справочник стран Kavit", "", books, refBooks, K::Part, true),
        row("ActionPReq", "Заявки", "Заявки, присланные Вам розничными продавцами", ops, docs, K::Part, true),
        row("ActionInvoiceList", "Список накладных", "Список накладных", reports, docs, K::Part, true),
        row("ActionRefusal", "Отказы", "Отказы", reports, docs, K::Part, true),
        row("ActionCards", "Анализ картотеки", "", reports, docs, K::Part, true),
        row("ActionSyncPrice", "Прием прайс-листов", "", ops, integ, K::Part, true),
        row("ActionSyncPreq", "Передача заявок", "", ops, integ, K::Part, true),
        row("ActionSyncInvoiceWHS", "Прием накладных", "", ops, integ, K::Part, true),
        row("ActionSyncRefusalWHS", "Прием отказов", "", ops, integ, K::Part, true),
        row("ActionSyncDefectWHS", "Передача дефектуры", "", ops, integ, K::Part, true),
        row("ActionSyncTradeOLD", "Синхронизация с торговой программой", "", ops, integ, K::Frame, true),
        row("ActionSyncTradeSetupOLD", "Настройки", "", ops, none, K::None, true),
    };
}

}  // namespace

const QList<TFrameCommandInfo> &FrameCommandTable()
{
    // Built once and never changed afterwards, so references to it, and the row pointers
    // FindFrameCommand returns, stay valid while the program runs.
    static const QList<TFrameCommandInfo> table = buildTable();
    return table;
}

const TFrameCommandInfo *FindFrameCommand(const QString &Name)
{
    // Maps the normalised name to the row's position. It is filled at the first lookup, which also
    // builds the table if nobody has asked for it yet.
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        const QList<TFrameCommandInfo> &t = FrameCommandTable();
        for (int i = 0; i < t.size(); ++i)
            h.insert(keyOf(t[i].Name), i);
        return h;
    }();
    const auto it = index.constFind(keyOf(Name));
    // The pointer leads into the shared table, so the caller must not delete it, and must test for
    // nullptr before use.
    return it == index.constEnd() ? nullptr : &FrameCommandTable()[it.value()];
}

QString NotAvailableText(const QString &Caption, const QString &Part)
{
    QString caption = Caption;
    // In a caption "&&" means a real ampersand and a single '&' marks the shortcut letter. The
    // pairs are parked as \x01 first, since removing single marks would otherwise eat them too.
    // "&Выход" becomes "Выход"; "A && &B" goes through "A \x01 B" and ends as "A & B".
    caption.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    caption.remove(QLatin1Char('&'));
    caption.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    // Both values go into one arg call, which fills the places in a single pass. With two chained
    // calls, a "%2" inside the caption would be taken for the place of the part.
    return QStringLiteral("Функция «%1» пока недоступна: часть программы «%2» ещё не встроена.").arg(caption, Part);
}

void ShowNotAvailable(const QString &Name)
{
    const TFrameCommandInfo *info = FindFrameCommand(Name);
    // An unknown name is shown as it was passed in, so the message still tells which command was
    // asked for. ActionDefect, which has a row, gives "Дефектура" with the part "Документы и
    // реестры".
    const QString caption = info ? info->Caption : Name;
    // A row without a part, such as ActionAbout, and an unknown name both show "?" as the part.
    const QString part = info && !info->Part.isEmpty() ? info->Part : QStringLiteral("?");
    kwMessageWarning(NotAvailableText(caption, part));
}

bool ExecuteFrameCommand(const QString &Name)
{
    // An exception from the command skips the warning below and goes on to the caller, so the box
    // appears only when nothing was registered.
    if (RunFrameCommand(Name))
        return true;
    ShowNotAvailable(Name);
    // By now the user has been told, so a caller that gets false need not show a message of its
    // own.
    return false;
}
