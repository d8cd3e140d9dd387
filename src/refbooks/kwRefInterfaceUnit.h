#pragma once

// The control interfaces through which a reference-book element talks to the
// window that owns it (a list window, a pick window, a document list), and
// through which a pick window reports the rows the user chose.
//
// A window implements them by inheriting them next to its Qt class; the
// element finds them with dynamic_cast on its owner. They are not counted
// references: the window lives as long as the window does.

#include <QString>
#include <QtGlobal>

// Interface identities, kept for the automation layer and for documentation.
inline constexpr char IID_IkwRefControlInterface[] = "{626A183D-EEED-4609-8208-E87DC6ABA242}";
inline constexpr char IID_IkwRefControlInterfaceDetail[] = "{4F595C11-4C31-44E8-A9A1-EE3E2FE015F1}";

class IkwRefControlInterface
{
public:
    // The element's current id.
    virtual QString GetID() = 0;
    virtual void SetID(const QString &Value) = 0;
    // The current id as a number, 0 when it is not one.
    virtual qint64 GetIDInt() = 0;
    virtual void SetIDInt(qint64 Value) = 0;
    // Brings the window's list up to date after the element's last write
    // (the element's LastOperationKind tells what happened).
    virtual void Open() = 0;
    // Moves the list to the row with that id; whether it was found.
    virtual bool FindRec(const QString &ID) = 0;
    // The element has a new current row.
    virtual void CheckSetIDEvent() = 0;
    // The class name of the element class whose rows the window shows.
    virtual QString GetElementClassName() = 0;
    // The rows picked in a multi-select pick, in the order of the selection.
    virtual qint64 GetMultiSelectIDCount() = 0;
    virtual QString GetMultiSelectID(qint64 Index) = 0;
    // The window's search text.
    virtual QString GetFilterString() = 0;
    virtual void SetFilterString(const QString &Value) = 0;

protected:
    ~IkwRefControlInterface() = default;
};

class IkwRefControlInterfaceDetail
{
public:
    virtual QString GetIDDetail() = 0;
    virtual void SetIDDetail(const QString &Value) = 0;
    virtual qint64 GetIDIntDetail() = 0;
    virtual void SetIDIntDetail(qint64 Value) = 0;
    virtual void OpenDetail() = 0;
    virtual bool FindRecDetail(const QString &ID) = 0;
    virtual void CheckSetIDEventDetail() = 0;
    virtual QString GetElementClassName() = 0;

protected:
    ~IkwRefControlInterfaceDetail() = default;
};

inline constexpr char IID_IDocControlInterface[] = "{9D24A450-7076-4343-87B9-EBA569486162}";

// A document list (invoices, bad series, ...) that other windows move to one
// of its rows.
class IDocControlInterface
{
public:
    virtual QString GetID() = 0;
    virtual void SetID(const QString &Value) = 0;
    virtual qint64 GetIDInt() = 0;
    virtual void Open() = 0;
    virtual bool FindRec(const QString &ID) = 0;
    virtual void CheckSetIDEvent() = 0;

protected:
    ~IDocControlInterface() = default;
};
