/*
 * Finds the object that implements the file store at run time by casting QObjects to
 * IDBFilesInterface. The lookup goes through the application's direct children first and then
 * through a process-wide list of registered modules. That list holds weak pointers, so a destroyed
 * module turns null and is swept out at the next registration or lookup.
 */
#include "grids/kwDBFilesInterfaceUnit.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace {

// Built on first use, so registering works whatever the order of static initialisation.
std::vector<QPointer<QObject>> &dataModules()
{
    static std::vector<QPointer<QObject>> modules;
    return modules;
}

void dropDeadModules()
{
    auto &m = dataModules();
    m.erase(std::remove_if(m.begin(), m.end(), [](const QPointer<QObject> &p) { return p.isNull(); }), m.end());
}

}  // namespace

IDBFilesInterface *GetDBFilesInterface(QObject *Component, IDBFilesInterface *&Intf)
{
    Intf = nullptr;
    // A given component settles the answer: if it does not implement the store, the result is null
    // and no other object is asked.
    if (Component) {
        Intf = dynamic_cast<IDBFilesInterface *>(Component);
        return Intf;
    }
    if (QCoreApplication *app = QCoreApplication::instance()) {
        for (QObject *child : app->children()) {
            if (auto *found = dynamic_cast<IDBFilesInterface *>(child)) {
                Intf = found;
                return Intf;
            }
        }
    }
    dropDeadModules();
    for (const QPointer<QObject> &module : dataModules()) {
        if (auto *found = dynamic_cast<IDBFilesInterface *>(module.data())) {
            Intf = found;
            return Intf;
        }
    }
    return nullptr;
}

IDBFilesInterface *GetDBFilesInterface(QObject *Component)
{
    IDBFilesInterface *intf = nullptr;
    return GetDBFilesInterface(Component, intf);
}

void RegisterDataModule(QObject *Module)
{
    if (!Module)
        return;
    dropDeadModules();
    auto &m = dataModules();
    if (std::find(m.begin(), m.end(), Module) == m.end())
        m.emplace_back(Module);
}

void UnregisterDataModule(QObject *Module)
{
    auto &m = dataModules();
    m.erase(std::remove_if(m.begin(), m.end(),
                           [Module](const QPointer<QObject> &p) { return p.isNull() || p.data() == Module; }),
            m.end());
}

bool IsDBFileStoreName(const QString &FileName)
{
    // "scripts\load.pas" passes, while "C:\a.ini", "\\srv\a.ini" and "/tmp/a" fail. "C:a.ini"
    // fails too, because only the letter and the colon are tested.
    const QString name = FileName.trimmed();
    if (name.isEmpty())
        return false;
    if (name.startsWith(u'/') || name.startsWith(u'\\'))
        return false;
    if (name.size() >= 2 && name.at(1) == u':' && name.at(0).isLetter())
        return false;
    return true;
}
