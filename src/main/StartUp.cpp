#include "main/StartUp.h"

#include "app/StartUpUnit.h"
#include "app/TolmarLabel.h"
#include "app/tolmarWHSMainUnit.h"

#include <QtGlobal>

namespace kw::mainprog {

QString programTitle()
{
    return ApplicationTitle();
}

void choosePlatform()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

std::unique_ptr<QMainWindow> createMainWindow()
{
    return std::make_unique<TTolmarWHSMainForm>();
}

QWidget *createSplash()
{
    return new TTolmarLabelForm;
}

void installWindows()
{
    TStartUpHooks::CreateMainWindow = [] { return static_cast<QWidget *>(createMainWindow().release()); };
    TStartUpHooks::CreateSplash = [] { return createSplash(); };
}

}  // namespace kw::mainprog
