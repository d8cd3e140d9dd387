#include "core/kwLocalization.h"

const QStringList NavigatorHints = {
    QStringLiteral("Первая запись"),         QStringLiteral("Предыдущая запись"),
    QStringLiteral("Следующая запись"),      QStringLiteral("Последняя запись"),
    QStringLiteral("Добавить"),              QStringLiteral("Удалить"),
    QStringLiteral("Редактировать"),         QStringLiteral("Подтвердить изменения"),
    QStringLiteral("Отменить изменения"),    QStringLiteral("Обновить информацию"),
};

const QStringList MonthNames = {
    QStringLiteral("Январь"), QStringLiteral("Февраль"), QStringLiteral("Март"),
    QStringLiteral("Апрель"), QStringLiteral("Май"),     QStringLiteral("Июнь"),
    QStringLiteral("Июль"),   QStringLiteral("Август"),  QStringLiteral("Сентябрь"),
    QStringLiteral("Октябрь"), QStringLiteral("Ноябрь"), QStringLiteral("Декабрь"),
};

const QStringList MonthNamesGenitive = {
    QStringLiteral("Января"), QStringLiteral("Февраля"), QStringLiteral("Марта"),
    QStringLiteral("Апреля"), QStringLiteral("Мая"),     QStringLiteral("Июня"),
    QStringLiteral("Июля"),   QStringLiteral("Августа"), QStringLiteral("Сентября"),
    QStringLiteral("Октября"), QStringLiteral("Ноября"), QStringLiteral("Декабря"),
};
