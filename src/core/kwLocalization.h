#pragma once
// The library's Russian texts: captions, defaults and messages of the dialogs,
// alerts and wait windows, the data-navigator button hints and the month names.

#include <QString>
#include <QStringList>

namespace kwText {
inline QString Confirmation() { return QStringLiteral("Подтверждение"); }
inline QString ConfirmOperation() { return QStringLiteral("Подтвердите операцию"); }
inline QString Yes() { return QStringLiteral("Да"); }
inline QString No() { return QStringLiteral("Нет"); }
inline QString Cancel() { return QStringLiteral("Отменить"); }
inline QString Continue() { return QStringLiteral("Продолжить"); }
inline QString CopyMessageText() { return QStringLiteral("Копировать текст в буфер обмена"); }
inline QString Error() { return QStringLiteral("Ошибка"); }
inline QString Warning() { return QStringLiteral("Внимание"); }
inline QString OneMoment() { return QStringLiteral("Одну минутку"); }
inline QString WorkInProgress() { return QStringLiteral("Идет работа. Пожалуйста, ждите!"); }
inline QString StopProcessHint() { return QStringLiteral("Остановить процесс"); }
inline QString Stop() { return QStringLiteral("Остановить"); }
inline QString StoppedByUser() { return QStringLiteral("Остановлено пользователем"); }
inline QString Accept() { return QStringLiteral("Принять"); }
inline QString CancelQuery() { return QStringLiteral("Отмена"); }
inline QString NonEmptyValueRequired() { return QStringLiteral("Необходимо ввести непустое значение"); }
inline QString AlertCopy() { return QStringLiteral("Скопировать"); }
inline QString AlertClose() { return QStringLiteral("Закрыть"); }
inline QString AlertCloseAll() { return QStringLiteral("Закрыть все"); }
inline QString AlertCommandError() { return QStringLiteral("Ошибка команды, связанной с окном уведомления"); }
inline QString NoCommandRunner() { return QStringLiteral("Выполнение команд недоступно: обработчик команд не подключен"); }
}  // namespace kwText

// Hints of the data-navigator buttons, in button order (10 entries).
extern const QStringList NavigatorHints;
// "Январь" .. "Декабрь" and "Января" .. "Декабря".
extern const QStringList MonthNames;
extern const QStringList MonthNamesGenitive;
