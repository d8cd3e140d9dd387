#pragma once
// Qt's own windows and texts for a Russian program: Qt's file, colour, font and
// print dialogs, standard buttons and edit menus speak Russian, and Qt's talk
// about its platform stays off standard error in runs nobody watches.

#include <QString>

#include <functional>

class QMessageLogContext;

namespace kw::widgets {

// Before the application object exists: Qt's notion of the system's dates (the
// file dialogs show them) follows Russian rules from Qt's own locale data, unless
// LC_ALL or LC_TIME names a locale of the user's choice. The environment is left
// as the user gave it.
void prepareRussianQtLocale();

// Once the application object exists (its constructor hands the environment's
// locale to the C library as a whole, and one category naming a locale this
// system lacks leaves the C library in "C", whose ASCII makes libraries refuse
// non-ASCII file names): every category takes the user's locale where the system
// has it and C.UTF-8 where it does not, and the character type is UTF-8 in any
// case, as Qt reads and writes every file name in UTF-8.
void useUserLocaleInCLibrary();

// Once the application object exists: Qt's translations (qtbase_ru.qm from
// qt6-translations-l10n), the few texts they lack (the kinds of the file
// dialogs: "Папка", "Файл"), Russian as the default locale of Qt's editors
// and dialogs, and Qt's file dialogs sized for Russian texts (the columns of
// their list and their side panel fit dates, titles and entries whole).
// False when Qt's translations could not be loaded.
bool installRussianQtTexts();

// Whether a message is Qt talking about its platform or its own classes ("This
// plugin does not support raise()", "QStandardPaths: ...", categories "qt.*")
// rather than one of the program's.
bool isQtPlatformChatter(const QMessageLogContext &context, const QString &message);

// From now on, in runs nobody watches (unattended, or on the offscreen or
// minimal platform) Qt's platform chatter goes to `sink` (dropped without one)
// instead of standard error, which stays for the program's own messages. Every
// other message goes on as before. With KW_QT_MESSAGES set nothing is held back.
void filterQtPlatformChatter(std::function<void(const QString &line)> sink = {});

}  // namespace kw::widgets
