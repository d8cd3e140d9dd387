#pragma once

// What the grids layer knows of a reference-book element, and what a
// reference-book element knows of the tree-view helper.
//
// Reference-book elements (src/refbooks) are higher than this layer, so the
// tree-view helper reaches an element only through IkwRefElementID, and an
// element reaches the helper only through IkwTreeViewSync. Both are found as
// the direct children (owned components) of a control: an element owned by a
// picker edit, a helper owned by its tree.

#include <QtGlobal>

class QObject;

// The id of an element's current row as a 64-bit number.
class IkwRefElementID
{
public:
    // The current id; 0 when there is none or it is not a number.
    virtual qint64 GetIDInt() const = 0;
    // Makes the row with that id current (0 clears it), with every notification
    // that setting the id by text sends.
    virtual void SetIDInt(qint64 Value) = 0;

protected:
    ~IkwRefElementID() = default;
};

// A helper that can follow an element's current row (the tree-view helper).
class IkwTreeViewSync
{
public:
    virtual void SynchronizeFrom(IkwRefElementID *Element) = 0;

protected:
    ~IkwTreeViewSync() = default;
};

// The first element the component owns. None: nullptr, or with Must the error
// "GetElement: искомый объект типа tkwRefElement не найден".
IkwRefElementID *FindRefElementID(const QObject *Component, bool Must);
// The first helper the component owns that can follow an element; nullptr when none.
IkwTreeViewSync *FindTreeViewSync(const QObject *Component);
