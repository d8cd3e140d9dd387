#include "app/ExceptionHandlerUnit.h"
#include "app/ShutDownUnit.h"
#include "app/StartUpUnit.h"
#include "app/tmIniUnit.h"
#include "automation/AutomationServerUnit.h"
#include "mail/MailThreadManagerUnit.h"
#include "main/Composition.h"
#include "main/StartUp.h"
#include "net/kwTransferThread.h"
#include "platform/fb/Database.h"
#include "platform/os/PrivateFiles.h"
#include "platform/os/StopPoints.h"
#include "platform/rtl/HeapTuning.h"
#include "platform/widgets/QtLocalization.h"

#include <cstdio>
#include <unistd.h>

namespace {

// A password handed over in the environment leaves the block other views of the
// process read (/proc/<pid>/environ) before anything else runs: the entries of
// .preinit_array run as soon as the libraries are loaded, before any of their
// constructors (Qt's, the program's own registrations), which take their time
// before main.
void takePasswordsFirst(int, char **, char **)
{
    TakeEnvironmentPasswords();
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const kTakePasswordsFirst)(int, char **, char **) =
    takePasswordsFirst;

}  // namespace

int main(int argc, char *argv[])
{
    // Where the entry above did not run, the passwords go now (nothing is left otherwise).
    TakeEnvironmentPasswords();
    kw::os::StopPoint("started");
    // What the program writes for its user (settings, logs, mail, backups, work
    // folders) is readable by that user only, whatever mask it was started with.
    kw::os::usePrivateFileModes();
    // -regserver / -unregserver only write or remove the server's activation file.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const int code = RunAutomationRegistrationSwitch(arguments); code >= 0)
        return code;
    kw::tuneHeapForBulkWork();
    ChooseAutomationPlatform(arguments);
    if (const int code = kw::mainprog::choosePlatform(arguments); code >= 0)
        return code;
    // Standard error is for the program's own messages: Qt's talk about its platform
    // stays off it where nobody watches.
    kw::widgets::filterQtPlatformChatter();
    kw::widgets::prepareRussianQtLocale();
    int code = 0;
    {
        TKavitApplication app(argc, argv);
        kw::widgets::useUserLocaleInCLibrary();
        if (const int refused = kw::mainprog::checkPlatform(arguments); refused >= 0)
            return refused;
        QApplication::setApplicationName(QStringLiteral("kavit-whs"));
        // Qt's own windows and buttons (file dialogs, standard buttons, edit menus) in Russian.
        kw::widgets::installRussianQtTexts();
        kw::mainprog::installParts();
        try {
            code = RunProgram();
        } catch (const std::exception &e) {
            // A failure before the message loop (for instance the automation
            // server's registration) ends the program.
            std::fprintf(stderr, "kavit-whs: %s\n", e.what());
            code = 1;
        }
        // Background transfers stop before what they use goes.
        StopTransferThreads();
        FreeMailThreadManager();
        FreeAppIniFile();
    }
    FinalizeShutDownUnit();
    // An attach the program stopped waiting for (a server that did not answer) may
    // still be under way on a thread of its own, and the database client holds the
    // process's end until it returns: after a short wait the program ends without it.
    if (!kw::fb::waitForConnectionThreads(std::chrono::seconds(2))) {
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
}
