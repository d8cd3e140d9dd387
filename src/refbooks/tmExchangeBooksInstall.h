#pragma once

// Registers the main window's commands of the subscribers, currencies,
// price-list groups and users books ("Подписчики", "Справочник валют",
// "Группы организаций (прайс-листы)", "Список пользователей").
void InstallExchangeBooks();
