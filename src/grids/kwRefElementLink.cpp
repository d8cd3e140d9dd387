/*
 * Finds the first direct child of an object that implements a given interface; grandchildren are
 * not searched.
 */
#include "grids/kwRefElementLink.h"

#include "platform/rtl/Exception.h"

#include <QObject>

namespace {

template <class T>
T *firstOwned(const QObject *Component)
{
    if (!Component)
        return nullptr;
    // The interfaces are not QObject classes, so dynamic_cast does the cross-cast; among several
    // matches the earliest child wins.
    for (QObject *child : Component->children())
        if (auto *found = dynamic_cast<T *>(child))
            return found;
    return nullptr;
}

}  // namespace

IkwRefElementID *FindRefElementID(const QObject *Component, bool Must)
{
    IkwRefElementID *found = firstOwned<IkwRefElementID>(Component);
    if (!found && Must)
        throw kw::Exception(QStringLiteral("GetElement: искомый объект типа tkwRefElement не найден"));
    return found;
}

IkwTreeViewSync *FindTreeViewSync(const QObject *Component) { return firstOwned<IkwTreeViewSync>(Component); }
