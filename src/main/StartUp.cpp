#include "main/StartUp.h"

#include <QMainWindow>
#include <QtGlobal>

namespace kw::mainprog {

QString programTitle()
{
    return QStringLiteral("Kavit-WHS - рабочее место поставщика прайс-листов");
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
    auto window = std::make_unique<QMainWindow>();
    window->setObjectName(QStringLiteral("TolmarWHSMainForm"));
    window->setWindowTitle(programTitle());
    window->resize(1024, 720);
    return window;
}

}  // namespace kw::mainprog
